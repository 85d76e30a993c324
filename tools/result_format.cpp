/*
 * Converts calibration results to and from the ccal-result JSON. The writers build separate
 * pieces: a header, a description of the inputs, and the cameras, singly or as a rig.
 * cfReadResultCameras goes the other way: it checks the header, lets kind pick the camera layout
 * and turns the entries into cc2XformCalib2 objects. Writer and reader of a layout must agree on
 * its keys, so a change to one needs the same change in the other. The larger kernel records live
 * in small owning structs, so that an exception on the way still destructs them.
 */
#include "result_format.h"

#include <cstdio>
#include <memory>

#include "model_names.h"
#include "platform/kernel/line_scan.h"
#include "platform/kernel/xform_calib2.h"
#include "tool_errors.h"

namespace {

using Defs = cc2XformCalib2Defs;

// Kernel records are constructed and destructed on every path.
struct LineScanRecord {
    clnsc_xformLineScan value{};
    LineScanRecord() { clnsc_xformLineScan_construct(&value); }
    ~LineScanRecord() { clnsc_xformLineScan_destruct(&value); }
    // A copy would hold the same contents byte for byte, and both would then destruct them.
    LineScanRecord(const LineScanRecord&) = delete;
    LineScanRecord& operator=(const LineScanRecord&) = delete;
};

struct CalibrationRecord {
    ccal_xformCalib2 value{};
    CalibrationRecord() { ccal_xformCalib2_construct(&value); }
    ~CalibrationRecord() { ccal_xformCalib2_destruct(&value); }
    CalibrationRecord(const CalibrationRecord&) = delete;
    CalibrationRecord& operator=(const CalibrationRecord&) = delete;
};

std::string format(const char* fmt, auto... args) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, fmt, args...);
    return buffer;
}

// The skew may be missing and then counts as 0; scale and translation are read without a default.
// The caller has checked the keys of node itself, so only those of the nested block are checked
// here.
cc2XformCalib2 readTelecentricCamera(const ccJsonNode& node) {
    const ccJsonNode intrinsics = node.at("telecentricIntrinsics");
    intrinsics.allowKeys({"scale", "skew", "translation"});
    const double skew = intrinsics.find("skew") ? intrinsics.at("skew").number() : 0.0;
    const ccCalib2ParamsIntrinsic intrinsic(cfReadVector2(intrinsics.at("scale")), skew,
                                            cfReadVector2(intrinsics.at("translation")),
                                            Defs::eTelecentric, {});
    const cc3QuaternionXform pose = cfReadQuaternionPose(node.at("pose"));
    return cc2XformCalib2(intrinsic, ccCalib2ParamsExtrinsic(pose.xform()));
}

}  // namespace

ccJson cfResultHeader(const std::string& kind) {
    ccJson out;
    out["format"] = "ccal-result";
    // cfReadResultCameras compares format and version with exactly these values, so a new version
    // number here makes results unreadable until the reader accepts it.
    out["version"] = 1;
    out["kind"] = kind;
    return out;
}

