#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ccal/calibration_warnings.h"
#include "platform/base/vector.h"
#include "platform/base/xform.h"
#include "platform/core/crsp_pair.h"

// The pieces of the calibration warnings: the views of one camera, the boxes of point sets, and
// one function per check, each appending what it finds to a list of warnings.

// The smallest axis-aligned box holding a set of 2D points; empty until a point is added.
struct ccWarningBox {
    ccVector<2> lo;
    ccVector<2> hi;
    bool empty = true;

    void add(const ccVector<2>& p);
    double diagonal() const;  // 0 when empty
    // The largest difference of the two boxes' edges (both non-empty).
    double edgeDifference(const ccWarningBox& other) const;
};

// One plate pose seen by one camera: its correspondences and where the calibration puts it.
struct ccWarningView {
    ccWarningPlatePose pose;
    const std::vector<ccCrspPairWeighted>* points = nullptr;
    ccXform<3> plateToWorld;
    bool zRotation = false;
    double height = 0.0;  // Z-rotation poses: the known height (0 for pose 0, the world frame)
};

// Calls visit(camera, pose, list) for every correspondence list of the data, Z-rotation poses
// first, then arbitrary poses, each in camera order.
template <class Visitor>
void cfForEachCorrespondenceList(const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                                 const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
                                 Visitor&& visit) {
    for (size_t g = 0; g < zRotationGroups.size(); ++g) {
        for (size_t i = 0; i < zRotationGroups[g].first.size(); ++i) {
            visit(i, ccWarningPlatePose{false, g}, zRotationGroups[g].first[i]);
        }
    }
    for (size_t a = 0; a < arbitraryPlates.size(); ++a) {
        for (size_t i = 0; i < arbitraryPlates[a].size(); ++i) {
            visit(i, ccWarningPlatePose{true, a}, arbitraryPlates[a][i]);
        }
    }
}

// The views of camera i: every plate pose whose list for the camera holds a correspondence of
// positive weight, Z-rotation poses first, in input order.
std::vector<ccWarningView> cfWarningViews(
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& calibration,
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates, size_t camera);

// "0.0123", "1.19e+03": a number for a message.
std::string cfWarningNumber(double value);

// Too few distinct plate orientations, or all of them fronto-parallel, for camera i.
void cfAppendViewGeometryWarnings(const cc3QuaternionXform& worldToCamera,
                                  const std::vector<ccWarningView>& views, size_t camera,
                                  double plateExtent, const ccCalibrationWarningSettings& settings,
                                  std::vector<ccCalibrationWarning>& out);

// One residual of a camera (observed minus predicted pixel, times the square root of its
// weight), the plate pose it belongs to when there is one and its index in its list.
struct ccWarningResidual {
    ccVector<2> error;
    std::optional<ccWarningPlatePose> pose;
    size_t index = 0;
};

// The residuals of camera i's correspondences of positive weight, through the calibration.
std::vector<ccWarningResidual> cfWarningResiduals(
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& calibration,
    const std::vector<ccWarningView>& views, size_t camera);

// Camera i's RMS image error and its largest residuals against the robust scale of its
// residuals.
void cfAppendResidualScaleWarning(const std::vector<ccWarningResidual>& residuals, size_t camera,
                                  const ccCalibrationWarningSettings& settings,
                                  std::vector<ccCalibrationWarning>& out);

// Skew, aspect ratio, focal length against the image diagonal, principal point against the
// image (imageBox: the box of the camera's image points, for the diagonal without an image size).
void cfAppendIntrinsicsWarnings(const ccPhysicalAtZEquals1FromImageParams& model, size_t camera,
                                const ccWarningBox& imageBox,
                                const ccCalibrationWarningSettings& settings,
                                std::vector<ccCalibrationWarning>& out);

// The plate heights against the plate extent.
void cfAppendHeightScaleWarning(const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                                double plateExtent, const ccCalibrationWarningSettings& settings,
                                std::vector<ccCalibrationWarning>& out);

// The boxes of one camera's points in one view: its image points and its plate points' X and Y.
struct ccWarningViewBoxes {
    ccWarningBox image;
    ccWarningBox plate;
};

// Camera i's image points against its plate points (imageBox: all its image points; views: the
// boxes of each view it sees).
void cfAppendImagePointsLikePlatePointsWarning(const ccWarningBox& imageBox,
                                               const std::vector<ccWarningViewBoxes>& views,
                                               size_t camera,
                                               const ccCalibrationWarningSettings& settings,
                                               std::vector<ccCalibrationWarning>& out);
