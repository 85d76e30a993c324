#pragma once

#include <cstdint>
#include <vector>

#include "ccal/camera_model.h"
#include "ccal/multicamera.h"
#include "platform/base/xform.h"
#include "synthetic_camera.h"

// A rig whose intrinsic models are known, for the pose estimation's tests: cameras placed above
// a table, looking down at a calibration plate (9 x 7 points, pitch 30) in Z-rotation poses at
// known heights and in tilted arbitrary poses, every pose near the world origin. The world frame
// is that of Z-rotation pose 0, which lies on the table (Z = 0). Camera 0 looks straight down
// (its world -> camera rotation is a half turn about X); the others stand around it, tilted
// towards the origin.
namespace cctest {

struct RigPoseCase {
    std::vector<Model> models{};  // one per camera, at most 4 cameras
    int zRotationPoses = 3;       // pose 0 included
    int arbitraryPoses = 2;       // at most 24
    // seesZ[i][g], seesA[i][a]: whether camera i observes the pose; empty means every camera
    // sees every pose. An unseen pose gets an empty list.
    std::vector<std::vector<bool>> seesZ{};
    std::vector<std::vector<bool>> seesA{};
    double noisePx = 0.0;  // Gaussian, per axis
    uint64_t seed = 11;
    double unit = 1.0;      // every length (plate points, poses, heights) is multiplied by this
    bool skewFree = false;  // cameras without skew (the model of peers that have none)
    // Replacements for the standard placement, when not empty: the world -> camera pose of every
    // camera, and the plate -> world pose of every Z-rotation pose (rotations about Z; their Z
    // translations are the heights; zRotationPoses is then their number).
    std::vector<ccXform<3>> cameraPoses{};
    std::vector<ccXform<3>> zRotationPlatePoses{};
};

struct RigPoseWorld {
    std::vector<SyntheticCamera> cameras;
    std::vector<ccPhysicalAtZEquals1FromImageParams> intrinsics;
    std::vector<ccXform<3>> worldToCamera;
    std::vector<ccXform<3>> zRotationPlateToWorld;  // [0] is the identity
    std::vector<double> heights;                    // the world Z of each Z-rotation pose
    std::vector<ccXform<3>> arbitraryPlateToWorld;
    ccMulticameraZRotationGroupsWeighted zRotationGroups;
    ccMulticameraArbitraryPlatesWeighted arbitraryGroups;

    // The same data without weights.
    ccMulticameraZRotationGroups zRotationPairs() const;
    ccMulticameraArbitraryPlates arbitraryPairs() const;
};

RigPoseWorld makeRigPoseWorld(const RigPoseCase& c);

// A rig of four cameras (models: four) with partial visibility, 4 Z-rotation and 3 arbitrary
// poses: camera 3 sees no Z-rotation pose and reaches the world only through arbitrary pose 2,
// which the reference camera 0 does not see (camera 1 places it); camera 2 sees Z-rotation pose
// 0 neither.
RigPoseCase fourCameraRig(const std::vector<Model>& models, double noisePx);

// The largest angle (radians) of the rotation a^-1 b, and the distance between translations.
double rotationError(const ccXform<3>& a, const ccXform<3>& b);
double translationError(const ccXform<3>& a, const ccXform<3>& b);

// The world's truth as a result: its intrinsic models, camera poses and plate poses.
ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams truthParams(
    const RigPoseWorld& world);

// The largest rotation (radians) and translation error of a result over every camera and plate
// pose.
struct RigPoseErrors {
    double rotation = 0.0;
    double translation = 0.0;
};
RigPoseErrors largestPoseErrors(
    const RigPoseWorld& world,
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& result);

}  // namespace cctest
