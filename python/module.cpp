// The Python module ccal: calibrations from NumPy arrays, their results as objects, mapping on
// arrays of points, the tool's result files and the camera formats. A calibration is a problem
// in the tool's form (docs/formats.md), built here from the arrays and run by the tool's own code,
// so the module and `ccal calibrate` give the same answer for the same data.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "calibrations.h"
#include "ccal/camera_formats.h"
#include "ccal/ccal.h"
#include "json_format.h"
#include "platform/base/exception.h"
#include "problem.h"
#include "report.h"
#include "result_format.h"
#include "tool_errors.h"

namespace py = pybind11;

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// --- NumPy <-> values ---

// An array of n x cols (a single row of cols is taken as 1 x cols); what names it in messages.
Array rows(const py::handle& value, py::ssize_t cols, const std::string& what) {
    // ensure returns a null array, with no Python error left pending, when the value cannot be
    // converted. On success the data are dense row-major doubles, which the flat loop below and
    // the callers' indexing rely on. An input that already has this layout may come back as the
    // caller's own array, so treat the result as read-only.
    Array a = Array::ensure(value);
    if (!a) {
        throw ccToolInputError(what + ": expected an array of numbers");
    }
    // One point may be given flat: with cols = 2, [320, 240] has shape (2) and becomes (1, 2). A
    // flat array of another length, such as 6 numbers for cols = 3, stays one-dimensional and is
    // refused by the next check, not split into rows.
    if (a.ndim() == 1 && a.shape(0) == cols) {
        a = a.reshape({py::ssize_t(1), cols});
    }
    // Zero rows are accepted: shape (0, cols) passes here, skips the loop below and reaches the
    // callers as an empty array.
    if (a.ndim() != 2 || a.shape(1) != cols) {
        throw ccToolInputError(what + ": expected an array of shape (N, " + std::to_string(cols) +
                               ")");
    }
    // NaN and infinities stop here, before they can enter a problem or a mapping. i runs over the
    // flat data, so i / cols is the row: with cols = 3, flat index 7 is reported as element 2.
    for (py::ssize_t i = 0; i < a.size(); ++i) {
        if (!std::isfinite(a.data()[i])) {
            throw ccToolInputError(what + ": element " + std::to_string(i / cols) +
                                   " is not finite");
        }
    }
    return a;
}

// Writes a rigid transform as a row-major 4 x 4 matrix acting on column vectors: the rotation
// fills the left 3 x 3 block, and the translation goes to the last column, flat positions 3, 7 and
// 11.
Array matrix4(const ccXform<3>& x) {
    Array out({4, 4});
    double* m = out.mutable_data();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            m[r * 4 + c] = x.matrix().element(r, c);
        }
        m[r * 4 + 3] = x.translation()[r];
    }
    // The fixed bottom row (0, 0, 0, 1) makes the result homogeneous, so Python code can chain or
    // invert poses with ordinary matrix operations.
    m[12] = m[13] = m[14] = 0.0;
    m[15] = 1.0;
    return out;
}

// The reverse of matrix4 for input: splits a 4 x 4 matrix into the "matrix" and "translation"
// fields of a pose in the problem JSON. Only the top three rows are read.
ccJson poseJsonFromMatrix(const py::handle& value, const std::string& what) {
    const Array a = Array::ensure(value);
    if (!a || a.ndim() != 2 || a.shape(0) != 4 || a.shape(1) != 4) {
        throw ccToolInputError(what + ": expected a 4 x 4 matrix");
    }
    // The flat indices depend on the row-major layout that Array forces: row r starts at 4 * r, so
    // the translation is m[3], m[7], m[11].
    const double* m = a.data();
    ccJson out;
    out["matrix"] =
        ccJson::array({ccJson::array({m[0], m[1], m[2]}), ccJson::array({m[4], m[5], m[6]}),
                       ccJson::array({m[8], m[9], m[10]})});
    out["translation"] = ccJson::array({m[3], m[7], m[11]});
    return out;
}

// A Python value (dicts, lists, tuples, arrays, numbers, strings, None) as JSON.
ccJson toJson(const py::handle& value, int depth = 0) {
    // The limit also ends the recursion for a list or dict that contains itself, which would
    // otherwise run until the stack is exhausted. Each container adds one level, and an array adds
    // one more for its conversion to lists.
    if (depth > 64) {
        throw ccToolInputError("the problem is nested more than 64 levels deep");
    }
    if (value.is_none()) {
        return nullptr;
    }
    // This test must stay ahead of the integer one: Python's bool is a subclass of int, so True
    // would otherwise become the number 1 instead of a JSON boolean.
    if (py::isinstance<py::bool_>(value)) {
        return value.cast<bool>();
    }
    if (py::isinstance<py::int_>(value)) {
        return value.cast<long long>();
    }
    if (py::isinstance<py::float_>(value)) {
        return value.cast<double>();
    }
    if (py::isinstance<py::str>(value)) {
        return value.cast<std::string>();
    }
    // tolist gives nested lists of plain Python values, which the other branches then convert. An
    // array of shape (2, 3) becomes two lists of three numbers, and a zero-dimensional array
    // becomes a single value.
    if (py::isinstance<py::array>(value)) {
        return toJson(value.attr("tolist")(), depth + 1);
    }
    if (py::isinstance<py::dict>(value)) {
        ccJson out = ccJson::object();
        for (const auto& [key, member] : value.cast<py::dict>()) {
            // Keys are turned into text with str(), since JSON object keys are strings: the Python
            // key 0 becomes "0".
            out[py::str(key).cast<std::string>()] = toJson(member, depth + 1);
        }
        return out;
    }
    // Tuples and lists both become JSON arrays, so the difference between them is not kept.
    if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
        ccJson out = ccJson::array();
        for (const py::handle item : value) {
            out.push_back(toJson(item, depth + 1));
        }
        return out;
    }
    // Reached by scalars that are not Python numbers themselves, such as a NumPy float32. A NumPy
    // integer scalar is not a Python int either, so it comes through here as a double. Strings and
    // arrays have been handled above, so their own conversions do not interfere.
    if (py::hasattr(value, "__float__")) {  // NumPy scalars
        return value.cast<double>();
    }
    throw ccToolInputError("a value of type " +
                           py::str(value.get_type().attr("__name__")).cast<std::string>() +
                           " has no JSON form");
}

