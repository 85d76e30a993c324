/*
 * Calibrates a camera rig from plate views, or finds only its poses when the intrinsics are given,
 * and turns either result into an outcome. Both ways share the same path: the library call fills a
 * rig, the residuals are recomputed from that rig and the input, the rejected points are marked in
 * them, and the summary is written last. Poses are numbered with the Z-rotation groups first and
 * the arbitrary plates after them, an order that the residuals and their pose names share.
 */
#include <cstdio>
#include <utility>

#include "calibrations.h"
#include "camera_summary.h"
#include "model_names.h"
#include "outlier_report.h"
#include "result_format.h"
#include "run_calibration.h"

namespace {

using ccRig = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;

// The cameras' intrinsics, then their poses (and, for the pose estimation, which exists to find
// them, the plate poses too).
void describeRig(const ccRig& rig, const ccPlatesProblem& problem, bool withPlates,
                 ccCalibrationOutcome& outcome) {
    // Text is appended to the summary, so the cameras' intrinsics come before the geometry added
    // at the end.
    for (size_t i = 0; i < rig.physicalAtZEquals1FromImageParams().size(); ++i) {
        outcome.summary += "camera " + std::to_string(i) + ": " +
                           cfDescribeIntrinsics(rig.physicalAtZEquals1FromImageParams()[i]) + "\n";
    }
    outcome.intrinsics = rig.physicalAtZEquals1FromImageParams();
    outcome.rigCalibration = rig;
    outcome.rig = cfRigGeometry(rig);
    // The outlines are added to the geometry stored in the line above; dereferencing outcome.rig
    // before it is set would be undefined.
    cfSetPlateOutlines(*outcome.rig, rig, problem.zRotationGroups, problem.arbitraryPlates);
    outcome.summary += cfFormatRigGeometry(*outcome.rig, withPlates);
}

// Adds one residual for each correspondence of one plate pose. A plate point goes to world
// coordinates through plateToWorld and then into the image of camera i, to stand beside the
// measured point. The position in views is the camera index, so a camera that did not see the
// plate needs an empty entry to keep later ones in place. plateToWorld is a template parameter:
// any type with a suitable mapPoint will do.
void addPlate(const ccRig& rig, size_t pose,
              const std::vector<std::vector<ccCrspPairWeighted>>& views, const auto& plateToWorld,
              ccResidualSet& set) {
    for (size_t i = 0; i < views.size(); ++i) {
        for (size_t k = 0; k < views[i].size(); ++k) {
            const ccCrspPairWeighted& c = views[i][k];
            const ccVector<3> world = plateToWorld.mapPoint(c.physical3D());
            set.residuals.push_back(
                {i, pose, k, c.image(), rig.invWarpPoint(world, static_cast<long>(i)), c.weight()});
        }
    }
}

}  // namespace

// Computes the residuals from the finished rig instead of taking them from the solver, so both the
// calibration and the pose estimation can use it. With two Z-rotation groups and three arbitrary
// plates, poses 0 and 1 are the groups and poses 2 to 4 the plates.
ccResidualSet cfRigResiduals(const ccRig& rig,
                             const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                             const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates) {
    // The loops below run over the input but index the rig's pose lists, so a rig with fewer poses
    // than the input would be read out of range.
    if (rig.calibrationPlatePoses().size() != zRotationGroups.size() ||
        rig.arbitraryCalibrationPlatePoses().size() != arbitraryPlates.size() ||
        rig.physicalAtZEquals1FromImageParams().size() != rig.cameraPoseInverses().size()) {
        throw ccInvariantFailure(L"the calibration does not match its input's cameras and poses");
    }
    ccResidualSet set;
    set.cameras = rig.cameraPoseInverses().size();
    for (size_t g = 0; g < zRotationGroups.size(); ++g) {
        set.poseNames.push_back(cfPoseName("Z", g));
        // The pose index is that of the name just added, so the name must be pushed first. Only
        // the views of the group are needed here, not the other half of the pair.
        addPlate(rig, set.poseNames.size() - 1, zRotationGroups[g].first,
                 rig.calibrationPlatePoses()[g], set);
    }
    for (size_t a = 0; a < arbitraryPlates.size(); ++a) {
        set.poseNames.push_back(cfPoseName("A", a));
        addPlate(rig, set.poseNames.size() - 1, arbitraryPlates[a],
                 rig.arbitraryCalibrationPlatePoses()[a], set);
    }
    return set;
}