// Adds its keys to an object the caller already has. The image size is left out when the problem
// gives none, and options holds what applies to the type of problem in the variant.
void cfDescribeInputs(const ccProblem& problem, ccJson& result) {
    if (problem.imageSize) {
        result["imageSize"] = ccJson::array({(*problem.imageSize)[0], (*problem.imageSize)[1]});
    }
    ccJson options = ccJson::object();
    if (const auto* plates = std::get_if<ccPlatesProblem>(&problem.data)) {
        // ccPlatesProblem also serves kinds other than plates, so the variant alone does not
        // settle which options apply. For those the intrinsics are recorded as known and no model
        // is named.
        if (problem.kind == "plates") {
            options["model"] = cfModelName(plates->model.value());
            options["uniformScale"] = plates->uniformScale;
            options["fromStartCalibrations"] = !plates->startCalibrations.empty();
            options["objective"] =
                plates->objective == ccCalibrationObjective::eImage ? "image" : "ray";
        } else {
            options["knownIntrinsics"] = true;
            options["objective"] =
                plates->objective == ccCalibrationObjective::eImage ? "image" : "ray";
        }
    } else if (const auto* single = std::get_if<ccSingleProblem>(&problem.data)) {
        options["model"] = cfModelName(single->model.value());
        options["uniformScale"] = single->uniformScale;
        options["fromStart"] = single->start.has_value();
    } else if (const auto* tele = std::get_if<ccTelecentricProblem>(&problem.data)) {
        options["cameraHeight"] =
            tele->options.useCameraHeight() ? ccJson(tele->options.cameraHeight()) : ccJson();
        options["knownIntrinsics"] = tele->intrinsics.has_value();
    } else if (const auto* line = std::get_if<ccLineScanProblem>(&problem.data)) {
        options["distanceFromCameraToTarget"] =
            line->options.useDistanceFromCameraToTarget()
                ? ccJson(line->options.distanceFromCameraToTarget())
                : ccJson();
        options["calibrationYAxisAdjustmentMode"] =
            line->options.calibrationYAxisAdjustmentMode() ==
                    ccCalibrateLineScanCameraDefs::eCalibrationYAxisAdjustmentAlignToScannerMotion
                ? "alignToScannerMotion"
                : "none";
    }
    // The generic lambda needs a rejectOutliers member in each alternative of the variant, so a
    // new problem type without one fails to compile.
    std::visit([&](const auto& data) { options["rejectOutliers"] = data.rejectOutliers; },
               problem.data);
    result["objective"] =
        "the weighted sum of squared image errors (pixels squared) over every correspondence";
    // The ray-space error is the last refinement of the ray-space models' calibrations, and of
    // every pose estimation (whatever the cameras' models), unless the image objective follows.
    if (const auto* plates = std::get_if<ccPlatesProblem>(&problem.data);
        plates && plates->objective == ccCalibrationObjective::eRay &&
        (problem.kind == "pose" || plates->model == cc2XformCalib2Defs::eRadial1Param ||
         plates->model == cc2XformCalib2Defs::eRadialXY2Param)) {
        // Replaces the image wording set above. A pose problem with the ray objective gets here
        // whatever its model; a plates problem needs one of the two models named in the condition,
        // and with another keeps the image wording even under eRay.
        result["objective"] =
            "the weighted sum of squared distances at Z = 1 of the posed plate points from their "
            "observed rays (--objective ray)";
    }
    result["options"] = options;
}

ccJson cfPerspectiveCameraJson(const ccPhysicalAtZEquals1FromImageParams& model,
                               const cc3QuaternionXform& pose) {
    // Intrinsics and pose carry the camera. Pixels and distortion are derived from the same model;
    // on reading they go to cfCheckDescriptiveFields together with it and do not build the camera.
    ccJson out;
    out["intrinsics"] = cfJson(model);
    out["pose"] = cfJson(pose);
    out["pixels"] = cfPixelsJson(model);
    out["distortion"] = cfDistortionJson(model);
    return out;
}

ccJson cfRigJson(const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& rig) {
    ccJson cameras = ccJson::array();
    // Both lists are indexed by camera, so there must be a pose inverse for each set of
    // intrinsics. The inverse is what goes out as pose, and cfReadResultCameras puts it back
    // through cameraPoseInverses.
    for (size_t i = 0; i < rig.physicalAtZEquals1FromImageParams().size(); ++i) {
        cameras.push_back(cfPerspectiveCameraJson(rig.physicalAtZEquals1FromImageParams()[i],
                                                  rig.cameraPoseInverses()[i]));
    }
    ccJson zPoses = ccJson::array();
    for (const cc3ZRotationXform& pose : rig.calibrationPlatePoses()) {
        zPoses.push_back(cfJson(pose));
    }
    ccJson aPoses = ccJson::array();
    for (const cc3QuaternionXform& pose : rig.arbitraryCalibrationPlatePoses()) {
        aPoses.push_back(cfJson(pose));
    }
    ccJson out;
    out["cameras"] = cameras;
    out["zRotationPoses"] = zPoses;
    out["arbitraryPoses"] = aPoses;
    return out;
}

