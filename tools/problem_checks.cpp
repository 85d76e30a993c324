/*
 * Refuses a problem that has too few points or poses, or coordinates too large, before any solver
 * runs. The single entry point picks a check by the record type held in the problem, and each
 * check throws ccToolInputError at the first shortfall, so returning normally means that the
 * checks passed. A rig is first reduced to a table of point counts per camera and pose, and its
 * rules are then decided on that table alone. Coordinates are tested while the points are walked,
 * so in a rig they are reported before any shortage of points.
 */
#include "problem_checks.h"

#include <cmath>
#include <cstdio>

#include "report.h"
#include "tool_errors.h"

namespace {

// Six significant digits keep the messages short, as in 2.5e+09 for 2500000000, and fit the buffer
// for any double.
std::string number(double x) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g", x);
    return buffer;
}

// "camera 1, pose A2, point 7": where a correspondence is, in the report's names.
void requireInRange(const std::string& where, const char* what, double value) {
    // The comparison is negated so that NaN, which compares false with everything, is refused
    // along with the infinities. A value of exactly 1e9 passes.
    if (!(std::abs(value) <= kCoordinateLimit)) {
        throw ccToolInputError(where + ": " + what + " = " + number(value) +
                               " is beyond +-1e9, more than ccal can calibrate with (its squared "
                               "errors would overflow)");
    }
}

// Applies the limit to the five numbers of one correspondence. The first one beyond it throws, so
// a message names a single coordinate.
void requireInRange(const std::string& where, const ccVector<2>& image, const ccVector<3>& world) {
    requireInRange(where, "image u", image.x());
    requireInRange(where, "image v", image.y());
    requireInRange(where, "plate X", world.x());
    requireInRange(where, "plate Y", world.y());
    requireInRange(where, "plate Z", world.z());
}

// The views of a rig problem by camera: pose names and point counts, in input order.
struct RigViews {
    // The position of a name here is also the second index into points, so both must grow
    // together, as they do in add below.
    std::vector<std::string> poseNames;
    std::vector<std::vector<size_t>> points;  // [camera][pose]
};

// Builds the count table and checks each coordinate on the way. The Z-rotation poses go in before
// the arbitrary ones, so column 0 is Z0 whenever there is a Z-rotation pose; checkRig relies on
// that.
RigViews rigViews(const ccPlatesProblem& problem) {
    RigViews views;
    views.points.resize(problem.cameras);
    const auto add = [&](const std::string& name,
                         const std::vector<std::vector<ccCrspPairWeighted>>& perCamera) {
        views.poseNames.push_back(name);
        for (size_t i = 0; i < problem.cameras; ++i) {
            // A camera without a list for this pose counts as seeing 0 points, which keeps all
            // rows of the table equally long. The conditional yields a temporary copy, and binding
            // it to the reference keeps it alive for the whole pass.
            const std::vector<ccCrspPairWeighted>& list =
                i < perCamera.size() ? perCamera[i] : std::vector<ccCrspPairWeighted>{};
            views.points[i].push_back(list.size());
            for (size_t k = 0; k < list.size(); ++k) {
                requireInRange("camera " + std::to_string(i) + ", pose " + name + ", point " +
                                   std::to_string(k),
                               list[k].image(), list[k].physical3D());
            }
        }
    };
    for (size_t g = 0; g < problem.zRotationGroups.size(); ++g) {
        add(cfPoseName("Z", g), problem.zRotationGroups[g].first);
    }
    for (size_t a = 0; a < problem.arbitraryPlates.size(); ++a) {
        add(cfPoseName("A", a), problem.arbitraryPlates[a]);
    }
    return views;
}

// "Z0 0, Z1 4, A0 5 points": what a camera has, for the message.
std::string pointsPerPose(const RigViews& views, size_t camera) {
    std::string out;
    for (size_t k = 0; k < views.poseNames.size(); ++k) {
        out += (k == 0 ? "" : ", ") + views.poseNames[k] + " " +
               std::to_string(views.points[camera][k]);
    }
    return out + " points";
}

// Requires of each camera at least one plate pose with enough points, where the count needed
// depends on the kind. For the pose kind the reference camera is exempt, but some camera must then
// see Z0.
void checkRig(const ccPlatesProblem& problem, bool pose) {
    // Must come before the early return below: the coordinates are tested in here, and that has to
    // happen with start calibrations too.
    const RigViews views = rigViews(problem);
    if (!pose && !problem.startCalibrations.empty()) {
        // Given calibrations stand in for the coarse estimate: its per-camera need is void.
        return;
    }
    const size_t needed = pose ? kMinLinkViewPoints : kMinCoarseViewPoints;
    // The pose estimation starts from the camera that sees most of Z0 (the first on a tie): it
    // is placed by that view alone, whatever its count, and needs no link.
    size_t reference = problem.cameras;
    // An index equal to the number of cameras means that no reference was found. The strict
    // comparison keeps the first camera on a tie: with 4, 12 and 12 points on Z0 the reference is
    // camera 1. If nobody sees Z0, no camera is exempt below.
    if (pose && !problem.zRotationGroups.empty()) {
        for (size_t i = 0; i < problem.cameras; ++i) {
            if (views.points[i][0] > 0 &&
                (reference == problem.cameras || views.points[i][0] > views.points[reference][0])) {
                reference = i;
            }
        }
    }
    for (size_t i = 0; i < problem.cameras; ++i) {
        if (i == reference) {
            continue;
        }
        // Counts the poses that reach the minimum; points are not added up over poses. For the
        // pose kind, views of 8 and 8 points give 0 usable, while 4 and 9 give 1, which is enough.
        size_t usable = 0;
        for (const size_t n : views.points[i]) {
            usable += n >= needed ? 1 : 0;
        }
        if (usable > 0) {
            continue;
        }
        const std::string why =
            pose ? "the pose estimation links a camera to the rig through a plate pose of at "
                   "least " +
                       std::to_string(needed) + " points it sees"
                 : "the calibration of a camera needs at least one plate pose of " +
                       std::to_string(needed) + " or more points it sees";
        throw ccToolInputError("camera " + std::to_string(i) +
                               " has no plate pose with enough points (" + pointsPerPose(views, i) +
                               "): " + why);
    }
    // Reached only when each camera has passed the loop above. That can happen without Z0, for
    // instance when all cameras see 9 points of A0, so the world frame needs its own test.
    if (pose && !problem.zRotationGroups.empty()) {
        bool seen = false;
        for (size_t i = 0; i < problem.cameras; ++i) {
            seen = seen || views.points[i][0] > 0;
        }
        if (!seen) {
            throw ccToolInputError(
                "no camera sees Z-rotation pose Z0, which defines the world frame: the pose "
                "estimation starts from the camera that sees most of it");
        }
    }
}

