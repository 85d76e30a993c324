#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "ccal/platerig/subsets.h"
#include "ccal/platerig/z_recentring.h"
#include "ccal/singlecam/image_normalizing_xform.h"
#include "platform/base/xform.h"
#include "platform/core/crsp_pair.h"
#include "platform/core/quaternion_xform.h"
#include "platform/core/zrotation_xform.h"

// The layers every plate-rig refinement wraps around its solver run, written once over the data
// shapes of the flows: a single camera's plates (plate -> list, (list, height) for a Z-rotation
// plate) and a rig's (plate -> camera -> list, (lists, height)).
//
//   re-centring:    each Z-rotation plate enters at angle 0, its turn in its points;
//   normalisation:  lengths in units of camera 0's distance, each camera's image points centred
//                   and scaled on their own;
//   subsampling:    a first run on at most `limit` points per list, then the run on all data.
//
// Each layer copies the data it changes: the caller's data are never written.

// Each camera's image points of the plates, in plate order, appended to images[camera].
template <class Plates>
void cfAppendCameraImages(const Plates& plates, std::vector<std::vector<ccVector<2>>>& images) {
    cfForEachPlateCameraList(plates, [&](const std::vector<ccCrspPairWeighted>& list, size_t i) {
        for (const ccCrspPairWeighted& c : list) {
            images[i].push_back(c.image());
        }
    });
}

// The image-normalising transform of one camera's points (per-axis scales), or with one scale
// for both axes (their mean) when oneScale: the image-error models are fitted in the image error
// itself, and per-axis scales would weigh the axes differently and move its minimum.
ccXform<2> cfCameraNormalizingXform(const std::vector<ccVector<2>>& images, bool oneScale);

// The normalisation of the data: every camera's images through N[camera], every plate point
// scaled by s and its weight by weights[camera], every Z-rotation plate's height by s. In place.
template <class ZPlates, class APlates>
void cfNormalizePlateData(ZPlates& zRotationPlates, APlates& arbitraryPlates,
                          const std::vector<ccXform<2>>& N, double s,
                          const std::vector<double>& weights) {
    const auto normalize = [&](std::vector<ccCrspPairWeighted>& list, size_t i) {
        for (ccCrspPairWeighted& c : list) {
            c.image(N[i] * c.image());
            c.physical3D(c.physical3D() * s);
            c.weight(c.weight() * weights[i]);
        }
    };
    cfForEachPlateCameraList(zRotationPlates, normalize);
    cfForEachPlateCameraList(arbitraryPlates, normalize);
    for (auto& plate : zRotationPlates) {
        plate.second *= s;
    }
}

// The length scale of the normalisation: 1 / distance, or 1 for a camera at the origin.
inline double cfNormalizingLengthScale(double distance) {
    return distance != 0.0 ? 1.0 / distance : 1.0;
}

// A record's Z-rotation poses, read and written whether the record holds them as a field (a
// single camera's) or behind accessors (a rig's).
template <class Params>
std::vector<cc3ZRotationXform> cfZRotationPosesOf(const Params& params) {
    if constexpr (requires { params.calibrationPlatePoses(); }) {
        return params.calibrationPlatePoses();
    } else {
        return params.calibrationPlatePoses;
    }
}
template <class Params>
void cfSetZRotationPoses(Params& params, std::vector<cc3ZRotationXform> poses) {
    if constexpr (requires { params.calibrationPlatePoses(poses); }) {
        params.calibrationPlatePoses(poses);
    } else {
        params.calibrationPlatePoses = std::move(poses);
    }
}

// Visits every pose of a record, writable: the camera poses (world -> camera), the Z-rotation
// plate poses, then the arbitrary plate poses, whether the record holds them as fields (a single
// camera's) or behind accessors (a rig's).
template <class Params, class Visit>
void cfForEachPoseOf(Params& params, Visit&& visit) {
    const auto visitAll = [&](auto& poses) {
        for (auto& pose : poses) {
            visit(pose);
        }
    };
    if constexpr (requires { params.cameraPoseInverse; }) {
        visit(params.cameraPoseInverse);
        visitAll(params.calibrationPlatePoses);
        visitAll(params.arbitraryCalibrationPlatePoses);
    } else {
        std::vector<cc3QuaternionXform> cameras = params.cameraPoseInverses();
        std::vector<cc3ZRotationXform> zPoses = params.calibrationPlatePoses();
        std::vector<cc3QuaternionXform> aPoses = params.arbitraryCalibrationPlatePoses();
        visitAll(cameras);
        visitAll(zPoses);
        visitAll(aPoses);
        params.cameraPoseInverses(cameras);
        params.calibrationPlatePoses(zPoses);
        params.arbitraryCalibrationPlatePoses(aPoses);
    }
}

