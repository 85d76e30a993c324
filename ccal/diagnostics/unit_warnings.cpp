/*
 * Looks for input written in the wrong unit or the wrong columns, by comparing sizes that should
 * be of similar order. One check sets the largest plate height against the plate's extent; the
 * other tests whether image points span enough pixels and whether they move from view to view as
 * the plate points do. The two are independent, and each appends at most one warning per call.
 */
#include <algorithm>
#include <cmath>

#include "ccal/diagnostics/warning_checks.h"

void cfAppendHeightScaleWarning(const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                                double plateExtent, const ccCalibrationWarningSettings& settings,
                                std::vector<ccCalibrationWarning>& out) {
    // Written as a negation so that a NaN extent is turned away along with zero and negative ones.
    if (!(plateExtent > 0.0)) {
        return;
    }
    // Pose 0 is the world frame: its height is never read.
    size_t largest = 0;
    double largestHeight = 0.0;
    for (size_t g = 1; g < zRotationGroups.size(); ++g) {
        // Heights are compared by magnitude, since a plate may lie on either side of the world
        // plane; the message still prints the signed value.
        const double h = std::abs(zRotationGroups[g].second);
        if (h > largestHeight) {
            largest = g;
            largestHeight = h;
        }
    }
    if (largestHeight == 0.0) {
        return;  // every plate in the world plane: nothing to compare
    }
    const double ratio = largestHeight / plateExtent;
    const bool high = ratio > settings.maxHeightOverPlateExtent;
    // Testing the largest height against the lower bound means that a low ratio holds for the
    // other heights too. With an extent of 200 and heights 0.1 and -0.15, the ratio is 0.15 / 200
    // = 0.00075. A ratio equal to either bound gives no warning.
    if (!high && ratio >= settings.minHeightOverPlateExtent) {
        return;
    }
    const double bound =
        high ? settings.maxHeightOverPlateExtent : settings.minHeightOverPlateExtent;
    out.push_back({ccCalibrationWarningKind::eHeightScale, std::nullopt,
                   ccWarningPlatePose{false, largest}, ratio, bound,
                   "the plate height " + cfWarningNumber(zRotationGroups[largest].second) +
                       " of Z-rotation pose " + std::to_string(largest) + " is " +
                       cfWarningNumber(ratio) + " times the plate's extent (" +
                       cfWarningNumber(plateExtent) + ")" +
                       (high ? ", the largest height" : ", and no height is larger") +
                       ": are the heights and the plate points in the same unit (metres and "
                       "millimetres)?"});
}

void cfAppendImagePointsLikePlatePointsWarning(const ccWarningBox& imageBox,
                                               const std::vector<ccWarningViewBoxes>& views,
                                               size_t camera,
                                               const ccCalibrationWarningSettings& settings,
                                               std::vector<ccCalibrationWarning>& out) {
    const std::string who = "camera " + std::to_string(camera);
    const double imageExtent = imageBox.diagonal();
    // An empty box has diagonal 0. Returning after this warning also keeps such a small extent
    // from being the divisor further down.
    if (imageExtent < settings.minImageExtentPx) {
        out.push_back({ccCalibrationWarningKind::eImagePointsLikePlatePoints, camera, std::nullopt,
                       imageExtent, settings.minImageExtentPx,
                       who + ": the image points span only " + cfWarningNumber(imageExtent) +
                           " px: are they pixels (and not plate or normalised coordinates)?"});
        return;
    }
    if (views.size() < 2) {
        return;
    }
    // Every plate pose images the plate elsewhere: image points that stay put from view to view
    // while the plate points move are the plate's coordinates, written in the image columns.
    double imageMoves = 0.0;
    double plateMoves = 0.0;
    ccWarningBox plateBox;
    for (const ccWarningViewBoxes& view : views) {
        // Each view is compared with the first one only, which bounds the change between any two
        // views to twice this value.
        imageMoves = std::max(imageMoves, view.image.edgeDifference(views[0].image));
        plateMoves = std::max(plateMoves, view.plate.edgeDifference(views[0].plate));
        // The two corners are enough to make plateBox enclose the whole box of the view.
        plateBox.add(view.plate.lo);
        plateBox.add(view.plate.hi);
    }
    const double imageMovesRelative = imageMoves / imageExtent;
    const double plateMovesRelative =
        plateBox.diagonal() > 0.0 ? plateMoves / plateBox.diagonal() : 0.0;
    // Both conditions are needed: if the plate points repeat as well, a still image box says
    // nothing about swapped columns. With a fraction of 0.01, image moves of 5 in 1000 (0.005) and
    // plate moves of 150 in 300 (0.5) give the warning.
    if (imageMovesRelative < settings.repeatedBoxFraction &&
        plateMovesRelative >= settings.repeatedBoxFraction) {
        out.push_back({ccCalibrationWarningKind::eImagePointsLikePlatePoints, camera, std::nullopt,
                       imageMovesRelative, settings.repeatedBoxFraction,
                       who + ": the image points cover the same range (" +
                           cfWarningNumber(views[0].image.lo.x()) + " .. " +
                           cfWarningNumber(views[0].image.hi.x()) + ", " +
                           cfWarningNumber(views[0].image.lo.y()) + " .. " +
                           cfWarningNumber(views[0].image.hi.y()) + ") in all " +
                           std::to_string(views.size()) +
                           " views while the plate points move: are the columns swapped "
                           "(written [X, Y, u, v] for [u, v, X, Y])?"});
    }
}
