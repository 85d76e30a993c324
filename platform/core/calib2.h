#pragma once

#include <cstdint>
#include <vector>

#include "platform/base/export.h"
#include "platform/base/linear_xform.h"
#include "platform/base/vector.h"
#include "platform/base/xform.h"
#include "platform/core/angle_vect.h"
#include "platform/core/crsp_pair.h"
#include "platform/core/pair.h"
#include "platform/core/xform_base.h"
#include "platform/kernel/xform_calib2.h"

// The calibration transform of a camera: intrinsic parameters (linear image mapping and lens
// distortion), extrinsic parameters (world -> camera rigid transform), and the 2D mapping between
// client coordinates on the world plane Z = 0 and image pixels.
//
// Forward projection, the one every fit and every caller uses (cfCalib2Project):
//   K = R W + t                            world -> camera (extrinsic)
//   z = (Kx/Kz, Ky/Kz)                     undistorted Z = 1 point; telecentric: z = (Kx, Ky)
//   q = distortion(z)                      platform/kernel/calib2_distortion.h
//   pixel = [[fx, skew], [0, fy]] q + (ox, oy)
// The inverse (pixel -> undistorted Z = 1 ray) undoes the linear map exactly and the distortion
// with the model's inverse.

struct CC_PLATFORM_API cc2XformCalib2Defs {
    // The distortion model: a 32-bit value; any value can be held. The parameter array D of each
    // model is its coefficients followed, where the model has one, by the centre of expansion
    // (cx, cy) in distorted Z = 1 coordinates:
    //   eSin1Param (0)           D = k, cx, cy: q = c + d/r sin(atan(r)/k), d = z - c, r = |d|;
    //                            the sine-tangent model with (a, b, c, d) = (0, 1, 1, k)
    //   eSinTan (1)              D = a, b, c, d, cx, cy: q = c + d/r (a tan(t/b) + c sin(t/d)),
    //                            t = atan(r), the ray's angle from the axis
    //   eLensDistData (2)        D = p1, p2, k1, k2, k3, cx, cy: the five-parameter lens model
    //   eNoDistortion (4)        D empty
    //   eRadial1Param (5)        D = k, cx, cy: z = q + k r^2 (q - c), r = |q - c|
    //   eTelecentric (7)         D empty; parallel projection q = (Kx, Ky), no division by depth
    //   eRadialXY2Param (9)      D = kx, ky, cx, cy: z = q + r^2 (kx dx, ky dy), d = q - c
    //   eRadial2ParamProjection (12) D = k1, k2: q = z (1 + k1 |z|^2 + k2 |z|^4)
    //   eRadial2Param (13)       D = k1, k2, cx, cy: z = q + (k1 r^2 + k2 r^4) (q - c)
    //   any other value          no distortion, D empty
    enum ccCalib2DistortionModel : int32_t {
        eSin1Param = 0,
        eSinTan = 1,
        eLensDistData = 2,
        eNoDistortion = 4,
        eRadial1Param = 5,
        eTelecentric = 7,
        eRadialXY2Param = 9,
        eRadial2ParamProjection = 12,
        eRadial2Param = 13,
    };

    // The number of coefficients of a model (without the centre).
    static int coefficientCount(ccCalib2DistortionModel m);
    // Whether a model's D carries a centre of expansion after its coefficients.
    static bool hasCentreOfExpansion(ccCalib2DistortionModel m);
    // The length of D a model needs: coefficientCount + 2 for a centre.
    static int paramArraySize(ccCalib2DistortionModel m);
};

// The intrinsic record: the linear map from distorted Z = 1 coordinates to pixels (matrix
// [[fx, skew], [0, fy]], translation (ox, oy)), the distortion model and its array D.
// A value type over the kernel record ccal_xformCalib2Intrinsic. D is stored as given: a D
// shorter than the model needs is held, and every mapping through it throws ccInvariantFailure.
class CC_PLATFORM_API ccCalib2ParamsIntrinsic {
  public:
    using Model = cc2XformCalib2Defs::ccCalib2DistortionModel;

    // Identity linear map, eNoDistortion, D empty.
    ccCalib2ParamsIntrinsic();
    // Throws ccInvariantFailure when D holds more than CCAL_XFORMCALIB2_MAX_PARAMS (8) values.
    ccCalib2ParamsIntrinsic(const ccVector<2>& scale, double skew, const ccVector<2>& translation,
                            Model model, const std::vector<double>& D);
    // Throws ccInvariantFailure for a parameter count outside 0..8.
    explicit ccCalib2ParamsIntrinsic(const ccal_xformCalib2Intrinsic& record);

