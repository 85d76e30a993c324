#pragma once

#include <vector>

#include "ccal/export.h"
#include "ccal/line_scan_camera_errors.h"
#include "ccal/line_scan_xform_errors.h"
#include "platform/base/archive.h"
#include "platform/base/linear_xform.h"
#include "platform/base/vector.h"
#include "platform/core/calib2.h"
#include "platform/core/pair.h"
#include "platform/core/ptr_handle.h"
#include "platform/core/xform_base.h"
#include "platform/kernel/line_scan.h"

// Line-scan cameras: a sensor line swept across a flat target by a scanner motion. An image point
// is (sensor pixel, scan line); a client point is (X, Y) on the target plane, in the units of
// the target. The camera model, its fit and the conventions that fix the fitted camera are those
// of the kernel record clnsc_xformLineScan (platform/kernel/line_scan.h).

// The rotation of a line-scan camera pose as an archive last gave it: the matrix the archive held
// and the unit quaternion it was loaded as. Matrix -> quaternion -> matrix moves the last bits,
// so a transform remembers the matrix and stores it back while its rotation is unchanged: an
// archive loads and stores again byte for byte. Internal to the transform's archive form.
struct cc_LineScanArchivedRotation {
    cmath_quaternion quaternion{};
    double matrix[9] = {};
    bool valid = false;
};

// The line-scan 2D transform. A fitted transform maps client points to image points (w2i()); its
// inverse() maps image points to client points. It owns one kernel record; copies never share.
//
// Archive form: a version byte (1; 0 is read too), the cc2XformBase level, then
//   version 1: the line-scan camera parameters (ccal/lnsc/lnsccal3 block: the lens block of
//              ccal/lnsc/lnscdist, the camera pose inverse as a ccXform<3>, the scanner motion
//              as a ccVector<3>);
//   version 0: the lens block, the pose as a ccXform<3>, the motion's X and Y as a ccVector<2>
//              (motion Z = 0);
// and the direction as a bool. A version of 2 or more raises ccArchive::UnknownVersion
// ("ccal/lnsc/xflnsc", 34). Loading reads everything first and checks it (finite values, a lens
// scale other than 0, a proper rotation: ccArchive::FormatError otherwise); a failed load leaves
// the transform as it was. A loaded transform stores the bytes it was loaded from (the pose's
// rotation matrix exactly as the archive held it) until its camera changes.
class CCAL_API cc2XformLineScan : public cc2XformBase {
  public:
    // The kernel's default transform: client (X, Y) maps to image (X, Y).
    cc2XformLineScan();
    // Fitted: default construction, then init.
    cc2XformLineScan(const std::vector<ccVector<2>>& toImagePoints,
                     const std::vector<ccVector<2>>& fromPhysicalPoints);
    cc2XformLineScan(const std::vector<ccVector<2>>& toImagePoints,
                     const std::vector<ccVector<2>>& fromPhysicalPoints, double value);
    cc2XformLineScan(const cc2XformLineScan& other);
    cc2XformLineScan& operator=(const cc2XformLineScan& other);
    ~cc2XformLineScan() override;

    // The fit of the camera to toImagePoints[i] <-> fromPhysicalPoints[i]; afterwards the
    // transform maps client to image. value is the known distance from the camera to the target
    // (client units, > 0). The residual forms then give the RMS and the largest image residual in
    // pixels over the points (cfLineScanFitResiduals). The pair forms take (image, client) pairs.
    // Raises cc2XformLineScanDefs::BadParams "toImagePoints.size() != fromPhysicalPoints.size()",
    // cc2XformLineScanDefs::InsufficientPoints "toImagePoints.size() < 4",
    // cc2XformLineScanDefs::BadParams for a non-finite point or a value that is not a positive
    // finite distance, ccMathError::Singular for points that do not determine the camera
    // (collinear client points, a scan line or pixel that does not vary); the transform is then
    // unchanged.
    void init(const std::vector<ccVector<2>>& toImagePoints,
              const std::vector<ccVector<2>>& fromPhysicalPoints);
    void init(const std::vector<ccVector<2>>& toImagePoints,
              const std::vector<ccVector<2>>& fromPhysicalPoints, double value);
    void init(const std::vector<ccVector<2>>& toImagePoints,
              const std::vector<ccVector<2>>& fromPhysicalPoints, double& rms, double& maxError);
    void init(const std::vector<ccVector<2>>& toImagePoints,
              const std::vector<ccVector<2>>& fromPhysicalPoints, double value, double& rms,
              double& maxError);
    void init(const std::vector<ccPair<ccVector<2>>>& pairs);
    void init(const std::vector<ccPair<ccVector<2>>>& pairs, double value);
    void init(const std::vector<ccPair<ccVector<2>>>& pairs, double& rms, double& maxError);
    void init(const std::vector<ccPair<ccVector<2>>>& pairs, double value, double& rms,
              double& maxError);