// Goes through JSON text and Python's json module, so the caller gets plain dicts, lists and
// numbers that are independent of the C++ value. Changing them does not change the Result or
// Camera they came from.
py::object fromJson(const ccJson& value) {
    return py::module_::import("json").attr("loads")(value.dump());
}

// Correspondences [u, v, X, Y, Z(, w)] from image points, plate points and optional weights.
ccJson correspondences(const py::handle& image, const py::handle& plate, const py::handle& weights,
                       const std::string& what) {
    // rows checks shape and finiteness and puts the prefix into its messages, so a bad point in a
    // rig is reported with its view and camera, as in "views[2] camera 1 image points: element 5
    // is not finite".
    const Array u = rows(image, 2, what + " image points");
    const Array p = rows(plate, 3, what + " plate points");
    if (u.shape(0) != p.shape(0)) {
        throw ccToolInputError(what + ": " + std::to_string(u.shape(0)) + " image points but " +
                               std::to_string(p.shape(0)) + " plate points");
    }
    // w stays unset when None was passed, and the entries below then have five numbers instead of
    // six. Leaving the weight out lets the problem reader apply its own rule for unweighted
    // points.
    std::optional<Array> w;
    if (!weights.is_none()) {
        w = Array::ensure(weights);
        // Weights must be one-dimensional and exactly as many as the points; one number is not
        // spread over several points.
        if (!*w || w->ndim() != 1 || w->shape(0) != u.shape(0)) {
            throw ccToolInputError(what + ": expected one weight per point");
        }
    }
    ccJson out = ccJson::array();
    for (py::ssize_t i = 0; i < u.shape(0); ++i) {
        // Image point (320, 240) seen at plate point (10, 20, 0) gives [320, 240, 10, 20, 0]; a
        // weight of 0.5 is appended as a sixth number.
        ccJson c = ccJson::array({u.at(i, 0), u.at(i, 1), p.at(i, 0), p.at(i, 1), p.at(i, 2)});
        if (w) {
            c.push_back(w->at(i));
        }
        out.push_back(c);
    }
    return out;
}

// --- results ---

// One camera of a result: its calibration transform (every kind), the intrinsic model for
// perspective cameras, the result file's entry.
struct Camera {
    // One of "perspective", "telecentric" or "linescan". This is the camera's kind and not the
    // problem's: Result::fromJson folds the remaining problem kinds into "perspective".
    std::string kind;
    // Used for mapping between world and image by every kind, and the source of the camera's pose.
    cc2XformCalib2 transform;
    // Set exactly when kind is "perspective"; the methods that need an intrinsic model reach it
    // through perspective() or test it first.
    std::optional<ccPhysicalAtZEquals1FromImageParams> model;
    ccJson entry;
    std::optional<std::array<size_t, 2>> imageSize;  // the result's

    // Decided from the transform's own record, not from the kind string.
    bool lineScan() const { return transform.kernelRecord().lineScan != nullptr; }

    // The gate for operations that need an intrinsic model. what names the operation and starts
    // the message, so a telecentric camera asked for rays gives "rays needs a perspective camera,
    // this is a telecentric camera".
    ccPhysicalAtZEquals1FromImageParams perspective(const char* what) const {
        if (!model) {
            throw ccToolInputError(std::string(what) + " needs a perspective camera, this is a " +
                                   kind + " camera");
        }
        return *model;
    }

    // Maps points one by one through the whole calibration, pose included; row i of the output
    // belongs to row i of the input.
    Array project(const py::handle& world) const {
        const Array W = rows(world, 3, "world points");
        Array out({W.shape(0), py::ssize_t(2)});
        for (py::ssize_t i = 0; i < W.shape(0); ++i) {
            const ccVector<2> p =
                transform.imageFromWorld(ccVector<3>(W.at(i, 0), W.at(i, 1), W.at(i, 2)));
            out.mutable_at(i, 0) = p.x();
            out.mutable_at(i, 1) = p.y();
        }
        return out;
    }

    Array toWorld(const py::handle& pixels, double z) const {
        const Array P = rows(pixels, 2, "pixels");
        // This must come before cfCameraForPlane is called, because the transform of a line-scan
        // camera is used here for its target plane only.
        if (z != 0.0 && lineScan()) {
            throw ccToolInputError(
                "a line-scan camera maps image points to its target plane Z = 0 only");
        }
        // The transform itself inverts image points to the plane Z = 0. For another height a
        // camera is derived whose plane Z = 0 lies at world Z = z, once for the whole array, and
        // the loop inverts through that one.
        const cc2XformCalib2 onPlane = z == 0.0 ? transform : cfCameraForPlane(transform, z);
        Array out({P.shape(0), py::ssize_t(3)});
        for (py::ssize_t i = 0; i < P.shape(0); ++i) {
            const ccVector<2> w = onPlane.invMapPoint(ccVector<2>(P.at(i, 0), P.at(i, 1)));
            out.mutable_at(i, 0) = w.x();
            out.mutable_at(i, 1) = w.y();
            // The inverse mapping yields only x and y, so the height asked for is filled in as the
            // third coordinate.
            out.mutable_at(i, 2) = z;
        }
        return out;
    }

    // Works from the intrinsic model alone, so the pose plays no part and the rays are in the
    // camera frame.
    Array rays(const py::handle& pixels) const {
        const ccPhysicalAtZEquals1FromImageParams m = perspective("rays");
        const Array P = rows(pixels, 2, "pixels");
        Array out({P.shape(0), py::ssize_t(3)});
        for (py::ssize_t i = 0; i < P.shape(0); ++i) {
            // The model takes an image point to physical coordinates on the plane Z = 1,
            // distortion removed. A result of (0.3, 0.4) is the ray (0.3, 0.4, 1); its length is
            // about 1.118, so callers who need unit vectors must normalise.
            const ccVector<2> z = m.warpPoint(ccVector<2>(P.at(i, 0), P.at(i, 1)));
            out.mutable_at(i, 0) = z.x();
            out.mutable_at(i, 1) = z.y();
            out.mutable_at(i, 2) = 1.0;
        }
        return out;
    }

