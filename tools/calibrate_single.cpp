/*
 * Runs the one-camera calibration and packs everything the tool later reports about it into one
 * outcome. The problem's start calibration and uniform-scale flag select the library call, and
 * that call fills params and rejection inside the cfRunCalibration callback. The code after the
 * callback only reads those two: first for the residuals, then for the result JSON, the outlier
 * report and the summary.
 */
#include <utility>

#include "calibrations.h"
#include "camera_summary.h"
#include "model_names.h"
#include "outlier_report.h"
#include "result_format.h"
#include "run_calibration.h"

ccCalibrationOutcome cfCalibrateSingle(const ccSingleProblem& problem) {
    // The caller has to set the model: there is no fallback here for an empty one.
    const ccToolModel model = problem.model.value();
    ccCameraCalibrationParams params;
    ccCalibrationOptions options;
    if (problem.rejectOutliers) {
        options.outlierRejection = ccOutlierRejectionSettings{};
    }
    ccOutlierRejectionOutcome rejection;
    cfRunCalibration("calibrating", [&] {
        const auto& V = problem.correspondences;
        if (problem.start && problem.uniformScale) {
            cfComputeCalibrationUniformScaleZeroSkewSingleCamera(
                model, *problem.start, V, problem.plates, problem.plateXforms, options, params,
                rejection);
        } else if (problem.start) {
            cfComputeCalibrationSingleCamera(model, *problem.start, V, problem.plates,
                                             problem.plateXforms, options, params, rejection);
        } else if (problem.uniformScale) {
            // The uniform-scale search needs a start: the full calibration gives it.
            ccCameraCalibrationParams full;
            // The rejections of this first pass stay in their own record and are dropped with it.
            // The report below shows only those of the uniform-scale pass, which gets the full
            // list V again.
            ccOutlierRejectionOutcome fullRejection;
            cfComputeCalibrationSingleCamera(model, V, problem.plates, problem.plateXforms, options,
                                             full, fullRejection);
            cc2XformCalib2 start;
            cfConvert(full, start);
            cfComputeCalibrationUniformScaleZeroSkewSingleCamera(
                model, start, V, problem.plates, problem.plateXforms, options, params, rejection);
        } else {
            cfComputeCalibrationSingleCamera(model, V, problem.plates, problem.plateXforms, options,
                                             params, rejection);
        }
    });

    ccCalibrationOutcome outcome;
    outcome.residuals.cameras = 1;
    outcome.residuals.poseNames = {"world"};
    for (size_t k = 0; k < problem.correspondences.size(); ++k) {
        const auto& [pair, weight] = problem.correspondences[k];
        // There is a single pose, "world", so camera and pose are both 0 and k alone identifies
        // the correspondence: the eighth one is stored as {0, 0, 7, measured point, projected
        // point, weight}.
        outcome.residuals.residuals.push_back(
            {0, 0, k, pair.first, params.invWarpPoint(pair.second), weight});
    }

    outcome.result = cfResultHeader("single");
    outcome.result["model"] = cfModelName(model);
    outcome.result["uniformScale"] = problem.uniformScale;
    ccJson camera = cfPerspectiveCameraJson(params.physicalAtZEquals1FromImageParams(),
                                            params.cameraPoseInverse());
    camera["errors"]["rmsPx"] = cfWeightedRMSImageError(problem.correspondences, params);
    outcome.result["cameras"] = ccJson::array({camera});
    outcome.rejectionViewNames = outcome.residuals.poseNames;
    // The names must be filled in before this call, which receives them; the outlier report below
    // uses the same list.
    cfMarkRejected(rejection, outcome.residuals, outcome.rejectionViewNames);
    outcome.result["outliers"] = cfOutlierReportJson(rejection, outcome.rejectionViewNames);
    // The move comes after the last use of rejection, because its content is unspecified from here
    // on.
    outcome.rejection = std::move(rejection);
    outcome.summary =
        "camera 0: " + cfDescribeIntrinsics(params.physicalAtZEquals1FromImageParams()) + "\n";
    outcome.intrinsics = {params.physicalAtZEquals1FromImageParams()};
    outcome.singleCalibration = params;
    return outcome;
}