    // cc2XformBase. mapPoint maps in the transform's direction (see the kernel header for points
    // the camera cannot image: their results are not finite).
    ccVector<2> mapPoint(const ccVector<2>& p) const override;
    // True only when the map is affine (no lens distortion, the same depth over the target).
    bool isLinear() const override;
    // The first-order Taylor expansion of mapPoint at p, from the exact derivatives.
    cc2XformLinear linearXform(const ccVector<2>& p) const override;
    ccPtrHandle<cc2XformBase> inverseBase() const override;
    ccPtrHandle<cc2XformBase> clone() const override;

    // The same camera in the other direction.
    cc2XformLineScan inverse() const;
    const clnsc_xformLineScan* lineScan() const { return record_; }
    // True when the transform maps client to image.
    bool w2i() const;

    // The RMS residual per axis, (sqrt(Sx / n), sqrt(Sy / n)), of toImagePoints[i] against
    // mapPoint(fromPhysicalPoints[i]); (0, 0) for two empty lists. Raises
    // cc2XformLineScanDefs::BadParams "toImagePoints.size() != fromPhysicalPoints.size()".
    void computeRmsResiduals(const std::vector<ccVector<2>>& toImagePoints,
                             const std::vector<ccVector<2>>& fromPhysicalPoints,
                             ccPair<double>& out) const;

    // Equal when the records hold the same camera and direction (the kernel's compareEqual).
    bool operator==(const cc2XformLineScan& other) const;
    bool operator!=(const cc2XformLineScan& other) const { return !(*this == other); }

    // The archive's factory: a default-constructed transform (null when none can be made).
    static ccPersistent* make();
    static cc_Instantiator sExemplar;

  protected:
    void dispatchSerialize(ccArchive& ar) override;

  private:
    virtual void serialize_(ccArchive& ar, unsigned char version);
    void fit(const std::vector<ccVector<2>>& toImagePoints,
             const std::vector<ccVector<2>>& fromPhysicalPoints, bool useValue, double value);

    clnsc_xformLineScan* record_;
    cc_LineScanArchivedRotation archivedRotation_;
};

// The residuals of a transform over its points: rms = sqrt(sum |to[i] - mapPoint(from[i])|^2 / n)
// and maxError the largest |to[i] - mapPoint(from[i])|, both 0 for empty lists. Raises
// cc2XformLineScanDefs::BadParams "toImagePoints.size() != fromPhysicalPoints.size()".
CCAL_API void cfLineScanFitResiduals(const cc2XformLineScan& xform,
                                     const std::vector<ccVector<2>>& toImagePoints,
                                     const std::vector<ccVector<2>>& fromPhysicalPoints,
                                     double& rms, double& maxError);

// Options of the line-scan camera calibration.
class CCAL_API ccCalibrateLineScanCameraParams {
  public:
    using Mode = ccCalibrateLineScanCameraDefs::CalibrationYAxisAdjustmentMode;

    ccCalibrateLineScanCameraParams() = default;
    ccCalibrateLineScanCameraParams(const ccCalibrateLineScanCameraParams&) = default;
    ccCalibrateLineScanCameraParams& operator=(const ccCalibrateLineScanCameraParams&) = default;
    ccCalibrateLineScanCameraParams& operator=(ccCalibrateLineScanCameraParams&&) = default;

