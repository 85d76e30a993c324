#pragma once

#include <string>
#include <vector>

#include "ccal/ccal.h"
#include "ccal/multicamera.h"
#include "json_format.h"

// The geometry of a calibrated rig as a practitioner reads it: where each camera is in the world
// and relative to camera 0, and where each plate pose lies. Rotations are axis-angle in degrees
// (the rotation vector, axis times angle); translations and baselines are in the units of the
// plate points.
struct ccRigCameraPlacement {
    ccVector<3> centre;           // the camera's centre in world coordinates
    ccVector<3> rotationDegrees;  // camera -> world rotation as a rotation vector, degrees
    ccVector<3> viewing;          // the optical axis (camera +Z) in world coordinates, unit
    // Camera i in camera 0's frame: camera i -> camera 0 (for camera 0, the identity).
    ccVector<3> relativeTranslation;  // camera i's centre in camera 0 coordinates
    ccVector<3> relativeRotationDegrees;
    double relativeAngleDegrees = 0.0;  // the angle of that rotation
    double baseline = 0.0;              // the distance of the centres, |relativeTranslation|
};

struct ccPlatePlacement {
    std::string name;             // "Z0", "A3"
    ccVector<3> origin;           // the plate origin in world coordinates
    ccVector<3> rotationDegrees;  // plate -> world rotation as a rotation vector, degrees
    ccVector<3> normal;           // the plate's +Z in world coordinates
    // The corners of the rectangle that holds the plate's points, in world coordinates (empty
    // until cfSetPlateOutlines).
    std::vector<ccVector<3>> outline;
};

struct ccRigGeometry {
    std::vector<ccRigCameraPlacement> cameras;
    std::vector<ccPlatePlacement> plates;  // Z-rotation poses, then arbitrary poses
};

// From the world -> camera poses and plate -> world poses of a calibrated rig.
ccRigGeometry cfRigGeometry(
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& rig);

// Sets each plate pose's outline from the extent of the plate points its correspondences hold
// (in plate coordinates, over every camera).
void cfSetPlateOutlines(
    ccRigGeometry& geometry,
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& rig,
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates);

// The report's rig section: one row per camera (world pose; pose relative to camera 0 with the
// baseline), then, with withPlates, one row per plate pose.
std::string cfFormatRigGeometry(const ccRigGeometry& geometry, bool withPlates);
// The same as JSON, for the result's report: {"cameras": [{camera, centre, rotationDeg,
// relativeToCamera0: {translation, rotationDeg, angleDeg, baseline}}], "plates": [{pose,
// origin, rotationDeg}]}.
ccJson cfRigGeometryJson(const ccRigGeometry& geometry);