    // The fx, fy, cx, cy and skew properties each call this and pick one element, so the layout of
    // values below is also their contract.
    Array K() const {
        // A perspective camera takes its numbers from the model as it was read from the result;
        // the other kinds have no model and take them from the transform.
        const ccCalib2ParamsIntrinsic k =
            model ? model->computeParamsIntrinsic() : transform.intrinsicParams();
        Array out({3, 3});
        const double values[9] = {k.scale().x(), k.skew(),      k.translation().x(),
                                  0.0,           k.scale().y(), k.translation().y(),
                                  0.0,           0.0,           1.0};
        std::copy(values, values + 9, out.mutable_data());
        return out;
    }

    // Pairs the parameter names of the distortion model with the stored values by position.
    // Cameras without a model give an empty dict, not an error.
    py::dict distortion() const {
        py::dict out;
        if (model) {
            const std::vector<std::string> names = cfDistortionParamNames(model->distModel());
            // Stops at the shorter of the two lists, so neither is read past its end.
            for (size_t i = 0; i < names.size() && i < model->lensDistParams().size(); ++i) {
                out[py::str(names[i])] = model->lensDistParams()[i];
            }
        }
        return out;
    }

    // Fits an OpenCV-style pinhole camera to the model and reports how close the fit is. export
    // calls this as well and unpacks the dict by key, so the keys and the layout of K must stay in
    // step with it.
    py::dict pinhole(std::optional<std::pair<size_t, size_t>> size, size_t coefficients) const {
        ccPinholeConversionOptions options;
        options.coefficients = coefficients;
        // The caller's size wins over the one stored with the result. Both are ordered (width,
        // height). With neither there is no image area to convert for, so the call is refused.
        if (size) {
            options.imageWidth = size->first;
            options.imageHeight = size->second;
        } else if (imageSize) {
            options.imageWidth = (*imageSize)[0];
            options.imageHeight = (*imageSize)[1];
        } else {
            throw ccToolInputError("to_pinhole: the result has no image size: give image_size");
        }
        const ccPinholeConversion c = cfPinholeCameraFromModel(perspective("to_pinhole"), options);
        Array k({3, 3});
        std::copy(c.camera.K.begin(), c.camera.K.end(), k.mutable_data());
        py::dict out;
        out["K"] = k;
        // An Array built from a shape and a pointer with no owner copies the numbers. That copy is
        // needed, because c is a local and its vector is gone when the method returns.
        out["distortion"] =
            Array(py::ssize_t(c.camera.distortion.size()), c.camera.distortion.data());
        out["image_size"] = py::make_tuple(c.camera.imageWidth, c.camera.imageHeight);
        out["exact"] = c.exact;
        out["rms_px"] = c.rmsPx;
        out["max_px"] = c.maxPx;
        return out;
    }
};

// Holds the result document together with the values parsed from it. json is what gets saved and
// shown; cameras and imageSize are filled from it once, in fromJson, and do not follow later
// changes to it.
struct Result {
    ccJson json;
    // Set by calibrateProblem after a run. A result loaded from a file leaves it empty, since the
    // per-point residuals are not read back from the JSON.
    std::optional<ccResidualSet> residuals;
    std::vector<Camera> cameras;
    std::optional<std::array<size_t, 2>> imageSize;

    // The single way to build a Result, for a fresh calibration as well as for a loaded file, so
    // both go through the same reading and checks. name is the file path or function name that
    // prefixes messages.
    static Result fromJson(ccJson json, const std::string& name) {
        Result r;
        const ccJsonNode root(json, name);
        const std::vector<cc2XformCalib2> transforms = cfReadResultCameras(root);
        const std::string kind = root.at("kind").string();
        for (size_t i = 0; i < transforms.size(); ++i) {
            Camera c;
            // Several problem kinds, such as "plates", "pose" and "single", produce perspective
            // cameras, so everything except the two special kinds falls through to the last case.
            c.kind = kind == "telecentric" ? "telecentric"
                     : kind == "linescan"  ? "linescan"
                                           : "perspective";
            c.transform = transforms[i];
            if (c.kind == "perspective") {
                // The model as written (not converted back from the transform).
                c.model = cfReadIntrinsicModel(root.at("cameras")[i].at("intrinsics"));
            }
            // Each camera keeps a copy of its own entry, so it remains complete when Python holds
            // it without the Result.
            c.entry = json["cameras"][i];
            r.cameras.push_back(c);
        }
        // The size is optional in the result. When present it is copied to each camera, so
        // to_pinhole can use it with only the Camera at hand.
        if (const auto size = root.find("imageSize")) {
            size->numbers(2);
            r.imageSize = std::array<size_t, 2>{(*size)[0].count(), (*size)[1].count()};
            for (Camera& c : r.cameras) {
                c.imageSize = r.imageSize;
            }
        }
        // The move has to come last: the loops above still read from json and from the nodes built
        // on it.
        r.json = std::move(json);
        return r;
    }

    // Gives one 4 x 4 matrix per pose, with the Z-rotation list ahead of the arbitrary list. A key
    // that is absent is skipped, so a result with neither list gives an empty list.
    std::vector<Array> platePoses() const {
        std::vector<Array> out;
        for (const char* key : {"zRotationPoses", "arbitraryPoses"}) {
            if (!json.contains(key)) {
                continue;
            }
            const ccJson& list = json[key];
            for (size_t i = 0; i < list.size(); ++i) {
                const ccJsonNode node(list[i], "result",
                                      std::string(key) + "[" + std::to_string(i) + "]");
                // The form of the entry chooses the reader, not the list it sits in: an entry with
                // an "angle" is read as a rotation about Z, and one without it as a quaternion
                // pose.
                out.push_back(matrix4(list[i].contains("angle")
                                          ? cfReadZRotationPose(node).xform()
                                          : cfReadQuaternionPose(node).xform()));
            }
        }
        return out;
    }