    // (fx, fy), pixels per distorted Z = 1 unit.
    ccVector<2> scale() const { return ccVector<2>(record_.scale[0], record_.scale[1]); }
    double skew() const { return record_.skew; }
    // (ox, oy), the pixel of the distorted point (0, 0).
    ccVector<2> translation() const {
        return ccVector<2>(record_.translation[0], record_.translation[1]);
    }
    Model distortionModel() const { return static_cast<Model>(record_.model); }
    // The array D as it was given.
    std::vector<double> distortionParams() const;
    const ccal_xformCalib2Intrinsic& kernelRecord() const { return record_; }

    // The linear map, distorted Z = 1 -> pixels.
    cc2XformLinear linearXform() const;
    // Distorted Z = 1 point (telecentric: camera (Kx, Ky)) -> pixel, the linear map alone.
    ccVector<2> mapPoint(const ccVector<2>& q) const;
    // Pixel -> distorted Z = 1 point, the inverse linear map. Throws ccMathError::Singular when
    // fx fy == 0.
    ccVector<2> invMapPoint(const ccVector<2>& pixel) const;

    // Undistorted Z = 1 point (telecentric: camera (Kx, Ky)) -> pixel: distortion, linear map.
    ccVector<2> imageFromZ1(const ccVector<2>& z) const;
    // Pixel -> undistorted Z = 1 point: inverse linear map, inverse distortion. Throws
    // ccMathError::Singular when fx fy == 0.
    ccVector<2> z1FromImage(const ccVector<2>& pixel) const;
    // Camera point -> pixel (perspective division unless telecentric). Kz = 0 gives a non-finite
    // pixel.
    ccVector<2> imageFromCamera(const ccVector<3>& camera) const;
    // The mappings throw ccInvariantFailure when D is shorter than the model needs, and raise a
    // negative status of the distortion kernels through cfThrowExceptionOnFailure.

    bool operator==(const ccCalib2ParamsIntrinsic& other) const;
    bool operator!=(const ccCalib2ParamsIntrinsic& other) const { return !(*this == other); }

  private:
    void requireParams() const;

    ccal_xformCalib2Intrinsic record_;
};

// The extrinsic record: the rigid transform from world (plate) coordinates to camera
// coordinates, K = R W + t, with R given by an axis-angle vector. Default: the identity.
class CC_PLATFORM_API ccCalib2ParamsExtrinsic {
  public:
    ccCalib2ParamsExtrinsic() = default;
    ccCalib2ParamsExtrinsic(const cc3AngleVect& orientation, const ccVector<3>& translation)
        : orientation_(orientation), translation_(translation) {}
    // From a world -> camera transform; its matrix is projected onto the nearest rotation.
    explicit ccCalib2ParamsExtrinsic(const ccXform<3>& worldToCamera);

    const cc3AngleVect& orientation() const { return orientation_; }
    const ccVector<3>& translation() const { return translation_; }
    // World -> camera.
    ccXform<3> xform() const;

    bool operator==(const ccCalib2ParamsExtrinsic& other) const;
    bool operator!=(const ccCalib2ParamsExtrinsic& other) const { return !(*this == other); }

  private:
    cc3AngleVect orientation_;
    ccVector<3> translation_;
};

// The forward projection shared by every fit: world point W -> pixel through the intrinsics and
// the world -> camera transform (the steps at the top of this file).
CC_PLATFORM_API ccVector<2> cfCalib2Project(const ccCalib2ParamsIntrinsic& intrinsic,
                                            const ccXform<3>& worldToCamera,
                                            const ccVector<3>& world);

// A calibrated camera as a 2D transform.
//
// Direction: mapPoint maps client coordinates (x, y) (the world point (x, y, 0) on the plane
// Z = 0) to image pixels; invMapPoint and the inverse transform map image pixels to client
// coordinates, where the viewing ray meets the plane Z = 0 (a ray parallel to the plane gives a
// non-finite point).
//
// It holds a kernel record ccal_xformCalib2 (kernelRecord()) and the extrinsic record as given
// to init, so that intrinsicParams() and extrinsicParams() return exactly what init stored.
// Default: identity intrinsics, eNoDistortion, identity extrinsics (its camera centre lies on the
// plane Z = 0, so its client mapping is not finite until init gives it a pose).
//
// Line-scan calibrations. A kernel record holding a line-scan transform
// (ccal_setFromLineScanTransform, platform/kernel/line_scan.h) makes a line-scan calibration:
// mapPoint, invMapPoint, imageFromWorld, isLinear and linearXform then go through its line-scan
// camera (client -> image and back, whatever the held transform's direction), comparison and the
// archive (version 1) include it, and init of an area camera's records drops it.
class CC_PLATFORM_API cc2XformCalib2 : public cc2XformBase {
  public:
    using Model = cc2XformCalib2Defs::ccCalib2DistortionModel;

