#pragma once

#include <vector>

#include "ccal/export.h"
#include "platform/base/linear_xform.h"
#include "platform/base/vector.h"
#include "platform/core/calib2.h"
#include "platform/core/pair.h"

// The intrinsic model of one camera: the map from an image position (pixels) to the position at
// which its viewing ray meets the plane Z = 1 of the camera frame (X/Z, Y/Z), and back.
//
// Image -> Z = 1 (warpPoint) is done in two stages:
//  1. the linear part, image (x, y) -> distorted Z = 1 point p = (sx x + skew y + tx, sy y + ty);
//  2. the lens-distortion warp of the distortion model, p -> undistorted Z = 1 point.
// invWarpPoint applies the inverse warp, then the inverse of the linear part. Lengths other than
// pixels are in Z = 1 units (metric distance over depth): sx and sy are the reciprocal focal
// lengths in pixels when the skew is zero. The centre of expansion is in distorted Z = 1
// coordinates.
//
// Distortion models and their parameters (lensDistParams):
//   eSinTan (1)                 a, b, c, d: image-side radius a tan(t/b) + c sin(t/d) of a ray
//                               at angle t from the axis, about the centre
//   eLensDistData (2)           p0..p4 of the five-parameter lens model (two tangential, three
//                               radial coefficients) about the centre
//   eNoDistortion (4)           none
//   eRadial1Param (5)           k: undistorted = p + k r^2 d, d = p - centre, r = |d|
//   eRadialXY2Param (9)         kx, ky: undistorted = p + r^2 (kx dx, ky dy)
//   eRadial2ParamProjection (12) k1, k2: distorted = z (1 + k1 |z|^2 + k2 |z|^4) about the origin
//                               (the centre is not used)
//   eRadial2Param (13)          k1, k2: undistorted = p + (k1 r^2 + k2 r^4) d
//   any other value             no parameters; both warps are the identity
// The distortion formulas are those of the calibration transform (platform/kernel/
// calib2_distortion.h), so this model and a cc2XformCalib2 converted from it map identically.
//
// Parameter vector. distModel(m) and the constructors give lensDistParams at least
// lensDistParamsSize(distModel()) elements; the lensDistParams(v) setter stores any vector.
// warpPoint and invWarpPoint read the first lensDistParamsSize(distModel()) elements and throw
// ccInvariantFailure when the vector is shorter; a longer vector is legal.
//
// A plain value type; const members may be called concurrently.
class CCAL_API ccPhysicalAtZEquals1FromImageParams {
  public:
    using Model = cc2XformCalib2Defs::ccCalib2DistortionModel;

    // Identity linear part, centre (0, 0), model eRadial1Param, parameters {0.0}.
    ccPhysicalAtZEquals1FromImageParams();
    // The linear part from xform (its lower-left matrix element is dropped), the centre, then
    // distModel(model); for eRadial1Param and eRadialXY2Param the first parameter is set to k,
    // for other models k is ignored.
    explicit ccPhysicalAtZEquals1FromImageParams(
        const cc2XformLinear& xform, double k = 0.0,
        const ccVector<2>& centerOfExpansion = ccVector<2>(),
        Model model = cc2XformCalib2Defs::eRadial1Param);
    // The linear part from xform, the centre, distModel(model), then the parameters replaced by a
    // copy of params, whatever its length.
    ccPhysicalAtZEquals1FromImageParams(const cc2XformLinear& xform,
                                        const ccVector<2>& centerOfExpansion, Model model,
                                        const std::vector<double>& params);

    ccPhysicalAtZEquals1FromImageParams(const ccPhysicalAtZEquals1FromImageParams&) = default;
    // Leaves the source's parameter vector empty.
    ccPhysicalAtZEquals1FromImageParams(ccPhysicalAtZEquals1FromImageParams&& other) noexcept;
    ccPhysicalAtZEquals1FromImageParams& operator=(const ccPhysicalAtZEquals1FromImageParams&) =
        default;
    // Leaves the source's parameter vector empty.
    ccPhysicalAtZEquals1FromImageParams& operator=(
        ccPhysicalAtZEquals1FromImageParams&& other) noexcept;
    ~ccPhysicalAtZEquals1FromImageParams() = default;