    // Whether the distance from the camera to the target is known. Default false.
    bool useDistanceFromCameraToTarget() const { return useDistance_; }
    void useDistanceFromCameraToTarget(bool use) { useDistance_ = use; }
    // That distance, in the units of the physical points (the kernel header says from where to
    // where). Default 0. The setter raises ccCalibrateLineScanCameraDefs::BadParams
    // "distanceFromCameraToTarget < 0 || distanceFromCameraToTarget == HUGE_VAL" for a negative,
    // infinite or NaN value and keeps the old one.
    double distanceFromCameraToTarget() const { return distance_; }
    void distanceFromCameraToTarget(double distance);
    // eCalibrationYAxisAdjustmentAlignToScannerMotion (1) returns the calibration in the client
    // frame turned about Z so that its Y axis runs along the scanner motion; None (0) keeps the
    // target's axes. Default 0. The setter raises ccCalibrateLineScanCameraDefs::BadParams
    // "invalid enum" for any other value.
    Mode calibrationYAxisAdjustmentMode() const { return mode_; }
    void calibrationYAxisAdjustmentMode(Mode mode);

    bool operator==(const ccCalibrateLineScanCameraParams& other) const;
    bool operator!=(const ccCalibrateLineScanCameraParams& other) const {
        return !(*this == other);
    }

  private:
    friend CCAL_API ccArchive& operator||(ccArchive& ar, ccCalibrateLineScanCameraParams& params);

    bool useDistance_ = false;
    double distance_ = 0.0;
    Mode mode_ = ccCalibrateLineScanCameraDefs::eCalibrationYAxisAdjustmentNone;
};

// Archive form: a version byte (0; another raises ccArchive::UnknownVersion
// ("ccal/lnsc/ccalibls", 107)), the flag as bool, the distance as double, the mode as a 32-bit
// unsigned long. Loading checks the distance as the setter does (and raises its error) but keeps
// any stored mode; the options change only when everything was read.
CCAL_API ccArchive& operator||(ccArchive& ar, ccCalibrateLineScanCameraParams& params);

// Calibrates a line-scan camera from imagePoints[i] (sensor pixel, scan line) <-> physicalPoints[i]
// (X, Y on the flat target); the pair form takes (image, physical) pairs. result becomes a
// calibration whose client -> image mapping (mapPoint) and image -> client mapping
// (invMapPoint) go through the fitted line-scan camera; first is the RMS and second the largest
// image residual of the fit, in pixels.
// Raises ccCalibrateLineScanCameraDefs::BadParams
// "params.useDistanceFromCameraToTarget() && params.distanceFromCameraToTarget() == 0",
// "imagePoints.size() != physicalPoints.size()" and for a non-finite point;
// ccCalibrateLineScanCameraDefs::InsufficientPoints "imagePoints.size() < 4";
// ccMathError::Singular for points that do not determine the camera. The outputs are written
// only when the calibration succeeded.
CCAL_API void cfCalibrateLineScanCamera(const std::vector<ccPair<ccVector<2>>>& correspondences,
                                        const ccCalibrateLineScanCameraParams& params,
                                        double& first, double& second, cc2XformCalib2& result);
CCAL_API void cfCalibrateLineScanCamera(const std::vector<ccVector<2>>& imagePoints,
                                        const std::vector<ccVector<2>>& physicalPoints,
                                        const ccCalibrateLineScanCameraParams& params,
                                        double& first, double& second, cc2XformCalib2& result);

// Re-expresses a line-scan calibration in the client frame turned about Z so that the scanner
// motion runs along +Y: image points then map to the old client points turned by that rotation.
// A calibration without a line-scan transform raises the platform's exception for its status
// (ccUnknownError) and is left unchanged.
CCAL_API void cfAlignClientCoordinatesToScannerMotion(cc2XformCalib2& calibration);