    cc2XformCalib2();
    cc2XformCalib2(const ccCalib2ParamsIntrinsic& intrinsic,
                   const ccCalib2ParamsExtrinsic& extrinsic);
    // Throws ccInvariantFailure for a record whose parameter count is outside 0..8.
    explicit cc2XformCalib2(const ccal_xformCalib2& record);
    cc2XformCalib2(const cc2XformCalib2& other);
    cc2XformCalib2& operator=(const cc2XformCalib2& other);
    ~cc2XformCalib2() override;

    // Stores both records verbatim.
    void init(const ccCalib2ParamsIntrinsic& intrinsic, const ccCalib2ParamsExtrinsic& extrinsic);

    ccCalib2ParamsIntrinsic intrinsicParams() const {
        return ccCalib2ParamsIntrinsic(record_.intrinsic);
    }
    const ccCalib2ParamsExtrinsic& extrinsicParams() const { return extrinsic_; }
    // The intrinsic linear map (distorted Z = 1 -> pixels) as a kernel record.
    cmath_xformLinear intrinsicLinearXform() const;
    const ccal_xformCalib2& kernelRecord() const { return record_; }

    // World -> camera.
    const ccXform<3>& extrinsicXform() const { return worldToCamera_; }
    // Replaces the extrinsic record by a world -> camera transform (its matrix projected onto the
    // nearest rotation).
    void extrinsicXform(const ccXform<3>& worldToCamera);

    // World point -> pixel (cfCalib2Project with this calibration).
    ccVector<2> imageFromWorld(const ccVector<3>& world) const;

    // The planar fits, defined with the calibration code (calib2_init.cpp, calib2_pose.cpp).
    //
    // Pose of one view under this calibration's intrinsics: the plate -> camera rigid transform
    // that best reproduces the image points (weighted pixel residuals). Throws a ccException when
    // the fit is impossible (too few or degenerate points, an empty list).
    ccXform<3> extrinsicXform(const std::vector<ccCrspPairWeighted>& correspondences) const;
    // The same for one planar view given as (image position, plate (x, y)) pairs, z = 0.
    ccCalib2ParamsExtrinsic extrinsicParams(
        const std::vector<ccPair<ccVector<2>>>& correspondences) const;
    // Planar multi-view calibration of model m from views of plate -> image correspondences:
    // sets both records (the extrinsic is the pose of views[0]); err receives per view the
    // weighted RMS pixel error, aux the largest pixel error, both over the points the fit kept.
    // Gross outliers (wrong matches) are tolerated: a view whose points do not all agree with
    // its plane's homography gets a robust start, and a point far outside its view's own
    // residual scale under the first fitted lens takes no part in the final fit. On clean views
    // every point is kept and the result is that of the plain fit. Deterministic: the same
    // input gives bit-identical results. Views that determine no calibration
    // (none, fewer than 4 usable points, collinear points) raise ccUnknownError "ccUnknownError:
    // Internal error code: 0x80000584"; malformed input ccInvariantFailure. Method and failures:
    // calib2_init.cpp.
    void init(const std::vector<std::vector<ccCrspPairWeighted>>& views, std::vector<double>& err,
              std::vector<double>& aux, Model m);

    // cc2XformBase: client (x, y) on Z = 0 -> pixel.
    ccVector<2> mapPoint(const ccVector<2>& client) const override;
    // Pixel -> client (x, y) on Z = 0.
    ccVector<2> invMapPoint(const ccVector<2>& pixel) const;
    // True for a telecentric calibration, whose client -> image map is affine.
    bool isLinear() const override;
    // The affine map that agrees with mapPoint to first order at client point p (exact when
    // isLinear()); for a perspective calibration its matrix is the Jacobian by central
    // differences.
    cc2XformLinear linearXform(const ccVector<2>& p) const override;
    // The image -> client transform.
    ccPtrHandle<cc2XformBase> inverseBase() const override;
    ccPtrHandle<cc2XformBase> clone() const override;

    bool operator==(const cc2XformCalib2& other) const;
    bool operator!=(const cc2XformCalib2& other) const { return !(*this == other); }

    // The archive's factory: a default calibration.
    static ccPersistent* make();

  protected:
    // Archive form: version byte 0, the cc2XformBase level, then the intrinsic record (model and
    // parameter count as 32-bit integers, fx, fy, skew, ox, oy, the parameters as doubles) and the
    // extrinsic record (rotation vector and translation as ccVector<3>). Registered as
    // "cc2XformCalib2". A load that fails leaves the calibration unchanged.
    void dispatchSerialize(ccArchive& ar) override;

  private:
    void setExtrinsic(const ccCalib2ParamsExtrinsic& extrinsic);

    ccal_xformCalib2 record_;
    ccCalib2ParamsExtrinsic extrinsic_;
    ccXform<3> worldToCamera_;
};
