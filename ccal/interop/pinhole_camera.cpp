// The pinhole camera of an intrinsic model and back.

#include <cmath>
#include <string>

#include "ccal/camera_formats.h"
#include "ccal/interop/pinhole_fit.h"

namespace {

using Defs = cc2XformCalib2Defs;

// The coefficients k1, k2, p1, p2, k3 of a camera, zero where it has none.
std::array<double, 5> coefficients(const ccPinholeCamera& camera) {
    std::array<double, 5> out{};
    // Entries past the fifth are ignored here. cfModelFromPinholeCamera has checked the count
    // before it calls this, while project() takes the list as it is.
    for (std::size_t i = 0; i < camera.distortion.size() && i < out.size(); ++i) {
        out[i] = camera.distortion[i];
    }
    return out;
}

// Has to run before the comparisons with exact values, since a NaN would pass a test such as
// determinant == 0.0 unnoticed.
void requireFinite(double value, const std::string& what) {
    if (!std::isfinite(value)) {
        throw ccCameraFormatError(what + " is not a finite number");
    }
}

}  // namespace

ccVector<2> ccPinholeCamera::project(const ccVector<3>& point) const {
    const std::array<double, 5> k = coefficients(*this);
    // K is stored row by row, so the indices 0, 4, 2 and 5 pick fx, fy, cx and cy, the order
    // cfPinholeProject expects ahead of the coefficients.
    const std::array<double, 9> params{K[0], K[4], K[2], K[5], k[0], k[1], k[2], k[3], k[4]};
    return cfPinholeProject(params, ccVector<2>(point.x() / point.z(), point.y() / point.z()));
}

// Checks the camera first, then inverts its linear part and picks the simplest distortion model
// that can hold the non-zero coefficients.
ccPhysicalAtZEquals1FromImageParams cfModelFromPinholeCamera(const ccPinholeCamera& camera) {
    for (std::size_t i = 0; i < 9; ++i) {
        // The message gives row and column: index 5 is reported as K[1][2], which is cy.
        requireFinite(camera.K[i],
                      "K[" + std::to_string(i / 3) + "][" + std::to_string(i % 3) + "]");
    }
    const std::size_t n = camera.distortion.size();
    if (n != 0 && n != 4 && n != 5) {
        throw ccCameraFormatError(
            "expected 0, 4 or 5 distortion coefficients (k1, k2, p1, p2[, k3]), "
            "found " +
            std::to_string(n));
    }
    for (std::size_t i = 0; i < n; ++i) {
        requireFinite(camera.distortion[i], "distortion coefficient " + std::to_string(i));
    }
    // The comparisons are exact, so a K scaled by a common factor, with K[8] = 2 for instance, is
    // refused rather than normalised.
    if (camera.K[3] != 0.0 || camera.K[6] != 0.0 || camera.K[7] != 0.0 || camera.K[8] != 1.0) {
        throw ccCameraFormatError("K must have the form [[fx, skew, cx], [0, fy, cy], [0, 0, 1]]");
    }
    // The matrix is upper triangular, so its determinant is fx fy whatever the skew.
    const ccMatrix<2> m(camera.K[0], camera.K[1], 0.0, camera.K[4]);
    if (m.determinant() == 0.0) {
        throw ccCameraFormatError("K is singular (fx fy = 0)");
    }
    // The model's linear part maps pixels to distorted Z = 1 points: the inverse of K.
    const cc2XformLinear pixelsFromZ1(m, ccVector<2>(camera.K[2], camera.K[5]));
    // With fx = 800, cx = 320 and no skew, u = 800 x + 320 becomes x = 0.00125 u - 0.4. The
    // off-diagonal element of the inverse is -skew / (fx fy), which can come out as -0.0; adding
    // 0.0 makes that +0.0 and changes no other value.
    cc2XformLinear z1FromPixels = pixelsFromZ1.inverse();
    // No "-0" skew from the inverse of a matrix without one.
    z1FromPixels.matrix(ccMatrix<2>(z1FromPixels.matrix().element(0, 0),
                                    z1FromPixels.matrix().element(0, 1) + 0.0, 0.0,
                                    z1FromPixels.matrix().element(1, 1)));
    const std::array<double, 5> k = coefficients(camera);
    const bool undistorted =
        k[0] == 0.0 && k[1] == 0.0 && k[2] == 0.0 && k[3] == 0.0 && k[4] == 0.0;
    // A non-zero k3 rules this case out even without tangential terms, because the two-parameter
    // model has no place for it.
    const bool radialOnly = k[2] == 0.0 && k[3] == 0.0 && k[4] == 0.0;
    if (undistorted) {
        return ccPhysicalAtZEquals1FromImageParams(z1FromPixels, ccVector<2>(), Defs::eNoDistortion,
                                                   {});
    }
    if (radialOnly) {
        return ccPhysicalAtZEquals1FromImageParams(z1FromPixels, ccVector<2>(),
                                                   Defs::eRadial2ParamProjection, {k[0], k[1]});
    }
    // The model's list puts the tangential terms first: p1, p2, k1, k2, k3.
    // cfPinholeCameraFromModel undoes this order, so the two must change together.
    return ccPhysicalAtZEquals1FromImageParams(z1FromPixels, ccVector<2>(), Defs::eLensDistData,
                                               {k[2], k[3], k[0], k[1], k[4]});
}

