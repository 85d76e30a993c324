// Line-scan camera calibration: its options, the calibration entry points over the kernel's fit,
// and the re-expression of a calibration in a client frame aligned with the scanner motion.
#include <cmath>
#include <cstdint>

#include "ccal/line_scan.h"
#include "platform/core/cleanup_object.h"
#include "platform/core/kernel_conversions.h"
#include "platform/kernel/cleanup.h"
#include "platform/kernel/containers.h"

namespace {

using Defs = ccCalibrateLineScanCameraDefs;

const wchar_t* const kDistanceCondition =
    L"distanceFromCameraToTarget < 0 || distanceFromCameraToTarget == HUGE_VAL";

// The setter's rule; NaN fails it too.
bool validDistance(double distance) {
    // Zero passes this rule, although cfCalibrateLineScanCamera refuses it once the distance is in
    // use. 0.0 and 5.0 are accepted; -1.0, infinity and NaN are not, NaN because its comparison
    // with 0.0 is false.
    return distance >= 0.0 && distance != HUGE_VAL;
}

// An empty list passes. The calibration calls this before it makes a kernel object, so a NaN or an
// infinity ends in BadParams rather than in the fit.
bool allFinite(const std::vector<ccVector<2>>& points) {
    for (const ccVector<2>& p : points) {
        if (!std::isfinite(p.x()) || !std::isfinite(p.y())) {
            return false;
        }
    }
    return true;
}

// Fills a constructed kernel vector with the points, in order.
void fill(cstd_vector_cmath_vect* v, const std::vector<ccVector<2>>& points) {
    for (const ccVector<2>& p : points) {
        const cmath_vect e = cfToKernel(p);
        // A failed append throws at once, so the caller goes on only with a complete list.
        cfThrowExceptionOnFailure(cstd_vector_cmath_vect_pushBack(v, &e));
    }
}

}  // namespace

// Options

void ccCalibrateLineScanCameraParams::distanceFromCameraToTarget(double distance) {
    // Tested before the assignment, so a refused distance leaves the old one in place.
    if (!validDistance(distance)) {
        throw Defs::BadParams(kDistanceCondition);
    }
    distance_ = distance;
}

void ccCalibrateLineScanCameraParams::calibrationYAxisAdjustmentMode(Mode mode) {
    // The cast to unsigned folds both ends of the range into one test: -1 would become 4294967295
    // and fail like 2 does.
    if (!(static_cast<std::uint32_t>(mode) < 2)) {
        throw Defs::BadParams(L"invalid enum");
    }
    mode_ = mode;
}

bool ccCalibrateLineScanCameraParams::operator==(
    const ccCalibrateLineScanCameraParams& other) const {
    // Distances are compared exactly, and also when neither side uses them: two objects with
    // useDistance_ false but distances 5 and 10 are unequal.
    return useDistance_ == other.useDistance_ && distance_ == other.distance_ &&
           mode_ == other.mode_;
}

ccArchive& operator||(ccArchive& ar, ccCalibrateLineScanCameraParams& params) {
    unsigned char version = 0;
    // Storing writes version 0; loading overwrites the local with the stored byte, and anything
    // above 0 is refused before a field is read.
    ar || version;
    if (version > 0) {
        throw ccArchive::UnknownVersion("ccal/lnsc/ccalibls", 107);
    }
    // The archive works on locals in both directions. When loading, params is assigned only after
    // the distance has passed the setter's rule, so a refused distance leaves params untouched.
    bool useDistance = params.useDistance_;
    double distance = params.distance_;
    unsigned long mode = params.mode_;
    ar || useDistance || distance || mode;
    if (ar.isLoading()) {
        if (!validDistance(distance)) {
            throw Defs::BadParams(kDistanceCondition);
        }
        // A stored mode is kept as it is, 2 and above included: files may rely on it.
        params.useDistance_ = useDistance;
        params.distance_ = distance;
        params.mode_ = static_cast<ccCalibrateLineScanCameraParams::Mode>(mode);
    }
    return ar;
}

// Calibration

void cfCalibrateLineScanCamera(const std::vector<ccPair<ccVector<2>>>& correspondences,
                               const ccCalibrateLineScanCameraParams& params, double& first,
                               double& second, cc2XformCalib2& result) {
    // Splits each pair into first = image point and second = physical point. The two lists get
    // equal length and matching indexes, which is how the overload below receives its
    // correspondences.
    std::vector<ccVector<2>> imagePoints;
    std::vector<ccVector<2>> physicalPoints;
    imagePoints.reserve(correspondences.size());
    physicalPoints.reserve(correspondences.size());
    for (const ccPair<ccVector<2>>& c : correspondences) {
        imagePoints.push_back(c.first());
        physicalPoints.push_back(c.second());
    }
    cfCalibrateLineScanCamera(imagePoints, physicalPoints, params, first, second, result);
}

