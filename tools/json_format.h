#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ccal/ccal.h"
#include "ccal/multicamera.h"

// Objects keep the order in which the tool writes their keys.
using ccJson = nlohmann::ordered_json;

// The JSON layer of the tool's file format (docs/formats.md): a reader that names every fault by
// its JSON path, and the conversions between the library's value types and their JSON forms.
//
// Paths are written as a user would look them up: "zRotationPoses[1].views[0][3]", the file
// name in front ("problem.json: zRotationPoses[1].height: expected a number, found a string").
// Every reader throws ccToolInputError; none returns a partly read value.

// A read-only view of one JSON value and the path that leads to it.
class ccJsonNode {
  public:
    // file is the name shown in messages; the root's path is empty.
    ccJsonNode(const ccJson& value, std::string file, std::string path = "");

    const ccJson& json() const { return *value_; }
    // "file: path" (the file alone at the root).
    std::string where() const;
    [[noreturn]] void fail(const std::string& what) const;

    // Objects. at() requires the key; find() gives nothing for an absent key or a null value.
    // allowKeys() rejects every key not listed, so a misspelt optional field is reported instead
    // of silently ignored.
    ccJsonNode at(const std::string& key) const;
    std::optional<ccJsonNode> find(const std::string& key) const;
    void allowKeys(std::initializer_list<const char*> keys) const;

    // Arrays: size() requires an array; element i must exist.
    size_t size() const;
    ccJsonNode operator[](size_t i) const;

    // Scalars. number() requires a finite number; count() a non-negative integer.
    double number() const;
    bool boolean() const;
    std::string string() const;
    size_t count() const;
    // An array of exactly n finite numbers.
    std::vector<double> numbers(size_t n) const;

  private:
    void expectObject() const;
    void expectArray() const;

    const ccJson* value_;
    std::string file_;
    std::string path_;
};

// Reads and parses a whole file. A missing file, an unreadable one and malformed JSON (with the
// parser's line and column; nesting deeper than 64 levels counts as malformed) are
// ccToolInputError.
ccJson cfReadJsonFile(const std::string& file);
// A whole file as text; a missing or unreadable file is a ccToolInputError.
std::string cfReadTextFile(const std::string& file);

// The file as the tool writes it: objects indented, arrays of numbers on one line (a
// correspondence, a vector, a pose), every number with enough digits to read back exactly.
std::string cfFormatJson(const ccJson& value);

// Value types. Vectors are arrays of 2 or 3 numbers.
ccVector<2> cfReadVector2(const ccJsonNode& node);
ccVector<3> cfReadVector3(const ccJsonNode& node);
ccJson cfJson(const ccVector<2>& v);
ccJson cfJson(const ccVector<3>& v);

// A rigid pose {"quaternion": [q0, q1, q2, q3] (scalar first, any non-zero length), "translation":
// [tx, ty, tz]}.
cc3QuaternionXform cfReadQuaternionPose(const ccJsonNode& node);
ccJson cfJson(const cc3QuaternionXform& pose);
// A 3D transform: the rigid form above, or {"matrix": [[r0], [r1], [r2]], "translation": [...]}
// for a general (non-singular) matrix.
ccXform<3> cfReadXform3(const ccJsonNode& node);
// A Z-rotation plate pose {"angle": radians, "translation": [tx, ty, tz]}.
cc3ZRotationXform cfReadZRotationPose(const ccJsonNode& node);
ccJson cfJson(const cc3ZRotationXform& pose);

// The intrinsic model {"model", "scale", "skew", "translation", "centerOfExpansion", "params"}:
// the library's image -> Z = 1 model, its scale in Z = 1 units per pixel; params must hold
// exactly the model's parameter count.
ccPhysicalAtZEquals1FromImageParams cfReadIntrinsicModel(const ccJsonNode& node);
ccJson cfJson(const ccPhysicalAtZEquals1FromImageParams& model);

// The intrinsic model in pixels, as the result file describes it beside the model:
// {"fx", "fy", "cx", "cy", "skew", "K": [[fx, skew, cx], [0, fy, cy], [0, 0, 1]]}, the map from a
// distorted Z = 1 point to its pixel.
ccJson cfPixelsJson(const ccPhysicalAtZEquals1FromImageParams& model);
// The distortion by name: {"model", one field per parameter ("k1": ...), "centerOfExpansionPx"
// for the models with a centre}.
ccJson cfDistortionJson(const ccPhysicalAtZEquals1FromImageParams& model);
// A camera entry's optional "pixels" and "distortion" fields must agree with its model (to 1e-9
// relative): the model is what is read, so an edited description would otherwise be ignored.
void cfCheckDescriptiveFields(const ccJsonNode& camera,
                              const ccPhysicalAtZEquals1FromImageParams& model);

// A perspective calibration transform {"intrinsics": intrinsic model, "pose": world -> camera
// rigid pose}; a result's camera entry as written (with "pixels", "distortion", "errors") is
// accepted.
cc2XformCalib2 cfReadCalibration(const ccJsonNode& node);

// A correspondence [u, v, X, Y, Z] or [u, v, X, Y, Z, weight]: image position in pixels, physical
// point, weight (default 1, must be >= 0).
ccCrspPairWeighted cfReadCorrespondence(const ccJsonNode& node);
std::vector<ccCrspPairWeighted> cfReadCorrespondences(const ccJsonNode& node);
ccJson cfJson(const ccCrspPairWeighted& c);
ccJson cfJson(const std::vector<ccCrspPairWeighted>& list);