    // Turns the residual list into parallel columns: element i of each column describes the same
    // observation, so a mask made from one, for example camera == 1, can be applied to the other
    // arrays.
    py::object residualArrays() const {
        if (!residuals) {
            return py::none();
        }
        const std::vector<ccResidual>& list = residuals->residuals;
        const auto n = static_cast<py::ssize_t>(list.size());
        py::array_t<long> camera(n), index(n);
        Array observed({n, py::ssize_t(2)}), predicted({n, py::ssize_t(2)}), error(n), weight(n);
        // Pose names are strings, so this column is a Python list while the others are NumPy
        // arrays.
        py::list pose;
        for (py::ssize_t i = 0; i < n; ++i) {
            const ccResidual& r = list[static_cast<size_t>(i)];
            camera.mutable_at(i) = static_cast<long>(r.camera);
            index.mutable_at(i) = static_cast<long>(r.index);
            pose.append(residuals->poseNames[r.pose]);
            observed.mutable_at(i, 0) = r.observed.x();
            observed.mutable_at(i, 1) = r.observed.y();
            predicted.mutable_at(i, 0) = r.predicted.x();
            predicted.mutable_at(i, 1) = r.predicted.y();
            // The length of the error vector, so (0.3, 0.4) is stored as 0.5. The weight is not
            // multiplied in; it has its own column.
            error.mutable_at(i) = r.error().length();
            weight.mutable_at(i) = r.weight;
        }
        py::dict out;
        out["camera"] = camera;
        out["pose"] = pose;
        out["index"] = index;
        out["observed"] = observed;
        out["predicted"] = predicted;
        out["error_px"] = error;
        out["weight"] = weight;
        return out;
    }
};

// --- calibration ---

// Runs a calibration with the tool's Ctrl-C handling, then gives the interpreter its own
// handler back.
template <typename F>
ccCalibrationOutcome runOutsideTheInterpreter(F&& f) {
    // Passing no new action only reads the handler now in place, which is Python's in a normal
    // session. It has to be saved before f runs, because f may install its own.
    struct sigaction python {};
    sigaction(SIGINT, nullptr, &python);
    ccCalibrationOutcome outcome;
    try {
        // Other Python threads can run during the calibration, so f must not touch Python objects.
        // The release ends with the try block: the lock is held again before the catch block runs
        // and before outcome is returned.
        py::gil_scoped_release release;
        outcome = f();
    } catch (...) {
        // The handler is restored on failure too, cancellation included; otherwise Ctrl-C in the
        // session would stay with the calibration's handler after the error has reached Python.
        sigaction(SIGINT, &python, nullptr);
        throw;
    }
    sigaction(SIGINT, &python, nullptr);
    return outcome;
}

// Every calibration function of the module ends here. It reads and checks the problem while
// holding the interpreter lock, runs the solver without it, then completes the JSON and builds the
// Result.
Result calibrateProblem(const ccJson& json, const std::string& name) {
    const ccProblem problem = cfReadProblem(ccJsonNode(json, name));
    // "plates" and "pose" problems share the ccPlatesProblem type, so the kind must be tested as
    // well: a pose estimate gets known intrinsics instead of a model name and must not be refused
    // for lacking one.
    if (const auto* p = std::get_if<ccPlatesProblem>(&problem.data);
        p && problem.kind == "plates" && !p->model) {
        throw ccToolInputError(name + ": missing field \"model\" (one of: " + cfModelNameList() +
                               ")");
    }
    if (const auto* s = std::get_if<ccSingleProblem>(&problem.data); s && !s->model) {
        throw ccToolInputError(name + ": missing field \"model\" (one of: " + cfModelNameList() +
                               ")");
    }
    // The lambda reads only problem, a C++ value with no Python objects in it, which is what
    // allows it to run without the interpreter lock.
    ccCalibrationOutcome outcome = runOutsideTheInterpreter([&] {
        if (problem.kind == "plates") {
            return cfCalibratePlates(std::get<ccPlatesProblem>(problem.data));
        }
        if (problem.kind == "pose") {
            return cfEstimateRigPose(std::get<ccPlatesProblem>(problem.data));
        }
        if (problem.kind == "single") {
            return cfCalibrateSingle(std::get<ccSingleProblem>(problem.data));
        }
        if (problem.kind == "telecentric") {
            return cfCalibrateTelecentric(std::get<ccTelecentricProblem>(problem.data));
        }
        // Remaining kinds are taken as line scan. A new problem kind needs its own branch above,
        // or std::get throws here because the variant holds another type.
        return cfCalibrateLineScan(std::get<ccLineScanProblem>(problem.data));
    });
    // A result that gives NaN or infinity for its own input points is refused here, before a
    // report is computed from those numbers or a Result is handed out.
    if (!cfAllResidualsFinite(outcome.residuals)) {
        throw ccInvariantFailure(
            L"the result cannot image some of its own correspondences (positions not finite)");
    }
    // The input description and the report must be in the JSON before Result::fromJson takes its
    // copy, since the report property, to_dict and save all read that copy.
    cfDescribeInputs(problem, outcome.result);
    outcome.result["report"] = cfResidualReportJson(outcome.residuals);
    Result r = Result::fromJson(outcome.result, name);
    // fromJson cannot fill the residuals, so they are attached here; this is what separates a
    // fresh result from a loaded one.
    r.residuals = outcome.residuals;
    return r;
}

// Writes a field only when the caller gave it. A missing key leaves the choice to the problem
// reader, and a uniformScale of false is expressed by leaving the key out.
void addCommon(ccJson& problem, const std::optional<std::string>& model, bool uniformScale,
               const std::optional<std::pair<size_t, size_t>>& imageSize) {
    if (model) {
        problem["model"] = *model;
    }
    if (uniformScale) {
        problem["uniformScale"] = true;
    }
    if (imageSize) {
        problem["imageSize"] = ccJson::array({imageSize->first, imageSize->second});
    }
}