ccJson cfTelecentricCameraJson(const cc2XformCalib2& calibration) {
    const ccCalib2ParamsIntrinsic intrinsic = calibration.intrinsicParams();
    ccJson intrinsics;
    intrinsics["scale"] = cfJson(intrinsic.scale());
    intrinsics["skew"] = intrinsic.skew();
    intrinsics["translation"] = cfJson(intrinsic.translation());
    ccJson out;
    out["telecentricIntrinsics"] = intrinsics;
    out["pose"] = cfJson(cc3QuaternionXform(calibration.extrinsicXform()));
    // A description, not read back: pixel = K (Kx, Ky, 1) with K = R W + t, no division by
    // depth; K in pixels per world unit.
    const double fx = intrinsic.scale().x(), fy = intrinsic.scale().y();
    // With a scale of 10, a skew of 0 and a translation of 320 in x, Kx = 2 gives u = 10 * 2 + 320
    // = 340 pixels.
    out["pixels"]["K"] = ccJson::array(
        {ccJson::array({fx, intrinsic.skew(), intrinsic.translation().x()}),
         ccJson::array({0.0, fy, intrinsic.translation().y()}), ccJson::array({0.0, 0.0, 1.0})});
    return out;
}

ccJson cfLineScanCameraJson(const cc2XformCalib2& calibration) {
    const clnsc_xformLineScan* lineScan = nullptr;
    // A negative status and a null pointer both count as no line-scan camera, so lineScan is
    // dereferenced only after this check.
    if (ccal_getLineScanTransform(&calibration.kernelRecord(), &lineScan) < 0 ||
        lineScan == nullptr) {
        throw ccToolInputError("the calibration holds no line-scan camera");
    }
    const clnsc_lineScanCameraUnconstrainedCalibrationParams& camera = lineScan->cameraParams;
    ccJson lens;
    lens["offset"] = camera.distortion.offset;
    lens["scale"] = camera.distortion.scale;
    lens["coefficients"] =
        ccJson::array({camera.distortion.firstCoefficient, camera.distortion.secondCoefficient});
    const cmath_quaternion& q = camera.cameraPoseInverse.rotation.q;
    const cmath_vect3& t = camera.cameraPoseInverse.translation;
    ccJson pose;
    pose["quaternion"] = ccJson::array({q.w, q.x, q.y, q.z});
    pose["translation"] = ccJson::array({t.x, t.y, t.z});
    ccJson body;
    body["lens"] = lens;
    body["pose"] = pose;
    const cmath_vect3& m = camera.scannerMotion;
    body["scannerMotion"] = ccJson::array({m.x, m.y, m.z});
    ccJson out;
    out["lineScan"] = body;
    return out;
}

// Takes the body that cfLineScanCameraJson puts under lineScan, not the whole camera object. The
// numbers are all read before the kernel records are made; after that the nodes serve only to
// report a value the kernel refuses.
cc2XformCalib2 cfReadLineScanCamera(const ccJsonNode& node) {
    node.allowKeys({"lens", "pose", "scannerMotion"});
    const ccJsonNode lensNode = node.at("lens");
    lensNode.allowKeys({"offset", "scale", "coefficients"});
    const std::vector<double> k = lensNode.at("coefficients").numbers(2);
    const clnsc_physicalAtZEquals1FromLineScanImageParams lens{
        lensNode.at("offset").number(), lensNode.at("scale").number(), k[0], k[1]};
    const cc3QuaternionXform pose = cfReadQuaternionPose(node.at("pose"));
    const ccVector<3> motion = cfReadVector3(node.at("scannerMotion"));

    LineScanRecord lineScan;
    clnsc_lineScanCameraUnconstrainedCalibrationParams& camera = lineScan.value.cameraParams;
    if (clnsc_lineScanCameraUnconstrainedCalibrationParams_setDistortion(&camera, &lens) < 0) {
        lensNode.at("scale").fail("a lens scale of 0 describes no camera");
    }
    cmath_xform3Rigid rigid{};
    cmath_xform3Rigid_construct(&rigid);
    const cc3Quaternion& q = pose.quaternion();
    cmath_quaternion quaternion{};
    cmath_quaternion_initValues(&quaternion, q[0], q[1], q[2], q[3]);
    cmath_quaternionUnit_initQuaternion(&rigid.rotation, &quaternion);
    rigid.translation =
        cmath_vect3{pose.translation().x(), pose.translation().y(), pose.translation().z()};
    // rigid has no owning struct, so the status is held back until it has been destructed; a fail
    // that throws before that would skip the destruct.
    const int32_t poseStatus =
        clnsc_lineScanCameraUnconstrainedCalibrationParams_setCameraPoseInverse(&camera, &rigid);
    cmath_xform3Rigid_destruct(&rigid);
    if (poseStatus < 0) {
        node.at("pose").fail("not a valid pose");
    }
    const cmath_vect3 m{motion.x(), motion.y(), motion.z()};
    clnsc_lineScanCameraUnconstrainedCalibrationParams_setScannerMotion(&camera, &m);

    // Declared after lineScan, so it is destructed first, and the returned cc2XformCalib2 is built
    // before either record goes.
    CalibrationRecord record;
    cfThrowExceptionOnFailure(ccal_setFromLineScanTransform(&record.value, &lineScan.value));
    return cc2XformCalib2(record.value);
}

