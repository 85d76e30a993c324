/*
 * Chains 2D point transforms into one and reads or writes such chains through an archive.
 * Composing any two transforms clones both into a composite, whose operations pass the point
 * through the right operand first and hand that result to the left. A null operand acts as the
 * identity throughout. Serialization runs from the derived level down to the base, each level with
 * its own version byte.
 */
#include "platform/core/xform_base.h"

#include <new>
#include <typeinfo>
#include <utility>

#include "platform/base/archive.h"

cc2XformBase::~cc2XformBase() = default;

void cc2XformBase::dispatchSerialize(ccArchive& ar) {
    if (haveVisited(this, sizeof(cc2XformBase))) {
        return;
    }
    // When storing, this 0 is what gets written; when loading, the archive overwrites it, so the
    // version check matters only on loading.
    unsigned char version = 0;
    ar || version;
    serialize_(ar, version);
    setVisited(this, sizeof(cc2XformBase));
}

void cc2XformBase::serialize_(ccArchive&, unsigned char version) {
    if (version != 0) {
        throw ccArchive::UnknownVersion("cc2XformBase", 0);
    }
}

ccPtrHandle<cc2XformBase> cc2XformBase::composeBase(const cc2XformBase& right) const {
    return ccPtrHandle<cc2XformBase>(new cc2XformComposite(clone(), right.clone()));
}

cc2XformComposite::cc2XformComposite(ccPtrHandle_const<cc2XformBase> left,
                                     ccPtrHandle_const<cc2XformBase> right)
    : left_(std::move(left)), right_(std::move(right)) {}

cc2XformComposite::~cc2XformComposite() = default;

ccVector<2> cc2XformComposite::mapPoint(const ccVector<2>& p) const {
    const ccVector<2> q = right_ ? right_->mapPoint(p) : p;
    return left_ ? left_->mapPoint(q) : q;
}

// Judged operand by operand: two nonlinear operands that cancel each other still give false.
bool cc2XformComposite::isLinear() const {
    return (!left_ || left_->isLinear()) && (!right_ || right_->isLinear());
}

cc2XformLinear cc2XformComposite::linearXform(const ccVector<2>& p) const {
    const cc2XformLinear rightPart = right_ ? right_->linearXform(p) : cc2XformLinear();
    // The left part must be taken where the right operand lands. With right 2x and left x squared
    // at x = 3, q is 6 and the slope is 12 * 2 = 24; using 3 would give 12.
    const ccVector<2> q = right_ ? right_->mapPoint(p) : p;
    const cc2XformLinear leftPart = left_ ? left_->linearXform(q) : cc2XformLinear();
    return leftPart * rightPart;
}

ccPtrHandle<cc2XformBase> cc2XformComposite::inverseBase() const {
    ccPtrHandle_const<cc2XformBase> leftInverse;
    ccPtrHandle_const<cc2XformBase> rightInverse;
    if (left_) {
        leftInverse = left_->inverseBase();
    }
    if (right_) {
        rightInverse = right_->inverseBase();
    }
    // Undoing runs backwards: if right doubles and left adds 1, 3 becomes 7, and the inverse
    // subtracts 1, then halves.
    return ccPtrHandle<cc2XformBase>(new cc2XformComposite(rightInverse, leftInverse));
}

ccPtrHandle<cc2XformBase> cc2XformComposite::clone() const {
    // Copies only the handles, so the clone shares its operands with this object.
    return ccPtrHandle<cc2XformBase>(new cc2XformComposite(*this));
}

ccPersistent* cc2XformComposite::make() {
    // Yields null instead of throwing when memory runs out.
    return new (std::nothrow) cc2XformComposite();
}

void cc2XformComposite::dispatchSerialize(ccArchive& ar) {
    if (haveVisited(this, sizeof(cc2XformComposite))) {
        return;
    }
    unsigned char version = 0;
    ar || version;
    if (version != 0) {
        throw ccArchive::UnknownVersion("cc2XformComposite", 0);
    }
    cc2XformBase::dispatchSerialize(ar);
    if (ar.isStoring()) {
        // Storing does not change the operands; the archive's pointer operator is not const.
        auto* left = const_cast<cc2XformBase*>(left_.get());
        auto* right = const_cast<cc2XformBase*>(right_.get());
        // Left before right, the order the loading branch reads them in.
        ar || left || right;
    } else {
        // Each loaded operand is owned by a handle at once, so a later failure frees it and this
        // object keeps its operands.
        cc2XformBase* loaded = nullptr;
        ar || loaded;
        ccPtrHandle_const<cc2XformBase> left(loaded);
        loaded = nullptr;
        ar || loaded;
        ccPtrHandle_const<cc2XformBase> right(loaded);
        left_ = std::move(left);
        right_ = std::move(right);
    }
    setVisited(this, sizeof(cc2XformComposite));
}

namespace {

const cc_Instantiator kComposite(typeid(cc2XformComposite), &cc2XformComposite::make);

}  // namespace
