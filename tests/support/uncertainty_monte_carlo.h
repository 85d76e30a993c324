#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "multicamera_world.h"

// Repeated calibrations of one known rig under fresh image noise, against the covariance the
// library predicts: the check that the uncertainty is the scatter it claims to be. Shared by the
// short test and the long bench.
namespace cctest {

struct UncertaintyMonteCarloOptions {
    RigOptions rig;           // the rig; its seed is the first noise seed, its noisePx the noise
    int solves = 200;         // noisy calibrations, seeds rig.seed, rig.seed + 1, ...
    double distance = 650.0;  // depth of the projected world points
    double gridStep = 160.0;  // pixels between projection grid points
    // The data hold every plate pose of the rig this many times, each with its own noise (and
    // its own pose parameters): the views multiplied, the geometry kept.
    int repeats = 1;
};

struct UncertaintyMonteCarloOutcome {
    int solves = 0;
    std::vector<std::string> names;  // camera 0's intrinsics
    // Camera 0's intrinsics: predicted (the mean over solves of the predicted covariance) and
    // empirical (the scatter of the estimates about the truth) standard deviations.
    std::vector<double> predictedSigma;
    std::vector<double> empiricalSigma;
    // The two covariances in the units of the predicted standard deviations
    // (D^-1 Sigma D^-1): their eigenvalues, largest first, and the angles (degrees) between
    // matching eigenvectors.
    std::vector<double> predictedEigenvalues;
    std::vector<double> empiricalEigenvalues;
    std::vector<double> eigenvectorDegrees;
    // Eigenvalues closer than 25 % are not told apart by a finite sample: for each cluster of
    // them (first and last index into the eigenvalues), the largest principal angle (degrees)
    // between the predicted and the empirical eigenvector subspaces.
    struct Cluster {
        size_t first = 0;
        size_t last = 0;
        double degrees = 0.0;
    };
    std::vector<Cluster> clusters;
    // The eigenvalues of the empirical covariance whitened by the predicted one (1 for a
    // perfect prediction).
    std::vector<double> whitenedEigenvalues;
    // Of the projections of fixed world points (every grid pixel of camera 0, every solve), the
    // fractions whose error from the true pixel lies inside the predicted 1 sigma and 2 sigma
    // ellipses (39.3 % and 86.5 % for a Gaussian).
    double inside1Sigma = 0.0;
    double inside2Sigma = 0.0;
    // With more than one camera: camera 1's relative translation to camera 0, predicted and
    // empirical standard deviation of its length-wise components (root mean square of the three).
    double predictedRelativeTranslationSigma = 0.0;
    double empiricalRelativeTranslationSigma = 0.0;
    double secondsPerSolve = 0.0;
};

UncertaintyMonteCarloOutcome runUncertaintyMonteCarlo(const UncertaintyMonteCarloOptions& options);

}  // namespace cctest