std::vector<cc2XformCalib2> cfReadResultCameras(const ccJsonNode& root) {
    // Checked before version and kind, so that another sort of JSON file is reported by its format
    // and not by some later field.
    if (root.at("format").string() != "ccal-result") {
        root.at("format").fail("expected \"ccal-result\" (is this a problem file?)");
    }
    if (root.at("version").count() != 1) {
        root.at("version").fail("this tool reads version 1");
    }
    const std::string kind = root.at("kind").string();
    const ccJsonNode cameras = root.at("cameras");
    if (cameras.size() == 0) {
        cameras.fail("the result holds no camera");
    }
    std::vector<cc2XformCalib2> out;
    if (kind == "plates" || kind == "pose") {
        // Plates and pose results are rebuilt as one rig: the cameras are gathered in file order
        // into two parallel lists and converted by a single cfConvert call, while the single
        // branch converts each camera by itself.
        ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams rig;
        std::vector<ccPhysicalAtZEquals1FromImageParams> models;
        std::vector<cc3QuaternionXform> poses;
        for (size_t i = 0; i < cameras.size(); ++i) {
            // The errors entry is allowed but not read. The other keys are those of
            // cfPerspectiveCameraJson, so a key added there belongs in this list and in the one
            // for single.
            cameras[i].allowKeys({"intrinsics", "pose", "pixels", "distortion", "errors"});
            models.push_back(cfReadIntrinsicModel(cameras[i].at("intrinsics")));
            cfCheckDescriptiveFields(cameras[i], models.back());
            poses.push_back(cfReadQuaternionPose(cameras[i].at("pose")));
        }
        rig.physicalAtZEquals1FromImageParams(models);
        rig.cameraPoseInverses(poses);
        cfConvert(rig, out);
    } else if (kind == "single") {
        for (size_t i = 0; i < cameras.size(); ++i) {
            cameras[i].allowKeys({"intrinsics", "pose", "pixels", "distortion", "errors"});
            const ccJsonNode camera = cameras[i];
            ccCameraCalibrationParams params;
            params.physicalAtZEquals1FromImageParams(cfReadIntrinsicModel(camera.at("intrinsics")));
            cfCheckDescriptiveFields(camera, params.physicalAtZEquals1FromImageParams());
            params.cameraPoseInverse(cfReadQuaternionPose(camera.at("pose")));
            cc2XformCalib2 xform;
            cfConvert(params, xform);
            out.push_back(xform);
        }
    } else if (kind == "telecentric") {
        for (size_t i = 0; i < cameras.size(); ++i) {
            cameras[i].allowKeys({"telecentricIntrinsics", "pose", "pixels", "errors"});
            out.push_back(readTelecentricCamera(cameras[i]));
        }
    } else if (kind == "linescan") {
        for (size_t i = 0; i < cameras.size(); ++i) {
            cameras[i].allowKeys({"lineScan", "errors"});
            out.push_back(cfReadLineScanCamera(cameras[i].at("lineScan")));
        }
    } else {
        root.at("kind").fail("unknown result kind \"" + kind + "\"");
    }
    return out;
}

// Moves the world origin to height h, so that the plane z = h of the old frame is z = 0 in the new
// one. With R the identity, t = (0, 0, 100) and h = 5, the new translation is (0, 0, 105): the old
// point (1, 2, 5) becomes (1, 2, 0), and both map to (1, 2, 105). The input camera is left as it
// is.
cc2XformCalib2 cfCameraForPlane(const cc2XformCalib2& camera, double h) {
    // K = R W + t = R W' + (t + R (0, 0, h)) with W = W' + (0, 0, h).
    cc2XformCalib2 out = camera;
    const ccXform<3>& worldToCamera = camera.extrinsicXform();
    out.extrinsicXform(ccXform<3>(
        worldToCamera.matrix(),
        worldToCamera.translation() + worldToCamera.matrix() * ccVector<3>(0.0, 0.0, h)));
    return out;
}
