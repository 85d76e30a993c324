/*
 * Tests the transform base class, its counting handles and its composites with two small
 * transforms whose results can be worked out by hand. Affine and Bend count their live objects in
 * gAlive, which lets the tests prove that handles, composites and failed loads free what they own.
 * Composites are built from these two, compared with applying the operands one after the other,
 * and sent through an archive by base pointer. Loading them back relies on the two instantiators
 * registered before the tests run.
 */
#include "platform/core/xform_base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <typeinfo>
#include <vector>

#include "platform/base/archive.h"

// Two transforms with exact inverses and Jacobians: an affine map and a shear that bends with y,
// (x, y) -> (x + a y^2, y), whose inverse is (x - a y^2, y) and Jacobian [[1, 2 a y], [0, 1]].
namespace xform_base_test {

// A plain int is enough because the threaded test only copies handles; creating or deleting
// objects on several threads would need an atomic.
int gAlive = 0;

class Affine : public cc2XformBase {
  public:
    Affine() { ++gAlive; }
    explicit Affine(const cc2XformLinear& map) : map_(map) { ++gAlive; }
    // Written out so that copies are counted too. The implicit copy constructor would skip the
    // increment, and gAlive would drop below zero when the copies die.
    Affine(const Affine& other) : cc2XformBase(other), map_(other.map_) { ++gAlive; }
    ~Affine() override { --gAlive; }

    ccVector<2> mapPoint(const ccVector<2>& p) const override { return map_.mapPoint(p); }
    bool isLinear() const override { return true; }
    // The point is ignored because a linear map is its own linearization everywhere.
    cc2XformLinear linearXform(const ccVector<2>&) const override { return map_; }
    ccPtrHandle<cc2XformBase> inverseBase() const override {
        return ccPtrHandle<cc2XformBase>(new Affine(map_.inverse()));
    }
    ccPtrHandle<cc2XformBase> clone() const override {
        return ccPtrHandle<cc2XformBase>(new Affine(*this));
    }
    // Gives the archive a default object, whose contents dispatchSerialize then replaces.
    static ccPersistent* make() { return new Affine(); }

  protected:
    // One function serves both directions, so the order of version, base level and data is the
    // stored format and must stay the same for both.
    void dispatchSerialize(ccArchive& ar) override {
        unsigned char version = 0;
        ar || version;
        cc2XformBase::dispatchSerialize(ar);
        // Carries the 2D map inside a 3D transform, with a third axis that maps to itself.
        // kRotateScale becomes the rows (0, -2, 0), (2, 0, 0), (0, 0, 1) with translation (1, -3,
        // 0). When loading, x is overwritten and the 2D part is taken back out below.
        ccXform<3> x(ccMatrix<3>(map_.matrix()(0, 0), map_.matrix()(0, 1), 0, map_.matrix()(1, 0),
                                 map_.matrix()(1, 1), 0, 0, 0, 1),
                     ccVector<3>(map_.translation().x(), map_.translation().y(), 0));
        ar || x;
        map_ = cc2XformLinear(
            ccMatrix<2>(x.matrix()(0, 0), x.matrix()(0, 1), x.matrix()(1, 0), x.matrix()(1, 1)),
            ccVector<2>(x.translation().x(), x.translation().y()));
    }

  private:
    cc2XformLinear map_;
};

class Bend : public cc2XformBase {
  public:
    Bend() { ++gAlive; }
    explicit Bend(double a) : a_(a) { ++gAlive; }
    Bend(const Bend& other) : cc2XformBase(other), a_(other.a_) { ++gAlive; }
    ~Bend() override { --gAlive; }

