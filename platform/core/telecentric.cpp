/*
 * Provides the C entry points that calibrate a telecentric camera from weighted 2D-3D
 * correspondences, one list per pose. The kernel vectors are converted to C++ containers and
 * checked, an affine map is fitted and turned into a calibration, and the image errors are
 * measured with it. The new contents are prepared in local objects and moved into the caller's
 * result at the end. The result must have been constructed beforehand, and exceptions are turned
 * into status codes at the boundary.
 */
#include "platform/core/telecentric.h"

#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "platform/base/exception.h"
#include "platform/base/status.h"
#include "platform/core/calib2.h"
#include "platform/core/kernel_conversions.h"
#include "platform/core/kernel_vector.h"
#include "platform/core/telecentric_fit.h"

namespace {

// views[i] holds the correspondences seen under poses[i]; readInput makes both the same length.
struct Input {
    std::vector<std::vector<ccCrspPairWeighted>> views;
    std::vector<ccXform<3>> poses;
};

// Copies the kernel data into input. On failure input may be partly filled, so the caller must
// drop it.
int32_t readInput(const cstd_vector_vector_ccal_crspPair2D3DWeighted* correspondences,
                  const cstd_vector_cmath_xform3Linear* poses, Input& input) {
    const cstd_vector_ccal_crspPair2D3DWeighted* lists = nullptr;
    size_t nLists = 0;
    int32_t status = cstd_vector_vector_ccal_crspPair2D3DWeighted_getBeginSizeConst(
        correspondences, &lists, &nLists);
    if (status < 0) {
        return status;
    }
    const cmath_xform3Linear* xforms = nullptr;
    size_t nPoses = 0;
    if ((status = cstd_vector_cmath_xform3Linear_getBeginSizeConst(poses, &xforms, &nPoses)) < 0) {
        return status;
    }
    // At least two poses are needed, with exactly one list for each: three lists with two poses
    // are rejected. This also lets the loop below index both arrays with i.
    if (nPoses < 2 || nLists != nPoses) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    // views is resized because its elements are filled by index, while poses is only reserved
    // because it grows by push_back.
    input.views.resize(nLists);
    input.poses.reserve(nPoses);
    for (size_t i = 0; i < nLists; ++i) {
        input.poses.push_back(cfFromKernel(xforms[i]));
        const ccal_crspPair2D3DWeighted* records = nullptr;
        size_t n = 0;
        if ((status = cstd_vector_ccal_crspPair2D3DWeighted_getBeginSizeConst(&lists[i], &records,
                                                                              &n)) < 0) {
            return status;
        }
        input.views[i].reserve(n);
        for (size_t j = 0; j < n; ++j) {
            input.views[i].push_back(cfFromKernel(records[j]));
        }
    }
    return CSYS_STATUS_OK;
}

// Translates the first fault reported by the fit's own check into a kernel status, so that the fit
// runs only on input that passed.
int32_t checkInput(const Input& input) {
    const ccTelecentricInputFault fault = cfTelecentricCheckInput(input.views, input.poses);
    switch (fault.kind) {
        case ccTelecentricInputFault::eNone:
            return CSYS_STATUS_OK;
        case ccTelecentricInputFault::eSingularPose:
            return CSYS_STATUS_INVALID_ARGUMENT;
        case ccTelecentricInputFault::eBadWeight:
            // A rejected weight can be a finite number or a NaN or infinity; the offending record
            // is looked up again to tell the two apart.
            return std::isfinite(input.views[fault.pose][fault.point].weight())
                       ? CSYS_STATUS_INVALID_ARGUMENT
                       : CSYS_STATUS_NON_FINITE;
        default:
            return CSYS_STATUS_NON_FINITE;
    }
}

// A kernel vector of doubles holding values.
int32_t fill(ccKernelVector<cstd_vectord>& out, const std::vector<double>& values) {
    // The resize must come before the begin pointer is taken, because the values are written
    // straight through that pointer.
    const int32_t status = cstd_vectord_resize(out.get(), values.size());
    if (status < 0) {
        return status;
    }
    double* begin = nullptr;
    cstd_vectord_getBegin(out.get(), &begin);
    for (size_t i = 0; i < values.size(); ++i) {
        begin[i] = values[i];
    }
    return CSYS_STATUS_OK;
}

int32_t calibrate(const cstd_vector_vector_ccal_crspPair2D3DWeighted* correspondences,
                  const cstd_vector_cmath_xform3Linear* poses,
                  const ccal_calibrateTelecentricCameraParams* params,
                  ccal_calibrateTelecentricCameraResult* result) {
    if (params->useCameraHeight != 0 && params->useCameraHeight != 1) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    // The height must be finite even when useCameraHeight is 0, since it is passed on either way.
    if (!std::isfinite(params->cameraHeight)) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    // The result's vectors must be live before anything is computed: they are replaced at the
    // end, where nothing may fail any more.
    const double* begin = nullptr;
    size_t n = 0;
    // Only the statuses matter here; the pointer and size are overwritten and never read.
    int32_t status = cstd_vectord_getBeginSizeConst(&result->rmsErrors, &begin, &n);
    if (status < 0 ||
        (status = cstd_vectord_getBeginSizeConst(&result->maxErrors, &begin, &n)) < 0) {
        return status;
    }

    Input input;
    // The short circuit matters: checkInput runs only on input that was read completely.
    if ((status = readInput(correspondences, poses, input)) < 0 ||
        (status = checkInput(input)) < 0) {
        return status;
    }

    // The result has not been modified yet, so an exception from the fit or from an allocation
    // leaves its old contents in place.
    const ccXform<3> T = cfTelecentricAffineMap(input.views, input.poses);
    const ccTelecentricCalibration calibration =
        cfTelecentricCalibrationFromAffine(T, params->useCameraHeight == 1, params->cameraHeight);
    std::vector<double> rms;
    std::vector<double> max;
    cfTelecentricImageErrors(input.views, input.poses, calibration.intrinsic,
                             calibration.worldToCamera, rms, max);
    const cc2XformCalib2 xform(calibration.intrinsic, calibration.extrinsic);

    ccKernelVector<cstd_vectord> rmsOut;
    ccKernelVector<cstd_vectord> maxOut;
    // Both error vectors are filled before the calibration is copied, as that copy is the first
    // write to the result. If any of these steps fails, the swaps are not reached and the result
    // keeps its old error vectors.
    if ((status = fill(rmsOut, rms)) < 0 || (status = fill(maxOut, max)) < 0 ||
        (status = ccal_xformCalib2_copy(&result->calib, &xform.kernelRecord())) < 0) {
        return status;
    }
    // The old contents leave with the wrappers.
    std::swap(*rmsOut.get(), result->rmsErrors);
    std::swap(*maxOut.get(), result->maxErrors);
    return CSYS_STATUS_OK;
}

}  // namespace

