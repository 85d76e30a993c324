/*
 * Turns the solved poses of a rig into figures a reader can check, and prints them as a text table
 * or as JSON. cfRigGeometry inverts the world -> camera poses for the cameras and takes the plate
 * -> world poses as they are, Z-rotation poses before arbitrary ones. cfSetPlateOutlines is an
 * optional second step: it fills in the plate rectangles of a finished ccRigGeometry, matching
 * plates by position, so it depends on that order. The two output functions only read the
 * structure, so neither needs the outlines.
 */
#include "rig_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report.h"

namespace {

constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;

// Scales the axis-times-angle vector from radians to degrees: a quarter turn about Z comes out as
// (0, 0, 90).
ccVector<3> rotationVectorDegrees(const ccMatrix<3>& R) {
    return cc3AngleVect(R).vector() * kDegreesPerRadian;
}

// A result longer than 319 characters is cut off. The long section headings are therefore appended
// as plain literals and only the short rows pass through here.
std::string format(const char* fmt, auto... args) {
    char buffer[320];
    std::snprintf(buffer, sizeof buffer, fmt, args...);
    return buffer;
}

// Three numbers in columns of 11, values that print as zero without a sign.
std::string columns(const ccVector<3>& v, int decimals) {
    // Half a unit of the last printed decimal. With 4 decimals this is 0.00005, so -0.00003 is
    // replaced by 0.0 and does not show up as "-0.0000".
    const double zero = 0.5 * std::pow(10.0, -decimals);
    std::string out;
    for (const double x : {v.x(), v.y(), v.z()}) {
        // The leading space keeps neighbours apart even when a value needs more than 11
        // characters, and lines up with the " %11s" of the header rows.
        out += format(" %11.*f", decimals, std::abs(x) < zero ? 0.0 : x);
    }
    return out;
}

}  // namespace

ccRigGeometry cfRigGeometry(
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& rig) {
    ccRigGeometry geometry;
    const std::vector<cc3QuaternionXform>& worldToCamera = rig.cameraPoseInverses();
    // Without a camera there is no reference frame for the relative poses, so the result stays
    // empty, plates included. The access to element 0 below relies on this return.
    if (worldToCamera.empty()) {
        return geometry;
    }
    const ccXform<3> worldToCamera0 = worldToCamera[0].xform();
    for (const cc3QuaternionXform& pose : worldToCamera) {
        // E: K = R W + t, so the camera's centre is -R^T t and its frame turns by R^T.
        const ccXform<3> cameraToWorld = pose.xform().inverse();
        // Reads right to left: camera i -> world -> camera 0. With unrotated cameras and world ->
        // camera translations (0, 0, 500) and (-100, 0, 500), the centres are (0, 0, -500) and
        // (100, 0, -500); camera 1 then lies at (100, 0, 0) in camera 0's frame, a baseline of
        // 100.
        const ccXform<3> cameraToCamera0 = worldToCamera0 * cameraToWorld;
        ccRigCameraPlacement placement;
        placement.centre = cameraToWorld.translation();
        placement.rotationDegrees = rotationVectorDegrees(cameraToWorld.matrix());
        // Only the matrix is applied, because a direction must not pick up the translation.
        placement.viewing = (cameraToWorld.matrix() * ccVector<3>(0.0, 0.0, 1.0)).unit();
        placement.relativeTranslation = cameraToCamera0.translation();
        placement.relativeRotationDegrees = rotationVectorDegrees(cameraToCamera0.matrix());
        // The axis has length one, so the length of the rotation vector is the angle itself: (0,
        // 3, 4) is a turn of 5 degrees.
        placement.relativeAngleDegrees = placement.relativeRotationDegrees.length();
        placement.baseline = placement.relativeTranslation.length();
        geometry.cameras.push_back(placement);
    }
    // The fields are filled by position. Origin, rotation and normal share one type, so reordering
    // them in ccPlatePlacement would still compile and silently swap the values.
    const auto addPlate = [&](const std::string& name, const ccXform<3>& plateToWorld) {
        geometry.plates.push_back({name,
                                   plateToWorld.translation(),
                                   rotationVectorDegrees(plateToWorld.matrix()),
                                   (plateToWorld.matrix() * ccVector<3>(0.0, 0.0, 1.0)).unit(),
                                   {}});
    };
    // Z-rotation poses go in first and the index in the names starts again at 0 for the arbitrary
    // ones. cfSetPlateOutlines walks the plates in the same order.
    for (size_t g = 0; g < rig.calibrationPlatePoses().size(); ++g) {
        addPlate(cfPoseName("Z", g), rig.calibrationPlatePoses()[g].xform());
    }
    for (size_t a = 0; a < rig.arbitraryCalibrationPlatePoses().size(); ++a) {
        addPlate(cfPoseName("A", a), rig.arbitraryCalibrationPlatePoses()[a].xform());
    }
    return geometry;
}