// params with every translation multiplied by s: the camera poses', the Z-rotation plate poses'
// (all three components) and the arbitrary plate poses'. Rotations, angles and intrinsic models
// stay. Either record type: a single camera's or a rig's.
template <class Params>
Params cfScaleCalibrationParams(Params params, double s) {
    cfForEachPoseOf(params, [s](auto& pose) { pose.translation(pose.translation() * s); });
    return params;
}

// Every Z-rotation pose g >= 1 of params with its plate's height (zRotationPlates[g].second) as
// its Z translation, exactly: the heights are fixed, and a result's round trip through a length
// scale would move their last bits.
template <class ZPlates, class Params>
void cfRestoreZRotationHeights(const ZPlates& zRotationPlates, Params& params) {
    std::vector<cc3ZRotationXform> poses = cfZRotationPosesOf(params);
    for (size_t g = 1; g < poses.size() && g < zRotationPlates.size(); ++g) {
        ccVector<3> t = poses[g].translation();
        t.z(zRotationPlates[g].second);
        poses[g].translation(t);
    }
    cfSetZRotationPoses(params, std::move(poses));
}

// The re-centring layer: inner(zPlates, start, out) runs the layers below on the re-centred
// plates and start, and the result's Z-rotation poses get their turns back.
template <class ZPlates, class Params, class Inner>
void cfRecentredRefinement(const ZPlates& zRotationPlates, const Params& start, Params& out,
                           Inner&& inner) {
    std::vector<cc3ZRotationXform> poses = cfZRotationPosesOf(start);
    const ccZRecentring recentring(poses);
    ZPlates zWork = zRotationPlates;
    for (size_t k = 0; k < zWork.size(); ++k) {
        cfForEachCameraList(zWork[k], [&](std::vector<ccCrspPairWeighted>& list, size_t) {
            recentring.turnPoints(k, list);
        });
    }
    Params work = start;
    cfSetZRotationPoses(work, poses);

    Params result;
    inner(zWork, work, result);
    std::vector<cc3ZRotationXform> refined = cfZRotationPosesOf(result);
    recentring.restore(refined);
    cfSetZRotationPoses(result, refined);
    out = std::move(result);
}

// The subsampling layer: when some list is longer than limit, firstRun(zSubsets, aSubsets, start)
// gives the start of the run on all data (by default the run on the subsets), and
// run(zPlates, aPlates, start, out) runs from there on all data.
template <class ZPlates, class APlates, class Params, class Run, class FirstRun>
void cfSubsampledRefinement(const ZPlates& zRotationPlates, const APlates& arbitraryPlates,
                            const Params& start, int limit, Params& out, Run&& run,
                            FirstRun&& firstRun) {
    ZPlates zSubsets = zRotationPlates;
    APlates aSubsets = arbitraryPlates;
    if (!cfDrawSubsets(zSubsets, aSubsets, limit)) {
        run(zRotationPlates, arbitraryPlates, start, out);
        return;
    }
    const Params next = firstRun(zSubsets, aSubsets, start);
    run(zRotationPlates, arbitraryPlates, next, out);
}
template <class ZPlates, class APlates, class Params, class Run>
void cfSubsampledRefinement(const ZPlates& zRotationPlates, const APlates& arbitraryPlates,
                            const Params& start, int limit, Params& out, Run&& run) {
    cfSubsampledRefinement(zRotationPlates, arbitraryPlates, start, limit, out, run,
                           [&](const ZPlates& z, const APlates& a, const Params& from) {
                               Params onSubsets;
                               run(z, a, from, onSubsets);
                               return onSubsets;
                           });
}
