/*
 * Reads JSON files into the tool's camera, pose and correspondence types and formats those types
 * back to JSON. Reading goes through ccJsonNode, which pairs a value with its file and its path in
 * that file, so that a fault found at any depth is reported with its place as a ccToolInputError.
 * The readers check keys, types and counts before they build an object, and larger readers are
 * made of smaller ones. The cfJson overloads write the fields their readers accept. Fields derived
 * from an intrinsic model are written for people and, on reading, compared with the model.
 */
#include "json_format.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "model_names.h"
#include "tool_errors.h"

namespace {

// The wording fits after "found " in the messages. is_number covers whole and floating-point
// numbers alike, and whatever passes the other tests is reported as null.
std::string typeName(const ccJson& value) {
    if (value.is_number()) {
        return "a number";
    }
    if (value.is_boolean()) {
        return "a boolean";
    }
    if (value.is_string()) {
        return "a string";
    }
    if (value.is_array()) {
        return "an array";
    }
    if (value.is_object()) {
        return "an object";
    }
    return "null";
}

bool isScalar(const ccJson& value) {
    return !value.is_array() && !value.is_object();
}

// An empty array counts as flat, because the loop finds nothing against it.
bool isFlatArray(const ccJson& value) {
    if (!value.is_array()) {
        return false;
    }
    for (const ccJson& element : value) {
        if (!isScalar(element)) {
            return false;
        }
    }
    return true;
}

// Appends value to out, starting at the current position: the caller has already written the
// indentation of the first line. Objects get one member a line, and so do arrays that hold an
// array or object; arrays of scalars stay on one line. A 3 x 3 matrix thus becomes three lines,
// one a row. The recursion goes as deep as the value is nested.
void format(const ccJson& value, int indent, std::string& out) {
    const std::string pad(static_cast<size_t>(indent + 2), ' ');
    if (value.is_object() && !value.empty()) {
        out += "{\n";
        size_t k = 0;
        for (const auto& [key, member] : value.items()) {
            // dump quotes the key and escapes it where needed.
            out += pad + ccJson(key).dump() + ": ";
            format(member, indent + 2, out);
            // k is raised before the comparison, so the last member gets a newline without a
            // comma, which JSON does not allow there.
            out += ++k < value.size() ? ",\n" : "\n";
        }
        out += std::string(static_cast<size_t>(indent), ' ') + "}";
    } else if (value.is_array() && !value.empty() && !isFlatArray(value)) {
        out += "[\n";
        for (size_t i = 0; i < value.size(); ++i) {
            out += pad;
            format(value[i], indent + 2, out);
            out += i + 1 < value.size() ? ",\n" : "\n";
        }
        out += std::string(static_cast<size_t>(indent), ' ') + "]";
    } else if (value.is_array()) {
        // An empty array also ends here and is written as [].
        out += "[";
        for (size_t i = 0; i < value.size(); ++i) {
            out += (i ? ", " : "") + value[i].dump();
        }
        out += "]";
    } else {
        // Takes scalars and the empty object, which dump writes as {}.
        out += value.dump();
    }
}

}  // namespace

// The node keeps the address of the value and copies of the file name and path. The JSON document
// must therefore outlive its nodes and must not be rebuilt while they are in use.
ccJsonNode::ccJsonNode(const ccJson& value, std::string file, std::string path)
    : value_(&value), file_(std::move(file)), path_(std::move(path)) {}

// Gives for example "rig.json: startCalibrations[1].pose", or the file name alone at the root.
std::string ccJsonNode::where() const {
    return path_.empty() ? file_ : file_ + ": " + path_;
}

// Does not return. The callers rely on that: at() and operator[] use the element right after their
// check without another test.
void ccJsonNode::fail(const std::string& what) const {
    throw ccToolInputError(where() + ": " + what);
}

void ccJsonNode::expectObject() const {
    if (!value_->is_object()) {
        fail("expected an object, found " + typeName(*value_));
    }
}

void ccJsonNode::expectArray() const {
    if (!value_->is_array()) {
        fail("expected an array, found " + typeName(*value_));
    }
}

