#pragma once

#include <utility>
#include <vector>

#include "ccal/camera_model.h"
#include "ccal/export.h"
#include "platform/base/vector.h"
#include "platform/base/xform.h"
#include "platform/core/calib2.h"
#include "platform/core/crsp_pair.h"
#include "platform/core/quaternion_xform.h"
#include "platform/core/zrotation_xform.h"

// Multi-camera calibration: a rig of cameras calibrated together against several poses of a
// calibration plate. With one camera it is the calibration of a single camera from plate views.
//
// Frames. The world frame is the frame of the first Z-rotation plate pose. A Z-rotation plate
// pose differs from it by a rotation about the world Z axis and a translation whose Z component
// (the plate height) the caller gives; an arbitrary plate pose is a general rigid pose. Plate
// points are given in their own plate's frame (the caller's units), image points in pixels.
//
// Inputs. Z-rotation groups: one element per Z-rotation plate pose, a pair (one correspondence
// list per camera, plate height). The first group defines the world frame; its height is never
// read. Arbitrary plates: one element per arbitrary plate pose, one correspondence list per
// camera. Every per-camera vector has one entry per camera, in camera order; an entry may be
// empty (the camera does not see that pose). The number of cameras is the length of the first
// group's per-camera vector.

// An image position (pixels) matched to a plate point (plate frame).
using ccMulticameraCrsp = std::pair<ccVector<2>, ccVector<3>>;
using ccMulticameraZRotationGroups =
    std::vector<std::pair<std::vector<std::vector<ccMulticameraCrsp>>, double>>;
using ccMulticameraArbitraryPlates = std::vector<std::vector<std::vector<ccMulticameraCrsp>>>;
// The same with weights (the weight multiplies the squared image error).
using ccMulticameraZRotationGroupsWeighted =
    std::vector<std::pair<std::vector<std::vector<ccCrspPairWeighted>>, double>>;
using ccMulticameraArbitraryPlatesWeighted =
    std::vector<std::vector<std::vector<ccCrspPairWeighted>>>;

// A calibrated rig: one intrinsic model and one world -> camera pose per camera, one plate ->
// world pose per Z-rotation plate pose and per arbitrary plate pose. A plain value type; the
// setters store copies and do not compare lengths (the calibrations fill consistent objects:
// as many intrinsic models as camera poses, one distortion model for all cameras, as many plate
// poses as input groups, calibrationPlatePoses[0] the identity). Moves leave the source empty.
//
// Camera i sees plate point P of Z-rotation pose g at invWarpPoint(calibrationPlatePoses[g] P,
// i), and of arbitrary pose a at invWarpPoint(arbitraryCalibrationPlatePoses[a] P, i).
class CCAL_API ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams {
  public:
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams() = default;
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams(
        const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams&) = default;
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams(
        ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams&& other) noexcept;
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& operator=(
        const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams&) = default;
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& operator=(
        ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams&& other) noexcept;
    ~ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams() = default;

    // One intrinsic model per camera (image <-> camera Z = 1 plane).
    const std::vector<ccPhysicalAtZEquals1FromImageParams>& physicalAtZEquals1FromImageParams()
        const {
        return physicalAtZEquals1FromImageParams_;
    }
    void physicalAtZEquals1FromImageParams(
        const std::vector<ccPhysicalAtZEquals1FromImageParams>& models) {
        physicalAtZEquals1FromImageParams_ = models;
    }
    // One world -> camera pose per camera: K = R W + t.
    const std::vector<cc3QuaternionXform>& cameraPoseInverses() const {
        return cameraPoseInverses_;
    }
    void cameraPoseInverses(const std::vector<cc3QuaternionXform>& poses) {
        cameraPoseInverses_ = poses;
    }
    // One plate -> world pose per Z-rotation plate pose (angle about Z, translation; tz is the
    // plate height).
    const std::vector<cc3ZRotationXform>& calibrationPlatePoses() const {
        return calibrationPlatePoses_;
    }
    void calibrationPlatePoses(const std::vector<cc3ZRotationXform>& poses) {
        calibrationPlatePoses_ = poses;
    }
    // One plate -> world pose per arbitrary plate pose.
    const std::vector<cc3QuaternionXform>& arbitraryCalibrationPlatePoses() const {
        return arbitraryCalibrationPlatePoses_;
    }
    void arbitraryCalibrationPlatePoses(const std::vector<cc3QuaternionXform>& poses) {
        arbitraryCalibrationPlatePoses_ = poses;
    }

    // The image position (pixels) at which camera i sees the world point W: K = R W + t, then the
    // camera's intrinsic invWarpPoint of (Kx/Kz, Ky/Kz). A point with Kz exactly 0 gives (0, 0);
    // a point behind the camera is projected like one in front of it. Throws ccInvariantFailure
    // when i is not the index of a camera that has both a pose and an intrinsic model.
    ccVector<2> invWarpPoint(const ccVector<3>& W, long i) const;

  private:
    std::vector<ccPhysicalAtZEquals1FromImageParams> physicalAtZEquals1FromImageParams_;
    std::vector<cc3QuaternionXform> cameraPoseInverses_;
    std::vector<cc3ZRotationXform> calibrationPlatePoses_;
    std::vector<cc3QuaternionXform> arbitraryCalibrationPlatePoses_;
};

