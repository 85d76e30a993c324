#pragma once

#include <cstdint>
#include <vector>

#include "ccal/multicamera.h"
#include "synthetic_camera.h"

// A known rig for the multi-camera tests: cameras we place around the world origin, plate poses
// we choose (rotations about the world Z axis at known heights, and general poses), the images
// the cameras see of a 12 x 9 plate in those poses. The world frame is the frame of Z-rotation
// pose 0 (the plate lying in the world plane Z = 0, the cameras looking along +Z at it).
namespace cctest {

struct RigOptions {
    int cameras = 1;
    Model model = cc2XformCalib2Defs::eRadial1Param;
    int zRotationPoses = 3;  // Z-rotation pose 0 (the world frame) included
    int arbitraryPoses = 4;
    double noisePx = 0.0;
    uint64_t seed = 1;
    // Not every camera sees every pose: camera 1 does not see Z-rotation pose 0 (it is linked
    // through the arbitrary poses), camera 2 sees no Z-rotation pose but 0 and 1, camera 3 no
    // Z-rotation pose at all; every camera misses one arbitrary pose (camera i misses pose
    // i mod arbitraryPoses) when there are more than 3.
    bool partialVisibility = false;
    int nx = 12;
    int ny = 9;
    double pitch = 30.0;
    // The cameras' distortion coefficients (without the centre); empty: makeCamera's.
    std::vector<double> coefficients{};
    // Cameras of the uniform-scale model: fy = fx and no skew.
    bool uniformScaleCameras = false;
};

struct MulticameraWorld {
    RigOptions options;
    std::vector<SyntheticCamera> cameras;
    std::vector<ccXform<3>> worldToCamera;
    std::vector<cc3ZRotationXform> zRotationPoses;  // plate -> world; tz is the plate height
    std::vector<ccXform<3>> arbitraryPoses;         // plate -> world
    ccMulticameraZRotationGroupsWeighted zRotationGroups;
    ccMulticameraArbitraryPlatesWeighted arbitraryPlates;

    ccMulticameraZRotationGroups zRotationGroupsUnweighted() const;
    ccMulticameraArbitraryPlates arbitraryPlatesUnweighted() const;
    // Every camera's true calibration transform (world -> camera).
    std::vector<cc2XformCalib2> trueCalibrations() const;
};

// Cameras of options.model (makeCamera, each a little different: focal lengths and principal
// points vary by camera) on a ring of radius 220 around the world Z axis at 650 units from the
// plate plane, each turned to look at the world origin; 1 camera sits on the axis.
MulticameraWorld makeMulticameraWorld(const RigOptions& options);

// The world's true rig as a result record: every camera's model and pose, every plate pose.
ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams truthParams(
    const MulticameraWorld& world);

// How far a calibration is from the truth, camera by camera.
struct RigErrors {
    // The largest pixel difference between the true and the fitted intrinsic mapping (the same
    // rays), over the image points the camera observed (where the data determine the mapping).
    double mappingPx = 0.0;
    double pose = 0.0;  // poseError of the camera pose
};
RigErrors rigCameraErrors(
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params,
    const MulticameraWorld& world, size_t camera);
// The largest poseError of the plate poses (the Z-rotation poses but the first, which is the
// world frame, and every arbitrary pose), translations relative to the plate's distance.
double platePoseError(
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params,
    const MulticameraWorld& world);

}  // namespace cctest