// A field set to null is treated as missing. The new path gets a dot except at the root, so "pose"
// followed by "translation" becomes pose.translation.
ccJsonNode ccJsonNode::at(const std::string& key) const {
    expectObject();
    const auto it = value_->find(key);
    if (it == value_->end() || it->is_null()) {
        fail("missing field \"" + key + "\"");
    }
    return ccJsonNode(*it, file_, path_.empty() ? key : path_ + "." + key);
}

// The optional form of at(): an absent or null field gives nullopt, but a value that is not an
// object is still an error.
std::optional<ccJsonNode> ccJsonNode::find(const std::string& key) const {
    expectObject();
    const auto it = value_->find(key);
    if (it == value_->end() || it->is_null()) {
        return std::nullopt;
    }
    return ccJsonNode(*it, file_, path_.empty() ? key : path_ + "." + key);
}

// Refuses keys that the reader does not know. Without this a misspelt optional field, such as
// "skwe" for "skew", would be ignored and its default used unnoticed.
void ccJsonNode::allowKeys(std::initializer_list<const char*> keys) const {
    expectObject();
    for (const auto& [key, member] : value_->items()) {
        bool known = false;
        for (const char* allowed : keys) {
            known = known || key == allowed;
        }
        if (!known) {
            std::string list;
            for (const char* allowed : keys) {
                list += (list.empty() ? "" : ", ") + std::string(allowed);
            }
            fail("unknown field \"" + key + "\" (expected one of: " + list + ")");
        }
    }
}

// Also the type check for operator[] and numbers(), which call it before they touch an element.
size_t ccJsonNode::size() const {
    expectArray();
    return value_->size();
}

ccJsonNode ccJsonNode::operator[](size_t i) const {
    // Index 2 in an array of two elements reports "expected at least 3 elements, found 2".
    if (i >= size()) {
        fail("expected at least " + std::to_string(i + 1) + " elements, found " +
             std::to_string(size()));
    }
    return ccJsonNode((*value_)[i], file_, path_ + "[" + std::to_string(i) + "]");
}

double ccJsonNode::number() const {
    if (!value_->is_number()) {
        fail("expected a number, found " + typeName(*value_));
    }
    const double x = value_->get<double>();
    // The callers calculate with the value without testing it again, so an infinite number has to
    // be stopped here.
    if (!std::isfinite(x)) {
        fail("the number is not finite");
    }
    return x;
}

bool ccJsonNode::boolean() const {
    if (!value_->is_boolean()) {
        fail("expected true or false, found " + typeName(*value_));
    }
    return value_->get<bool>();
}

std::string ccJsonNode::string() const {
    if (!value_->is_string()) {
        fail("expected a string, found " + typeName(*value_));
    }
    return value_->get<std::string>();
}

// Reads through double, so 3 and 3.0 are both accepted while 2.5 and -1 are refused. The upper
// limit of 1e9 is tested before the cast, since converting a double that size_t cannot hold is
// undefined.
size_t ccJsonNode::count() const {
    const double x = number();
    if (x < 0 || x != std::floor(x) || x > 1e9) {
        fail("expected a non-negative whole number");
    }
    return static_cast<size_t>(x);
}

// The count must match exactly. The elements are read through operator[], so a wrong one is
// reported with its index.
std::vector<double> ccJsonNode::numbers(size_t n) const {
    if (size() != n) {
        fail("expected an array of " + std::to_string(n) + " numbers, found " +
             std::to_string(size()) + " elements");
    }
    std::vector<double> out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back((*this)[i].number());
    }
    return out;
}

namespace {

constexpr int kMaxJsonDepth = 64;

}  // namespace

// Opened in binary mode so that the bytes arrive unchanged. An empty file gives an empty string;
// the parser then reports it as malformed if JSON was expected.
std::string cfReadTextFile(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw ccToolInputError(file + ": cannot open the file");
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        throw ccToolInputError(file + ": cannot read the file");
    }
    return text.str();
}