    ccVector<2> mapPoint(const ccVector<2>& p) const override {
        return ccVector<2>(p.x() + a_ * p.y() * p.y(), p.y());
    }
    bool isLinear() const override { return a_ == 0.0; }
    // The translation is chosen so that the linear map agrees with the bend at p itself. For a =
    // 0.5 and p = (1.5, -2), the bend gives (3.5, -2) and the Jacobian alone (5.5, -2), so the
    // translation is (-2, 0).
    cc2XformLinear linearXform(const ccVector<2>& p) const override {
        const ccMatrix<2> jacobian(1.0, 2.0 * a_ * p.y(), 0.0, 1.0);
        return cc2XformLinear(jacobian, mapPoint(p) - jacobian * p);
    }
    // Since y is unchanged, the same shear with the opposite sign takes off exactly what was
    // added.
    ccPtrHandle<cc2XformBase> inverseBase() const override {
        return ccPtrHandle<cc2XformBase>(new Bend(-a_));
    }
    ccPtrHandle<cc2XformBase> clone() const override {
        return ccPtrHandle<cc2XformBase>(new Bend(*this));
    }
    static ccPersistent* make() { return new Bend(); }

  protected:
    void dispatchSerialize(ccArchive& ar) override {
        unsigned char version = 0;
        ar || version;
        cc2XformBase::dispatchSerialize(ar);
        ar || a_;
    }

  private:
    // Zero makes a default Bend the identity until a load fills it in.
    double a_ = 0.0;
};

// Connects each type with its factory, so that a load through a base pointer can create the right
// class.
const cc_Instantiator kAffine(typeid(Affine), &Affine::make);
const cc_Instantiator kBend(typeid(Bend), &Bend::make);

}  // namespace xform_base_test

namespace {

using xform_base_test::Affine;
using xform_base_test::Bend;
using xform_base_test::gAlive;

// A quarter turn scaled by 2 and then shifted: (x, y) goes to (1 - 2y, 2x - 3). It does not
// commute with Bend, so a swapped order of composition shows in the results.
const cc2XformLinear kRotateScale(ccMatrix<2>(0.0, -2.0, 2.0, 0.0), ccVector<2>(1.0, -3.0));

void expectNear(const ccVector<2>& a, const ccVector<2>& b, double tol) {
    EXPECT_NEAR(a.x(), b.x(), tol);
    EXPECT_NEAR(a.y(), b.y(), tol);
}

TEST(PtrHandle, CountsFromOneAndDeletesWithTheLastHandle) {
    {
        ccPtrHandle<cc2XformBase> first(new Bend(0.5));
        EXPECT_EQ(first.useCount(), 1);
        {
            ccPtrHandle<cc2XformBase> second = first;
            // Const and non-const handles share one count, here first, second and reader.
            ccPtrHandle_const<cc2XformBase> reader = first;
            EXPECT_EQ(first.useCount(), 3);
            EXPECT_EQ(reader.get(), first.get());
            // A second handle made from the raw pointer shares the same count.
            ccPtrHandle<cc2XformBase> again(first.get());
            EXPECT_EQ(first.useCount(), 4);
        }
        EXPECT_EQ(first.useCount(), 1);
        // A copy of the object is a new, uncounted object.
        Bend copy(dynamic_cast<const Bend&>(*first));
        // The count must not be copied with the object. This one lives on the stack and must never
        // be given to a handle, which would delete it.
        EXPECT_EQ(copy.refCount(), 0);
        ccPtrHandle<cc2XformBase> moved = std::move(first);
        EXPECT_FALSE(first);
        EXPECT_EQ(moved.useCount(), 1);
        // The heap object and the stack copy; the move only handed over the pointer.
        EXPECT_EQ(gAlive, 2);
    }
    EXPECT_EQ(gAlive, 0);

    // Derived to base conversions.
    ccPtrHandle<Bend> derived(new Bend(1.0));
    ccPtrHandle<cc2XformBase> base = derived;
    ccPtrHandle_const<cc2XformBase> constBase = derived;
    EXPECT_EQ(derived.useCount(), 3);
    derived.reset();
    base.reset();
    // The const base handle alone keeps the Bend alive, and its reset must run the derived
    // destructor.
    EXPECT_EQ(gAlive, 1);
    constBase.reset();
    EXPECT_EQ(gAlive, 0);

    ccPtrHandle<cc2XformBase> null;
    EXPECT_THROW(null->isLinear(), ccInvariantFailure);
    ccPtrHandle_const<cc2XformBase> constNull;
    EXPECT_THROW(*constNull, ccInvariantFailure);
}

TEST(PtrHandle, CountsAreSafeAcrossThreads) {
    {
        ccPtrHandle<cc2XformBase> shared(new Bend(0.25));
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // Captured by value, so each thread owns a handle of its own. A lost update among the
            // 160000 copies would leave a wrong count or free the object early.
            threads.emplace_back([shared] {
                for (int i = 0; i < 20000; ++i) {
                    ccPtrHandle<cc2XformBase> copy = shared;
                    ccPtrHandle_const<cc2XformBase> reader = copy;
                }
            });
        }
        // The threads hold handles until they finish, so the count is only meaningful after all
        // joins.
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(shared.useCount(), 1);
        EXPECT_EQ(gAlive, 1);
    }
    EXPECT_EQ(gAlive, 0);
}

