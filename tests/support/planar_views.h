#pragma once

#include <cstdint>
#include <vector>

#include "platform/base/vector.h"
#include "platform/base/xform.h"
#include "platform/core/calib2.h"
#include "platform/core/crsp_pair.h"
#include "synthetic_camera.h"

// Views of calibration plates for the planar calibration and pose fits: a known camera, plates
// of several shapes at known poses, their images, and measures of how well a fit gives them back.
namespace cctest {

enum class PlateShape {
    eFlat,     // 12 x 9 points at z = 0
    eRaised,   // the same plate at a constant z = 35 (a plate at its height)
    eStepped,  // the left half at z = 0, the right half at z = 20
};

// The plate of a shape, in its own frame: 12 x 9 points at a 50-unit pitch.
std::vector<ccVector<3>> makePlate(PlateShape shape);

// A camera seeing `count` views of a plate at about 650 units (makePlatePoses), every point
// inside the image, with Gaussian noise of noisePx per axis (seeded) when noisePx > 0.
struct PlanarScene {
    SyntheticCamera camera;
    std::vector<ccXform<3>> poses;  // plate -> camera, one per view
    std::vector<std::vector<ccCrspPairWeighted>> views;
};
PlanarScene makePlanarScene(const SyntheticCamera& camera, int count, PlateShape shape,
                            double noisePx = 0.0, uint64_t seed = 1);

// The largest pixel distance, over a grid covering the whole image, between the true pixels and
// those of the fitted intrinsics for the same viewing rays: the difference of the two mappings,
// independent of any gauge between the parameters. A margin keeps the grid that many pixels
// inside the image (away from corners that no view reaches, where noisy fits extrapolate).
double mappingErrorPx(const ccCalib2ParamsIntrinsic& fitted, const SyntheticCamera& truth,
                      double margin = 0.0);

// The larger of the largest rotation-matrix difference and the translation difference relative
// to the true translation's length.
double poseError(const ccXform<3>& fitted, const ccXform<3>& truth);

}  // namespace cctest