ccJson cfReadJsonFile(const std::string& file) {
    const std::string text = cfReadTextFile(file);
    try {
        // A problem or result file nests a few levels; a deeper one is no input of this tool,
        // and its values would be built and destroyed by recursion as deep as the nesting.
        return ccJson::parse(text, [&file](int depth, ccJson::parse_event_t, ccJson&) {
            if (depth > kMaxJsonDepth) {
                throw ccToolInputError(file + ": malformed JSON: nested more than " +
                                       std::to_string(kMaxJsonDepth) + " levels deep");
            }
            // Returning true keeps the value. The callback is there for its depth test and filters
            // nothing.
            return true;
        });
    } catch (const ccJson::exception& e) {
        // The parser's message starts with its own exception tag; the user needs the rest.
        std::string message = e.what();
        // A message such as "[json.exception.parse_error.101] parse error at ..." is cut after the
        // first "] ". Without a tag it is used whole.
        const size_t tagEnd = message.find("] ");
        if (tagEnd != std::string::npos) {
            message = message.substr(tagEnd + 2);
        }
        throw ccToolInputError(file + ": malformed JSON: " + message);
    }
}

// Starts at indent 0 and ends the text with a newline, so it can be written to a file as it is.
std::string cfFormatJson(const ccJson& value) {
    std::string out;
    format(value, 0, out);
    return out + "\n";
}

ccVector<2> cfReadVector2(const ccJsonNode& node) {
    const std::vector<double> v = node.numbers(2);
    return ccVector<2>(v[0], v[1]);
}

ccVector<3> cfReadVector3(const ccJsonNode& node) {
    const std::vector<double> v = node.numbers(3);
    return ccVector<3>(v[0], v[1], v[2]);
}

ccJson cfJson(const ccVector<2>& v) {
    return ccJson::array({v.x(), v.y()});
}

ccJson cfJson(const ccVector<3>& v) {
    return ccJson::array({v.x(), v.y(), v.z()});
}

// The quaternion may have any length but zero, and is normalised here: [2, 0, 0, 0] is divided by
// 2 and gives the same pose as [1, 0, 0, 0].
cc3QuaternionXform cfReadQuaternionPose(const ccJsonNode& node) {
    node.allowKeys({"quaternion", "translation"});
    const ccJsonNode q = node.at("quaternion");
    const std::vector<double> c = q.numbers(4);
    // Divided by its largest component first, so that the squares of huge components do not
    // overflow (nor tiny ones underflow) into a zero or infinite norm.
    const double largest =
        std::max({std::fabs(c[0]), std::fabs(c[1]), std::fabs(c[2]), std::fabs(c[3])});
    // The largest magnitude is 0 only if the four components are. The test comes before the
    // division, which would otherwise produce NaN.
    if (!(largest > 0.0)) {
        q.fail("the quaternion is zero");
    }
    const cc3Quaternion quaternion(c[0] / largest, c[1] / largest, c[2] / largest, c[3] / largest);
    return cc3QuaternionXform(quaternion.normalized(), cfReadVector3(node.at("translation")));
}

ccJson cfJson(const cc3QuaternionXform& pose) {
    // Solvers hold one component at 1; the file gets the unit quaternion of the same rotation.
    const cc3Quaternion q = pose.quaternion().normalized();
    ccJson out;
    out["quaternion"] = ccJson::array({q[0], q[1], q[2], q[3]});
    out["translation"] = cfJson(pose.translation());
    return out;
}