extern "C" {

// The defaults, flag 0 and height 0.0, pass the parameter checks in calibrate and leave the camera
// height option off.
int32_t ccal_calibrateTelecentricCameraParams_construct(
    ccal_calibrateTelecentricCameraParams* params) {
    if (params == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    *params = ccal_calibrateTelecentricCameraParams{0, 0.0};
    return CSYS_STATUS_OK;
}

// Nothing is released here; the call only rejects null.
int32_t ccal_calibrateTelecentricCameraParams_destruct(
    ccal_calibrateTelecentricCameraParams* params) {
    return params == nullptr ? CSYS_STATUS_INVALID_ARGUMENT : CSYS_STATUS_OK;
}

// The record is zeroed first because a failure part way runs the destruct function over all three
// members, including those not constructed yet. The status returned is that of the failed
// construction, not of the clean-up.
int32_t ccal_calibrateTelecentricCameraResult_construct(
    ccal_calibrateTelecentricCameraResult* result) {
    if (result == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    *result = ccal_calibrateTelecentricCameraResult{};
    int32_t status = ccal_xformCalib2_construct(&result->calib);
    if (status >= 0) {
        status = cstd_vectord_construct(&result->rmsErrors, 0);
    }
    if (status >= 0) {
        status = cstd_vectord_construct(&result->maxErrors, 0);
    }
    if (status < 0) {
        ccal_calibrateTelecentricCameraResult_destruct(result);
    }
    return status;
}

// All three members are destructed even if an earlier one fails, and the first failure in the
// order rms, max, calibration is returned: statuses 0, -3, -5 give -3.
int32_t ccal_calibrateTelecentricCameraResult_destruct(
    ccal_calibrateTelecentricCameraResult* result) {
    if (result == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    const int32_t s1 = cstd_vectord_destruct(&result->rmsErrors);
    const int32_t s2 = cstd_vectord_destruct(&result->maxErrors);
    const int32_t s3 = ccal_xformCalib2_destruct(&result->calib);
    return s1 < 0 ? s1 : (s2 < 0 ? s2 : s3);
}

int32_t ccal_calibrateTelecentricCamera(
    const cstd_vector_vector_ccal_crspPair2D3DWeighted* correspondences,
    const cstd_vector_cmath_xform3Linear* poses,
    const ccal_calibrateTelecentricCameraParams* params,
    ccal_calibrateTelecentricCameraResult* result) {
    if (correspondences == nullptr || poses == nullptr || params == nullptr || result == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    // No C++ exception may cross the C interface, so each one ends as a status. The catch-all has
    // to stay last, after the handlers for specific types.
    try {
        return calibrate(correspondences, poses, params, result);
    } catch (const ccMathError::Singular&) {
        return CSYS_STATUS_SINGULAR;
    } catch (const ccOperationCancelled&) {
        return CSYS_STATUS_CANCELLED;
    } catch (const std::bad_alloc&) {
        return CSYS_STATUS_OUT_OF_MEMORY;
    } catch (...) {
        return CSYS_STATUS_FAILURE;
    }
}
}
