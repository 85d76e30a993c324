/*
 * Calibrates a rig starting from camera calibrations that the caller supplies. Data and
 * calibrations are first brought to a common length scale; each plate's pose is then searched with
 * the cameras held fixed, from several starts, and the one with the smallest residual is kept.
 * Cameras and plate poses together form the start of the joint refinement, whose result is
 * measured and scaled back to the caller's units. Outputs are assigned last, so a failure in an
 * earlier step leaves them as they were.
 */
#include "ccal/multicam/given_calibrations.h"

#include <cmath>
#include <limits>
#include <utility>

#include "ccal/camera/distortion_traits.h"
#include "ccal/camera_calibration_params.h"
#include "ccal/multicam/data_scale.h"
#include "ccal/multicam/error_report.h"
#include "ccal/multicam/input_checks.h"
#include "ccal/multicam/refine.h"
#include "ccal/multiplate/multiplate_solvers.h"
#include "ccal/platerig/refinement_layers.h"
#include "platform/base/exception.h"
#include "platform/core/cleanup_object.h"
#include "platform/core/kernel_conversions.h"
#include "platform/core/kernel_vector.h"
#include "platform/core/pair.h"
#include "platform/core/polyline.h"
#include "platform/kernel/plate_pose.h"

namespace {

using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;

// Splits one camera's list into its image positions and plate points (weights are not used).
void split(const std::vector<std::vector<ccCrspPairWeighted>>& perCamera,
           std::vector<std::vector<ccVector<2>>>& images,
           std::vector<std::vector<ccVector<3>>>& points) {
    // Both outputs are reset to one empty list per camera, so the caller can reuse the same two
    // vectors from plate to plate, and a camera without points keeps its index.
    images.assign(perCamera.size(), {});
    points.assign(perCamera.size(), {});
    for (size_t i = 0; i < perCamera.size(); ++i) {
        for (const ccCrspPairWeighted& c : perCamera[i]) {
            images[i].push_back(c.image());
            points[i].push_back(c.physical3D());
        }
    }
}

// The kernel's description of the cameras that see a plate and of what they see.
struct KernelPlate {
    // The two vectors run in parallel: entry k of pointSets is what the camera at entry k sees.
    // Cameras without points are in neither, so k is not the camera's index in the rig.
    ccKernelVector<cstd_vector_c3d_cameraCalib> cameras;
    ccKernelVector<cstd_vector_c3d_pointSet2D3D> pointSets;
};

void addCamera(KernelPlate& plate, const cc2XformCalib2& calibration,
               const std::vector<ccVector<2>>& images, const std::vector<ccVector<3>>& points) {
    cc_CleanupObject guard;
    auto& camera = guard.make<&c3d_cameraCalib_construct, &c3d_cameraCalib_destruct>();
    // The region comes from the observed points themselves, so images must not be empty; the
    // caller skips cameras that see nothing.
    const ccPelRect roi = ccPolyline(images).boundingBox().enclosePelRect();
    cfThrowExceptionOnFailure(c3d_cameraCalib_setCalib2RoiRaw2D(
        &camera, &calibration.kernelRecord(), roi.x(), roi.y(), roi.width(), roi.height()));
    plate.cameras.pushBack(camera);

    auto& set = guard.make<&c3d_pointSet2D3D_construct, &c3d_pointSet2D3D_destruct>();
    for (size_t j = 0; j < images.size(); ++j) {
        const cmath_vect u = cfToKernel(images[j]);
        const cmath_vect3 P = cfToKernel(points[j]);
        cfThrowExceptionOnFailure(cstd_vector_cmath_vect_pushBack(&set.image, &u));
        cfThrowExceptionOnFailure(cstd_vector_cmath_vect3_pushBack(&set.physical, &P));
    }
    // Every point counts equally in the plate pose search. The correspondences' own weights were
    // dropped by split and take effect only in the joint refinement and the error report.
    cfThrowExceptionOnFailure(cstd_vectord_resizeFill(&set.weights, images.size(), 1.0));
    plate.pointSets.pushBack(set);
    guard.execute();
}

// The kernel's refinement of the plate pose from one start: the pose and its residual.
std::pair<ccXform<3>, double> refinePlatePose(const KernelPlate& plate, const ccXform<3>& start) {
    cc_CleanupObject guard;
    auto& from = guard.make<&cmath_xform3Rigid_construct, &cmath_xform3Rigid_destruct>();
    auto& to = guard.make<&cmath_xform3Rigid_construct, &cmath_xform3Rigid_destruct>();
    const cmath_xform3Linear startLinear = cfToKernel(start);
    cfThrowExceptionOnFailure(cmath_xform3Rigid_setXform3Linear(&from, &startLinear));
    c3d_computePhys3DResult record{};
    cfThrowExceptionOnFailure(c3d_computePhys3DFromModel3DUsingPointsRaw2DInternal_(
        plate.cameras.get(), plate.pointSets.get(), 1, &from, &to, &record, nullptr));
    cmath_xform3Linear result;
    cfThrowExceptionOnFailure(cmath_xform3Rigid_getXform3Linear(&to, &result));
    guard.execute();
    return {cfFromKernel(result), record.residual};
}

void requireCalibrations(const std::vector<cc2XformCalib2>& calibrations, size_t nCameras) {
    if (calibrations.size() != nCameras) {
        throw ccInvariantFailure(L"givenCalibrations.size() != number of cameras");
    }
    // Reads the first element, so nCameras must be at least 1. Testing this one model for solver
    // support is enough, because the loop below requires the others to equal it.
    const auto model = calibrations[0].intrinsicParams().distortionModel();
    if (!cfDistortionTraits(model).libraryModel) {
        throw ccInvariantFailure(L"invalid distortion model");
    }
    for (const cc2XformCalib2& c : calibrations) {
        if (c.intrinsicParams().distortionModel() != model) {
            throw ccInvariantFailure(L"the given calibrations do not share one distortion model");
        }
    }
}

}  // namespace

