#pragma once

#include <string>
#include <vector>

#include "ccal/ccal.h"
#include "ccal/multicamera.h"
#include "json_format.h"
#include "model_names.h"
#include "problem.h"

// The result file (docs/formats.md): what every kind of calibration writes and what `ccal map`
// reads back. The top level holds "format": "ccal-result", "version": 1, "kind", the kind's own
// fields and "cameras", one object per camera in one of three forms:
//   perspective  {"intrinsics": intrinsic model, "pose": world -> camera}
//   telecentric  {"telecentricIntrinsics": {"scale", "skew", "translation"}, "pose": ...}
//   line scan    {"lineScan": {"lens": {"offset", "scale", "coefficients"}, "pose": client ->
//                 camera at scan line 0, "scannerMotion": [mx, my, mz]}}
// each with the library's error figures under "errors".

// The header fields of a result of the given kind.
ccJson cfResultHeader(const std::string& kind);
// What the result was computed from, added to a result: "imageSize" when the problem gives it,
// "objective" (what the calibration minimised) and "options" (the settings it ran with, after
// the command line's overrides).
void cfDescribeInputs(const ccProblem& problem, ccJson& result);

// A rig: "cameras" (perspective form), "zRotationPoses", "arbitraryPoses".
ccJson cfRigJson(const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& rig);
// The perspective form of one camera.
ccJson cfPerspectiveCameraJson(const ccPhysicalAtZEquals1FromImageParams& model,
                               const cc3QuaternionXform& pose);
// The telecentric form of a telecentric calibration (its intrinsic record and extrinsic pose).
ccJson cfTelecentricCameraJson(const cc2XformCalib2& calibration);
// The line-scan form of a line-scan calibration; ccToolInputError when it holds none.
ccJson cfLineScanCameraJson(const cc2XformCalib2& calibration);

// A line-scan calibration from the line-scan form; ccToolInputError naming the field the
// platform refuses (a zero lens scale, a zero quaternion).
cc2XformCalib2 cfReadLineScanCamera(const ccJsonNode& node);

// Every camera of a result file as a calibration transform, in camera order: world (client) ->
// image through mapPoint/imageFromWorld, image -> world plane Z = 0 through invMapPoint.
std::vector<cc2XformCalib2> cfReadResultCameras(const ccJsonNode& root);

// The same camera for a world frame shifted by h along Z: its client plane Z = 0 (invMapPoint)
// is the old plane Z = h. Perspective and telecentric cameras only (a line-scan camera maps to
// its target plane Z = 0).
cc2XformCalib2 cfCameraForPlane(const cc2XformCalib2& camera, double h);