// One calibration transform per camera: out is resized to the number of cameras and out[i]
// initialised from camera i's intrinsic record (computeParamsIntrinsic) and its pose (rotation
// vector and translation); the plate poses do not enter. Throws ccInvariantFailure when the
// numbers of intrinsic models and camera poses differ; exceptions of the conversions propagate.
// out is written only on success.
CCAL_API void cfConvert(
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params,
    std::vector<cc2XformCalib2>& out);

// Calibrates a rig. Every camera gets the distortion model `model`; the full model estimates
// per camera both scales, the skew, the image translation, the centre of expansion where the
// model has one and the distortion coefficients; the uniform-scale variants force equal scales
// and zero skew. The flow: a coarse estimate (every camera calibrated on its own from its plate
// views, weak cameras of the sine-tangent and five-parameter models re-seeded from the best
// one, all cameras linked into the world frame through plate poses that two cameras share with
// more than 9 points each), then a joint Levenberg-Marquardt refinement of all cameras and plate
// poses (Z-rotation pose 0 fixed at the identity, the Z translations fixed at the heights).
// The weighted overloads normalise the data by a scale from the spread of the plate points
// first (cfCalibrationDataScale) and undo it on the result.
//
// Error report (one value per camera, pixels): the weighted RMS image error and the largest
// image error over the camera's correspondences on the Z-rotation poses, and the same over the
// arbitrary poses (0 where the camera has none, the RMS also when its weights sum to 0).
//
// Failures, all before any output is written (outputs are written only on success):
// ccInvariantFailure for no Z-rotation group, no camera, per-camera vectors of different
// lengths, a non-finite coordinate, weight or height, a negative weight, an unknown distortion
// model, or a camera that cannot be linked into the world frame (no camera with 9 or more points
// on Z-rotation pose 0, or a camera that shares no plate pose with the linked ones); exceptions
// of the per-camera calibrations (too few points for a camera) and of the solver propagate;
// ccOperationCancelled on a stop request.
CCAL_API void cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
    cc2XformCalib2Defs::ccCalib2DistortionModel model,
    const ccMulticameraZRotationGroups& zRotationGroups,
    const ccMulticameraArbitraryPlates& arbitraryPlates,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params);
CCAL_API void cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
    cc2XformCalib2Defs::ccCalib2DistortionModel model,
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params);
CCAL_API void cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
    cc2XformCalib2Defs::ccCalib2DistortionModel model,
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params,
    std::vector<double>& rmsZRotation, std::vector<double>& maxZRotation,
    std::vector<double>& rmsArbitrary, std::vector<double>& maxArbitrary);
CCAL_API void cfCalibrateMultiplateMulticameraZRotationAndArbitraryUniformScaleZeroSkew(
    cc2XformCalib2Defs::ccCalib2DistortionModel model,
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params,
    std::vector<double>& rmsZRotation, std::vector<double>& maxZRotation,
    std::vector<double>& rmsArbitrary, std::vector<double>& maxArbitrary);

// Calibrates a rig whose cameras are calibrated already: givenCalibrations[i] is camera i's
// calibration transform, its extrinsic part mapping the world frame (the frame of Z-rotation
// pose 0) to the camera. The intrinsic models and camera poses start from these transforms (the
// model argument is not used: each camera's distortion model is its transform's), the plate
// poses are estimated from all cameras' views with the calibrations held fixed (an arbitrary
// plate pose that cannot be estimated starts at the identity), then everything is refined
// jointly as above. Failures as above, and ccInvariantFailure when the number of calibrations
// differs from the number of cameras or the calibrations do not share one distortion model.
CCAL_API void cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
    cc2XformCalib2Defs::ccCalib2DistortionModel model,
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
    const std::vector<cc2XformCalib2>& givenCalibrations,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params,
    std::vector<double>& rmsZRotation, std::vector<double>& maxZRotation,
    std::vector<double>& rmsArbitrary, std::vector<double>& maxArbitrary);
CCAL_API void cfCalibrateMultiplateMulticameraZRotationAndArbitraryUniformScaleZeroSkew(
    cc2XformCalib2Defs::ccCalib2DistortionModel model,
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
    const std::vector<cc2XformCalib2>& givenCalibrations,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params,
    std::vector<double>& rmsZRotation, std::vector<double>& maxZRotation,
    std::vector<double>& rmsArbitrary, std::vector<double>& maxArbitrary);

// The joint refinement alone, from a complete initial calibration (weights 1.0, no data scale):
// Z-rotation angles re-centred into the plate points, lengths scaled by the reciprocal length of
// camera 0's translation, each camera's image points centred and scaled, a first run on at most
// 100 random correspondences per list when a list is longer (kept only when it lowers the error
// on all data), then the run on all data. uniformScale selects the uniform-scale, zero-skew
// model. Throws ccInvariantFailure for the input faults above, an initial calibration whose
// numbers of cameras and plate poses differ from the data's or whose cameras differ in their
// distortion model, and a Z-rotation pose 0 that is not the identity up to its angle. out is
// written only on success.
CCAL_API void cfRefineCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams(
    const ccMulticameraZRotationGroups& zRotationGroups,
    const ccMulticameraArbitraryPlates& arbitraryPlates,
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& initial,
    bool uniformScale, ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& out);

// The rotation about Z nearest in heading to X's rotation, with X's whole translation: with M
// X's matrix, theta = atan2(M01, M00) (0 when both are exactly 0) and the result's matrix is
// rows (cos, sin, 0), (-sin, cos, 0), (0, 0, 1). Any tilt is dropped.
CCAL_API ccXform<3> clampToXform_(const ccXform<3>& X);