// Copies the coefficients and sets exact where the model carries over unchanged; otherwise it
// samples the model over the image and fits a camera. Skew always leads to the fit, since the K
// built here has a zero in that place.
ccPinholeConversion cfPinholeCameraFromModel(const ccPhysicalAtZEquals1FromImageParams& model,
                                             const ccPinholeConversionOptions& options) {
    if (options.imageWidth == 0 || options.imageHeight == 0) {
        throw ccCameraFormatError(
            "the image size is needed (width and height in pixels, both > 0)");
    }
    if (options.coefficients != 4 && options.coefficients != 5) {
        throw ccCameraFormatError("a pinhole camera has 4 or 5 distortion coefficients, not " +
                                  std::to_string(options.coefficients));
    }
    // Four per side give 16 samples, just twice the 8 unknowns of a fit with 4 coefficients. With
    // 5 coefficients cfFitPinholeCamera wants 18, so a model that needs the fit then takes at
    // least 5 per side.
    if (options.gridSide < 4) {
        throw ccCameraFormatError("the fit's grid needs at least 4 samples per side");
    }
    if (model.cameraScale().first() * model.cameraScale().second() == 0.0) {
        throw ccCameraFormatError("the intrinsic model's linear part is singular (a scale is 0)");
    }
    const ccCalib2ParamsIntrinsic pixels = model.computeParamsIntrinsic();
    const double fx = pixels.scale().x(), fy = pixels.scale().y();
    const double cx = pixels.translation().x(), cy = pixels.translation().y();

    ccPinholeConversion out;
    out.camera.K = {fx, 0.0, cx, 0.0, fy, cy, 0.0, 0.0, 1.0};
    out.camera.imageWidth = options.imageWidth;
    out.camera.imageHeight = options.imageHeight;
    const std::vector<double>& P = model.lensDistParams();
    const bool centred = model.centerOfExpansion() == ccVector<2>();
    const bool noSkew = pixels.skew() == 0.0;
    // With 4 coefficients k3 can't be stored, so the copy is exact only if the model's k3, P[4],
    // is zero; otherwise the fit spreads its effect over the others.
    const bool fits5 = options.coefficients == 5 || (P.size() >= 5 && P[4] == 0.0);
    if (noSkew && model.distModel() == Defs::eNoDistortion) {
        out.camera.distortion.assign(options.coefficients, 0.0);
        out.exact = true;
        return out;
    }
    if (noSkew && model.distModel() == Defs::eRadial2ParamProjection && P.size() >= 2) {
        out.camera.distortion.assign(options.coefficients, 0.0);
        out.camera.distortion[0] = P[0];
        out.camera.distortion[1] = P[1];
        out.exact = true;
        return out;
    }
    if (noSkew && centred && fits5 && model.distModel() == Defs::eLensDistData && P.size() >= 5) {
        // Back from the model's order p1, p2, k1, k2, k3 to the camera's k1, k2, p1, p2.
        out.camera.distortion = {P[2], P[3], P[0], P[1]};
        if (options.coefficients == 5) {
            out.camera.distortion.push_back(P[4]);
        }
        out.exact = true;
        return out;
    }

    // The fit: samples of the model over the image, each pixel with its viewing ray.
    std::vector<ccPinholeFitSample> samples;
    // The grid runs from the first to the last pixel, both included: a width of 640 and 5 samples
    // per side give u = 0, 159.75, 319.5, 479.25 and 639.
    const double w = static_cast<double>(options.imageWidth - 1);
    const double h = static_cast<double>(options.imageHeight - 1);
    const double side = static_cast<double>(options.gridSide - 1);
    for (std::size_t i = 0; i < options.gridSide; ++i) {
        for (std::size_t j = 0; j < options.gridSide; ++j) {
            const ccVector<2> pixel(w * static_cast<double>(i) / side,
                                    h * static_cast<double>(j) / side);
            const ccVector<2> z = model.warpPoint(pixel);
            // A pixel without a finite ray is dropped, as one NaN would spoil every sum of the
            // fit. If too many go, cfFitPinholeCamera throws.
            if (std::isfinite(z.x()) && std::isfinite(z.y())) {
                samples.push_back({z, pixel});
            }
        }
    }
    const ccPinholeFitResult fit = cfFitPinholeCamera(
        samples, {fx, fy, cx, cy, 0.0, 0.0, 0.0, 0.0, 0.0}, options.coefficients);
    const std::array<double, 9>& q = fit.params;
    // The fit orders its parameters fx, fy, cx, cy, so q[2] is cx and q[1] is fy when they are
    // placed in the rows of K.
    out.camera.K = {q[0], 0.0, q[2], 0.0, q[1], q[3], 0.0, 0.0, 1.0};
    out.camera.distortion = {q[4], q[5], q[6], q[7]};
    if (options.coefficients == 5) {
        out.camera.distortion.push_back(q[8]);
    }
    out.rmsPx = fit.rmsPx;
    out.maxPx = fit.maxPx;
    // May be less than gridSide squared, as dropped pixels don't count.
    out.samples = samples.size();
    return out;
}