ccCalibrationOutcome cfCalibratePlates(const ccPlatesProblem& problem) {
    // Throws if no model is set; the command fills it in or reports it missing before calling.
    const ccToolModel model = problem.model.value();
    ccRig rig;
    std::vector<double> rmsZ, maxZ, rmsA, maxA;
    ccCalibrationOptions options;
    options.objective = problem.objective;
    if (problem.rejectOutliers) {
        options.outlierRejection = ccOutlierRejectionSettings{};
    }
    ccOutlierRejectionOutcome rejection;
    cfRunCalibration("calibrating", [&] {
        const bool start = !problem.startCalibrations.empty();
        // Uniform scale and given start calibrations are independent choices, which makes four
        // calls. All of them fill the same rig, error lists and rejection, so the code after the
        // run need not know which was taken.
        if (problem.uniformScale && start) {
            cfCalibrateMultiplateMulticameraZRotationAndArbitraryUniformScaleZeroSkew(
                model, problem.zRotationGroups, problem.arbitraryPlates, problem.startCalibrations,
                rig, rmsZ, maxZ, rmsA, maxA, options, rejection);
        } else if (problem.uniformScale) {
            cfCalibrateMultiplateMulticameraZRotationAndArbitraryUniformScaleZeroSkew(
                model, problem.zRotationGroups, problem.arbitraryPlates, rig, rmsZ, maxZ, rmsA,
                maxA, options, rejection);
        } else if (start) {
            cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
                model, problem.zRotationGroups, problem.arbitraryPlates, problem.startCalibrations,
                rig, rmsZ, maxZ, rmsA, maxA, options, rejection);
        } else {
            cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
                model, problem.zRotationGroups, problem.arbitraryPlates, rig, rmsZ, maxZ, rmsA,
                maxA, options, rejection);
        }
    });

    ccCalibrationOutcome outcome;
    outcome.result = cfResultHeader("plates");
    outcome.result["model"] = cfModelName(model);
    outcome.result["uniformScale"] = problem.uniformScale;
    // update merges the rig's keys into the header and keeps the fields already set. It must come
    // before the loop below, which adds the errors to the "cameras" entries.
    outcome.result.update(cfRigJson(rig));
    // The second bound keeps the index inside the error lists: with two cameras and one entry in
    // rmsZ, only camera 0 gets an "errors" object.
    for (size_t i = 0; i < outcome.result["cameras"].size() && i < rmsZ.size(); ++i) {
        ccJson errors;
        errors["rmsZRotationPx"] = rmsZ[i];
        errors["maxZRotationPx"] = maxZ[i];
        errors["rmsArbitraryPx"] = rmsA[i];
        errors["maxArbitraryPx"] = maxA[i];
        outcome.result["cameras"][i]["errors"] = errors;
    }
    outcome.residuals = cfRigResiduals(rig, problem.zRotationGroups, problem.arbitraryPlates);
    // The order matters: the marks need the filled residuals, and the report must be made before
    // rejection is moved from.
    cfMarkRejected(rejection, outcome.residuals);
    outcome.result["outliers"] = cfOutlierReportJson(rejection);
    outcome.rejection = std::move(rejection);
    describeRig(rig, problem, false, outcome);
    return outcome;
}

// Takes the intrinsics from the problem and estimates the camera and plate poses, so no model is
// read and the result has no "model" or "uniformScale" field.
ccCalibrationOutcome cfEstimateRigPose(const ccPlatesProblem& problem) {
    ccRig rig;
    ccCalibrationOptions options;
    options.objective = problem.objective;
    if (problem.rejectOutliers) {
        options.outlierRejection = ccOutlierRejectionSettings{};
    }
    ccOutlierRejectionOutcome rejection;
    cfRunCalibration("estimating poses", [&] {
        cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(
            problem.intrinsics, problem.zRotationGroups, problem.arbitraryPlates, rig, options,
            rejection);
    });
    // The estimation signals a result whose image error is not finite by an empty result, not by
    // an exception: that is a failed calibration, not one to write.
    if (rig.cameraPoseInverses().size() != problem.cameras) {
        throw ccInvariantFailure(
            L"rig pose estimation gave no result (its image error is not finite)");
    }
    ccCalibrationOutcome outcome;
    outcome.result = cfResultHeader("pose");
    outcome.result.update(cfRigJson(rig));
    outcome.residuals = cfRigResiduals(rig, problem.zRotationGroups, problem.arbitraryPlates);
    cfMarkRejected(rejection, outcome.residuals);
    outcome.result["outliers"] = cfOutlierReportJson(rejection);
    outcome.rejection = std::move(rejection);
    // Passing true adds the plate poses to the summary, which a full calibration leaves out.
    describeRig(rig, problem, true, outcome);
    return outcome;
}
