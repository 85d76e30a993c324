/*
 * Maps points between world, camera and pixel coordinates for a calibrated camera, and manages the
 * one heap resource a record owns, its optional line-scan transform. A world point is rotated and
 * translated into the camera frame, reduced to a plane point, distorted and then mapped linearly
 * to a pixel; the inverse runs from the pixel back to the plane point only, as depth is lost. A
 * record holding a line-scan transform skips that chain and projects through the transform.
 * Records must be constructed before they are assigned to, mapped with or destructed, because
 * those calls read the owned pointer. Failures are reported as status codes.
 */
#include "platform/kernel/xform_calib2.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/base/status.h"
#include "platform/kernel/calib2_distortion.h"
#include "platform/kernel/line_scan.h"

namespace {

constexpr int32_t kTelecentricModel = 7;

// The centre of expansion stored after the coefficients, or (0, 0) for a model without one.
void centreOf(const ccal_xformCalib2Intrinsic& in, double* cx, double* cy) {
    *cx = 0.0;
    *cy = 0.0;
    // The caller's (0, 0) stays in force here, and also below when the array ends before both
    // centre coordinates.
    if (ccal_xformCalib2_hasCentre(in.model) == 0) {
        return;
    }
    // The centre's position depends on the model: with 5 coefficients, cx is params[5] and cy is
    // params[6], so nParams must be at least 7.
    const int32_t count = ccal_xformCalib2_coefficientCount(in.model);
    if (in.nParams >= count + 2) {
        *cx = in.params[count];
        *cy = in.params[count + 1];
    }
}

// Guards the mappings, since ccal_xformCalib2Intrinsic_init accepts an array too short for its
// model. The upper bound matters because nParams is a public field, and a larger value would let
// reads run past the fixed array.
bool paramsComplete(const ccal_xformCalib2Intrinsic& in) {
    return in.nParams >= ccal_xformCalib2_paramArraySize(in.model) &&
           in.nParams <= CCAL_XFORMCALIB2_MAX_PARAMS;
}

// An owned line-scan transform: a heap copy of source (null for a null source), and its release.
int32_t newLineScanCopy(const clnsc_xformLineScan* source, clnsc_xformLineScan** copy) {
    *copy = nullptr;
    // A null source counts as success, so the callers copy area cameras and line-scan cameras
    // through the same path.
    if (source == nullptr) {
        return CSYS_STATUS_OK;
    }
    auto* made = static_cast<clnsc_xformLineScan*>(std::calloc(1, sizeof(clnsc_xformLineScan)));
    if (made == nullptr) {
        return CSYS_STATUS_OUT_OF_MEMORY;
    }
    const int32_t status = clnsc_xformLineScan_constructCopy(made, source);
    // When the construction fails, the block is only freed, not destructed, and *copy is still
    // null from the top of the function.
    if (status < 0) {
        std::free(made);
        return status;
    }
    *copy = made;
    return CSYS_STATUS_OK;
}

// Destructs before freeing, as the memory came from calloc. The caller's pointer is left dangling,
// so each caller overwrites it straight afterwards.
void releaseLineScan(clnsc_xformLineScan* transform) {
    if (transform != nullptr) {
        clnsc_xformLineScan_destruct(transform);
        std::free(transform);
    }
}

}  // namespace