// Accepts the rotation as a quaternion or as a matrix given by its rows. Without a matrix the
// whole node goes to cfReadQuaternionPose, which then requires the quaternion.
ccXform<3> cfReadXform3(const ccJsonNode& node) {
    node.allowKeys({"quaternion", "matrix", "translation"});
    const std::optional<ccJsonNode> matrix = node.find("matrix");
    if (!matrix) {
        return cfReadQuaternionPose(node).xform();
    }
    // Both together are refused instead of letting one win silently, because they could describe
    // different rotations.
    if (node.find("quaternion")) {
        node.fail("give either \"quaternion\" or \"matrix\", not both");
    }
    if (matrix->size() != 3) {
        matrix->fail("expected 3 rows, found " + std::to_string(matrix->size()));
    }
    const ccVector<3> r0 = cfReadVector3((*matrix)[0]);
    const ccVector<3> r1 = cfReadVector3((*matrix)[1]);
    const ccVector<3> r2 = cfReadVector3((*matrix)[2]);
    const ccMatrix<3> m = ccMatrix<3>::fromRows(r0, r1, r2);
    // This reader refuses a determinant of exactly 0 and tests no other property of the matrix; in
    // particular it does not ask for a pure rotation.
    if (m.determinant() == 0.0) {
        matrix->fail("the matrix is singular");
    }
    return ccXform<3>(m, cfReadVector3(node.at("translation")));
}

// The angle is passed on as it stands, with no conversion or range test here. The field has the
// name and meaning that the matching cfJson writes.
cc3ZRotationXform cfReadZRotationPose(const ccJsonNode& node) {
    node.allowKeys({"angle", "translation"});
    return cc3ZRotationXform(node.at("angle").number(), cfReadVector3(node.at("translation")));
}

ccJson cfJson(const cc3ZRotationXform& pose) {
    ccJson out;
    out["angle"] = pose.angle();
    out["translation"] = cfJson(pose.translation());
    return out;
}

// The model's name is resolved first, because the number of distortion parameters depends on it.
// "scale" and "translation" are required. For "skew", "centerOfExpansion" and "params" the setter
// is skipped when the field is absent, which leaves the value of a newly constructed object.
ccPhysicalAtZEquals1FromImageParams cfReadIntrinsicModel(const ccJsonNode& node) {
    node.allowKeys({"model", "scale", "skew", "translation", "centerOfExpansion", "params"});
    const ccJsonNode name = node.at("model");
    const std::optional<ccToolModel> model = cfModelFromName(name.string());
    if (!model) {
        name.fail("unknown model \"" + name.string() + "\" (expected one of: " + cfModelNameList() +
                  ")");
    }
    ccPhysicalAtZEquals1FromImageParams out;
    out.distModel(*model);
    const ccVector<2> scale = cfReadVector2(node.at("scale"));
    out.cameraScale(ccPair<double>(scale.x(), scale.y()));
    if (const auto skew = node.find("skew")) {
        out.cameraSkew(skew->number());
    }
    out.cameraTranslation(cfReadVector2(node.at("translation")));
    if (const auto centre = node.find("centerOfExpansion")) {
        out.centerOfExpansion(cfReadVector2(*centre));
    }
    if (const auto params = node.find("params")) {
        const size_t n =
            static_cast<size_t>(ccPhysicalAtZEquals1FromImageParams::lensDistParamsSize(*model));
        // numbers(n) would refuse a wrong count too, but its message could not say which model
        // asks for that many.
        if (params->size() != n) {
            params->fail("model " + name.string() + " has " + std::to_string(n) +
                         " parameters, found " + std::to_string(params->size()));
        }
        out.lensDistParams(params->numbers(n));
    }
    return out;
}

// Writes the optional fields as well, so that a file read back does not depend on the defaults of
// the reader.
ccJson cfJson(const ccPhysicalAtZEquals1FromImageParams& model) {
    ccJson out;
    out["model"] = cfModelName(model.distModel());
    out["scale"] = ccJson::array({model.cameraScale().first(), model.cameraScale().second()});
    out["skew"] = model.cameraSkew();
    out["translation"] = cfJson(model.cameraTranslation());
    out["centerOfExpansion"] = cfJson(model.centerOfExpansion());
    out["params"] = model.lensDistParams();
    return out;
}

namespace {

// a written from b: equal to the digits the writer keeps.
bool agrees(double a, double b) {
    // The tolerance is relative for large values and absolute below 1: 2e-6 for an expected 2000,
    // but 1e-9 for 0.01 or 0. A purely relative one would demand exact equality when 0 is
    // expected.
    return std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(b));
}

