#pragma once

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "ccal/camera_model.h"
#include "ccal/export.h"
#include "platform/base/xform.h"

// A ccal camera in the formats the rest of a vision stack reads: the pinhole camera with the
// five-coefficient distortion (K and k1, k2, p1, p2, k3, the model OpenCV's projectPoints and
// ROS's "plumb_bob" apply), and its text forms: OpenCV FileStorage YAML and JSON, ROS camera_info
// YAML, and a rig's camera chain YAML.
//
// The pinhole model maps a camera point (X, Y, Z) to x = X/Z, y = Y/Z, r² = x² + y²,
//   x'' = x (1 + k1 r² + k2 r⁴ + k3 r⁶) + 2 p1 x y + p2 (r² + 2 x²)
//   y'' = y (1 + k1 r² + k2 r⁴ + k3 r⁶) + p1 (r² + 2 y²) + 2 p2 x y
//   u = fx x'' + cx, v = fy y'' + cy.
// K holds a skew K[0][1] as written in a file, but this projection (like OpenCV's) does not use
// it: a camera with a skew is never called exact.

// A fault in a camera file or in a request (a file without K, a negative image size, ...): the
// message says what and where.
class CCAL_API ccCameraFormatError : public std::runtime_error {
  public:
    explicit ccCameraFormatError(const std::string& message) : std::runtime_error(message) {}
};

// A pinhole camera: K row-major ([fx, skew, cx, 0, fy, cy, 0, 0, 1]); distortion k1, k2, p1, p2
// and optionally k3 (0, 4 or 5 values; missing ones are zero); the image size in pixels (0 when
// unknown).
struct CCAL_API ccPinholeCamera {
    std::array<double, 9> K{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    std::vector<double> distortion;
    std::size_t imageWidth = 0;
    std::size_t imageHeight = 0;

    // The pixel of a point in the camera frame (the formula above); non-finite for Z = 0.
    ccVector<2> project(const ccVector<3>& camera) const;
};

// A ccal intrinsic model as a pinhole camera, and how well that camera reproduces it.
struct CCAL_API ccPinholeConversion {
    ccPinholeCamera camera;
    // The camera maps exactly as the model: eNoDistortion, eRadial2ParamProjection, and
    // eLensDistData with its centre at the origin, each with zero skew.
    bool exact = false;
    // Otherwise the camera is the least-squares fit of the pinhole model (fx, fy, cx, cy and the
    // coefficients) to the model over a grid of samples spanning the image: the RMS and largest
    // distance in pixels, over the samples, between a sample's pixel and the fitted camera's
    // image of its viewing ray (0 when exact).
    double rmsPx = 0.0;
    double maxPx = 0.0;
    std::size_t samples = 0;
};

// Options of cfPinholeCameraFromModel.
struct CCAL_API ccPinholeConversionOptions {
    // The image the fit spans (pixels; both positive). Written into the camera.
    std::size_t imageWidth = 0;
    std::size_t imageHeight = 0;
    // 5 (k1, k2, p1, p2, k3) or 4 (k3 = 0, the "radtan" layout of camera chains).
    std::size_t coefficients = 5;
    // Samples per image side of the fit's grid (at least 4).
    std::size_t gridSide = 40;
};

// The pinhole camera of an intrinsic model: exact where the model is a pinhole model, the fit
// otherwise (never silently: exact, rmsPx and maxPx say which). Throws ccCameraFormatError for a
// zero image size, a coefficient count other than 4 and 5, a grid side below 4, a model whose
// linear part is singular, or a fit that has too few finite samples.
CCAL_API ccPinholeConversion cfPinholeCameraFromModel(
    const ccPhysicalAtZEquals1FromImageParams& model, const ccPinholeConversionOptions& options);

// The intrinsic model of a pinhole camera, which maps exactly as it does (K's skew included):
// eNoDistortion without distortion, eRadial2ParamProjection with p1 = p2 = k3 = 0, else
// eLensDistData with its centre at the origin. Throws ccCameraFormatError for a singular K, a K
// whose last row is not (0, 0, 1) or whose K[1][0] is not 0, a distortion count other than 0, 4
// and 5, or a value that is not finite.
CCAL_API ccPhysicalAtZEquals1FromImageParams
cfModelFromPinholeCamera(const ccPinholeCamera& camera);

// Text forms. The writers give the files as the tools that read them write them (17 significant
// digits, so every value reads back exactly); the readers accept what those tools write (and the
// writers' own output) and throw ccCameraFormatError naming the missing or malformed field.
//
// OpenCV FileStorage: "image_width", "image_height", "camera_matrix" (3 x 3 opencv-matrix),
// "distortion_coefficients" (1 x n opencv-matrix).
CCAL_API std::string cfOpenCvYaml(const ccPinholeCamera& camera);
CCAL_API std::string cfOpenCvJson(const ccPinholeCamera& camera);
// Reads either form (the YAML's "%YAML" header or a JSON object).
CCAL_API ccPinholeCamera cfReadOpenCvCamera(const std::string& text);

// ROS camera_info YAML, distortion model "plumb_bob", identity rectification, the projection
// matrix [K | 0].
CCAL_API std::string cfRosCameraInfoYaml(const ccPinholeCamera& camera, const std::string& name);
CCAL_API ccPinholeCamera cfReadRosCameraInfo(const std::string& text);

// A rig's camera chain: per camera "camN" with camera_model pinhole, intrinsics [fx, fy, cx, cy],
// distortion_model radtan and distortion_coeffs [k1, k2, p1, p2] (a k3 must be 0), resolution
// [width, height], and for N > 0 "T_cn_cnm1", the 4 x 4 transform from camera N-1's frame to
// camera N's. worldToCamera holds each camera's world -> camera pose; the chain keeps the
// relative ones only.
CCAL_API std::string cfCameraChainYaml(const std::vector<ccPinholeCamera>& cameras,
                                       const std::vector<ccXform<3>>& worldToCamera);
// The cameras of a chain and their poses in the frame of camera 0 (world -> camera, the first
// the identity).
struct CCAL_API ccCameraChain {
    std::vector<ccPinholeCamera> cameras;
    std::vector<ccXform<3>> worldToCamera;
};
CCAL_API ccCameraChain cfReadCameraChain(const std::string& text);
