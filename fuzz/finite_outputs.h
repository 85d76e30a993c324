/*
 * Breaks the library's calibration results down to single doubles and hands each to the scalar
 * check in fuzz_input.h, which aborts the process at the first NaN or infinity. Larger results
 * call the overloads for their parts, so each overload must be declared before those that use it.
 * The label passes down unchanged, so a report names the whole output and not the part that
 * failed.
 */
#pragma once

#include "ccal/ccal.h"
#include "fuzz_input.h"

// The outputs of a successful call, every number of which must be finite.
namespace ccfuzz {

inline void requireFinite(const cc3Quaternion& q, const char* what) {
    for (int k = 0; k < 4; ++k) {
        requireFinite(q[k], what);
    }
}

inline void requireFinite(const cc3QuaternionXform& pose, const char* what) {
    requireFinite(pose.quaternion(), what);
    requireFinite(pose.translation(), what);
}

inline void requireFinite(const ccPhysicalAtZEquals1FromImageParams& model, const char* what) {
    requireFinite(model.cameraScale().first(), what);
    requireFinite(model.cameraScale().second(), what);
    requireFinite(model.cameraSkew(), what);
    requireFinite(model.cameraTranslation(), what);
    requireFinite(model.centerOfExpansion(), what);
    requireFinite(model.lensDistParams(), what);
}

inline void requireFinite(const ccCameraCalibrationParams& params, const char* what) {
    requireFinite(params.physicalAtZEquals1FromImageParams(), what);
    requireFinite(params.cameraPoseInverse(), what);
}

inline void requireFinite(const ccCalib2ParamsIntrinsic& in, const char* what) {
    requireFinite(in.scale(), what);
    requireFinite(in.skew(), what);
    requireFinite(in.translation(), what);
    requireFinite(in.distortionParams(), what);
}

inline void requireFinite(const cc2XformCalib2& calibration, const char* what) {
    requireFinite(calibration.intrinsicParams(), what);
    requireFinite(calibration.extrinsicParams().translation(), what);
    requireFinite(calibration.extrinsicParams().orientation().vector(), what);
}

// A rig with empty lists passes, since there is nothing to check.
inline void requireFinite(
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& rig,
    const char* what) {
    for (const auto& model : rig.physicalAtZEquals1FromImageParams()) {
        requireFinite(model, what);
    }
    for (const auto& pose : rig.cameraPoseInverses()) {
        requireFinite(pose, what);
    }
    // For these poses only the translation is checked; the arbitrary plates below are passed on
    // whole.
    for (const auto& pose : rig.calibrationPlatePoses()) {
        requireFinite(pose.translation(), what);
    }
    for (const auto& pose : rig.arbitraryCalibrationPlatePoses()) {
        requireFinite(pose, what);
    }
}

}  // namespace ccfuzz