// Views of a rig: per plate pose a dict {"observations": [per camera (image, plate[, weights])
// or None], "height": h (a Z-rotation pose) or "arbitrary": True}; the first pose is the
// Z-rotation reference.
void addRigViews(ccJson& problem, const py::list& views) {
    if (views.empty()) {
        throw ccToolInputError("views: at least one plate pose is needed");
    }
    // Poses are sorted into two lists by type, keeping their order within each. If views 0 and 2
    // are Z rotations and view 1 is arbitrary, zRotationPoses holds views 0 and 2 and
    // arbitraryPoses holds view 1, so a position in a list need not equal the view number.
    ccJson zPoses = ccJson::array(), aPoses = ccJson::array();
    size_t cameras = 0;
    for (size_t k = 0; k < views.size(); ++k) {
        const std::string where = "views[" + std::to_string(k) + "]";
        const py::dict view = views[k].cast<py::dict>();
        if (!view.contains("observations")) {
            throw ccToolInputError(where + ": missing \"observations\"");
        }
        // This cast converts and does not just check the type, so a tuple serves as well as a
        // list. freeHandViews relies on it by passing its single observation in a tuple.
        const py::list observations = view["observations"].cast<py::list>();
        // View 0 fixes the number of cameras. Position i in every later view means camera i, so a
        // view with fewer or more entries is refused instead of being matched up wrongly.
        if (k == 0) {
            cameras = observations.size();
        } else if (observations.size() != cameras) {
            throw ccToolInputError(where + ": " + std::to_string(observations.size()) +
                                   " cameras' observations, view 0 has " + std::to_string(cameras));
        }
        ccJson lists = ccJson::array();
        for (size_t i = 0; i < observations.size(); ++i) {
            const std::string what = where + " camera " + std::to_string(i);
            const py::handle o = observations[i];
            // A camera that did not see the plate still gets an entry, an empty list, so the
            // cameras after it keep their index: [obs, None, obs] becomes three lists with the
            // middle one empty.
            if (o.is_none()) {
                lists.push_back(ccJson::array());
                continue;
            }
            const py::tuple t = o.cast<py::tuple>();
            if (t.size() != 2 && t.size() != 3) {
                throw ccToolInputError(what + ": expected (image points, plate points[, weights])");
            }
            // Absent weights and an explicit None mean the same, as correspondences tests for
            // None. The tuple t owns its items for the length of the call, so passing plain
            // handles is enough.
            lists.push_back(
                correspondences(t[0], t[1], t.size() == 3 ? py::handle(t[2]) : py::none(), what));
        }
        const bool arbitrary = view.contains("arbitrary") && view["arbitrary"].cast<bool>();
        // The first pose defines the reference the others are expressed against, so it has to go
        // into the Z-rotation list.
        if (k == 0 && arbitrary) {
            throw ccToolInputError("views[0]: the first plate pose is the Z-rotation reference");
        }
        ccJson pose;
        if (arbitrary) {
            pose["views"] = lists;
            aPoses.push_back(pose);
        } else {
            // A missing height counts as 0, the height of the reference plane. For arbitrary poses
            // a height is not read.
            pose["height"] = view.contains("height") ? view["height"].cast<double>() : 0.0;
            pose["views"] = lists;
            zPoses.push_back(pose);
        }
    }
    problem["cameras"] = cameras;
    problem["zRotationPoses"] = zPoses;
    problem["arbitraryPoses"] = aPoses;
}

// Free-hand views of one plate by one camera: the first view is the reference.
py::list freeHandViews(const py::list& image, const py::object& plate, const py::object& weights) {
    // One plate for every view: an N x 3 array (or nested list); otherwise one per view.
    const Array asArray = Array::ensure(plate);
    // Tells the two forms apart by shape. A single 35 x 3 plate converts to two dimensions. Four
    // such plates in a list convert to (4, 35, 3), and plates of unequal length do not convert at
    // all, so both of those are taken as one plate per view.
    const bool onePlate = asArray && asArray.ndim() == 2 && asArray.shape(1) == 3;
    if (!onePlate && py::len(plate) != image.size()) {
        throw ccToolInputError("plate_points: one N x 3 array for every view, or one per view (" +
                               std::to_string(image.size()) + " views, " +
                               std::to_string(py::len(plate)) + " plate arrays)");
    }
    py::list views;
    for (size_t k = 0; k < image.size(); ++k) {
        py::dict view;
        // weights is a list with one item per view, and an item may itself be None. The tuple
        // below always has three members, with None standing for an unweighted view.
        const py::object w =
            weights.is_none() ? py::none() : py::object(weights.cast<py::list>()[k]);
        view["observations"] = py::make_tuple(
            py::make_tuple(image[k], onePlate ? plate : py::object(plate.cast<py::list>()[k]), w));
        // View 0 gets neither a flag nor a height, so addRigViews files it as the Z-rotation
        // reference at height 0. The later views were held freely and go in as arbitrary poses.
        if (k > 0) {
            view["arbitrary"] = true;
        }
        views.append(view);
    }
    return views;
}

// Lets known intrinsics be given as a Camera from an earlier result or as a dict, such as
// read_camera_file returns. A Camera that is not perspective is refused; a dict is checked later,
// when the problem is read.
ccJson modelJson(const py::handle& camera) {
    if (py::isinstance<Camera>(camera)) {
        const Camera& c = camera.cast<const Camera&>();
        return cfJson(c.perspective("intrinsics"));
    }
    return toJson(camera);
}

}  // namespace

