// The text forms of a pinhole camera: OpenCV FileStorage YAML and JSON, ROS camera_info, a rig's
// camera chain.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ccal/camera_formats.h"
#include "ccal/interop/text_tree.h"

namespace {

// A number as FileStorage writes a double: an integral value as "320.", others with 17
// significant digits ("8.0000000000000000e+02").
std::string fileStorageNumber(double v) {
    char buffer[64];
    // The 1e9 limit keeps the cast within the range of int; larger integral values take the
    // exponent form below.
    if (std::isfinite(v) && v == std::floor(v) && std::abs(v) < 1e9) {
        std::snprintf(buffer, sizeof buffer, "%d.", static_cast<int>(v));
    } else {
        std::snprintf(buffer, sizeof buffer, "%.16e", v);
    }
    return buffer;
}

// A number for JSON and plain YAML: the shortest text with 17 significant digits.
std::string plainNumber(double v) {
    char buffer[64];
    // Seventeen digits are enough to read the same double back: 0.1 is written as
    // 0.10000000000000001, while 320 stays "320".
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

// Joins the values with the given number format: 1 and 2 through plainNumber give "[1, 2]". No
// values give just the two brackets.
std::string list(const std::vector<double>& values, std::string (*number)(double),
                 const char* open = "[", const char* close = "]") {
    std::string out = open;
    for (std::size_t i = 0; i < values.size(); ++i) {
        out += (i ? ", " : "") + number(values[i]);
    }
    return out + close;
}

// K is held row by row, the order that the data field of the written matrices uses.
std::vector<double> kValues(const ccPinholeCamera& camera) {
    return std::vector<double>(camera.K.begin(), camera.K.end());
}

// --- reading ---

double number(const ccTextNode& node, const std::string& where) {
    // The where argument is the path of the field, used only to make the error message point at
    // it.
    if (node.kind != ccTextNode::Kind::Scalar || node.scalar.empty()) {
        throw ccCameraFormatError(where + ": expected a number");
    }
    char* end = nullptr;
    const double v = std::strtod(node.scalar.c_str(), &end);
    // The whole scalar must be consumed: "12px" stops at the p and is refused, while "320." from
    // fileStorageNumber passes. The isfinite test catches "nan", "inf" and overflowing text such
    // as "1e999", which strtod itself accepts.
    if (end == node.scalar.c_str() || *end != '\0' || !std::isfinite(v)) {
        throw ccCameraFormatError(where + ": expected a finite number, found \"" + node.scalar +
                                  "\"");
    }
    return v;
}

// Fetches a required field. The where prefix brings its own trailing dot, so "cam1." and
// "intrinsics" are reported as "cam1.intrinsics". The result refers into the tree and must not
// outlive it.
const ccTextNode& member(const ccTextNode& map, const std::string& key, const std::string& where) {
    const ccTextNode* node = map.find(key);
    if (!node) {
        throw ccCameraFormatError("missing field \"" + where + key + "\"");
    }
    return *node;
}

// Goes through number(), so "640.0" and "6.4e2" are both read as 640. The upper limit keeps the
// conversion exact and leaves room for the product of two sizes in a 64-bit size_t.
std::size_t size(const ccTextNode& node, const std::string& where) {
    const double v = number(node, where);
    if (v < 0.0 || v != std::floor(v) || v > 1e9) {
        throw ccCameraFormatError(where + ": expected a non-negative integer");
    }
    return static_cast<std::size_t>(v);
}

std::vector<double> numbers(const ccTextNode& node, const std::string& where) {
    if (node.kind != ccTextNode::Kind::List) {
        throw ccCameraFormatError(where + ": expected a list of numbers");
    }
    std::vector<double> out;
    for (std::size_t i = 0; i < node.items.size(); ++i) {
        // Adds the position to the path, so a bad fifth value is reported as
        // "camera_matrix.data[4]".
        out.push_back(number(node.items[i], where + "[" + std::to_string(i) + "]"));
    }
    return out;
}

// A matrix {rows, cols, data} (the opencv-matrix and camera_info layout) with the shape asked
// for; a 1 x n or n x 1 shape for a vector (n given as cols; 0: any).
std::vector<double> matrix(const ccTextNode& node, const std::string& name, std::size_t rows,
                           std::size_t cols) {
    if (node.kind != ccTextNode::Kind::Map) {
        throw ccCameraFormatError(name + ": expected a matrix {rows, cols, data}");
    }
    const std::size_t r = size(member(node, "rows", name + "."), name + ".rows");
    const std::size_t c = size(member(node, "cols", name + "."), name + ".cols");
    std::vector<double> data = numbers(member(node, "data", name + "."), name + ".data");
    // A request for one row accepts a row or a column of any length, so 1 x 5 and 5 x 1 both pass;
    // coefficients() then checks the count. Other requests must match both dimensions.
    const bool vector = rows == 1 && (r == 1 || c == 1);
    if (!vector && (r != rows || c != cols)) {
        throw ccCameraFormatError(name + ": expected a " + std::to_string(rows) + " x " +
                                  std::to_string(cols) + " matrix, found " + std::to_string(r) +
                                  " x " + std::to_string(c));
    }
    // Ties the list to the declared shape, which is what guarantees kMatrix its nine values after
    // a 3 x 3 request.
    if (data.size() != r * c) {
        throw ccCameraFormatError(name + ".data: expected " + std::to_string(r * c) +
                                  " values, found " + std::to_string(data.size()));
    }
    return data;
}

// The copy does not check its length, so data must hold no more than nine values.
std::array<double, 9> kMatrix(const std::vector<double>& data) {
    std::array<double, 9> K{};
    std::copy(data.begin(), data.end(), K.begin());
    return K;
}

// k1, k2, p1, p2[, k3]; the longer OpenCV layouts only when their extra terms are zero.
std::vector<double> coefficients(std::vector<double> d, const std::string& where) {
    // Eight values whose last three are zero are cut to five and mean the same model; a non-zero
    // one would be lost by the cut, hence the exception.
    if (d.size() > 5) {
        for (std::size_t i = 5; i < d.size(); ++i) {
            if (d[i] != 0.0) {
                throw ccCameraFormatError(
                    where + ": " + std::to_string(d.size()) +
                    " coefficients with a non-zero term beyond k3 (the rational or thin-prism "
                    "model): only k1, k2, p1, p2, k3 are supported");
            }
        }
        d.resize(5);
    }
    // An empty list is accepted as a camera without distortion.
    if (d.size() != 0 && d.size() != 4 && d.size() != 5) {
        throw ccCameraFormatError(where + ": expected 4 or 5 coefficients, found " +
                                  std::to_string(d.size()));
    }
    return d;
}

// The fields OpenCV files and camera_info share: camera_matrix, distortion_coefficients,
// image_width and image_height.
ccPinholeCamera readCameraMatrices(const ccTextNode& root) {
    if (root.kind != ccTextNode::Kind::Map) {
        throw ccCameraFormatError("expected a map of named values at the top level");
    }
    ccPinholeCamera camera;
    // Only the camera matrix is required. The fields after it are optional, and a missing one
    // leaves the default of ccPinholeCamera in place.
    camera.K = kMatrix(matrix(member(root, "camera_matrix", ""), "camera_matrix", 3, 3));
    if (const ccTextNode* d = root.find("distortion_coefficients")) {
        camera.distortion =
            coefficients(matrix(*d, "distortion_coefficients", 1, 0), "distortion_coefficients");
    }
    if (const ccTextNode* w = root.find("image_width")) {
        camera.imageWidth = size(*w, "image_width");
    }
    if (const ccTextNode* h = root.find("image_height")) {
        camera.imageHeight = size(*h, "image_height");
    }
    return camera;
}

}  // namespace

// Writes the fields that readCameraMatrices looks up, so cfReadOpenCvCamera can take the text
// back. The column count follows the number of coefficients, as the reader checks it against the
// data.
std::string cfOpenCvYaml(const ccPinholeCamera& camera) {
    std::string out = "%YAML:1.0\n---\n";
    out += "image_width: " + std::to_string(camera.imageWidth) + "\n";
    out += "image_height: " + std::to_string(camera.imageHeight) + "\n";
    out += "camera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n   data: ";
    out += list(kValues(camera), fileStorageNumber, "[ ", " ]") + "\n";
    out += "distortion_coefficients: !!opencv-matrix\n   rows: 1\n   cols: " +
           std::to_string(camera.distortion.size()) + "\n   dt: d\n   data: ";
    out += list(camera.distortion, fileStorageNumber, "[ ", " ]") + "\n";
    return out;
}

// Holds the same fields as the YAML form, with each matrix as a nested object. The opening brace
// is what leads cfReadOpenCvCamera to the JSON parser.
std::string cfOpenCvJson(const ccPinholeCamera& camera) {
    const auto matrixJson = [](std::size_t rows, std::size_t cols,
                               const std::vector<double>& data) {
        return std::string("{\n        \"type_id\": \"opencv-matrix\",\n        \"rows\": ") +
               std::to_string(rows) + ",\n        \"cols\": " + std::to_string(cols) +
               ",\n        \"dt\": \"d\",\n        \"data\": " +
               list(data, plainNumber, "[ ", " ]") + "\n    }";
    };
    std::string out = "{\n";
    out += "    \"image_width\": " + std::to_string(camera.imageWidth) + ",\n";
    out += "    \"image_height\": " + std::to_string(camera.imageHeight) + ",\n";
    out += "    \"camera_matrix\": " + matrixJson(3, 3, kValues(camera)) + ",\n";
    out += "    \"distortion_coefficients\": " +
           matrixJson(1, camera.distortion.size(), camera.distortion) + "\n}\n";
    return out;
}

ccPinholeCamera cfReadOpenCvCamera(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    // The first non-blank character chooses the parser. The npos test comes first so that blank
    // text is never indexed; it goes to the YAML parser.
    const ccTextNode root = first != std::string::npos && text[first] == '{'
                                ? cfParseJsonText(text)
                                : cfParseYamlText(text);
    return readCameraMatrices(root);
}

std::string cfRosCameraInfoYaml(const ccPinholeCamera& camera, const std::string& name) {
    std::vector<double> d = camera.distortion;
    // The column count below is fixed at 5, so a camera with four coefficients gets k3 = 0.
    d.resize(5, 0.0);
    const std::array<double, 9>& K = camera.K;
    std::string out;
    out += "image_width: " + std::to_string(camera.imageWidth) + "\n";
    out += "image_height: " + std::to_string(camera.imageHeight) + "\n";
    out += "camera_name: " + (name.empty() ? std::string("camera") : name) + "\n";
    out += "camera_matrix:\n  rows: 3\n  cols: 3\n  data: " + list(kValues(camera), plainNumber) +
           "\n";
    out += "distortion_model: plumb_bob\n";
    out += "distortion_coefficients:\n  rows: 1\n  cols: 5\n  data: " + list(d, plainNumber) + "\n";
    out += "rectification_matrix:\n  rows: 3\n  cols: 3\n  data: " +
           list({1, 0, 0, 0, 1, 0, 0, 0, 1}, plainNumber) + "\n";
    // The projection matrix is K with a fourth column of zeros: the row 800, 0, 320 becomes 800,
    // 0, 320, 0. Together with the identity rectification above, it describes a single camera
    // whose image is not rectified.
    out += "projection_matrix:\n  rows: 3\n  cols: 4\n  data: " +
           list({K[0], K[1], K[2], 0, K[3], K[4], K[5], 0, K[6], K[7], K[8], 0}, plainNumber) +
           "\n";
    return out;
}

ccPinholeCamera cfReadRosCameraInfo(const std::string& text) {
    const ccTextNode root = cfParseYamlText(text);
    // A missing model is accepted. The rational model is let through because coefficients() still
    // refuses it when a term beyond k3 is non-zero.
    if (const ccTextNode* model = root.find("distortion_model");
        model && model->scalar != "plumb_bob" && model->scalar != "rational_polynomial") {
        throw ccCameraFormatError("distortion_model: \"" + model->scalar +
                                  "\" is not supported (expected plumb_bob)");
    }
    return readCameraMatrices(root);
}

// Each camera after the first is stored relative to the one before it, so cam0's own world pose
// does not appear in the text. Nothing is returned if any camera cannot be expressed in this
// format.
std::string cfCameraChainYaml(const std::vector<ccPinholeCamera>& cameras,
                              const std::vector<ccXform<3>>& worldToCamera) {
    if (cameras.size() != worldToCamera.size()) {
        throw ccCameraFormatError(
            "a camera chain needs one pose per camera: " + std::to_string(cameras.size()) +
            " cameras, " + std::to_string(worldToCamera.size()) + " poses");
    }
    std::string out;
    for (std::size_t n = 0; n < cameras.size(); ++n) {
        const ccPinholeCamera& c = cameras[n];
        // The intrinsics list has four places and none for skew, so a non-zero value would be
        // dropped without notice.
        if (c.K[1] != 0.0) {
            throw ccCameraFormatError("camera " + std::to_string(n) +
                                      ": a camera chain has no skew, K[0][1] must be 0");
        }
        std::vector<double> d = c.distortion;
        // Padding to five first makes d[4] exist for the test, whether the camera has no, four or
        // five coefficients; the list is then cut to the four that the format holds.
        d.resize(5, 0.0);
        if (d[4] != 0.0) {
            throw ccCameraFormatError("camera " + std::to_string(n) +
                                      ": a camera chain's radtan model has no k3 (fit 4 "
                                      "coefficients)");
        }
        d.resize(4);
        out += "cam" + std::to_string(n) + ":\n";
        if (n > 0) {
            // x_n = T_n x_w and x_{n-1} = T_{n-1} x_w, so x_n = T_n T_{n-1}^-1 x_{n-1}.
            const ccXform<3> T = worldToCamera[n] * worldToCamera[n - 1].inverse();
            out += "  T_cn_cnm1:\n";
            for (int r = 0; r < 3; ++r) {
                out += "  - " +
                       list({T.matrix().element(r, 0), T.matrix().element(r, 1),
                             T.matrix().element(r, 2), T.translation()[r]},
                            plainNumber) +
                       "\n";
            }
            // cfReadCameraChain insists on exactly this last row.
            out += "  - [0.0, 0.0, 0.0, 1.0]\n";
        }
        out += "  camera_model: pinhole\n";
        // The order is fx, fy, cx, cy, picked from the row-major K.
        out += "  intrinsics: " + list({c.K[0], c.K[4], c.K[2], c.K[5]}, plainNumber) + "\n";
        out += "  distortion_model: radtan\n";
        out += "  distortion_coeffs: " + list(d, plainNumber) + "\n";
        out += "  resolution: [" + std::to_string(c.imageWidth) + ", " +
               std::to_string(c.imageHeight) + "]\n";
    }
    return out;
}

// Rebuilds each camera's pose by chaining the relative transforms from cam0 on, so the cameras
// have to be read in order. The resulting poses are relative to cam0's starting pose, not to the
// world frame the writer was given.
ccCameraChain cfReadCameraChain(const std::string& text) {
    const ccTextNode root = cfParseYamlText(text);
    if (root.kind != ccTextNode::Kind::Map) {
        throw ccCameraFormatError("expected cam0, cam1, ... at the top level");
    }
    ccCameraChain chain;
    // Counting ends at the first name that is absent: with cam0, cam1 and cam3 in the text, two
    // cameras are read.
    for (std::size_t n = 0;; ++n) {
        const std::string name = "cam" + std::to_string(n);
        const ccTextNode* cam = root.find(name);
        if (!cam) {
            break;
        }
        const std::string where = name + ".";
        if (const ccTextNode* model = cam->find("camera_model");
            model && model->scalar != "pinhole") {
            throw ccCameraFormatError(where + "camera_model: \"" + model->scalar +
                                      "\" is not supported (expected pinhole)");
        }
        // A missing model and "none" both pass; coefficients that are present are read in either
        // case.
        if (const ccTextNode* model = cam->find("distortion_model");
            model && model->scalar != "radtan" && model->scalar != "none") {
            throw ccCameraFormatError(where + "distortion_model: \"" + model->scalar +
                                      "\" is not supported (expected radtan)");
        }
        const std::vector<double> k =
            numbers(member(*cam, "intrinsics", where), where + "intrinsics");
        if (k.size() != 4) {
            throw ccCameraFormatError(where + "intrinsics: expected [fx, fy, cx, cy]");
        }
        ccPinholeCamera camera;
        // Puts fx, fy, cx, cy back in their row-major places, the reverse of the order used by
        // cfCameraChainYaml, with zero skew.
        camera.K = {k[0], 0.0, k[2], 0.0, k[1], k[3], 0.0, 0.0, 1.0};
        if (const ccTextNode* d = cam->find("distortion_coeffs")) {
            // Reading is wider than writing here: a non-zero k3 is kept, although
            // cfCameraChainYaml refuses it.
            camera.distortion =
                coefficients(numbers(*d, where + "distortion_coeffs"), where + "distortion_coeffs");
        }
        if (const ccTextNode* r = cam->find("resolution")) {
            const std::vector<double> wh = numbers(*r, where + "resolution");
            if (wh.size() != 2 || wh[0] < 0 || wh[1] < 0) {
                throw ccCameraFormatError(where + "resolution: expected [width, height]");
            }
            camera.imageWidth = static_cast<std::size_t>(wh[0]);
            camera.imageHeight = static_cast<std::size_t>(wh[1]);
        }
        // cam0 keeps this default pose, the starting point for the cameras after it.
        ccXform<3> pose;
        if (n > 0) {
            const ccTextNode& T = member(*cam, "T_cn_cnm1", where);
            if (T.kind != ccTextNode::Kind::List || T.items.size() != 4) {
                throw ccCameraFormatError(where + "T_cn_cnm1: expected 4 rows of 4 numbers");
            }
            std::array<std::vector<double>, 4> rows;
            for (std::size_t r = 0; r < 4; ++r) {
                rows[r] = numbers(T.items[r], where + "T_cn_cnm1[" + std::to_string(r) + "]");
                if (rows[r].size() != 4) {
                    throw ccCameraFormatError(where + "T_cn_cnm1: expected 4 rows of 4 numbers");
                }
            }
            // Exact comparison works because 0 and 1 have exact double values, however they are
            // spelled in the text.
            if (rows[3] != std::vector<double>{0.0, 0.0, 0.0, 1.0}) {
                throw ccCameraFormatError(where + "T_cn_cnm1: the last row must be [0, 0, 0, 1]");
            }
            const ccMatrix<3> R(rows[0][0], rows[0][1], rows[0][2], rows[1][0], rows[1][1],
                                rows[1][2], rows[2][0], rows[2][1], rows[2][2]);
            // The first three columns are the rotation and the fourth is the translation, as the
            // writer lays them out.
            const ccXform<3> relative(R, ccVector<3>(rows[0][3], rows[1][3], rows[2][3]));
            // The relative transform is applied after the previous camera's pose, which undoes the
            // writer's product. back() is valid because the pass for camera n - 1 has already
            // stored its pose.
            pose = relative * chain.worldToCamera.back();
        }
        // The two lists grow together, so index n means the same camera in both.
        chain.cameras.push_back(camera);
        chain.worldToCamera.push_back(pose);
    }
    // Reached with no camera when cam0 is missing, even if later names exist.
    if (chain.cameras.empty()) {
        throw ccCameraFormatError("no camera: expected cam0, cam1, ... at the top level");
    }
    return chain;
}
