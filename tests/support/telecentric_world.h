#pragma once

#include <cstdint>
#include <vector>

#include "platform/base/vector.h"
#include "platform/base/xform.h"
#include "platform/core/calib2.h"
#include "platform/core/crsp_pair.h"
#include "platform/core/pair.h"

// A known telecentric world: a camera with a parallel projection, a plate shown in known poses,
// the plate's points projected through the camera. The calibrations must give the camera back.
namespace cctest {

// pixel = [[fx, skew], [0, fy]] (Kx, Ky) + translation, K = worldToCamera W: no division by
// depth. The defaults: about 0.01 world units (mm) per pixel, a viewing direction tilted about
// 17 degrees from straight down the world Z axis.
struct TelecentricCamera {
    double fx = 100.0;  // pixels per world unit
    double fy = 100.5;
    double skew = 0.0;  // pixels per world unit of Ky, added to x
    ccVector<2> translation{640.0, 512.0};
    ccXform<3> worldToCamera;

    // The model-7 intrinsic record of the camera.
    ccCalib2ParamsIntrinsic intrinsic() const;
    ccVector<2> project(const ccVector<3>& world) const;
    // The world -> image affine map, in the form the fit returns: matrix rows
    // (fx r1 + skew r2), fy r2, (0, 0, 1) with r1, r2 the first two rows of the rotation;
    // translation (the image of the world origin, 0).
    ccXform<3> affineMap() const;
};

struct TelecentricWorldOptions {
    int poses = 4;           // 2 to 6 plate poses, at different heights and tilts
    double skew = 0.0;       // the camera's skew
    bool lookingUp = false;  // a camera under the plates, looking up the world Z axis
    double noisePx = 0.0;    // Gaussian image noise per axis
    uint64_t seed = 7;
    int grid = 9;        // grid x grid points per plate
    double pitch = 1.5;  // world units between plate points
};

struct TelecentricWorld {
    TelecentricCamera camera;
    std::vector<ccXform<3>> poses;                       // plate -> world
    std::vector<std::vector<ccCrspPairWeighted>> views;  // plate z = 0, weight 1.0
    // The same correspondences as (image, plate (x, y)) pairs.
    std::vector<std::vector<ccPair<ccVector<2>>>> planarViews() const;
};

TelecentricWorld makeTelecentricWorld(const TelecentricWorldOptions& options = {});

}  // namespace cctest
