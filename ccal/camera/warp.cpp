#include "ccal/camera/distortion_traits.h"
#include "ccal/camera_model.h"
#include "platform/base/exception.h"
#include "platform/kernel/calib2_distortion.h"

// The two directions of the intrinsic model. The distortion formulas are the calibration
// transform's own (platform/kernel/calib2_distortion.h); this file applies the model's linear
// part around them and restricts them to the models this library gives a meaning.

namespace {

using Model = ccPhysicalAtZEquals1FromImageParams::Model;

bool hasFormula(Model m) {
    return cfDistortionTraits(m).distorts;
}

}  // namespace

// A list longer than the model needs is accepted; only a short one throws. The kernel calls
// receive the list's full length.
void ccPhysicalAtZEquals1FromImageParams::requireParams() const {
    if (lensDistParams_.size() < static_cast<std::size_t>(lensDistParamsSize(distModel_))) {
        throw ccInvariantFailure(L"lensDistParams().size() < lensDistParamsSize(distModel())");
    }
}

ccVector<2> ccPhysicalAtZEquals1FromImageParams::warpPoint(const ccVector<2>& image) const {
    const ccVector<2> p(
        cameraScale_.first() * image.x() + cameraSkew_ * image.y() + cameraTranslation_.x(),
        cameraScale_.second() * image.y() + cameraTranslation_.y());
    // For a model without a formula the parameter list is not checked, so a short list does no
    // harm here.
    if (!hasFormula(distModel_)) {
        return p;
    }
    requireParams();
    const cmath_vect distorted{p.x(), p.y()};
    cmath_vect undistorted{};
    cfThrowExceptionOnFailure(ccal_xformCalib2_undistortZ1(
        distModel_, lensDistParams_.data(), static_cast<int32_t>(lensDistParams_.size()),
        centerOfExpansion_.x(), centerOfExpansion_.y(), &distorted, &undistorted));
    return ccVector<2>(undistorted.x, undistorted.y);
}

ccVector<2> ccPhysicalAtZEquals1FromImageParams::invWarpPoint(const ccVector<2>& z) const {
    ccVector<2> q = z;
    if (hasFormula(distModel_)) {
        requireParams();
        const cmath_vect undistorted{z.x(), z.y()};
        cmath_vect distorted{};
        cfThrowExceptionOnFailure(ccal_xformCalib2_distortZ1(
            distModel_, lensDistParams_.data(), static_cast<int32_t>(lensDistParams_.size()),
            centerOfExpansion_.x(), centerOfExpansion_.y(), &undistorted, &distorted));
        q = ccVector<2>(distorted.x, distorted.y);
    }
    const double sx = cameraScale_.first();
    const double sy = cameraScale_.second();
    // A zero scale leaves no inverse, so the origin is returned instead of dividing by zero. The
    // distortion step above has already run by then and may have thrown.
    if (sx * sy == 0.0) {
        return ccVector<2>(0.0, 0.0);
    }
    // The inverse of the upper-triangular linear part, by back substitution.
    const double y = (q.y() - cameraTranslation_.y()) / sy;
    // y has to be solved first since the skew term uses it. With scales (2, 4), skew 1,
    // translation (6, 8) and q = (13, 20), y = 12 / 4 = 3 and x = (13 - 6 - 3) / 2 = 2.
    const double x = (q.x() - cameraTranslation_.x() - cameraSkew_ * y) / sx;
    return ccVector<2>(x, y);
}