void checkSingle(const ccSingleProblem& problem) {
    for (size_t k = 0; k < problem.correspondences.size(); ++k) {
        // An entry is a pair of (image, world) and a weight. Only the coordinates are tested here.
        const auto& [pair, weight] = problem.correspondences[k];
        requireInRange("correspondence " + std::to_string(k), pair.first, pair.second);
    }
    // Points on plates are held to the coordinate limit but do not count towards the minimum
    // below, which looks at the world correspondences alone.
    for (size_t p = 0; p < problem.plates.size(); ++p) {
        for (size_t k = 0; k < problem.plates[p].size(); ++k) {
            requireInRange("plate " + std::to_string(p) + ", point " + std::to_string(k),
                           problem.plates[p][k].image(), problem.plates[p][k].physical3D());
        }
    }
    if (problem.correspondences.size() < kMinSinglePoints) {
        throw ccToolInputError("the camera has " + std::to_string(problem.correspondences.size()) +
                               " world correspondences; the single-camera calibration needs at "
                               "least " +
                               std::to_string(kMinSinglePoints) +
                               " (library condition: correspondences.size() < 6)");
    }
}

void checkTelecentric(const ccTelecentricProblem& problem) {
    // The number of poses is tested before any coordinate, so a problem with a single pose is
    // refused for that even when its points are out of range as well.
    if (problem.poses.size() < kMinTelecentricPoses) {
        throw ccToolInputError("the problem has " + std::to_string(problem.poses.size()) +
                               " plate pose(s); the telecentric calibration needs at least " +
                               std::to_string(kMinTelecentricPoses) +
                               " (library condition: poses.size() < 2)");
    }
    size_t points = 0;
    std::string perPose;
    for (size_t p = 0; p < problem.correspondences.size(); ++p) {
        const std::vector<ccCrspPairWeighted>& list = problem.correspondences[p];
        for (size_t k = 0; k < list.size(); ++k) {
            requireInRange(cfPoseName("pose P", p) + ", point " + std::to_string(k),
                           list[k].image(), list[k].physical3D());
        }
        // The minimum applies to the sum over poses, unlike in a rig: P0 with 4 points and P1 with
        // none reach it. The text per pose is gathered alongside for the message.
        points += list.size();
        perPose += (p == 0 ? "" : ", ") + cfPoseName("P", p) + " " + std::to_string(list.size());
    }
    // The points of all poses together fit the affine camera, four numbers per image axis.
    if (points < kMinTelecentricPoints) {
        throw ccToolInputError(
            "the plate poses hold " + std::to_string(points) + " points (" + perPose +
            "); the telecentric calibration fits 4 numbers per image axis "
            "and needs at least " +
            std::to_string(kMinTelecentricPoints) + " points over all poses, not all in one plane");
    }
}

// Both sides of a line-scan correspondence are 2D, so four numbers are tested for each, and only
// then is the count compared with the minimum.
void checkLineScan(const ccLineScanProblem& problem) {
    for (size_t k = 0; k < problem.correspondences.size(); ++k) {
        const std::string where = "correspondence " + std::to_string(k);
        const ccPair<ccVector<2>>& c = problem.correspondences[k];
        requireInRange(where, "image u", c.first().x());
        requireInRange(where, "image v", c.first().y());
        requireInRange(where, "target x", c.second().x());
        requireInRange(where, "target y", c.second().y());
    }
    if (problem.correspondences.size() < kMinLineScanPoints) {
        throw ccToolInputError("the problem has " + std::to_string(problem.correspondences.size()) +
                               " correspondences; the line-scan calibration needs at least " +
                               std::to_string(kMinLineScanPoints) +
                               " (library condition: imagePoints.size() < 4)");
    }
}

}  // namespace

void cfCheckProblemCounts(const ccProblem& problem) {
    if (const auto* plates = std::get_if<ccPlatesProblem>(&problem.data)) {
        // The plates and pose kinds share one record type, so the variant cannot tell them apart
        // and the kind string has to.
        checkRig(*plates, problem.kind == "pose");
    } else if (const auto* single = std::get_if<ccSingleProblem>(&problem.data)) {
        checkSingle(*single);
    } else if (const auto* tele = std::get_if<ccTelecentricProblem>(&problem.data)) {
        checkTelecentric(*tele);
    } else if (const auto* scan = std::get_if<ccLineScanProblem>(&problem.data)) {
        checkLineScan(*scan);
    }
}