// The calibrate_* and estimate_rig_pose functions below differ only in how they turn arrays into
// problem JSON; calibrateProblem does the rest. Errors thrown anywhere underneath become Python
// exceptions through the translator registered first.
PYBIND11_MODULE(ccal, m) {
    m.doc() =
        "ccal: camera calibration. Calibrate from NumPy arrays (calibrate_camera, calibrate_rig, "
        "estimate_rig_pose, calibrate_single, calibrate_telecentric, calibrate_line_scan, or "
        "calibrate with a problem in the tool's form), map points through the result, load and "
        "save the tool's result files.";
    m.attr("__version__") = cfCcalVersion();

    // The exception objects are static because the translator is a plain function without captures
    // and is called long after this initialiser has returned. Their base classes let callers catch
    // ValueError for bad input and RuntimeError for a failed calibration.
    static py::exception<ccToolInputError> inputError(m, "InputError", PyExc_ValueError);
    static py::exception<ccException> calibrationError(m, "CalibrationError", PyExc_RuntimeError);
    // The specific types must stay ahead of ccException, or a type derived from it would be
    // reported as CalibrationError. What matches no clause leaves the lambda, and pybind11 passes
    // it to its other translators; that is how py::index_error becomes IndexError.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) {
                std::rethrow_exception(p);
            }
        } catch (const ccToolInputError& e) {
            inputError(e.what());
        } catch (const ccCameraFormatError& e) {
            inputError(e.what());
        } catch (const ccOperationCancelled&) {
            // Ctrl-C during a calibration surfaces as an ordinary KeyboardInterrupt, so scripts
            // and notebooks stop as they do for Python code, and "except Exception" does not
            // swallow it.
            PyErr_SetString(PyExc_KeyboardInterrupt, "calibration cancelled");
        } catch (const ccException& e) {
            calibrationError(e.what());
        }
    });

    py::class_<Camera>(m, "Camera", "One calibrated camera: perspective, telecentric or line-scan.")
        .def_readonly("kind", &Camera::kind)
        .def_property_readonly("model",
                               [](const Camera& c) -> py::object {
                                   if (!c.model) {
                                       return py::none();
                                   }
                                   return py::str(cfModelName(c.model->distModel()));
                               })
        .def_property_readonly("K", &Camera::K,
                               "3 x 3: [[fx, skew, cx], [0, fy, cy], [0, 0, 1]] in pixels "
                               "(telecentric: pixels per world unit, applied to (Kx, Ky, 1))")
        .def_property_readonly("fx", [](const Camera& c) { return c.K().at(0, 0); })
        .def_property_readonly("fy", [](const Camera& c) { return c.K().at(1, 1); })
        .def_property_readonly("cx", [](const Camera& c) { return c.K().at(0, 2); })
        .def_property_readonly("cy", [](const Camera& c) { return c.K().at(1, 2); })
        .def_property_readonly("skew", [](const Camera& c) { return c.K().at(0, 1); })
        .def_property_readonly("distortion", &Camera::distortion,
                               "the distortion parameters by name (perspective cameras)")
        .def_property_readonly(
            "pose", [](const Camera& c) { return matrix4(c.transform.extrinsicXform()); },
            "4 x 4 world -> camera (line scan: the area camera's record; see the result file)")
        .def("project", &Camera::project, py::arg("world"),
             "world points (N x 3) -> pixels (N x 2); NaN where the camera images no position")
        .def("to_world", &Camera::toWorld, py::arg("pixels"), py::arg("z") = 0.0,
             "pixels (N x 2) -> the points (N x 3) where their viewing rays meet the world plane "
             "Z = z")
        .def("rays", &Camera::rays, py::arg("pixels"),
             "pixels (N x 2) -> viewing rays (N x 3) in the camera frame, as (x, y, 1)")
        .def(
            "to_pinhole",
            [](const Camera& c, std::optional<std::pair<size_t, size_t>> size,
               size_t coefficients) { return c.pinhole(size, coefficients); },
            py::arg("image_size") = py::none(), py::arg("coefficients") = 5,
            "the OpenCV pinhole camera: dict K, distortion (k1, k2, p1, p2[, k3]), exact, "
            "rms_px, max_px")
        .def_property_readonly("entry", [](const Camera& c) { return fromJson(c.entry); });

    py::class_<Result>(m, "Result", "A calibration: its cameras, plate poses and residuals.")
        .def_property_readonly("kind",
                               [](const Result& r) { return r.json["kind"].get<std::string>(); })
        .def_readonly("cameras", &Result::cameras)
        .def_property_readonly("plate_poses", &Result::platePoses,
                               "4 x 4 plate -> world, the Z-rotation poses then the arbitrary ones")
        .def_property_readonly("residuals", &Result::residualArrays,
                               "per observation: camera, pose, index, observed, predicted, "
                               "error_px, weight (None for a loaded result)")
        .def_property_readonly(
            "report",
            [](const Result& r) {
                // fromJson returns a py::object, so None is wrapped in one as well to give both
                // arms of the conditional the same type.
                return r.json.contains("report") ? fromJson(r.json["report"])
                                                 : py::object(py::none());
            },
            "the error report of the result file")
        .def_property_readonly("image_size",
                               [](const Result& r) -> py::object {
                                   if (!r.imageSize) {
                                       return py::none();
                                   }
                                   return py::make_tuple((*r.imageSize)[0], (*r.imageSize)[1]);
                               })
        .def("to_dict", [](const Result& r) { return fromJson(r.json); })
        .def(
            "save",
            [](const Result& r, const std::string& path) {
                // Binary mode keeps the line ends as written on every platform.
                std::FILE* f = std::fopen(path.c_str(), "wb");
                if (!f) {
                    throw ccToolInputError(path + ": cannot write the file");
                }
                const std::string text = cfFormatJson(r.json) + "\n";
                const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
                // fclose is tested first so that the file is closed even after a short write. Its
                // result matters too: buffered data may only reach the disk at this point, so a
                // full disk can show up here and not in fwrite.
                if (std::fclose(f) != 0 || !ok) {
                    throw ccToolInputError(path + ": cannot write the file");
                }
            },
            py::arg("path"), "writes the result file, as `ccal calibrate -o` does")
        .def(
            "export",
            [](const Result& r, const std::string& format, size_t camera,
               std::optional<std::pair<size_t, size_t>> size) {
                // A camera chain describes the whole rig, while the other formats hold a single
                // camera; the flag decides the loop range and the number of coefficients below.
                const bool chain = format == "camera-chain";
                if (format != "opencv-yaml" && format != "opencv-json" && format != "ros" &&
                    !chain) {
                    throw ccToolInputError("unknown format \"" + format +
                                           "\" (expected opencv-yaml, opencv-json, ros or "
                                           "camera-chain)");
                }
                // The index is checked for a chain too, although it does not select anything
                // there. With the default of 0 this refuses a result without cameras, so
                // pinholes[0] exists further down.
                if (camera >= r.cameras.size()) {
                    throw py::index_error("camera " + std::to_string(camera) + ": the result has " +
                                          std::to_string(r.cameras.size()) + " camera(s)");
                }
                std::vector<ccPinholeCamera> pinholes;
                std::vector<ccXform<3>> poses;
                py::list fits;
                // For a result with three cameras, camera = 1 runs the loop for i = 1 only, while
                // a chain runs it for 0, 1 and 2.
                for (size_t i = chain ? 0 : camera; i < (chain ? r.cameras.size() : camera + 1);
                     ++i) {
                    // A chain is fitted with four coefficients (k1, k2, p1, p2), the other formats
                    // with five. The same image size, when given, applies to each camera of the
                    // chain.
                    const py::dict fit = r.cameras[i].pinhole(size, chain ? 4 : 5);
                    ccPinholeCamera p;
                    const Array K = fit["K"].cast<Array>();
                    // Relies on K being row-major with nine elements, as pinhole() builds it.
                    std::copy(K.data(), K.data() + 9, p.K.begin());
                    const Array d = fit["distortion"].cast<Array>();
                    p.distortion.assign(d.data(), d.data() + d.size());
                    const py::tuple wh = fit["image_size"].cast<py::tuple>();
                    p.imageWidth = wh[0].cast<size_t>();
                    p.imageHeight = wh[1].cast<size_t>();
                    pinholes.push_back(p);
                    // Poses are collected in step with pinholes, so entry i of both belongs to the
                    // same camera; only the chain format uses them.
                    poses.push_back(r.cameras[i].transform.extrinsicXform());
                    fits.append(fit);
                }
                // In the single-camera formats pinholes has one element, so index 0 is the camera
                // that was asked for, not necessarily camera 0 of the rig. Its real number appears
                // only in the ROS camera name.
                const std::string text =
                    format == "opencv-yaml"   ? cfOpenCvYaml(pinholes[0])
                    : format == "opencv-json" ? cfOpenCvJson(pinholes[0])
                    : format == "ros"
                        ? cfRosCameraInfoYaml(pinholes[0], "camera" + std::to_string(camera))
                        : cfCameraChainYaml(pinholes, poses);
                return py::make_tuple(text, fits);
            },
            py::arg("format"), py::arg("camera") = 0, py::arg("image_size") = py::none(),
            "(text, fits): the camera (every camera for camera-chain) in a format other tools "
            "read, as `ccal export` writes it, and per camera the fit of to_pinhole (exact, "
            "rms_px, max_px)")
        .def(
            "camera",
            [](const Result& r, size_t i) {
                if (i >= r.cameras.size()) {
                    throw py::index_error("camera " + std::to_string(i) + ": the result has " +
                                          std::to_string(r.cameras.size()) + " camera(s)");
                }
                // Returns a copy, so the Camera stays valid after the Result is gone.
                return r.cameras[i];
            },
            py::arg("index"));

    m.def(
        "load_result",
        [](const std::string& path) { return Result::fromJson(cfReadJsonFile(path), path); },
        py::arg("path"), "a result file written by `ccal calibrate` or Result.save");

    m.def(
        "calibrate",
        [](const py::object& problem) {
            // A string is taken as a file path, which then also prefixes the error messages; other
            // values are converted as the problem itself.
            if (py::isinstance<py::str>(problem)) {
                const std::string path = problem.cast<std::string>();
                return calibrateProblem(cfReadJsonFile(path), path);
            }
            return calibrateProblem(toJson(problem), "problem");
        },
        py::arg("problem"),
        "calibrates a problem in the tool's form (docs/formats.md): a file name, or a dict whose "
        "values may be NumPy arrays");

    m.def(
        "calibrate_camera",
        [](const py::list& image, const py::object& plate, const std::string& model,
           const py::object& weights, bool uniformScale,
           std::optional<std::pair<size_t, size_t>> imageSize) {
            // Free-hand views of one camera are posed as a rig with one camera, so this shares its
            // whole path with calibrate_rig.
            ccJson problem;
            problem["kind"] = "plates";
            addCommon(problem, model, uniformScale, imageSize);
            addRigViews(problem, freeHandViews(image, plate, weights));
            return calibrateProblem(problem, "calibrate_camera");
        },
        py::arg("image_points"), py::arg("plate_points"), py::arg("model") = "radial1",
        py::arg("weights") = py::none(), py::arg("uniform_scale") = false,
        py::arg("image_size") = py::none(),
        "one camera from free-hand views of a plate: image_points a list of (N x 2) arrays, one "
        "per view; plate_points one (N x 3) array for all views or a list; the first view is the "
        "reference (the world frame)");

    m.def(
        "calibrate_rig",
        [](const py::list& views, const std::string& model, bool uniformScale,
           std::optional<std::pair<size_t, size_t>> imageSize, const py::object& start) {
            ccJson problem;
            problem["kind"] = "plates";
            addCommon(problem, model, uniformScale, imageSize);
            addRigViews(problem, views);
            // Start values are optional. Each is written as the camera's intrinsic model plus its
            // world-to-camera pose as a quaternion, in the order given, so the list should follow
            // the camera order of the views.
            if (!start.is_none()) {
                problem["startCalibrations"] = ccJson::array();
                for (const py::handle c : start) {
                    const Camera& camera = c.cast<const Camera&>();
                    problem["startCalibrations"].push_back(cfPerspectiveCameraJson(
                        camera.perspective("a start calibration"),
                        cc3QuaternionXform(camera.transform.extrinsicXform())));
                }
            }
            return calibrateProblem(problem, "calibrate_rig");
        },
        py::arg("views"), py::arg("model") = "radial1", py::arg("uniform_scale") = false,
        py::arg("image_size") = py::none(), py::arg("start") = py::none(),
        "a rig: views a list of plate poses, each a dict {'observations': [per camera (image "
        "N x 2, plate N x 3[, weights N]) or None], 'height': h} for a pose turned about Z at "
        "height h, or {..., 'arbitrary': True}; the first is the Z-rotation reference");

    m.def(
        "estimate_rig_pose",
        [](const py::list& views, const py::list& intrinsics,
           std::optional<std::pair<size_t, size_t>> imageSize) {
            ccJson problem;
            problem["kind"] = "pose";
            // No model name or scale option is passed, because the lens model comes complete with
            // each entry of intrinsics.
            addCommon(problem, std::nullopt, false, imageSize);
            addRigViews(problem, views);
            problem["intrinsics"] = ccJson::array();
            for (const py::handle c : intrinsics) {
                problem["intrinsics"].push_back(modelJson(c));
            }
            return calibrateProblem(problem, "estimate_rig_pose");
        },
        py::arg("views"), py::arg("intrinsics"), py::arg("image_size") = py::none(),
        "the camera and plate poses of a rig with known intrinsics (Camera objects or intrinsic "
        "model dicts), views as for calibrate_rig");

    m.def(
        "calibrate_single",
        [](const py::object& image, const py::object& world, const std::string& model,
           const py::object& weights, bool uniformScale,
           std::optional<std::pair<size_t, size_t>> imageSize) {
            ccJson problem;
            problem["kind"] = "single";
            addCommon(problem, model, uniformScale, imageSize);
            // World points use the same [u, v, X, Y, Z] form as plate points, only with no pose
            // attached, since they are already in the world frame.
            problem["correspondences"] = correspondences(image, world, weights, "points");
            return calibrateProblem(problem, "calibrate_single");
        },
        py::arg("image_points"), py::arg("world_points"), py::arg("model") = "radial1",
        py::arg("weights") = py::none(), py::arg("uniform_scale") = false,
        py::arg("image_size") = py::none(),
        "one camera from image points (N x 2) matched to world points (N x 3) not all in a plane");

    m.def(
        "calibrate_telecentric",
        [](const py::list& views, std::optional<double> cameraHeight,
           const py::object& intrinsics) {
            ccJson problem;
            problem["kind"] = "telecentric";
            problem["poses"] = ccJson::array();
            for (size_t k = 0; k < views.size(); ++k) {
                const std::string where = "views[" + std::to_string(k) + "]";
                const py::tuple t = views[k].cast<py::tuple>();
                if (t.size() != 3 && t.size() != 4) {
                    throw ccToolInputError(
                        where +
                        ": expected (image N x 2, plate N x 3, plate_to_world 4 x 4[, "
                        "weights])");
                }
                ccJson pose;
                // The plate poses are inputs here, not unknowns: each view brings its own
                // plate-to-world matrix, and the weights move to fourth place in the tuple.
                pose["pose"] = poseJsonFromMatrix(t[2], where + " plate_to_world");
                pose["correspondences"] = correspondences(
                    t[0], t[1], t.size() == 4 ? py::handle(t[3]) : py::none(), where);
                problem["poses"].push_back(pose);
            }
            if (cameraHeight) {
                // Indexing creates the "options" object on first use, so it is absent from the
                // problem when no height is given.
                problem["options"]["cameraHeight"] = *cameraHeight;
            }
            if (!intrinsics.is_none()) {
                problem["intrinsics"] = toJson(intrinsics);
            }
            return calibrateProblem(problem, "calibrate_telecentric");
        },
        py::arg("views"), py::arg("camera_height") = py::none(), py::arg("intrinsics") = py::none(),
        "a telecentric camera: views a list of (image N x 2, plate N x 3, plate_to_world 4 x 4"
        "[, weights]); intrinsics {'scale': [fx, fy], 'skew', 'translation': [cx, cy]} when known");

    m.def(
        "calibrate_line_scan",
        [](const py::object& image, const py::object& client, std::optional<double> distance,
           bool alignToScannerMotion) {
            const Array u = rows(image, 2, "image points");
            const Array c = rows(client, 2, "client points");
            if (u.shape(0) != c.shape(0)) {
                throw ccToolInputError("image points and client points differ in number");
            }
            ccJson problem;
            problem["kind"] = "linescan";
            problem["correspondences"] = ccJson::array();
            for (py::ssize_t i = 0; i < u.shape(0); ++i) {
                problem["correspondences"].push_back(
                    ccJson::array({u.at(i, 0), u.at(i, 1), c.at(i, 0), c.at(i, 1)}));
            }
            if (distance) {
                problem["options"]["distanceFromCameraToTarget"] = *distance;
            }
            // The option is written only when asked for; otherwise the reader's default mode
            // applies.
            if (alignToScannerMotion) {
                problem["options"]["calibrationYAxisAdjustmentMode"] = "alignToScannerMotion";
            }
            return calibrateProblem(problem, "calibrate_line_scan");
        },
        py::arg("image_points"), py::arg("client_points"), py::arg("distance") = py::none(),
        py::arg("align_to_scanner_motion") = false,
        "a line-scan camera from (sensor pixel, scan line) points (N x 2) matched to target "
        "points (N x 2)");

    m.def(
        "read_camera_file",
        [](const std::string& path) {
            const std::string text = cfReadTextFile(path);
            ccPinholeCamera camera;
            // The format is recognised from the text, not from the file name. The chain marker is
            // tested first, so a file with both markers is read as a chain, and a file with
            // neither is handed to the OpenCV reader.
            if (text.find("cam0:") != std::string::npos) {
                camera = cfReadCameraChain(text).cameras.at(0);
            } else if (text.find("distortion_model") != std::string::npos) {
                camera = cfReadRosCameraInfo(text);
            } else {
                camera = cfReadOpenCvCamera(text);
            }
            // The pinhole camera is turned into the module's own intrinsic model before it is
            // returned, so the dict can go straight into the intrinsics list of estimate_rig_pose.
            return fromJson(cfJson(cfModelFromPinholeCamera(camera)));
        },
        py::arg("path"),
        "the intrinsic model (a dict, for estimate_rig_pose) of an OpenCV, ROS or camera-chain "
        "file's (first) camera");
}
