/*
 * Builds cameras with known parameters, places flat plates in front of them and projects the plate
 * points to pixels, so that a calibration's result can be held against the truth. A plate point
 * goes through the plate -> camera pose, then through the record made by intrinsic() to its pixel,
 * and noise is added last. libraryModel() describes the same camera in the opposite direction,
 * from the pixel to the Z = 1 plane, and is worked out from the same fields. The state of a
 * GaussianNoise depends on the order of its draws; the other results follow from the arguments
 * alone.
 */
#include "synthetic_camera.h"

#include <cmath>

#include "platform/base/linear_xform.h"
#include "platform/base/matrix.h"

namespace cctest {

// Two uniforms give two independent unit normals: the cosine one is returned at once, the sine one
// waits unscaled in spare_ and takes the sigma of the next call. A call with sigma 0 still uses up
// a draw, so the noise level does not change the sequence.
double GaussianNoise::next(double sigma) {
    if (hasSpare_) {
        hasSpare_ = false;
        return sigma * spare_;
    }
    // u1 in (0, 1] keeps the logarithm finite.
    const double u1 = 1.0 - uniform_.next(0.0, 1.0);
    const double u2 = uniform_.next(0.0, 1.0);
    const double radius = std::sqrt(-2.0 * std::log(u1));
    const double angle = 2.0 * M_PI * u2;
    spare_ = radius * std::sin(angle);
    hasSpare_ = true;
    return sigma * radius * std::cos(angle);
}

ccVector<2> GaussianNoise::next2(double sigma) {
    // Separate statements fix the order of the draws. As two arguments of one constructor call
    // they could be evaluated in either order, and the axes could swap between compilers.
    const double x = next(sigma);
    const double y = next(sigma);
    return ccVector<2>(x, y);
}

ccCalib2ParamsIntrinsic SyntheticCamera::intrinsic() const {
    std::vector<double> D = coefficients;
    // The centre travels as two extra coefficients at the end, and only for models that have one,
    // so the length of D depends on the model.
    if (cc2XformCalib2Defs::hasCentreOfExpansion(model)) {
        D.push_back(centreOfExpansion.x());
        D.push_back(centreOfExpansion.y());
    }
    return ccCalib2ParamsIntrinsic(ccVector<2>(fx, fy), skew, principalPoint, model, D);
}

ccPhysicalAtZEquals1FromImageParams SyntheticCamera::libraryModel() const {
    // The library's linear part is the inverse of the pixel map q -> [[fx, skew], [0, fy]] q + o.
    const double sx = 1.0 / fx;
    const double sy = 1.0 / fy;
    // The inverse of an upper triangular matrix is upper triangular, with -skew / (fx * fy) off
    // the diagonal; t is minus that inverse times the principal point. For fx = fy = 1000, no skew
    // and principal point (652.5, 498.25), t is (-0.6525, -0.49825).
    const double skewZ1 = -skew / (fx * fy);
    const ccVector<2> t(-(sx * principalPoint.x() + skewZ1 * principalPoint.y()),
                        -sy * principalPoint.y());
    const cc2XformLinear linear(ccMatrix<2>(sx, skewZ1, 0.0, sy), t);
    // Models without a centre of expansion leave the library's centre at (0, 0).
    return ccPhysicalAtZEquals1FromImageParams(linear, centreOfExpansion, model, coefficients);
}

ccVector<2> SyntheticCamera::imageFromCamera(const ccVector<3>& camera) const {
    return intrinsic().imageFromCamera(camera);
}

ccVector<2> SyntheticCamera::project(const ccXform<3>& worldToCamera,
                                     const ccVector<3>& world) const {
    return imageFromCamera(worldToCamera * world);
}

bool SyntheticCamera::inImage(const ccVector<2>& pixel, double margin) const {
    // Coordinates run from 0 to width - 1: for width 1280 and no margin, x = 1279 is inside and
    // 1279.5 is not. A NaN coordinate fails the comparisons and counts as outside.
    return pixel.x() >= margin && pixel.y() >= margin && pixel.x() <= width - 1 - margin &&
           pixel.y() <= height - 1 - margin;
}

SyntheticCamera makeCamera(Model model) {
    SyntheticCamera camera;
    camera.fx = 1012.5;
    camera.fy = 1007.25;
    camera.skew = 0.35;
    camera.model = model;
    camera.centreOfExpansion = ccVector<2>(0.004, -0.003);
    switch (model) {
        case cc2XformCalib2Defs::eSin1Param:
            // rho ~ r / k near the axis: scaling the focal lengths by k keeps the image size.
            camera.coefficients = {1.5};
            camera.fx *= 1.5;
            camera.fy *= 1.5;
            break;
        case cc2XformCalib2Defs::eSinTan:
            camera.coefficients = {0.6, 1.0, 0.4, 1.1};
            break;
        case cc2XformCalib2Defs::eLensDistData:
            camera.coefficients = {4e-4, -3e-4, -0.06, 0.008, -0.001};
            break;
        case cc2XformCalib2Defs::eRadial1Param:
            camera.coefficients = {0.08};
            break;
        case cc2XformCalib2Defs::eTelecentric:
            // Without division by depth the scale is in pixels per world unit: at 50, the 1280
            // pixels of the width span about 25.6 units.
            camera.fx = 50.0;
            camera.fy = 50.25;
            camera.skew = 0.02;
            break;
        case cc2XformCalib2Defs::eRadialXY2Param:
            camera.coefficients = {0.07, 0.10};
            break;
        case cc2XformCalib2Defs::eRadial2ParamProjection:
            camera.coefficients = {-0.07, 0.01};
            camera.centreOfExpansion = ccVector<2>();
            break;
        case cc2XformCalib2Defs::eRadial2Param:
            camera.coefficients = {0.06, 0.015};
            break;
        default:
            break;
    }
    // The centre was set before the switch for every model. libraryModel() passes the field on
    // without asking, so it must be zero wherever intrinsic() leaves it out.
    if (!cc2XformCalib2Defs::hasCentreOfExpansion(model)) {
        camera.centreOfExpansion = ccVector<2>();
    }
    return camera;
}

std::vector<Model> libraryModels() {
    return {cc2XformCalib2Defs::eSinTan,         cc2XformCalib2Defs::eLensDistData,
            cc2XformCalib2Defs::eNoDistortion,   cc2XformCalib2Defs::eRadial1Param,
            cc2XformCalib2Defs::eRadialXY2Param, cc2XformCalib2Defs::eRadial2ParamProjection,
            cc2XformCalib2Defs::eRadial2Param};
}

std::vector<Model> platformModels() {
    std::vector<Model> models = libraryModels();
    models.push_back(cc2XformCalib2Defs::eSin1Param);
    models.push_back(cc2XformCalib2Defs::eTelecentric);
    return models;
}

std::vector<ccVector<2>> imageGrid(const SyntheticCamera& camera, int nx, int ny, double margin) {
    std::vector<ccVector<2>> pixels;
    const double x0 = margin;
    const double y0 = margin;
    const double w = camera.width - 1 - 2 * margin;
    const double h = camera.height - 1 - 2 * margin;
    for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
            // Dividing by nx - 1 puts the last column exactly on the far margin. The max avoids a
            // division by zero for a single column, which then sits at the left margin, not in the
            // middle.
            pixels.emplace_back(x0 + w * i / std::max(1, nx - 1), y0 + h * j / std::max(1, ny - 1));
        }
    }
    return pixels;
}