// Takes the angle from the first matrix row and rebuilds a pure Z rotation from it, dropping any
// tilt and keeping the translation. Only the ratio of the two entries matters: the rows (0.6, 0.8,
// 0) and (0.3, 0.4, 0.866) both give 53.13 degrees, thus c = 0.6 and s = 0.8.
ccXform<3> clampToXform_(const ccXform<3>& X) {
    const ccMatrix<3>& M = X.matrix();
    // When both entries are zero the row holds no angle about Z, and atan2 could return 0 or pi
    // depending on the signs of the zeros; the test fixes the angle at 0.
    const double theta = M(0, 0) == 0.0 && M(0, 1) == 0.0 ? 0.0 : std::atan2(M(0, 1), M(0, 0));
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    return ccXform<3>(ccMatrix<3>(c, s, 0.0, -s, c, 0.0, 0.0, 0.0, 1.0), X.translation());
}

std::vector<cc2XformCalib2> cfScaleXformCalib2Translations(
    const std::vector<cc2XformCalib2>& calibrations, double factor) {
    std::vector<cc2XformCalib2> out(calibrations.size());
    for (size_t i = 0; i < calibrations.size(); ++i) {
        const ccCalib2ParamsExtrinsic& extrinsic = calibrations[i].extrinsicParams();
        // Only the translation carries a length. With points and translation both multiplied by s,
        // camera coordinates become s (R P + t), whose ratios x/z and y/z are unchanged, so
        // orientation and intrinsics stay as given.
        out[i].init(
            calibrations[i].intrinsicParams(),
            ccCalib2ParamsExtrinsic(extrinsic.orientation(), extrinsic.translation() * factor));
    }
    return out;
}