TEST(XformBase, DefaultCompositionAppliesTheRightOperandFirst) {
    const Affine affine(kRotateScale);
    const Bend bend(0.5);
    // The receiver is the outer map: this takes p to affine(bend(p)).
    const ccPtrHandle<cc2XformBase> affineAfterBend = affine.composeBase(bend);
    const ccPtrHandle<cc2XformBase> bendAfterAffine = bend.composeBase(affine);
    EXPECT_FALSE(affineAfterBend->isLinear());
    EXPECT_TRUE(affine.composeBase(affine)->isLinear());

    for (const ccVector<2>& p :
         {ccVector<2>(0.0, 0.0), ccVector<2>(1.5, -2.0), ccVector<2>(-3.0, 4.0)}) {
        // Exact: the composite performs the same two operations.
        EXPECT_EQ(affineAfterBend->mapPoint(p), affine.mapPoint(bend.mapPoint(p)));
        EXPECT_EQ(bendAfterAffine->mapPoint(p), bend.mapPoint(affine.mapPoint(p)));

        // The chain rule, against the product of the exact Jacobians.
        const cc2XformLinear expected = affine.linearXform(bend.mapPoint(p)) * bend.linearXform(p);
        // The left operand has to be linearized where the right one sends p, not at p itself.
        const cc2XformLinear linear = affineAfterBend->linearXform(p);
        for (int r = 0; r < 2; ++r) {
            for (int c = 0; c < 2; ++c) {
                EXPECT_NEAR(linear.matrix()(r, c), expected.matrix()(r, c), 1e-15);
            }
        }
        // The matrix comparison above ignores the translation; this checks it, since a
        // linearization must meet the map at its own point.
        expectNear(linear.mapPoint(p), affineAfterBend->mapPoint(p), 1e-14);

        // The inverse undoes the composite.
        const ccPtrHandle<cc2XformBase> inverse = affineAfterBend->inverseBase();
        // The inverse has to undo the affine map first and the bend second. The tolerance allows
        // for rounding.
        expectNear(inverse->mapPoint(affineAfterBend->mapPoint(p)), p, 1e-13);
    }
    // Makes sure the two orders really differ: bending first gives (3.5, -2) and then (5, 4),
    // while the affine map first gives (5, 0), which the bend leaves alone.
    EXPECT_NE(affineAfterBend->mapPoint(ccVector<2>(1.5, -2.0)),
              bendAfterAffine->mapPoint(ccVector<2>(1.5, -2.0)));
}

