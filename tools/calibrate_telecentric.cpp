/*
 * Calibrates a telecentric camera from several plate poses and describes the answer. The library
 * call gets the known intrinsics when the problem has them and otherwise runs without them; both
 * variants fill the same calibration, error vectors and rejection record. Each plate point then
 * goes through its pose and the calibration to give a residual, and the same calibration feeds the
 * result JSON and the text summary.
 */
#include <cmath>
#include <cstdio>

#include <utility>

#include "calibrations.h"
#include "outlier_report.h"
#include "result_format.h"
#include "run_calibration.h"

ccCalibrationOutcome cfCalibrateTelecentric(const ccTelecentricProblem& problem) {
    cc2XformCalib2 calibration;
    // The library fills these two, and they go into the camera's errors below as they are, so
    // "rmsPx" and "maxPx" are written as arrays.
    std::vector<double> rms, max;
    ccCalibrationOptions options;
    if (problem.rejectOutliers) {
        options.outlierRejection = ccOutlierRejectionSettings{};
    }
    ccOutlierRejectionOutcome rejection;
    cfRunCalibration("calibrating", [&] {
        if (problem.intrinsics) {
            cfCalibrateTelecentricCamera(problem.correspondences, problem.poses, problem.options,
                                         *problem.intrinsics, rms, max, calibration, options,
                                         rejection);
        } else {
            cfCalibrateTelecentricCamera(problem.correspondences, problem.poses, problem.options,
                                         rms, max, calibration, options, rejection);
        }
    });

    ccCalibrationOutcome outcome;
    outcome.residuals.cameras = 1;
    // The pose index k also selects the list of correspondences, so there must be at least one
    // list per pose, in the same order.
    for (size_t k = 0; k < problem.poses.size(); ++k) {
        outcome.residuals.poseNames.push_back(cfPoseName("P", k));
        for (size_t n = 0; n < problem.correspondences[k].size(); ++n) {
            const ccCrspPairWeighted& c = problem.correspondences[k][n];
            // Correspondences hold points in the plate's own frame. Pose k takes them to the
            // world, the frame that imageFromWorld expects.
            const ccVector<3> world = problem.poses[k].mapPoint(c.physical3D());
            outcome.residuals.residuals.push_back(
                {0, k, n, c.image(), calibration.imageFromWorld(world), c.weight()});
        }
    }

    outcome.result = cfResultHeader("telecentric");
    ccJson camera = cfTelecentricCameraJson(calibration);
    camera["errors"]["rmsPx"] = rms;
    camera["errors"]["maxPx"] = max;
    outcome.result["cameras"] = ccJson::array({camera});
    outcome.rejectionViewNames = outcome.residuals.poseNames;
    cfMarkRejected(rejection, outcome.residuals, outcome.rejectionViewNames);
    outcome.result["outliers"] = cfOutlierReportJson(rejection, outcome.rejectionViewNames);
    outcome.rejection = std::move(rejection);

    const ccCalib2ParamsIntrinsic intrinsic = calibration.intrinsicParams();
    // The third row of this matrix is printed below as the viewing direction; for an identity
    // rotation that is (0, 0, 1).
    const ccMatrix<3>& R = calibration.extrinsicXform().matrix();
    // The calibration carries the image offset in the pose's translation, not in the intrinsic
    // translation (which it leaves at zero): where the world origin images says where it is.
    const ccVector<2> origin = calibration.imageFromWorld(ccVector<3>(0.0, 0.0, 0.0));
    // Printed to 4 decimals: a value below that is zero, without a sign.
    const auto shown = [](double x) { return std::abs(x) < 5e-5 ? 0.0 : x; };
    // snprintf cuts the text at 479 characters, so a longer wording needs a larger buffer.
    char line[480];
    std::snprintf(line, sizeof line,
                  "camera 0: telecentric, scale (%.6g, %.6g) px per plate unit, skew %.3g px, "
                  "intrinsic translation (%.4f, %.4f) px (the image offset is carried by the "
                  "pose: the world origin images at (%.4f, %.4f) px), viewing direction "
                  "(%.5f, %.5f, %.5f) in the world\n",
                  intrinsic.scale().x(), intrinsic.scale().y(), intrinsic.skew() + 0.0,
                  shown(intrinsic.translation().x()), shown(intrinsic.translation().y()),
                  origin.x(), origin.y(), R(2, 0), R(2, 1), R(2, 2));
    outcome.summary = line;
    outcome.xformCalibration = calibration;
    return outcome;
}