void cfPlatePosesFromGivenCalibrations(const std::vector<cc2XformCalib2>& calibrations,
                                       const std::vector<std::vector<ccVector<2>>>& images,
                                       const std::vector<std::vector<ccVector<3>>>& points,
                                       bool clampToZRotation, ccXform<3>& T) {
    if (images.size() != calibrations.size() || points.size() != calibrations.size()) {
        throw ccInvariantFailure(L"one image list and one point list per calibration");
    }
    // The identity gives the search a start even when no camera's own view yields a pose.
    std::vector<ccXform<3>> candidates{ccXform<3>()};
    KernelPlate plate;
    for (size_t i = 0; i < calibrations.size(); ++i) {
        if (images[i].size() != points[i].size()) {
            throw ccInvariantFailure(L"images[i].size() != points[i].size()");
        }
        // A camera that does not see the plate takes no part (an empty bounding box is not a
        // region of interest).
        if (images[i].empty()) {
            continue;
        }
        std::vector<ccPair<ccVector<2>>> planar;
        planar.reserve(images[i].size());
        for (size_t j = 0; j < images[i].size(); ++j) {
            // The planar fit gets only x and y of the plate points; their Z enters later, through
            // the full points passed to addCamera.
            planar.emplace_back(images[i][j], ccVector<2>(points[i][j].x(), points[i][j].y()));
        }
        try {
            const ccCalib2ParamsExtrinsic view = calibrations[i].extrinsicParams(planar);
            const ccXform<3> plateToCamera(view.orientation().matrix(), view.translation());
            const ccXform<3> worldToCamera = calibrations[i].extrinsicParams().xform();
            // The view maps plate to camera and the extrinsic part world to camera, so the inverse
            // of the latter applied after the former maps plate to world. Without rotation, a
            // plate origin at z = 100 and a world origin at z = 90 in the camera put the plate at
            // z = 10 in the world.
            candidates.push_back(worldToCamera.inverse() * plateToCamera);
        } catch (const ccException&) {
            // This camera's own view gives no pose; its points still enter the refinement.
        }
        addCamera(plate, calibrations[i], images[i], points[i]);
    }
    ccXform<3> best;
    // Starting at infinity lets any finite residual win, while a NaN or infinite one cannot; if
    // none wins, best stays the identity.
    double bestResidual = std::numeric_limits<double>::infinity();
    // Runs after every camera has been added, so that all starts are judged on the same
    // observations and their residuals compare. An exception from one start is not caught here and
    // ends the whole search.
    for (const ccXform<3>& start : candidates) {
        const auto [pose, residual] = refinePlatePose(plate, start);
        if (residual < bestResidual) {
            bestResidual = residual;
            best = pose;
        }
    }
    // Clamping comes after the choice, so the residuals compared above belong to the unclamped
    // poses.
    T = clampToZRotation ? clampToXform_(best) : best;
}