std::vector<ccVector<3>> makePlateGrid(int nx, int ny, double pitch, double z) {
    std::vector<ccVector<3>> points;
    points.reserve(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny));
    for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
            // Half the grid's extent is subtracted to centre it: nx = 4 at pitch 40 gives x = -60,
            // -20, 20, 60. Points are stored row by row, x running fastest.
            points.emplace_back((i - 0.5 * (nx - 1)) * pitch, (j - 0.5 * (ny - 1)) * pitch, z);
        }
    }
    return points;
}

ccXform<3> makeRigid(const ccVector<3>& rotationVector, const ccVector<3>& translation) {
    // Rodrigues' formula, written out here so that the fixture does not lean on the code it
    // serves to test.
    const double angle = rotationVector.length();
    // A zero vector has no axis to normalise, so the division below must not be reached.
    if (angle == 0.0) {
        return ccXform<3>(ccMatrix<3>(1, 0, 0, 0, 1, 0, 0, 0, 1), translation);
    }
    const ccVector<3> a = rotationVector / angle;
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const double C = 1.0 - c;
    // R = c I + s [a]x + C a a^T, row by row. For a = (0, 0, 1) and a quarter turn, the first
    // column is (0, 1, 0): x turns towards y.
    const ccMatrix<3> R(
        c + a.x() * a.x() * C, a.x() * a.y() * C - a.z() * s, a.x() * a.z() * C + a.y() * s,
        a.y() * a.x() * C + a.z() * s, c + a.y() * a.y() * C, a.y() * a.z() * C - a.x() * s,
        a.z() * a.x() * C - a.y() * s, a.z() * a.y() * C + a.x() * s, c + a.z() * a.z() * C);
    return ccXform<3>(R, translation);
}