void checkAgrees(const ccJsonNode& node, double expected) {
    const double given = node.number();
    if (!agrees(given, expected)) {
        std::ostringstream out;
        // With the default of six digits, two values that differ by little more than the tolerance
        // would print alike.
        out.precision(12);
        out << given << " disagrees with the intrinsic model (" << expected
            << "); the tool reads the model: edit \"intrinsics\", or remove this field";
        node.fail(out.str());
    }
}

}  // namespace

// Calculates the pixel intrinsics from the model. cfCheckDescriptiveFields calls this again when
// reading, so a change of a key here must be made in its key lists too.
ccJson cfPixelsJson(const ccPhysicalAtZEquals1FromImageParams& model) {
    const ccCalib2ParamsIntrinsic k = model.computeParamsIntrinsic();
    const double fx = k.scale().x(), fy = k.scale().y(), skew = k.skew();
    const double cx = k.translation().x(), cy = k.translation().y();
    ccJson out;
    out["fx"] = fx;
    out["fy"] = fy;
    out["cx"] = cx;
    out["cy"] = cy;
    out["skew"] = skew;
    // The rows are [fx, skew, cx], [0, fy, cy] and [0, 0, 1], and repeat the fields above as a
    // matrix.
    out["K"] = ccJson::array({ccJson::array({fx, skew, cx}), ccJson::array({0.0, fy, cy}),
                              ccJson::array({0.0, 0.0, 1.0})});
    return out;
}

ccJson cfDistortionJson(const ccPhysicalAtZEquals1FromImageParams& model) {
    ccJson out;
    out["model"] = cfModelName(model.distModel());
    const std::vector<std::string> names = cfDistortionParamNames(model.distModel());
    // Names and parameters run in parallel, and the shorter list ends the loop, so neither is read
    // past its end.
    for (size_t i = 0; i < names.size() && i < model.lensDistParams().size(); ++i) {
        out[names[i]] = model.lensDistParams()[i];
    }
    // The key is written only for models with a centre of expansion. The centre is mapped through
    // the intrinsics to give it in pixels.
    if (cc2XformCalib2Defs::hasCentreOfExpansion(model.distModel())) {
        const ccVector<2> c = model.computeParamsIntrinsic().mapPoint(model.centerOfExpansion());
        out["centerOfExpansionPx"] = cfJson(c);
    }
    return out;
}

// Rebuilds the derived fields from the model with the functions that write them, then compares
// those present in the file. Absent fields pass. The model is what gets used, so someone who edits
// fx alone is told so here instead of having the edit ignored.
void cfCheckDescriptiveFields(const ccJsonNode& camera,
                              const ccPhysicalAtZEquals1FromImageParams& model) {
    if (const auto pixels = camera.find("pixels")) {
        pixels->allowKeys({"fx", "fy", "cx", "cy", "skew", "K"});
        const ccJson expected = cfPixelsJson(model);
        for (const char* key : {"fx", "fy", "cx", "cy", "skew"}) {
            if (const auto value = pixels->find(key)) {
                checkAgrees(*value, expected[key].get<double>());
            }
        }
        if (const auto k = pixels->find("K")) {
            if (k->size() != 3) {
                k->fail("expected 3 rows, found " + std::to_string(k->size()));
            }
            // numbers(3) is called for its check, and its result is dropped. The elements are then
            // read again through the node, so that a message names the one at fault, such as
            // pixels.K[0][2].
            for (size_t r = 0; r < 3; ++r) {
                (*k)[r].numbers(3);
                for (size_t c = 0; c < 3; ++c) {
                    checkAgrees((*k)[r][c], expected["K"][r][c].get<double>());
                }
            }
        }
    }
    if (const auto distortion = camera.find("distortion")) {
        const ccJson expected = cfDistortionJson(model);
        // The keys depend on the model, so the loop goes over what the file has and looks it up in
        // what this model would write. A parameter of another model is refused, as is a centre for
        // a model without one.
        for (const auto& [key, value] : distortion->json().items()) {
            if (!expected.contains(key)) {
                distortion->at(key).fail("not a field of model " + cfModelName(model.distModel()));
            }
            if (key == "model") {
                if (value != expected["model"]) {
                    distortion->at(key).fail("disagrees with the intrinsic model (" +
                                             cfModelName(model.distModel()) + ")");
                }
            } else if (key == "centerOfExpansionPx") {
                // The length is checked first, so an extra third element does not go unnoticed.
                distortion->at(key).numbers(2);
                checkAgrees(distortion->at(key)[0], expected[key][0].get<double>());
                checkAgrees(distortion->at(key)[1], expected[key][1].get<double>());
            } else {
                checkAgrees(distortion->at(key), expected[key].get<double>());
            }
        }
    }
}