extern "C" {

// Overwrites the record without looking at its old contents. Calling it on a record that still
// owns a line-scan transform would leak that transform; ccal_xformCalib2_destruct is the call that
// releases first.
int32_t ccal_xformCalib2_construct(ccal_xformCalib2* record) {
    if (record == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    *record = ccal_xformCalib2{};
    record->intrinsic.model = 4;
    record->intrinsic.scale[0] = 1.0;
    record->intrinsic.scale[1] = 1.0;
    return CSYS_STATUS_OK;
}

int32_t ccal_xformCalib2_destruct(ccal_xformCalib2* record) {
    if (record == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    releaseLineScan(record->lineScan);
    return ccal_xformCalib2_construct(record);
}

// Treats record as raw memory: a transform it already held is not released, which is what
// separates this from ccal_xformCalib2_copy.
int32_t ccal_xformCalib2_constructCopy(ccal_xformCalib2* record, const ccal_xformCalib2* source) {
    if (record == nullptr || source == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    clnsc_xformLineScan* lineScan = nullptr;
    const int32_t status = newLineScanCopy(source->lineScan, &lineScan);
    if (status < 0) {
        return status;
    }
    *record = *source;
    // The struct assignment also copied the source's pointer; it must be replaced by the new copy,
    // or both records would free the same transform.
    record->lineScan = lineScan;
    return CSYS_STATUS_OK;
}

int32_t ccal_xformCalib2_copy(ccal_xformCalib2* record, const ccal_xformCalib2* source) {
    if (record == nullptr || source == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    if (record != source) {
        clnsc_xformLineScan* lineScan = nullptr;
        // The copy is made before anything is released, so a failure leaves the record as it was.
        const int32_t status = newLineScanCopy(source->lineScan, &lineScan);
        if (status < 0) {
            return status;
        }
        releaseLineScan(record->lineScan);
        *record = *source;
        record->lineScan = lineScan;
    }
    return CSYS_STATUS_OK;
}

int32_t ccal_getLineScanTransform(const ccal_xformCalib2* record,
                                  const clnsc_xformLineScan** transform) {
    if (record == nullptr || transform == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    *transform = record->lineScan;
    return record->lineScan == nullptr ? CSYS_STATUS_NOT_SET : CSYS_STATUS_OK;
}

int32_t ccal_setFromLineScanTransform(ccal_xformCalib2* record,
                                      const clnsc_xformLineScan* transform) {
    if (record == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    // Covers a null transform on an area camera as well as the record's own transform passed back
    // in. Returning early keeps a pointer obtained from ccal_getLineScanTransform valid.
    if (transform == record->lineScan) {
        return CSYS_STATUS_OK;
    }
    clnsc_xformLineScan* lineScan = nullptr;
    const int32_t status = newLineScanCopy(transform, &lineScan);
    if (status < 0) {
        return status;
    }
    releaseLineScan(record->lineScan);
    record->lineScan = lineScan;
    return CSYS_STATUS_OK;
}

int32_t ccal_xformCalib2Intrinsic_init(ccal_xformCalib2Intrinsic* intrinsic, int32_t model,
                                       double fx, double fy, double skew, double ox, double oy,
                                       const double* params, int32_t nParams) {
    if (intrinsic == nullptr || nParams < 0 || nParams > CCAL_XFORMCALIB2_MAX_PARAMS ||
        (nParams > 0 && params == nullptr)) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    // Building the result in a local lets params point into the record being filled, and leaves
    // the entries beyond nParams zero.
    ccal_xformCalib2Intrinsic result{};
    result.model = model;
    result.nParams = nParams;
    result.scale[0] = fx;
    result.scale[1] = fy;
    result.skew = skew;
    result.translation[0] = ox;
    result.translation[1] = oy;
    for (int32_t i = 0; i < nParams; ++i) {
        result.params[i] = params[i];
    }
    *intrinsic = result;
    return CSYS_STATUS_OK;
}

int32_t ccal_xformCalib2Intrinsic_z1ToImage(const ccal_xformCalib2Intrinsic* intrinsic,
                                            const cmath_vect* z, cmath_vect* pixel) {
    if (intrinsic == nullptr || z == nullptr || pixel == nullptr || !paramsComplete(*intrinsic)) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    double cx = 0.0;
    double cy = 0.0;
    centreOf(*intrinsic, &cx, &cy);
    cmath_vect q{};
    // The distorted point goes into a local, so pixel is written only on success.
    const int32_t status = ccal_xformCalib2_distortZ1(intrinsic->model, intrinsic->params,
                                                      intrinsic->nParams, cx, cy, z, &q);
    if (status < 0) {
        return status;
    }
    *pixel = {intrinsic->scale[0] * q.x + intrinsic->skew * q.y + intrinsic->translation[0],
              intrinsic->scale[1] * q.y + intrinsic->translation[1]};
    return CSYS_STATUS_OK;
}

int32_t ccal_xformCalib2Intrinsic_imageToZ1(const ccal_xformCalib2Intrinsic* intrinsic,
                                            const cmath_vect* pixel, cmath_vect* z) {
    if (intrinsic == nullptr || pixel == nullptr || z == nullptr || !paramsComplete(*intrinsic)) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    const double fx = intrinsic->scale[0];
    const double fy = intrinsic->scale[1];
    // The test is on the product, so one zero scale is enough.
    if (fx * fy == 0.0) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        *z = {nan, nan};
        return CSYS_STATUS_SINGULAR;
    }
    // The inverse of the upper-triangular linear map, by back substitution.
    const double qy = (pixel->y - intrinsic->translation[1]) / fy;
    // qy has to come first, because the pixel's x contains skew * qy. With scales 100, skew 2 and
    // offset (50, 40), pixel (100.5, 65) gives qy = 25 / 100 = 0.25, then qx = (50.5 - 0.5) / 100
    // = 0.5.
    const double qx = (pixel->x - intrinsic->translation[0] - intrinsic->skew * qy) / fx;
    double cx = 0.0;
    double cy = 0.0;
    centreOf(*intrinsic, &cx, &cy);
    const cmath_vect q{qx, qy};
    return ccal_xformCalib2_undistortZ1(intrinsic->model, intrinsic->params, intrinsic->nParams, cx,
                                        cy, &q, z);
}

int32_t ccal_xformCalib2Intrinsic_cameraToImage(const ccal_xformCalib2Intrinsic* intrinsic,
                                                const cmath_vect3* camera, cmath_vect* pixel) {
    if (intrinsic == nullptr || camera == nullptr || pixel == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    // The sign of the depth is not tested: camera point (1, 1, -2) gives (-0.5, -0.5) like any
    // other quotient.
    const cmath_vect z = intrinsic->model == kTelecentricModel
                             ? cmath_vect{camera->x, camera->y}
                             : cmath_vect{camera->x / camera->z, camera->y / camera->z};
    return ccal_xformCalib2Intrinsic_z1ToImage(intrinsic, &z, pixel);
}

int32_t ccal_xformCalib2Extrinsic_getXform3Linear(const ccal_xformCalib2Extrinsic* extrinsic,
                                                  cmath_xform3Linear* xform) {
    if (extrinsic == nullptr || xform == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    // Rodrigues: R = I + A [w]x + B [w]x^2 with A = sin(a)/a, B = (1 - cos a)/a^2, a = |w|; the
    // series keeps both accurate near a = 0.
    const double wx = extrinsic->rotation[0];
    const double wy = extrinsic->rotation[1];
    const double wz = extrinsic->rotation[2];
    const double a2 = wx * wx + wy * wy + wz * wz;
    double A = 0.0;
    double B = 0.0;
    // The threshold is on the squared angle, so the series applies below 1e-4 rad. There 1 - cos a
    // would lose about half its digits to cancellation, and a = 0 would divide zero by zero.
    if (a2 < 1e-8) {
        A = 1.0 - a2 / 6.0 * (1.0 - a2 / 20.0);
        B = 0.5 - a2 / 24.0 * (1.0 - a2 / 30.0);
    } else {
        const double a = std::sqrt(a2);
        A = std::sin(a) / a;
        B = (1.0 - std::cos(a)) / a2;
    }
    double* m = xform->m;
    // The matrix is stored row by row. For rotation (0, 0, pi/2), A = 2/pi and B = 4/pi^2, so m[0]
    // = 0, m[1] = -1 and m[3] = 1, which turns +X into +Y.
    m[0] = 1.0 - B * (wy * wy + wz * wz);
    m[1] = -A * wz + B * wx * wy;
    m[2] = A * wy + B * wx * wz;
    m[3] = A * wz + B * wx * wy;
    m[4] = 1.0 - B * (wx * wx + wz * wz);
    m[5] = -A * wx + B * wy * wz;
    m[6] = -A * wy + B * wx * wz;
    m[7] = A * wx + B * wy * wz;
    m[8] = 1.0 - B * (wx * wx + wy * wy);
    for (int i = 0; i < 3; ++i) {
        xform->t[i] = extrinsic->translation[i];
    }
    return CSYS_STATUS_OK;
}

int32_t ccal_xformCalib2_worldToImage(const ccal_xformCalib2* record, const cmath_vect3* world,
                                      cmath_vect* pixel) {
    if (record == nullptr || world == nullptr || pixel == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    // Tested first, since a line-scan record's intrinsic and extrinsic parts may hold only their
    // constructed defaults.
    if (record->lineScan != nullptr) {
        return clnsc_lineScanCameraUnconstrainedCalibrationParams_worldToImage(
            &record->lineScan->cameraParams, world, pixel);
    }
    cmath_xform3Linear E{};
    ccal_xformCalib2Extrinsic_getXform3Linear(&record->extrinsic, &E);
    const double* m = E.m;
    const cmath_vect3 camera{m[0] * world->x + m[1] * world->y + m[2] * world->z + E.t[0],
                             m[3] * world->x + m[4] * world->y + m[5] * world->z + E.t[1],
                             m[6] * world->x + m[7] * world->y + m[8] * world->z + E.t[2]};
    return ccal_xformCalib2Intrinsic_cameraToImage(&record->intrinsic, &camera, pixel);
}
}
