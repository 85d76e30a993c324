/*
 * Fits a line-scan camera to the correspondences of one target and packs the fit as an outcome.
 * Two calibrations are kept apart: the fitted one gives the residuals and is handed on in the
 * outcome, while a copy, turned to the scanner motion if asked, supplies the JSON camera and the
 * summary line.
 */
#include <cmath>
#include <cstdio>

#include <utility>

#include "calibrations.h"
#include "outlier_report.h"
#include "result_format.h"
#include "run_calibration.h"

ccCalibrationOutcome cfCalibrateLineScan(const ccLineScanProblem& problem) {
    cc2XformCalib2 calibration;
    double rms = 0.0;
    double max = 0.0;
    // Aligned to the scanner motion, the result maps the client points of a turned frame; the
    // residuals are those of the input's own frame, so the camera is fitted there and turned
    // afterwards.
    const bool align =
        problem.options.calibrationYAxisAdjustmentMode() ==
        ccCalibrateLineScanCameraDefs::eCalibrationYAxisAdjustmentAlignToScannerMotion;
    ccCalibrateLineScanCameraParams options = problem.options;
    options.calibrationYAxisAdjustmentMode(
        ccCalibrateLineScanCameraDefs::eCalibrationYAxisAdjustmentNone);
    ccCalibrationOptions robust;
    if (problem.rejectOutliers) {
        robust.outlierRejection = ccOutlierRejectionSettings{};
    }
    ccOutlierRejectionOutcome rejection;
    cfRunCalibration("calibrating", [&] {
        cfCalibrateLineScanCamera(problem.correspondences, options, rms, max, calibration, robust,
                                  rejection);
    });
    // A copy is turned, not the fit itself, because the residuals below still need the fit in the
    // frame of the input points.
    cc2XformCalib2 written = calibration;
    if (align) {
        cfAlignClientCoordinatesToScannerMotion(written);
    }

    ccCalibrationOutcome outcome;
    outcome.residuals.cameras = 1;
    outcome.residuals.poseNames = {"target"};
    // Each pair holds the image point first and the client point second. The residual sets the
    // measured point beside the client point mapped through the fit, with camera 0, pose 0 and
    // weight 1.
    for (size_t k = 0; k < problem.correspondences.size(); ++k) {
        const ccPair<ccVector<2>>& c = problem.correspondences[k];
        outcome.residuals.residuals.push_back(
            {0, 0, k, c.first(), calibration.mapPoint(c.second()), 1.0});
    }

    outcome.result = cfResultHeader("linescan");
    outcome.result["calibrationYAxisAdjustmentMode"] = align ? "alignToScannerMotion" : "none";
    ccJson camera = cfLineScanCameraJson(written);
    // The errors must be added before the camera is copied into the result's array.
    camera["errors"]["rmsPx"] = rms;
    camera["errors"]["maxPx"] = max;
    outcome.result["cameras"] = ccJson::array({camera});
    outcome.rejectionViewNames = outcome.residuals.poseNames;
    // Marking needs the full residual list, and the report must read rejection before it is moved
    // into the outcome.
    cfMarkRejected(rejection, outcome.residuals, outcome.rejectionViewNames);
    outcome.result["outliers"] = cfOutlierReportJson(rejection, outcome.rejectionViewNames);
    outcome.rejection = std::move(rejection);

    // The summary reads its numbers back from the JSON camera, so the printed values are those
    // written, including any turn of the frame.
    const ccJson& lens = camera["lineScan"]["lens"];
    const double scale = lens["scale"].get<double>();
    const ccJson& q = camera["lineScan"]["pose"]["quaternion"];
    const ccJson& t = camera["lineScan"]["pose"]["translation"];
    const cc3QuaternionXform pose(
        cc3Quaternion(q[0].get<double>(), q[1].get<double>(), q[2].get<double>(),
                      q[3].get<double>()),
        ccVector<3>(t[0].get<double>(), t[1].get<double>(), t[2].get<double>()));
    // The inverse's translation is the pose's origin seen from the target's frame. With no
    // rotation and a translation of (0, 0, 500) it is (0, 0, -500), and the summary prints the
    // distance from the plane Z = 0 as 500.
    const ccVector<3> centre = pose.inverse().translation();
    const ccJson& m = camera["lineScan"]["scannerMotion"];
    char line[480];
    // The lens maps a pixel u to scale * u + offset, which is zero at u = -offset / scale. A scale
    // of 0.0005 and an offset of -0.512 print as a focal length of 2000 px and a centre at pixel
    // 1024.
    std::snprintf(line, sizeof line,
                  "camera 0: line scan, focal length %.4f px, optical centre at pixel %.4f, "
                  "k1=%.6g k2=%.6g (on Z = 1 sensor coordinates), %.4f client units from the "
                  "target, scanner motion (%.6g, %.6g, %.6g) client units per scan line\n",
                  1.0 / scale, -lens["offset"].get<double>() / scale,
                  lens["coefficients"][0].get<double>(), lens["coefficients"][1].get<double>(),
                  std::abs(centre.z()), m[0].get<double>(), m[1].get<double>(), m[2].get<double>());
    outcome.summary = line;
    outcome.xformCalibration = calibration;
    return outcome;
}