void cfCalibrateMultiplateMulticameraFromGivenCalibrations(
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
    const std::vector<cc2XformCalib2>& givenCalibrations, bool uniformScale, Params& params,
    std::vector<double>& rmsZRotation, std::vector<double>& maxZRotation,
    std::vector<double>& rmsArbitrary, std::vector<double>& maxArbitrary) {
    const size_t nCameras = cfRequireMulticameraInputs(zRotationGroups, arbitraryPlates);
    requireCalibrations(givenCalibrations, nCameras);

    const double s = cfCalibrationDataScale(zRotationGroups, arbitraryPlates);
    ccMulticameraZRotationGroupsWeighted zScaled = zRotationGroups;
    ccMulticameraArbitraryPlatesWeighted aScaled = arbitraryPlates;
    cfScaleCalibrationData(zScaled, aScaled, s);
    // The translations need the same factor as the data; otherwise cameras and plate points would
    // be in different units.
    const std::vector<cc2XformCalib2> given = cfScaleXformCalib2Translations(givenCalibrations, s);

    std::vector<ccPhysicalAtZEquals1FromImageParams> intrinsics;
    std::vector<cc3QuaternionXform> cameraPoses;
    for (const cc2XformCalib2& calibration : given) {
        ccCameraCalibrationParams single;
        cfConvert(calibration, single);
        intrinsics.push_back(single.physicalAtZEquals1FromImageParams());
        cameraPoses.push_back(single.cameraPoseInverse());
    }
    std::vector<std::vector<ccVector<2>>> images;
    std::vector<std::vector<ccVector<3>>> points;
    // Z-rotation pose 0 defines the world frame, so it is entered as the default pose and not
    // searched. The loop starts at 1, which keeps zPoses[g] the pose of group g.
    std::vector<cc3ZRotationXform> zPoses{cc3ZRotationXform()};
    for (size_t g = 1; g < zScaled.size(); ++g) {
        // Only the point lists enter the search; the plate height stays in zScaled for the
        // refinement.
        split(zScaled[g].first, images, points);
        ccXform<3> T;
        cfPlatePosesFromGivenCalibrations(given, images, points, true, T);
        zPoses.emplace_back(T);
    }
    std::vector<cc3QuaternionXform> aPoses;
    for (const auto& plate : aScaled) {
        split(plate, images, points);
        ccXform<3> T;
        try {
            cfPlatePosesFromGivenCalibrations(given, images, points, false, T);
        } catch (const ccException& e) {
            // Only the failure to find a pose is tolerated, and only for arbitrary plates: the
            // Z-rotation loop above has no such fallback. One pose is appended in either case, so
            // aPoses keeps the order and length of the plates.
            if (e.errorNumber() != ccPlatePoseFailureNumber) {
                throw;
            }
            T = ccXform<3>();
        }
        aPoses.emplace_back(T);
    }
    Params working;
    working.physicalAtZEquals1FromImageParams(intrinsics);
    working.cameraPoseInverses(cameraPoses);
    working.calibrationPlatePoses(zPoses);
    working.arbitraryCalibrationPlatePoses(aPoses);

    Params refined;
    cfRefineMulticameraWeighted(zScaled, aScaled, working, uniformScale, refined);
    std::vector<double> rmsZ, maxZ, rmsA, maxA;
    // The errors are image distances, which a common scaling of lengths does not change, so they
    // can be taken before the result is scaled back.
    cfComputeMulticameraErrorReport(zScaled, aScaled, refined, rmsZ, maxZ, rmsA, maxA);
    // Lengths return to the caller's units: with s = 0.5 a refined translation of 10 becomes 20.
    // The moves that follow do not throw, so the error vectors are replaced only once params has
    // been.
    params = cfScaleCalibrationParams(refined, 1.0 / s);
    rmsZRotation = std::move(rmsZ);
    maxZRotation = std::move(maxZ);
    rmsArbitrary = std::move(rmsA);
    maxArbitrary = std::move(maxA);
}

// The model argument is unnamed and has no effect: the model is the one that the given
// calibrations share.
void cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
    cc2XformCalib2Defs::ccCalib2DistortionModel,
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
    const std::vector<cc2XformCalib2>& givenCalibrations, Params& params,
    std::vector<double>& rmsZRotation, std::vector<double>& maxZRotation,
    std::vector<double>& rmsArbitrary, std::vector<double>& maxArbitrary) {
    cfCalibrateMultiplateMulticameraFromGivenCalibrations(
        zRotationGroups, arbitraryPlates, givenCalibrations, false, params, rmsZRotation,
        maxZRotation, rmsArbitrary, maxArbitrary);
}

// Same flow with uniformScale set, which affects only the joint refinement; the plate pose search
// still uses the given intrinsics unchanged.
void cfCalibrateMultiplateMulticameraZRotationAndArbitraryUniformScaleZeroSkew(
    cc2XformCalib2Defs::ccCalib2DistortionModel,
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
    const std::vector<cc2XformCalib2>& givenCalibrations, Params& params,
    std::vector<double>& rmsZRotation, std::vector<double>& maxZRotation,
    std::vector<double>& rmsArbitrary, std::vector<double>& maxArbitrary) {
    cfCalibrateMultiplateMulticameraFromGivenCalibrations(
        zRotationGroups, arbitraryPlates, givenCalibrations, true, params, rmsZRotation,
        maxZRotation, rmsArbitrary, maxArbitrary);
}
