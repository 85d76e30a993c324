/*
 * Collects warnings about calibration data and about a finished calibration. The rig entry point
 * first checks that calibration and data agree in shape, then reduces the positively weighted
 * correspondences to bounding boxes, and passes boxes, views and residuals to the checks, which
 * append to one output list. A second entry point needs only the data, and a third handles a
 * single camera with a plain correspondence list. The shape checks must run before the boxes and
 * views are built, because those index per-camera and per-pose vectors directly.
 */
#include "ccal/calibration_warnings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ccal/diagnostics/warning_checks.h"
#include "platform/base/exception.h"

// The first point sets both corners, so whatever lo and hi held before never counts. Adding (1, 5)
// and then (3, 2) gives lo = (1, 2) and hi = (3, 5).
void ccWarningBox::add(const ccVector<2>& p) {
    if (empty) {
        lo = p;
        hi = p;
        empty = false;
        return;
    }
    lo = ccVector<2>(std::min(lo.x(), p.x()), std::min(lo.y(), p.y()));
    hi = ccVector<2>(std::max(hi.x(), p.x()), std::max(hi.y(), p.y()));
}

// The result is 0 both for an empty box and for a box of one point, so callers that divide by it
// must test for 0, not for empty.
double ccWarningBox::diagonal() const {
    return empty ? 0.0 : (hi - lo).length();
}

// The largest shift of any one of the four edges. For [0, 10] x [0, 5] against [1, 10] x [0, 8]
// the shifts are 1, 0, 0 and 3, so the result is 3. The empty flags are not consulted.
double ccWarningBox::edgeDifference(const ccWarningBox& other) const {
    return std::max({std::abs(lo.x() - other.lo.x()), std::abs(lo.y() - other.lo.y()),
                     std::abs(hi.x() - other.hi.x()), std::abs(hi.y() - other.hi.y())});
}

// Three significant digits keep the messages short: 0.012345 becomes 0.0123 and 1234.5 becomes
// 1.23e+03. The longest such text fits well within the 32 characters.
std::string cfWarningNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}

const char* cfCalibrationWarningKindName(ccCalibrationWarningKind kind) {
    using K = ccCalibrationWarningKind;
    // There is no default case, so a compiler can warn when a new kind lacks a name; a value
    // outside the enumeration reaches the return after the switch.
    switch (kind) {
        case K::eFewPlateOrientations:
            return "fewPlateOrientations";
        case K::eFrontoParallelViews:
            return "frontoParallelViews";
        case K::eRmsAboveScatter:
            return "rmsAboveScatter";
        case K::eGrossOutliers:
            return "grossOutliers";
        case K::eSkew:
            return "skew";
        case K::eAspectRatio:
            return "aspectRatio";
        case K::eImplausibleFocalLength:
            return "implausibleFocalLength";
        case K::ePrincipalPointOutsideImage:
            return "principalPointOutsideImage";
        case K::eHeightScale:
            return "heightScale";
        case K::eImagePointsLikePlatePoints:
            return "imagePointsLikePlatePoints";
        case K::eRelativeUncertainty:
            return "relativeUncertainty";
        case K::eWeakDirection:
            return "weakDirection";
        case K::eSingleViewFixesParameter:
            return "singleViewFixesParameter";
    }
    return "unknown";
}

