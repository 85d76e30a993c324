#pragma once

#include <cstdint>

#include "platform/core/export.h"
#include "platform/core/planar_geometry.h"
#include "platform/kernel/xform_calib2.h"

// The calibration transform's forward projection (camera point -> pixel, exactly that of
// platform/kernel/xform_calib2.h) with its derivatives, for the platform's least-squares fits.
//
// The lens model is evaluated only through the kernel's distortion maps
// (platform/kernel/calib2_distortion.h); its derivatives are central differences of those maps.
// Where the distortion maps a Z = 1 point through an iterative or polynomial inverse (models 5,
// 9 and 13, whose closed form runs the other way) the derivatives are taken of the closed form
// and inverted (implicit differentiation), so that every derivative costs two closed-form
// evaluations.

// Up to 5 linear values and 7 distortion values.
inline constexpr int kCalib2MaxFitParams = 12;

struct ccCalib2ProjectionDerivatives {
    double pixel[2];
    double dCamera[2][3];                    // d pixel / d camera point
    double dParams[2][kCalib2MaxFitParams];  // d pixel / d free value (ccCalib2FitModel only)
};

// Pixel of a camera point under fixed intrinsics, and d pixel / d camera point (row-major 2x3,
// may be null). false for a point at or behind the camera (Kz <= 0; model 7, which projects in
// parallel, has no such test), a non-finite result or a failing kernel status.
CC_PLATFORM_API bool cfCalib2ProjectCameraPoint(const ccal_xformCalib2Intrinsic& intrinsic,
                                                const double camera[3], double pixel[2],
                                                double dCamera[6]);

// The free values of an intrinsic record in a calibration fit, and the projection with its
// derivatives with respect to them.
//
// Layout of the values: the linear part first, by freedom: eFull (fx, skew, fy, ox, oy),
// eZeroSkew (fx, fy, ox, oy; skew fixed at 0), eSquarePixelsFixedCentre (f; fx = fy = f, skew 0,
// (ox, oy) fixed at the start's values). Then the model's parameter array (coefficients, then
// the centre of expansion where the model has one), except for the sine-tangent model (1):
// its values a, b, c, d share a scale with the linear part (scaling a and c by s and the linear
// matrix by 1/s, with the translation compensating, leaves every pixel unchanged), so the fit
// holds a/b + c/d = 1 (unit slope at the axis) and a = b (1 - c/d) is not free: the values are
// b, c, d, cx, cy. A start off that gauge is moved onto it without changing its mapping.
//
// Throws ccInvariantFailure for the telecentric model (7), for a parameter array shorter than
// the model needs, for a skew or fx != fy that the freedom cannot represent, and for a
// sine-tangent start with a/b + c/d <= 0.
class CC_PLATFORM_API ccCalib2FitModel {
  public:
    ccCalib2FitModel(const ccal_xformCalib2Intrinsic& start, ccIntrinsicFreedom freedom);

    int32_t count() const { return count_; }
    ccIntrinsicFreedom freedom() const { return freedom_; }
    void getValues(double* values) const;
    void setValues(const double* values);
    // The record of the current values.
    const ccal_xformCalib2Intrinsic& intrinsic() const { return intrinsic_; }

    // Pixel of a camera point. With checkInverse, false also when the lens model does not
    // invert at this point (undistorting the distorted point does not give it back), so that a
    // fit never accepts a model that the calibration cannot map back at its own data.
    bool project(const double camera[3], double pixel[2], bool checkInverse) const;

    // Pixel, d pixel / d camera point and, when withParams, d pixel / d free values.
    bool projectWithDerivatives(const double camera[3], bool withParams,
                                ccCalib2ProjectionDerivatives* out) const;

  private:
    int32_t linearCount() const;
    void distortionArray(const double* free, double* array) const;

    ccal_xformCalib2Intrinsic intrinsic_;
    ccIntrinsicFreedom freedom_;
    int32_t model_;
    int32_t coefficients_;     // coefficient count of the model
    int32_t arraySize_;        // coefficients + centre
    int32_t distortionCount_;  // free distortion values
    int32_t count_;
};
