#pragma once

#include <algorithm>
#include <type_traits>
#include <utility>
#include <vector>

#include "ccal/camera/distortion_traits.h"
#include "platform/base/vector.h"
#include "platform/core/crsp_pair.h"

// The work that the plate-rig flows (one camera's multi-plate calibration, the multi-camera
// entry point, the rig pose) report to progress tracking, in one unit: one solver evaluation of
// one observation. A solver's block has the weight of one of its evaluations
// (cfSolverEvaluationWork) and counts evaluations (an evaluation of one camera's or one plate's
// observations counts as its share of them, a Gauss-Newton Jacobian as one), so that a block's
// work is its evaluations' work. The solver blocks' estimates are expectations
// (ccProgressEstimateKind::eExpected): the number of evaluations is known only when a run stops.
// The coarse stages are measured in the same unit and report their own inner steps.
//
// The constants are measured (bench/progress_linearity_bench.cpp): the evaluations of typical
// runs, and a coarse stage's time per observation over a solver evaluation's.

// Evaluations expected of a refinement run of model m that starts from a coarse estimate: the
// ray-space models (differentiated analytically) take more, cheaper steps than the image-error
// models.
inline constexpr double kExpectedImageErrorRunEvaluations = 20.0;
inline double cfExpectedRefinementEvaluations(cc2XformCalib2Defs::ccCalib2DistortionModel m) {
    return cfDistortionTraits(m).analyticImageError ? 40.0 : kExpectedImageErrorRunEvaluations;
}
// Evaluations expected of the multi-camera run, which starts from every camera's own
// calibration on all data: the optimum already when there is one camera (a few evaluations
// confirm it).
inline double cfExpectedJointRunEvaluations(cc2XformCalib2Defs::ccCalib2DistortionModel m,
                                            long nCameras) {
    if (nCameras == 1) {
        return 6.0;
    }
    return cfDistortionTraits(m).analyticImageError ? 15.0 : 25.0;
}
// Evaluations expected of the rig pose run over nPlates plate poses: more with more plates, up
// to about 60.
inline double cfExpectedPoseRunEvaluations(double nPlates) {
    return std::min(20.0 + 0.3 * nPlates, 60.0);
}

// One camera's coarse multi-plate estimate, per observation, in evaluations of the refinement,
// and the iterations its planar calibration's bundle adjustments are expected to make.
inline constexpr double kCoarseMultiplateEvaluations = 20.0;
inline constexpr double kCoarseBundleIterations = 7.0;
// The rig pose's coarse linking, per observation fitted, in evaluations of its pose solver. It
// fits every view of the reference camera and one view of each other camera, about the
// observations over the number of cameras.
inline constexpr double kCoarsePoseEvaluations = 11.0;

// The work of one evaluation of a solver block over observations observations with n unknowns:
// the observations, and the dense n x n step that the base solver prepares at every iteration,
// which costs about one observation's evaluation per 60 entries (measured).
inline double cfSolverEvaluationWork(double observations, long n) {
    return observations + static_cast<double>(n) * static_cast<double>(n) / 60.0;
}

// The observations in a list of correspondences, or in nested lists of them (plates of cameras,
// groups with their heights).
template <class T>
double cfObservationCount(const std::vector<T>& lists) {
    if constexpr (std::is_same_v<T, ccCrspPairWeighted> ||
                  std::is_same_v<T, std::pair<ccVector<2>, ccVector<3>>>) {
        return static_cast<double>(lists.size());
    } else {
        double count = 0.0;
        for (const T& list : lists) {
            if constexpr (requires {
                              list.first;
                              list.second;
                          }) {
                count += cfObservationCount(list.first);
            } else {
                count += cfObservationCount(list);
            }
        }
        return count;
    }
}