namespace {

using ccRig = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;

// Must use the same test as dataBoxes, so that a camera with an empty image box also has no views.
// Zero, negative and NaN weights all fail it.
bool hasPositiveWeight(const std::vector<ccCrspPairWeighted>& list) {
    return std::any_of(list.begin(), list.end(),
                       [](const ccCrspPairWeighted& c) { return c.weight() > 0.0; });
}

// The number of cameras of the data: the length of every per-camera vector.
size_t requireCameraLists(const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                          const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates) {
    // The first Z-rotation pose sets the count that the others must match. Without Z-rotation
    // poses the count is 0, and then an arbitrary pose with any camera list throws.
    const size_t cameras = zRotationGroups.empty() ? 0 : zRotationGroups[0].first.size();
    for (const auto& group : zRotationGroups) {
        if (group.first.size() != cameras) {
            throw ccInvariantFailure(
                L"calibration warnings: Z-rotation poses with different numbers of camera lists");
        }
    }
    for (const auto& plate : arbitraryPlates) {
        if (plate.size() != cameras) {
            throw ccInvariantFailure(
                L"calibration warnings: an arbitrary pose without one list per camera");
        }
    }
    return cameras;
}

// Establishes the sizes the rest relies on: one intrinsic model and one pose per camera, and one
// plate pose per Z-rotation and per arbitrary entry of the data. After it, a camera or pose index
// from the data is also valid in the calibration.
void requireMatchingShapes(const ccRig& calibration,
                           const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                           const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates) {
    const size_t cameras = calibration.cameraPoseInverses().size();
    if (calibration.physicalAtZEquals1FromImageParams().size() != cameras) {
        throw ccInvariantFailure(
            L"calibration warnings: the calibration's intrinsic models and camera poses differ "
            L"in number");
    }
    if (calibration.calibrationPlatePoses().size() != zRotationGroups.size() ||
        calibration.arbitraryCalibrationPlatePoses().size() != arbitraryPlates.size()) {
        throw ccInvariantFailure(
            L"calibration warnings: the calibration's plate poses do not match the data's "
            L"Z-rotation and arbitrary plate poses");
    }
    if (requireCameraLists(zRotationGroups, arbitraryPlates) != cameras) {
        throw ccInvariantFailure(
            L"calibration warnings: the calibration's cameras do not match the data's");
    }
}

// Per camera, the box of all its image points and the boxes of each view it sees; the box of
// every plate point's X and Y. Correspondences of positive weight only.
struct DataBoxes {
    std::vector<ccWarningBox> images;
    // Views without a usable point are left out, so a position in the inner vector is not a pose
    // index.
    std::vector<std::vector<ccWarningViewBoxes>> views;
    ccWarningBox plate;
};

// The parameter cameras must be the count checked by requireCameraLists, since the callback
// indexes images and views by camera without a range check.
DataBoxes dataBoxes(const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates, size_t cameras) {
    DataBoxes boxes;
    boxes.images.resize(cameras);
    boxes.views.resize(cameras);
    cfForEachCorrespondenceList(
        zRotationGroups, arbitraryPlates,
        [&](size_t camera, const ccWarningPlatePose&, const std::vector<ccCrspPairWeighted>& list) {
            ccWarningViewBoxes view;
            for (const ccCrspPairWeighted& c : list) {
                if (c.weight() > 0.0) {
                    view.image.add(c.image());
                    view.plate.add(ccVector<2>(c.physical3D().x(), c.physical3D().y()));
                    // Each point enters its view's boxes and also the boxes shared by the whole
                    // camera and by all cameras, so one pass over the data fills everything.
                    boxes.images[camera].add(c.image());
                    boxes.plate.add(ccVector<2>(c.physical3D().x(), c.physical3D().y()));
                }
            }
            if (!view.image.empty) {
                boxes.views[camera].push_back(view);
            }
        });
    return boxes;
}

// The height check looks at the data as a whole and runs once; the image point check runs once for
// each camera that has usable points.
void appendDataWarnings(const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                        const DataBoxes& boxes, const ccCalibrationWarningSettings& settings,
                        std::vector<ccCalibrationWarning>& out) {
    cfAppendHeightScaleWarning(zRotationGroups, boxes.plate.diagonal(), settings, out);
    for (size_t i = 0; i < boxes.images.size(); ++i) {
        if (!boxes.images[i].empty) {
            cfAppendImagePointsLikePlatePointsWarning(boxes.images[i], boxes.views[i], i, settings,
                                                      out);
        }
    }
}

}  // namespace