void cfCalibrateLineScanCamera(const std::vector<ccVector<2>>& imagePoints,
                               const std::vector<ccVector<2>>& physicalPoints,
                               const ccCalibrateLineScanCameraParams& params, double& first,
                               double& second, cc2XformCalib2& result) {
    // The setter lets 0 through, so it has to be caught here, and only when the distance is in
    // use: 0 with the flag off is accepted.
    if (params.useDistanceFromCameraToTarget() && params.distanceFromCameraToTarget() == 0) {
        throw Defs::BadParams(
            L"params.useDistanceFromCameraToTarget() && params.distanceFromCameraToTarget() == 0");
    }
    if (!allFinite(imagePoints) || !allFinite(physicalPoints)) {
        throw Defs::BadParams(L"imagePoints or physicalPoints holds a non-finite value");
    }

    // The kernel vectors, parameters and result are all made through this guard, each with its
    // destruct function, so a throw from a later step needs no cleanup code here.
    cc_CleanupObject guard;
    auto& image = guard.make<&cstd_vector_cmath_vect_construct, &cstd_vector_cmath_vect_destruct>(
        imagePoints.size());
    auto& physical =
        guard.make<&cstd_vector_cmath_vect_construct, &cstd_vector_cmath_vect_destruct>(
            physicalPoints.size());
    fill(&image, imagePoints);
    fill(&physical, physicalPoints);

    auto& kernelParams = guard.make<&clnsc_calibrateLineScanCameraParams_construct,
                                    &clnsc_calibrateLineScanCameraParams_destruct>();
    kernelParams.useDistance = params.useDistanceFromCameraToTarget() ? 1 : 0;
    kernelParams.distance = params.distanceFromCameraToTarget();
    // Only the align mode gives 1. Each other value gives 0, including a mode of 2 or above that
    // came in through the archive operator.
    kernelParams.adjustYAxis =
        params.calibrationYAxisAdjustmentMode() ==
                ccCalibrateLineScanCameraDefs::eCalibrationYAxisAdjustmentAlignToScannerMotion
            ? 1
            : 0;
    auto& kernelResult = guard.make<&clnsc_calibrateLineScanCameraResult_construct,
                                    &clnsc_calibrateLineScanCameraResult_destruct>();

    cfThrowExceptionOnFailure(
        clnsc_calibrateLineScanCamera(&image, &physical, &kernelParams, &kernelResult));
    // The results are taken out of kernelResult before guard.execute(), since the kernel objects
    // must not be used after it. The caller's outputs are written last, so a failure in the fit
    // leaves result, first and second as they were.
    cc2XformCalib2 calibration(kernelResult.calib);
    const double rms = kernelResult.first;
    const double maxError = kernelResult.second;
    guard.execute();

    result = calibration;
    first = rms;
    second = maxError;
}

void cfAlignClientCoordinatesToScannerMotion(cc2XformCalib2& calibration) {
    // Points at the line-scan transform obtained from calibration's own record. It is only read
    // here and not released, and calibration has to stay unchanged while it is in use.
    const clnsc_xformLineScan* held = nullptr;
    cfThrowExceptionOnFailure(ccal_getLineScanTransform(&calibration.kernelRecord(), &held));

    cc_CleanupObject guard;
    // The alignment writes into a full copy, so the fields outside cameraParams carry over from
    // the held transform.
    auto& aligned =
        guard.make<&clnsc_xformLineScan_constructCopy, &clnsc_xformLineScan_destruct>(held);
    cfThrowExceptionOnFailure(clnsc_lineScanCameraSyntheticallyAlignToScannerMotion(
        &held->cameraParams, &aligned.cameraParams));
    auto& record = guard.make<&ccal_xformCalib2_construct, &ccal_xformCalib2_destruct>();
    cfThrowExceptionOnFailure(ccal_setFromLineScanTransform(&record, &aligned));
    cc2XformCalib2 result(record);
    guard.execute();

    // Assigned only after each kernel step has succeeded; on a failure before this the caller
    // keeps the unaligned calibration.
    calibration = result;
}
