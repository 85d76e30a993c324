// The pose fits of the calibration transform: one view's plate -> camera pose under its
// intrinsics.

#include <cmath>
#include <vector>

#include "platform/base/exception.h"
#include "platform/core/calib2.h"
#include "platform/core/kernel_conversions.h"
#include "platform/kernel/calib2_distortion.h"
#include "platform/kernel/pose_refine.h"

namespace {

// Rejects a record the perspective fit cannot use before any point is converted. The telecentric
// test comes first, so a telecentric record gets that message whatever the length of its parameter
// array.
void requirePerspective(const ccal_xformCalib2Intrinsic& intrinsic) {
    if (intrinsic.model == cc2XformCalib2Defs::eTelecentric) {
        throw ccInvariantFailure(
            L"the pose fit needs a perspective calibration, not a telecentric one");
    }
    if (intrinsic.nParams < ccal_xformCalib2_paramArraySize(intrinsic.model)) {
        throw ccInvariantFailure(
            L"the calibration's parameter array is shorter than its model needs");
    }
}

}  // namespace

ccXform<3> cc2XformCalib2::extrinsicXform(
    const std::vector<ccCrspPairWeighted>& correspondences) const {
    // Counts the entries only, whatever their weights. Five pairs of which two have zero weight
    // pass here; having too few positive weights is reported by the fit as eTooFewPoints.
    if (correspondences.size() < 4) {
        throw ccInvariantFailure(L"correspondences.size() < 4");
    }
    const ccal_xformCalib2Intrinsic& intrinsic = kernelRecord().intrinsic;
    requirePerspective(intrinsic);
    const size_t n = correspondences.size();
    // Parallel arrays: index j is the same correspondence in all three, as the fit takes one count
    // n for them.
    std::vector<cmath_vect> image(n);
    std::vector<cmath_vect3> points(n);
    std::vector<double> weights(n);
    for (size_t j = 0; j < n; ++j) {
        const ccCrspPairWeighted& c = correspondences[j];
        image[j] = cfToKernel(c.image());
        points[j] = cfToKernel(c.physical3D());
        weights[j] = c.weight();
        // Must precede the sign test: a NaN weight compares false with < 0.0 and would slip
        // through it.
        if (!std::isfinite(image[j].x) || !std::isfinite(image[j].y) ||
            !std::isfinite(points[j].x) || !std::isfinite(points[j].y) ||
            !std::isfinite(points[j].z) || !std::isfinite(weights[j])) {
            throw ccInvariantFailure(L"a correspondence is not finite");
        }
        if (weights[j] < 0.0) {
            throw ccInvariantFailure(L"a correspondence has a negative weight");
        }
    }
    cmath_xform3Linear pose;
    // Bad input becomes ccInvariantFailure, while geometry that yields no pose becomes
    // ccMathError::Singular, so callers can tell the two apart.
    switch (cfFitRigidPose(intrinsic, image.data(), points.data(), weights.data(), n, &pose)) {
        case ccPoseFitStatus::eOk:
            return cfFromKernel(pose);
        case ccPoseFitStatus::eTooFewPoints:
            throw ccInvariantFailure(L"fewer than 4 correspondences with a positive weight");
        case ccPoseFitStatus::eDegenerate:
            throw ccMathError::Singular(L"the correspondences are collinear and determine no pose");
        case ccPoseFitStatus::eNotInFront:
            throw ccMathError::Singular(L"no pose puts every point in front of the camera");
        // Leaves the switch for the throw below it, which also catches a status without a case; no
        // path ends without a pose or an exception.
        case ccPoseFitStatus::eFailed:
            break;
    }
    throw ccMathError::Singular(L"the pose fit found no finite pose");
}

ccCalib2ParamsExtrinsic cc2XformCalib2::extrinsicParams(
    const std::vector<ccPair<ccVector<2>>>& correspondences) const {
    std::vector<ccCrspPairWeighted> weighted;
    weighted.reserve(correspondences.size());
    for (const ccPair<ccVector<2>>& c : correspondences) {
        // A plate point (x, y) becomes (x, y, 0) with weight 1, so the plate is the plane z = 0 of
        // the pose's source space and the general fit applies its own checks to the pairs.
        weighted.emplace_back(c.first(), ccVector<3>(c.second().x(), c.second().y(), 0.0), 1.0);
    }
    return ccCalib2ParamsExtrinsic(extrinsicXform(weighted));
}