// Gathers one camera's views in the order of the traversal. Each view stores the address of its
// correspondence list, not a copy, so the data must outlive the result.
std::vector<ccWarningView> cfWarningViews(
    const ccRig& calibration, const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates, size_t camera) {
    std::vector<ccWarningView> views;
    cfForEachCorrespondenceList(
        zRotationGroups, arbitraryPlates,
        [&](size_t i, const ccWarningPlatePose& pose, const std::vector<ccCrspPairWeighted>& list) {
            if (i != camera || !hasPositiveWeight(list)) {
                return;
            }
            // Arbitrary and Z-rotation poses are numbered separately, so pose.index means nothing
            // without this flag: index 2 selects a different vector in each branch.
            if (pose.arbitrary) {
                views.push_back({pose, &list,
                                 calibration.arbitraryCalibrationPlatePoses()[pose.index].xform()});
            } else {
                // Pose 0 is the world frame: its height is never read.
                views.push_back({pose, &list,
                                 calibration.calibrationPlatePoses()[pose.index].xform(), true,
                                 pose.index == 0 ? 0.0 : zRotationGroups[pose.index].second});
            }
        });
    return views;
}

std::vector<ccCalibrationWarning> cfCalibrationDataWarnings(
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
    const ccCalibrationWarningSettings& settings) {
    // No calibration is involved, so only the consistency of the camera lists within the data is
    // checked.
    const size_t cameras = requireCameraLists(zRotationGroups, arbitraryPlates);
    std::vector<ccCalibrationWarning> out;
    appendDataWarnings(zRotationGroups, dataBoxes(zRotationGroups, arbitraryPlates, cameras),
                       settings, out);
    return out;
}

std::vector<ccCalibrationWarning> cfCalibrationWarnings(
    const ccRig& calibration, const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
    const ccCalibrationWarningSettings& settings) {
    requireMatchingShapes(calibration, zRotationGroups, arbitraryPlates);
    const size_t cameras = calibration.cameraPoseInverses().size();
    const DataBoxes boxes = dataBoxes(zRotationGroups, arbitraryPlates, cameras);

    std::vector<ccCalibrationWarning> out;
    // Data warnings come first in the result, followed by the calibration warnings in camera
    // order.
    appendDataWarnings(zRotationGroups, boxes, settings, out);
    for (size_t i = 0; i < cameras; ++i) {
        if (boxes.images[i].empty) {
            continue;
        }
        const std::vector<ccWarningView> views =
            cfWarningViews(calibration, zRotationGroups, arbitraryPlates, i);
        // The view geometry check runs only if the intrinsics were estimated, while the residual
        // and intrinsics checks below run either way.
        if (settings.intrinsicsEstimated) {
            cfAppendViewGeometryWarnings(calibration.cameraPoseInverses()[i], views, i,
                                         boxes.plate.diagonal(), settings, out);
        }
        cfAppendResidualScaleWarning(cfWarningResiduals(calibration, views, i), i, settings, out);
        cfAppendIntrinsicsWarnings(calibration.physicalAtZEquals1FromImageParams()[i], i,
                                   boxes.images[i], settings, out);
    }
    return out;
}

std::vector<ccCalibrationWarning> cfCalibrationWarnings(
    const ccCameraCalibrationParams& calibration,
    const std::vector<ccWeightedCorrespondence2D3D>& correspondences,
    const ccCalibrationWarningSettings& settings) {
    std::vector<ccWarningResidual> residuals;
    ccWarningBox images;
    for (size_t k = 0; k < correspondences.size(); ++k) {
        const auto& [pair, weight] = correspondences[k];
        // Testing the weight first also keeps a negative value away from the square root below.
        if (weight > 0.0) {
            images.add(pair.first);
            const ccVector<2> e = pair.first - calibration.invWarpPoint(pair.second);
            // Scaling by the root makes the squared length equal weight times squared error:
            // weight 4 and error (3, 4) give (6, 8), and 100 = 4 * 25. The index k counts skipped
            // correspondences too, so it still points into the caller's list.
            residuals.push_back({e * std::sqrt(weight), std::nullopt, k});
        }
    }
    std::vector<ccCalibrationWarning> out;
    if (images.empty) {
        return out;
    }
    // A plain list has no separate views, so the view boxes are empty and the camera number is 0.
    cfAppendImagePointsLikePlatePointsWarning(images, {}, 0, settings, out);
    cfAppendResidualScaleWarning(residuals, 0, settings, out);
    cfAppendIntrinsicsWarnings(calibration.physicalAtZEquals1FromImageParams(), 0, images, settings,
                               out);
    return out;
}