// Expects the geometry that cfRigGeometry made from this same rig, and correspondences in the
// order of the rig's poses. Plates beyond the shortest of these lists keep the outline they had.
void cfSetPlateOutlines(
    ccRigGeometry& geometry,
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& rig,
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates) {
    // Finds the bounding rectangle in plate coordinates over every camera's points, then carries
    // its corners into the world. Taking the extent before the transform keeps the rectangle
    // aligned with the plate, however the plate is tilted.
    const auto outline = [](const std::vector<std::vector<ccCrspPairWeighted>>& perCamera,
                            const ccXform<3>& plateToWorld) {
        // The range starts inside out, so the first point sets all four limits; without points x0
        // stays above x1 and the test below leaves the outline empty.
        double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
        for (const std::vector<ccCrspPairWeighted>& list : perCamera) {
            for (const ccCrspPairWeighted& c : list) {
                x0 = std::min(x0, c.physical3D().x());
                y0 = std::min(y0, c.physical3D().y());
                x1 = std::max(x1, c.physical3D().x());
                y1 = std::max(y1, c.physical3D().y());
            }
        }
        std::vector<ccVector<3>> corners;
        // An infinite coordinate also gives an empty outline. A NaN never gets this far, since
        // std::min and std::max keep their first argument when the comparison fails.
        if (x0 <= x1 && std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) &&
            std::isfinite(y1)) {
            // The corners go round the rectangle, so joining them in order gives a closed shape
            // without crossing edges: points (0, 0) and (30, 20) give (0, 0), (30, 0), (30, 20),
            // (0, 20). They are placed at plate height Z = 0, whatever Z the points have.
            for (const auto& [x, y] : {std::pair{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}) {
                corners.push_back(plateToWorld.mapPoint(ccVector<3>(x, y, 0.0)));
            }
        }
        return corners;
    };
    // k indexes the plates and runs on from the first loop into the second, while g and a restart
    // with their own lists. This needs one group for each Z-rotation pose.
    size_t k = 0;
    for (size_t g = 0; g < zRotationGroups.size() && g < rig.calibrationPlatePoses().size() &&
                       k < geometry.plates.size();
         ++g, ++k) {
        geometry.plates[k].outline =
            outline(zRotationGroups[g].first, rig.calibrationPlatePoses()[g].xform());
    }
    for (size_t a = 0;
         a < arbitraryPlates.size() && a < rig.arbitraryCalibrationPlatePoses().size() &&
         k < geometry.plates.size();
         ++a, ++k) {
        geometry.plates[k].outline =
            outline(arbitraryPlates[a], rig.arbitraryCalibrationPlatePoses()[a].xform());
    }
}

std::string cfFormatRigGeometry(const ccRigGeometry& geometry, bool withPlates) {
    std::string out =
        "Camera poses in the world (centres in plate units; rotation camera->world as a rotation "
        "vector, axis x angle, in degrees)\n";
    out += format("%6s %11s %11s %11s %11s %11s %11s\n", "camera", "centre x", "centre y",
                  "centre z", "rotation x", "rotation y", "rotation z");
    for (size_t i = 0; i < geometry.cameras.size(); ++i) {
        const ccRigCameraPlacement& c = geometry.cameras[i];
        out += format("%6zu", i) + columns(c.centre, 4) + columns(c.rotationDegrees, 3) + "\n";
    }
    // Camera 0 is the reference, so its row would show only the identity; the table starts at
    // camera 1 and is left out for a single camera.
    if (geometry.cameras.size() > 1) {
        out +=
            "Camera poses relative to camera 0 (camera i -> camera 0: camera i's centre in "
            "camera 0 coordinates, plate units; rotation in degrees)\n";
        out += format("%6s %11s %11s %11s %11s %11s %11s %11s %11s\n", "camera", "x", "y", "z",
                      "rotation x", "rotation y", "rotation z", "angle deg", "baseline");
        for (size_t i = 1; i < geometry.cameras.size(); ++i) {
            const ccRigCameraPlacement& c = geometry.cameras[i];
            out += format("%6zu", i) + columns(c.relativeTranslation, 4) +
                   columns(c.relativeRotationDegrees, 3) +
                   format(" %11.3f %11.4f\n", c.relativeAngleDegrees, c.baseline);
        }
    }
    if (withPlates && !geometry.plates.empty()) {
        out +=
            "Plate poses in the world (origins in plate units; rotation plate->world in "
            "degrees; the plate normal)\n";
        out += format("%6s %11s %11s %11s %11s %11s %11s %11s %11s %11s\n", "pose", "origin x",
                      "origin y", "origin z", "rotation x", "rotation y", "rotation z", "normal x",
                      "normal y", "normal z");
        for (const ccPlatePlacement& p : geometry.plates) {
            out += format("%6s", p.name.c_str()) + columns(p.origin, 4) +
                   columns(p.rotationDegrees, 3) + columns(p.normal, 4) + "\n";
        }
    }
    return out;
}

// Unlike the text table, camera 0 gets its relative pose here too, so each entry has the same
// fields. Viewing directions, plate normals and outlines are not written.
ccJson cfRigGeometryJson(const ccRigGeometry& geometry) {
    ccJson cameras = ccJson::array();
    for (size_t i = 0; i < geometry.cameras.size(); ++i) {
        const ccRigCameraPlacement& c = geometry.cameras[i];
        ccJson camera;
        camera["camera"] = i;
        camera["centre"] = cfJson(c.centre);
        camera["rotationDeg"] = cfJson(c.rotationDegrees);
        camera["relativeToCamera0"] = {{"translation", cfJson(c.relativeTranslation)},
                                       {"rotationDeg", cfJson(c.relativeRotationDegrees)},
                                       {"angleDeg", c.relativeAngleDegrees},
                                       {"baseline", c.baseline}};
        cameras.push_back(camera);
    }
    // Created as an array up front, so a rig without plates still writes an empty list.
    ccJson plates = ccJson::array();
    for (const ccPlatePlacement& p : geometry.plates) {
        plates.push_back({{"pose", p.name},
                          {"origin", cfJson(p.origin)},
                          {"rotationDeg", cfJson(p.rotationDegrees)}});
    }
    return {{"cameras", cameras}, {"plates", plates}};
}