cc2XformCalib2 cfReadCalibration(const ccJsonNode& node) {
    // A result's camera entry is accepted as written: its descriptive fields must agree with
    // the model they describe.
    node.allowKeys({"intrinsics", "pose", "pixels", "distortion", "errors"});
    // "errors" is accepted above but not read here: it describes a past calibration and not the
    // camera.
    ccCameraCalibrationParams params;
    params.physicalAtZEquals1FromImageParams(cfReadIntrinsicModel(node.at("intrinsics")));
    cfCheckDescriptiveFields(node, params.physicalAtZEquals1FromImageParams());
    params.cameraPoseInverse(cfReadQuaternionPose(node.at("pose")));
    const double sx = params.physicalAtZEquals1FromImageParams().cameraScale().first();
    const double sy = params.physicalAtZEquals1FromImageParams().cameraScale().second();
    // Tested before the conversion below, which gets a usable scale on both axes. The product is 0
    // as soon as one factor is.
    if (sx * sy == 0.0) {
        node.at("intrinsics").at("scale").fail("a scale of 0 describes no camera");
    }
    cc2XformCalib2 out;
    cfConvert(params, out);
    return out;
}

// Reads one correspondence: two image coordinates, three world coordinates and an optional weight,
// which is 1 when left out. [100, 50, 1, 2, 0] and [100, 50, 1, 2, 0, 1] give the same result.
ccCrspPairWeighted cfReadCorrespondence(const ccJsonNode& node) {
    const size_t n = node.size();
    if (n != 5 && n != 6) {
        node.fail("expected a correspondence [u, v, X, Y, Z] or [u, v, X, Y, Z, weight], found " +
                  std::to_string(n) + " elements");
    }
    std::vector<double> c;
    for (size_t i = 0; i < n; ++i) {
        c.push_back(node[i].number());
    }
    const double weight = n == 6 ? c[5] : 1.0;
    // A weight of 0 is allowed. A negative one can only come from the file, so element 5 exists
    // when it is named in the message.
    if (weight < 0.0) {
        node[5].fail("a weight must not be negative");
    }
    return ccCrspPairWeighted(ccVector<2>(c[0], c[1]), ccVector<3>(c[2], c[3], c[4]), weight);
}

std::vector<ccCrspPairWeighted> cfReadCorrespondences(const ccJsonNode& node) {
    std::vector<ccCrspPairWeighted> out;
    // size() refuses a value that is not an array. An empty array gives an empty list and no
    // error, so a caller that needs points must count them.
    const size_t n = node.size();
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(cfReadCorrespondence(node[i]));
    }
    return out;
}

ccJson cfJson(const ccCrspPairWeighted& c) {
    ccJson out = ccJson::array(
        {c.image().x(), c.image().y(), c.physical3D().x(), c.physical3D().y(), c.physical3D().z()});
    // A weight of 1 is left out, because cfReadCorrespondence fills it in. The written array then
    // has five elements instead of six.
    if (c.weight() != 1.0) {
        out.push_back(c.weight());
    }
    return out;
}

// Starts from an explicit array, so an empty list is written as [] and not as null, which the
// readers would take for a missing field.
ccJson cfJson(const std::vector<ccCrspPairWeighted>& list) {
    ccJson out = ccJson::array();
    for (const ccCrspPairWeighted& c : list) {
        out.push_back(cfJson(c));
    }
    return out;
}
