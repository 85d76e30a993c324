#pragma once

#include <cstdint>
#include <vector>

#include "platform/base/export.h"
#include "platform/kernel/planar_geometry.h"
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
// the centre of expansion where the model has one and it is not held), except for the
// sine-tangent model (1):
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
    // fixCentre holds the centre of expansion at the start's value (it is then not among the
    // values): a fit from neutral distortion, where the data cannot see the centre yet, starts
    // so and frees it once the distortion is known.
    ccCalib2FitModel(const ccal_xformCalib2Intrinsic& start, ccIntrinsicFreedom freedom,
                     bool fixCentre = false);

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

    // For the radial models (0, 1, 5, 12, 13: the distortion moves a point along the ray from
    // the centre of expansion): tabulates the radial profile, its slope and its derivatives with
    // respect to the coefficients at the current values, up to the undistorted radius rMax, so
    // that projectWithDerivatives then costs one lens evaluation per point instead of several
    // (the derivatives interpolated to about 1e-11). A fit calls it once per linearisation over
    // many points. Ignored for the other models; setValues drops the table.
    void tabulate(double rMax);
    bool tabulated() const { return tabulated_; }

  private:
    static constexpr int32_t kTableNodes = 256;

    int32_t linearCount() const;
    int32_t coefficientValues() const;  // free distortion values other than the centre
    void distortionArray(const double* free, double* array) const;
    bool lookup(double x, double* values) const;
    bool lensDerivatives(const cmath_vect& z, cmath_vect* q, double Jq[4], double dq[][2],
                         bool withParams) const;

    ccal_xformCalib2Intrinsic intrinsic_;
    ccIntrinsicFreedom freedom_;
    int32_t model_;
    int32_t coefficients_;     // coefficient count of the model
    int32_t arraySize_;        // coefficients + centre
    int32_t distortionCount_;  // free distortion values
    bool centreFree_;          // the centre of expansion is among them (the last two)
    int32_t count_;
    // The radial profile table: per node f, f', df/dp for each coefficient value.
    std::vector<double> table_;
    double tableStep_ = 0.0;
    double tableRange_ = 0.0;
    bool tabulated_ = false;
};
