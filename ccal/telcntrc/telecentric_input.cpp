/*
 * Guards the telecentric calibrations at both ends: input faults become exceptions or messages
 * before any fitting, and a result that is not finite is turned into an exception before it
 * reaches the caller. The count checks come first, then the scan of poses and points, then the
 * camera height, which is measured against the world points. The message builders return an empty
 * string for "no fault", and their callers choose the exception type.
 */
#include "ccal/telcntrc/telecentric_input.h"

#include <algorithm>
#include <cmath>

#include "ccal/telecentric_errors.h"
#include "platform/base/exception.h"

std::wstring cfTelecentricInputFaultMessage(const ccTelecentricInputFault& fault,
                                            const std::wstring& listName) {
    const std::wstring pose = L"poses[" + std::to_wstring(fault.pose) + L"]";
    // Both prefixes are built before the kind is known; for a pose fault the point index is
    // formatted but does not appear in the message.
    const std::wstring point =
        listName + L"[" + std::to_wstring(fault.pose) + L"][" + std::to_wstring(fault.point) + L"]";
    switch (fault.kind) {
        case ccTelecentricInputFault::eNonFinitePose:
            return pose + L" is not finite";
        case ccTelecentricInputFault::eSingularPose:
            return pose + L".matrix() is singular";
        case ccTelecentricInputFault::eNonFinitePoint:
            return point + L" is not finite";
        case ccTelecentricInputFault::eBadWeight:
            return point + L".weight() < 0 or not finite";
        case ccTelecentricInputFault::eNone:
            break;
    }
    return std::wstring();
}

// The first failing check decides the message: one pose with three lists is reported as too few
// poses, not as a count mismatch. The scan therefore runs only on lists that pair up one to one.
void cfCheckTelecentricCalibrationInput(
    const std::vector<std::vector<ccCrspPairWeighted>>& correspondences,
    const std::vector<ccXform<3>>& poses) {
    if (poses.size() < 2) {
        throw cc_TelecentricCalibrationDefs::BadParams(L"poses.size() < 2");
    }
    if (poses.size() != correspondences.size()) {
        throw cc_TelecentricCalibrationDefs::BadParams(L"poses.size() != correspondences.size()");
    }
    const ccTelecentricInputFault fault = cfTelecentricCheckInput(correspondences, poses);
    if (fault.kind != ccTelecentricInputFault::eNone) {
        throw cc_TelecentricCalibrationDefs::BadParams(
            cfTelecentricInputFaultMessage(fault, L"correspondences"));
    }
}

std::wstring cfTelecentricCameraHeightFault(
    const ccCalibrateTelecentricCameraParams& params,
    const std::vector<std::vector<ccCrspPairWeighted>>& correspondences,
    const std::vector<ccXform<3>>& poses) {
    if (!params.useCameraHeight()) {
        return std::wstring();
    }
    // The box starts inverted, so the first point sets both corners. If there are no points the
    // differences stay at minus infinity, and the 0.0 in the max below makes the extent 0.
    ccVector<3> low(HUGE_VAL, HUGE_VAL, HUGE_VAL);
    ccVector<3> high(-HUGE_VAL, -HUGE_VAL, -HUGE_VAL);
    for (size_t i = 0; i < poses.size() && i < correspondences.size(); ++i) {
        for (const ccCrspPairWeighted& c : correspondences[i]) {
            const ccVector<3> W = poses[i] * c.physical3D();
            low = ccVector<3>(std::min(low.x(), W.x()), std::min(low.y(), W.y()),
                              std::min(low.z(), W.z()));
            high = ccVector<3>(std::max(high.x(), W.x()), std::max(high.y(), W.y()),
                               std::max(high.z(), W.z()));
        }
    }
    const double extent =
        std::max({high.x() - low.x(), high.y() - low.y(), high.z() - low.z(), 0.0});
    // An extent of 50 admits heights up to 5e7 in magnitude, so -6e7 is refused and 5e7 itself
    // passes. The negated comparison also lets an extent that is not a number through here.
    if (!(extent > 0.0) ||
        std::abs(params.cameraHeight()) <= kTelecentricMaxHeightOverExtent * extent) {
        return std::wstring();
    }
    return L"|cameraHeight| > 1e6 * extent of the world points";
}

// The callers run this before they assign their outputs, so a throw leaves the caller's result and
// error lists as they were.
void cfRequireFiniteTelecentricResult(const ccCalib2ParamsIntrinsic& intrinsic,
                                      const ccCalib2ParamsExtrinsic& extrinsic,
                                      const std::vector<double>& rmsErrors,
                                      const std::vector<double>& maxErrors) {
    const ccMatrix<3> R = extrinsic.xform().matrix();
    bool finite =
        std::isfinite(intrinsic.scale().x()) && std::isfinite(intrinsic.scale().y()) &&
        std::isfinite(intrinsic.skew()) && std::isfinite(intrinsic.translation().x()) &&
        std::isfinite(intrinsic.translation().y()) && std::isfinite(extrinsic.translation().x()) &&
        std::isfinite(extrinsic.translation().y()) && std::isfinite(extrinsic.translation().z());
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            finite = finite && std::isfinite(R(r, c));
        }
    }
    for (const std::vector<double>* errors : {&rmsErrors, &maxErrors}) {
        // all_of is true for an empty list, so missing errors do not count as a fault.
        finite = finite && std::all_of(errors->begin(), errors->end(),
                                       [](double e) { return std::isfinite(e); });
    }
    if (!finite) {
        throw ccMathError::Singular(L"the calibration is not finite");
    }
}