ccXform<3> makePlatePose(double distance, double tiltX, double tiltY, double spin,
                         const ccVector<2>& offset) {
    // The rightmost factor acts first: the spin turns the plate within its own plane, then come
    // tiltY and tiltX. The translation is set afterwards and is not rotated, so the plate origin
    // lands exactly at (offset.x, offset.y, distance).
    const ccXform<3> tilt = makeRigid(ccVector<3>(tiltX, 0, 0), ccVector<3>()) *
                            makeRigid(ccVector<3>(0, tiltY, 0), ccVector<3>()) *
                            makeRigid(ccVector<3>(0, 0, spin), ccVector<3>());
    return ccXform<3>(tilt.matrix(), ccVector<3>(offset.x(), offset.y(), distance));
}

std::vector<ccXform<3>> makePlatePoses(int count, double distance) {
    std::vector<ccXform<3>> poses;
    for (int i = 0; i < count; ++i) {
        // A fixed, well-spread sequence: tilts alternate in sign and grow to 0.5 rad.
        const double phase = 2.0 * M_PI * i / std::max(1, count);
        // The sizes cycle through 0.15, 0.325 and 0.5 rad while phase takes the tilt direction
        // once round the circle. Phase depends on count, so pose 1 of a set of 4 is not pose 1 of
        // a set of 6.
        const double tilt = 0.15 + 0.35 * (i % 3) / 2.0;
        poses.push_back(makePlatePose(
            distance * (1.0 + 0.1 * std::sin(1.7 * i)), tilt * std::cos(phase),
            tilt * std::sin(phase), 0.3 * i,
            ccVector<2>(0.05 * distance * std::cos(2.3 * i), 0.05 * distance * std::sin(2.3 * i))));
    }
    return poses;
}

std::vector<ccCrspPairWeighted> observePlate(const SyntheticCamera& camera,
                                             const ccXform<3>& plateToCamera,
                                             const std::vector<ccVector<3>>& plate, double noisePx,
                                             GaussianNoise* noise, bool keepAll) {
    std::vector<ccCrspPairWeighted> crsp;
    // Built once for the whole plate; imageFromCamera() of the camera would build it again for
    // each point.
    const ccCalib2ParamsIntrinsic intrinsic = camera.intrinsic();
    for (const ccVector<3>& point : plate) {
        const ccVector<3> K = plateToCamera * point;
        // Division by a negative depth can mirror a point back into the image, where inImage()
        // would accept it, so the depth is tested first.
        if (!keepAll && camera.model != cc2XformCalib2Defs::eTelecentric && K.z() <= 0.0) {
            continue;
        }
        ccVector<2> pixel = intrinsic.imageFromCamera(K);
        if (!keepAll && !camera.inImage(pixel)) {
            continue;
        }
        // Visibility was decided on the exact pixel, so noise can push a kept point slightly
        // outside the image. Dropped points take no draws: a change in what is visible shifts the
        // noise of the points after it.
        if (noise != nullptr) {
            pixel += noise->next2(noisePx);
        }
        crsp.emplace_back(pixel, point, 1.0);
    }
    return crsp;
}

std::vector<ccPair<ccVector<2>>> toPlanarPairs(const std::vector<ccCrspPairWeighted>& crsp) {
    std::vector<ccPair<ccVector<2>>> pairs;
    pairs.reserve(crsp.size());
    for (const ccCrspPairWeighted& c : crsp) {
        // The weight and the plate z are lost here, so the pairs describe the plate fully only
        // when its points lie in z = 0.
        pairs.emplace_back(c.image(), ccVector<2>(c.physical3D().x(), c.physical3D().y()));
    }
    return pairs;
}

}  // namespace cctest
