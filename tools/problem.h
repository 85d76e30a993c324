#pragma once

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ccal/calibration_options.h"
#include "ccal/ccal.h"
#include "ccal/multicamera.h"
#include "json_format.h"
#include "model_names.h"

// A calibration problem as read from a problem file (docs/formats.md), one record per kind, in
// the library's own input types so that each can be handed to its entry point as it stands.

// "plates": cameras seeing Z-rotation plate poses (with heights) and arbitrary plate poses.
// "pose" is the same data with one known intrinsic model per camera.
struct ccPlatesProblem {
    std::optional<ccToolModel> model;  // plates: from the file or --model
    bool uniformScale = false;
    // plates and pose: what the last refinement minimises (--objective; the image error by
    // default).
    ccCalibrationObjective objective = ccCalibrationObjective::eImage;
    // Outlier rejection after the solve (--reject-outliers, the default, or
    // --no-reject-outliers).
    bool rejectOutliers = true;
    size_t cameras = 0;
    ccMulticameraZRotationGroupsWeighted zRotationGroups;
    ccMulticameraArbitraryPlatesWeighted arbitraryPlates;
    std::vector<cc2XformCalib2> startCalibrations;                // plates: none or one per camera
    std::vector<ccPhysicalAtZEquals1FromImageParams> intrinsics;  // pose: one per camera
};

// "single": one camera, 2D-3D correspondences in one world frame, optional plates with their
// plate -> world transforms, an optional starting calibration.
struct ccSingleProblem {
    bool rejectOutliers = true;  // --reject-outliers (the default) or --no-reject-outliers
    std::optional<ccToolModel> model;
    bool uniformScale = false;
    std::vector<ccWeightedCorrespondence2D3D> correspondences;
    std::vector<std::vector<ccCrspPairWeighted>> plates;
    std::vector<ccXform<3>> plateXforms;
    std::optional<cc2XformCalib2> start;
};

// "telecentric": per plate pose its plate -> world transform and correspondences; the options;
// optionally the known intrinsics (pixels per world unit).
struct ccTelecentricProblem {
    bool rejectOutliers = true;  // --reject-outliers (the default) or --no-reject-outliers
    std::vector<std::vector<ccCrspPairWeighted>> correspondences;
    std::vector<ccXform<3>> poses;
    ccCalibrateTelecentricCameraParams options;
    std::optional<ccCalib2ParamsIntrinsic> intrinsics;
};

// "linescan": (image, client) pairs and the options record.
struct ccLineScanProblem {
    bool rejectOutliers = true;  // --reject-outliers (the default) or --no-reject-outliers
    std::vector<ccPair<ccVector<2>>> correspondences;
    ccCalibrateLineScanCameraParams options;
};

struct ccProblem {
    std::string kind;  // "plates", "pose", "single", "telecentric", "linescan"
    // "imageSize": [width, height] in pixels, when the file gives it (every kind; a rig's cameras
    // share it). The result records it; the camera formats need it.
    std::optional<std::array<size_t, 2>> imageSize;
    std::variant<ccPlatesProblem, ccSingleProblem, ccTelecentricProblem, ccLineScanProblem> data;
};

// The problem in a parsed problem file; every fault is a ccToolInputError naming its JSON path.
ccProblem cfReadProblem(const ccJsonNode& root);

// The names of the problem kinds, for messages.
inline constexpr const char* kProblemKinds = "plates, pose, single, telecentric, linescan";
