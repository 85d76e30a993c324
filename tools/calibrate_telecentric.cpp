/*
 * Calibrates a telecentric camera from plates at known poses, then projects each plate point
 * through the finished calibration to form its residual. With intrinsics in the problem, the
 * solver overload that takes them is called; both overloads fill the same rms, max and
 * calibration, so the reporting below does not depend on which one ran.
 */
#include <cstdio>

#include "calibrations.h"
#include "result_format.h"
#include "run_calibration.h"

ccCalibrationOutcome cfCalibrateTelecentric(const ccTelecentricProblem& problem) {
    cc2XformCalib2 calibration;
    std::vector<double> rms, max;
    cfRunCalibration("calibrating", [&] {
        if (problem.intrinsics) {
            cfCalibrateTelecentricCamera(problem.correspondences, problem.poses, problem.options,
                                         *problem.intrinsics, rms, max, calibration);
        } else {
            cfCalibrateTelecentricCamera(problem.correspondences, problem.poses, problem.options,
                                         rms, max, calibration);
        }
    });

    ccCalibrationOutcome outcome;
    outcome.residuals.cameras = 1;
    for (size_t k = 0; k < problem.poses.size(); ++k) {
        outcome.residuals.poseNames.push_back(cfPoseName("P", k));
        // Poses and correspondence lists run in parallel: list k holds the points of the plate at
        // pose k, in plate coordinates until mapPoint moves them.
        for (size_t n = 0; n < problem.correspondences[k].size(); ++n) {
            const ccCrspPairWeighted& c = problem.correspondences[k][n];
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

    const ccCalib2ParamsIntrinsic intrinsic = calibration.intrinsicParams();
    const ccMatrix<3>& R = calibration.extrinsicXform().matrix();
    char line[320];
    // snprintf stops at the size of the buffer, so a longer text would be cut and still end in a
    // terminator. The direction printed is the third row of the extrinsic matrix.
    std::snprintf(line, sizeof line,
                  "camera 0: telecentric, scale (%.6g, %.6g) px per unit, skew %.3g px, "
                  "translation (%.4f, %.4f) px, viewing direction (%.5f, %.5f, %.5f)\n",
                  intrinsic.scale().x(), intrinsic.scale().y(), intrinsic.skew(),
                  intrinsic.translation().x(), intrinsic.translation().y(), R(2, 0), R(2, 1),
                  R(2, 2));
    outcome.summary = line;
    return outcome;
}