TEST(XformBase, CompositeOutlivesItsOperandsAndIdentityIsTheDefault) {
    ccPtrHandle<cc2XformBase> composite;
    {
        // Stack objects that die with this block, so the composite can only work afterwards if it
        // holds copies.
        const Affine affine(kRotateScale);
        const Bend bend(-1.0);
        composite = affine.composeBase(bend);
    }
    // Bend(-1) takes (1, 2) to (1 - 4, 2) = (-3, 2), and the affine map takes that to (-3, -9).
    EXPECT_EQ(composite->mapPoint(ccVector<2>(1.0, 2.0)),
              kRotateScale.mapPoint(ccVector<2>(1.0 - 4.0, 2.0)));
    const ccPtrHandle<cc2XformBase> copy = composite->clone();
    // Released before the clone is used, to show that the clone does not depend on the original.
    composite.reset();
    EXPECT_EQ(copy->mapPoint(ccVector<2>(1.0, 2.0)),
              kRotateScale.mapPoint(ccVector<2>(1.0 - 4.0, 2.0)));

    const cc2XformComposite identity;
    EXPECT_TRUE(identity.isLinear());
    EXPECT_EQ(identity.mapPoint(ccVector<2>(3.0, -4.0)), ccVector<2>(3.0, -4.0));
    EXPECT_EQ(identity.linearXform(ccVector<2>(3.0, -4.0)), cc2XformLinear());
}

TEST(XformBase, CompositeRoundTripsThroughAnArchive) {
    {
        // Used as the left operand of outer and the right operand of inner, so the archive meets
        // the same object twice.
        const ccPtrHandle_const<cc2XformBase> shared(new Bend(0.75));
        const ccPtrHandle<cc2XformBase> inner(
            new cc2XformComposite(ccPtrHandle<cc2XformBase>(new Affine(kRotateScale)), shared));
        const cc2XformComposite outer(shared, inner);

        ccArchive ar;
        cc2XformBase* stored = const_cast<cc2XformComposite*>(&outer);
        ar || stored;
        ccArchive loading(ar.bytes());
        cc2XformBase* raw = nullptr;
        loading || raw;
        // Takes ownership at once, so the loaded tree is freed even if an assertion below ends the
        // test.
        const ccPtrHandle<cc2XformBase> loaded(raw);
        const cc2XformBase& loadedRef = *loaded;
        ASSERT_EQ(typeid(loadedRef), typeid(cc2XformComposite));
        for (const ccVector<2>& p : {ccVector<2>(0.5, 1.0), ccVector<2>(-2.0, 3.0)}) {
            EXPECT_EQ(loaded->mapPoint(p), outer.mapPoint(p));
        }
        // The operand stored twice is loaded once and shared.
        const auto& composite = dynamic_cast<const cc2XformComposite&>(*loaded);
        const auto& loadedInner = dynamic_cast<const cc2XformComposite&>(*composite.right());
        EXPECT_EQ(composite.left().get(), loadedInner.right().get());
        // Two holders, one in each composite: the loader keeps no handle of its own.
        EXPECT_EQ(composite.left().useCount(), 2);

        // Every truncation raises and frees what was loaded before.
        const int alive = gAlive;
        // Tries each proper prefix, from no bytes to all but the last, so the cut falls inside
        // every part of the stored data.
        for (std::size_t n = 0; n < ar.bytes().size(); ++n) {
            ccArchive truncated(ar.bytes().data(), n);
            cc2XformBase* none = nullptr;
            EXPECT_THROW(truncated || none, ccArchive::FormatError);
        }
        EXPECT_EQ(gAlive, alive);

        // A version byte of 1 in the base level names it.
        std::vector<unsigned char> bytes = ar.bytes();
        // Five bytes and the 17 characters of the class name come first, so payload is 22. The
        // byte changed is the one at 23, because the composite's own version precedes that of its
        // base level.
        const std::size_t payload = 1 + 4 + std::string("cc2XformComposite").size();
        bytes[payload + 1] = 1;
        ccArchive patched(bytes);
        cc2XformBase* none = nullptr;
        // A try block and not EXPECT_THROW, because the name carried by the exception is checked
        // as well.
        try {
            patched || none;
            ADD_FAILURE() << "no exception";
        } catch (const ccArchive::UnknownVersion& e) {
            EXPECT_EQ(e.name(), "cc2XformBase");
        }
    }
    // Checked outside the block, once the handles, both composites and the partly loaded objects
    // are gone.
    EXPECT_EQ(gAlive, 0);
}

}  // namespace
