/*
 * Builds planar calibration scenes from a known camera and measures how far a fit lands from the
 * truth. makePlanarScene projects one plate at a series of poses, drawing any pixel noise from a
 * single seeded generator, so that the views get different noise yet repeat from run to run. Both
 * error measures return the largest deviation they find, not an average.
 */
#include "planar_views.h"

#include <algorithm>
#include <cmath>

namespace cctest {

std::vector<ccVector<3>> makePlate(PlateShape shape) {
    // Twelve columns put x at -275 to 275 in steps of 50, with -25 and 25 nearest the middle; no
    // point has x = 0, so the stepped plate gets six columns on each level.
    std::vector<ccVector<3>> plate = makePlateGrid(12, 9, 50.0);
    for (ccVector<3>& p : plate) {
        if (shape == PlateShape::eRaised) {
            p[2] = 35.0;
        } else if (shape == PlateShape::eStepped && p.x() > 0.0) {
            p[2] = 20.0;
        }
    }
    return plate;
}

PlanarScene makePlanarScene(const SyntheticCamera& camera, int count, PlateShape shape,
                            double noisePx, uint64_t seed) {
    PlanarScene scene;
    scene.camera = camera;
    scene.poses = makePlatePoses(count, 650.0);
    const std::vector<ccVector<3>> plate = makePlate(shape);
    GaussianNoise noise(seed);
    for (const ccXform<3>& pose : scene.poses) {
        scene.views.push_back(
            observePlate(camera, pose, plate, noisePx, noisePx > 0.0 ? &noise : nullptr));
    }
    return scene;
}

double mappingErrorPx(const ccCalib2ParamsIntrinsic& fitted, const SyntheticCamera& truth,
                      double margin) {
    const ccCalib2ParamsIntrinsic exact = truth.intrinsic();
    double worst = 0.0;
    for (const ccVector<2>& pixel : imageGrid(truth, 17, 13, margin)) {
        const ccVector<2> z = exact.z1FromImage(pixel);
        const ccVector<2> back = fitted.imageFromZ1(z);
        worst = std::max(worst, (back - pixel).length());
    }
    return worst;
}

double poseError(const ccXform<3>& fitted, const ccXform<3>& truth) {
    double worst = 0.0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            worst = std::max(worst, std::abs(fitted.matrix()(r, c) - truth.matrix()(r, c)));
        }
    }
    // Dividing by the true length makes this unitless like the matrix entries, and needs a
    // non-zero true translation.
    const double t =
        (fitted.translation() - truth.translation()).length() / truth.translation().length();
    return std::max(worst, t);
}

}  // namespace cctest