    // (sx, sy): the diagonal of the linear part, Z = 1 units per pixel.
    const ccPair<double>& cameraScale() const { return cameraScale_; }
    void cameraScale(const ccPair<double>& scale) { cameraScale_ = scale; }
    // The upper-right element of the linear part (the coefficient of y in u).
    double cameraSkew() const { return cameraSkew_; }
    void cameraSkew(double skew) { cameraSkew_ = skew; }
    // (tx, ty): the translation of the linear part, in Z = 1 units.
    const ccVector<2>& cameraTranslation() const { return cameraTranslation_; }
    void cameraTranslation(const ccVector<2>& translation) { cameraTranslation_ = translation; }
    // The centre of radial distortion, in distorted Z = 1 coordinates.
    const ccVector<2>& centerOfExpansion() const { return centerOfExpansion_; }
    void centerOfExpansion(const ccVector<2>& centre) { centerOfExpansion_ = centre; }
    // The distortion parameters; the setter stores a copy without checking its length.
    const std::vector<double>& lensDistParams() const { return lensDistParams_; }
    void lensDistParams(const std::vector<double>& params) { lensDistParams_ = params; }

    Model distModel() const { return distModel_; }
    // Stores m and resizes the parameters to lensDistParamsSize(m), keeping the leading values
    // that fit and adding zeros; eSinTan then sets all four to 1.0, eLensDistData all five to 0.
    void distModel(Model m);

    // The first parameter for eRadial1Param and eRadialXY2Param (0.0 when the vector is empty),
    // 0.0 for every other model.
    double k() const;
    // Sets the first parameter for eRadial1Param and eRadialXY2Param, first resizing an empty
    // vector to lensDistParamsSize(distModel()); does nothing for other models.
    void k(double value);

    // The parameter count of a model: 4, 5, 0, 1, 2, 2, 2 for eSinTan, eLensDistData,
    // eNoDistortion, eRadial1Param, eRadialXY2Param, eRadial2ParamProjection, eRadial2Param; 0 for
    // any other value.
    static int lensDistParamsSize(Model m);

    // The linear part: image coordinates -> distorted Z = 1 coordinates, matrix
    // [[sx, skew], [0, sy]] and translation (tx, ty).
    cc2XformLinear xform() const;
    // A model whose linear part is left * xform() (xform() applied first), with this centre,
    // model and parameters. The lower-left element of the product is dropped.
    ccPhysicalAtZEquals1FromImageParams mapLeft(const cc2XformLinear& left) const;
    // A model whose linear part is xform() * right (right applied first): it accepts the
    // coordinates of an image re-mapped by right.
    ccPhysicalAtZEquals1FromImageParams mapRight(const cc2XformLinear& right) const;

    // Image position (pixels) -> undistorted Z = 1 position.
    ccVector<2> warpPoint(const ccVector<2>& image) const;
    // Undistorted Z = 1 position -> image position (pixels). A singular linear part (sx sy == 0)
    // gives (0, 0). Points beyond the region where the model is invertible give the inverse
    // solver's best candidate.
    ccVector<2> invWarpPoint(const ccVector<2>& z) const;
    ccVector<2> positionFromZEquals1FromImagePosition(const ccVector<2>& image) const {
        return warpPoint(image);
    }
    ccVector<2> imagePositionFromPositionAtZEquals1(const ccVector<2>& z) const {
        return invWarpPoint(z);
    }

    // The intrinsic record of the calibration transform: scale, skew and translation of the
    // inverse of the linear part (distorted Z = 1 -> pixels; a singular linear part gives the
    // non-finite inverse, unchecked), the model, and the parameter array D: the model's
    // parameters followed by the centre for every model that uses one (eSinTan, eLensDistData,
    // eRadial1Param, eRadialXY2Param, eRadial2Param). Throws ccInvariantFailure when
    // lensDistParams is shorter than the model needs.
    ccCalib2ParamsIntrinsic computeParamsIntrinsic() const;

    bool operator==(const ccPhysicalAtZEquals1FromImageParams& other) const = default;

  private:
    void linearPart(const cc2XformLinear& xform);
    void requireParams() const;

    ccVector<2> centerOfExpansion_;
    ccPair<double> cameraScale_{1.0, 1.0};
    double cameraSkew_ = 0.0;
    ccVector<2> cameraTranslation_;
    Model distModel_ = cc2XformCalib2Defs::eRadial1Param;
    std::vector<double> lensDistParams_{0.0};
};

// Overwrites model with the intrinsic side of a calibration transform: the linear part from the
// inverse of the transform's intrinsic linear map (its lower-left element dropped), the model,
// and the parameters and centre from its array D (models without a centre in D: eRadial2Param-
// Projection sets the centre to (0, 0), the others leave it). Throws ccMathError::Singular when
// the transform's linear map is singular and ccInvariantFailure when D is shorter than the model
// needs; model is then unchanged.
CCAL_API void cfConvert(const cc2XformCalib2& xform, ccPhysicalAtZEquals1FromImageParams& model);
