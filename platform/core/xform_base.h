#pragma once

#include "platform/base/export.h"
#include "platform/base/linear_xform.h"
#include "platform/base/persistent.h"
#include "platform/base/vector.h"
#include "platform/core/ptr_handle.h"

// A 2D point transform of any kind (linear, a camera calibration, a line-scan map), persistent
// and shared through ccPtrHandle. Subclasses give the mapping, its local linear approximation,
// its inverse and a copy; composition has a default.
//
// Virtual slots, in order: destructor, dispatchSerialize, reInit, loadSimple (from ccPersistent),
// mapPoint, isLinear, linearXform, composeBase, inverseBase, clone.
//
// Archive form of this class level: one version byte (0) and no content; a subclass's
// dispatchSerialize calls cc2XformBase::dispatchSerialize after its own version byte.
class CC_PLATFORM_API cc2XformBase : public ccPersistent, public ccRepBase {
  public:
    cc2XformBase() = default;
    cc2XformBase(const cc2XformBase&) = default;
    cc2XformBase& operator=(const cc2XformBase&) = default;
    ~cc2XformBase() override;

  protected:
    void dispatchSerialize(ccArchive& ar) override;

  public:
    virtual ccVector<2> mapPoint(const ccVector<2>& p) const = 0;
    // True when mapPoint is affine over the whole plane.
    virtual bool isLinear() const = 0;
    // The affine map that agrees with mapPoint at p to first order (exactly when isLinear()).
    virtual cc2XformLinear linearXform(const ccVector<2>& p) const = 0;
    // The transform "this after right": p -> this->mapPoint(right.mapPoint(p)), the right operand
    // applied first. The default is a cc2XformComposite of copies (clone) of both operands.
    virtual ccPtrHandle<cc2XformBase> composeBase(const cc2XformBase& right) const;
    // The inverse mapping, on the heap (count 1). Throws when the transform has none.
    virtual ccPtrHandle<cc2XformBase> inverseBase() const = 0;
    // A copy on the heap (count 1).
    virtual ccPtrHandle<cc2XformBase> clone() const = 0;

  private:
    // Checks a version byte read by dispatchSerialize: 0, or ccArchive::UnknownVersion.
    void serialize_(ccArchive& ar, unsigned char version);
};

// The composition left after right: mapPoint(p) = left.mapPoint(right.mapPoint(p)). The operands
// are held by const handles (shared, never changed); a null operand stands for the identity, so
// the default-constructed composite (what the archive's factory makes) is the identity.
//
// linearXform(p) is the chain rule: left.linearXform(right.mapPoint(p)) * right.linearXform(p).
// The inverse is the composite of the operands' inverses in the other order.
//
// Archive form: version byte 0, the cc2XformBase level, then left and right as persistent
// pointers (null for an identity operand). Registered as "cc2XformComposite".
class CC_PLATFORM_API cc2XformComposite : public cc2XformBase {
  public:
    cc2XformComposite() = default;
    cc2XformComposite(ccPtrHandle_const<cc2XformBase> left, ccPtrHandle_const<cc2XformBase> right);
    ~cc2XformComposite() override;

    const ccPtrHandle_const<cc2XformBase>& left() const { return left_; }
    const ccPtrHandle_const<cc2XformBase>& right() const { return right_; }

    ccVector<2> mapPoint(const ccVector<2>& p) const override;
    bool isLinear() const override;
    cc2XformLinear linearXform(const ccVector<2>& p) const override;
    ccPtrHandle<cc2XformBase> inverseBase() const override;
    ccPtrHandle<cc2XformBase> clone() const override;

    static ccPersistent* make();

  protected:
    void dispatchSerialize(ccArchive& ar) override;

  private:
    ccPtrHandle_const<cc2XformBase> left_;
    ccPtrHandle_const<cc2XformBase> right_;
};
