/*
 * Compares predicted parameter covariances with the scatter of real calibration results, by
 * solving the same rig repeatedly under fresh noise. A noise-free world supplies the true values;
 * each pass then calibrates a noisy world and adds its squared errors and its predicted covariance
 * to running sums. After the loop the sums become averages, both matrices are scaled by the
 * predicted sigmas, and their spectra are compared. In the same passes, pixel errors of the fitted
 * calibration are counted against the predicted uncertainty ellipses.
 */
#include "uncertainty_monte_carlo.h"

#include <Eigen/Dense>
#include <chrono>
#include <cmath>

#include "ccal/calibration_options.h"
#include "ccal/calibration_uncertainty.h"

namespace cctest {

namespace {

using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;

Eigen::VectorXd blockValues(const ccParameterCovariance& c, const ccParameterBlock& block) {
    Eigen::VectorXd v(static_cast<Eigen::Index>(block.size()));
    for (size_t k = 0; k < block.size(); ++k) {
        v[static_cast<Eigen::Index>(k)] = c.parameters[block.start + k];
    }
    return v;
}

// Cuts the block's own rows and columns out of the full covariance. This is the marginal
// covariance: the uncertainty of the other parameters is already contained in it, only the
// correlations with them are left out.
Eigen::MatrixXd blockCovariance(const ccParameterCovariance& c, const ccParameterBlock& block) {
    const Eigen::Index k = static_cast<Eigen::Index>(block.size());
    Eigen::MatrixXd C(k, k);
    for (Eigen::Index a = 0; a < k; ++a) {
        for (Eigen::Index b = 0; b < k; ++b) {
            C(a, b) =
                c.at(block.start + static_cast<size_t>(a), block.start + static_cast<size_t>(b));
        }
    }
    return C;
}

// The rig with every plate pose `repeats` times, noise seeds seed * repeats + r: the first
// world's poses, then the others' (a repeat's Z-rotation pose 0 is a Z-rotation pose like any
// other, at height 0).
MulticameraWorld repeatedWorld(const RigOptions& options, int repeats) {
    RigOptions first = options;
    // Multiplying by repeats keeps the noise of different solves apart: with repeats = 3, seed 5
    // uses 15, 16, 17 and seed 6 uses 18, 19, 20.
    first.seed = options.seed * static_cast<uint64_t>(repeats);
    MulticameraWorld world = makeMulticameraWorld(first);
    for (int r = 1; r < repeats; ++r) {
        RigOptions again = options;
        again.seed = first.seed + static_cast<uint64_t>(r);
        const MulticameraWorld more = makeMulticameraWorld(again);
        // Poses and correspondences are appended in the same order, so lists that match index by
        // index in each single world still match when joined. The cameras stay those of the first
        // world.
        world.zRotationPoses.insert(world.zRotationPoses.end(), more.zRotationPoses.begin(),
                                    more.zRotationPoses.end());
        world.zRotationGroups.insert(world.zRotationGroups.end(), more.zRotationGroups.begin(),
                                     more.zRotationGroups.end());
        world.arbitraryPoses.insert(world.arbitraryPoses.end(), more.arbitraryPoses.begin(),
                                    more.arbitraryPoses.end());
        world.arbitraryPlates.insert(world.arbitraryPlates.end(), more.arbitraryPlates.begin(),
                                     more.arbitraryPlates.end());
    }
    return world;
}

// The largest principal angle (degrees) between the spans of two sets of orthonormal columns.
double principalAngleDegrees(const Eigen::MatrixXd& A, const Eigen::MatrixXd& B) {
    // For orthonormal columns the singular values of A^T B are the cosines of the principal
    // angles, so the smallest one gives the largest angle. Rounding can lift a cosine just above
    // 1, where acos returns NaN, hence the clamp.
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(A.transpose() * B);
    const double cosine = std::min(1.0, svd.singularValues().minCoeff());
    return std::acos(cosine) * 180.0 / M_PI;
}

}  // namespace

UncertaintyMonteCarloOutcome runUncertaintyMonteCarlo(const UncertaintyMonteCarloOptions& options) {
    UncertaintyMonteCarloOutcome out;
    const MulticameraWorld exact = [&] {
        RigOptions rig = options.rig;
        rig.noisePx = 0.0;
        return repeatedWorld(rig, options.repeats);
    }();
    const Params truth = truthParams(exact);
    const ccParameterCovariance truthNames = cfRigParameterCovariance(
        truth, exact.zRotationGroups, exact.arbitraryPlates);  // for the true values only
    const ccParameterBlock* intrinsics =
        truthNames.findBlock(ccParameterBlockKind::eIntrinsics, size_t{0});
    // Read from the same kind of block as the estimates in the loop, which is what lets the two
    // vectors be subtracted entry by entry.
    const Eigen::VectorXd trueIntrinsics = blockValues(truthNames, *intrinsics);
    out.names = intrinsics->names;
    const Eigen::Index p = trueIntrinsics.size();

    const SyntheticCamera& camera = exact.cameras[0];
    const ccXform<3>& trueWorldToCamera = exact.worldToCamera[0];
    const ccVector<2> imageSize(camera.width, camera.height);
    const ccPhysicalAtZEquals1FromImageParams trueModel = camera.libraryModel();

    Eigen::MatrixXd predictedSum = Eigen::MatrixXd::Zero(p, p);
    Eigen::MatrixXd scatter = Eigen::MatrixXd::Zero(p, p);
    double relativePredicted = 0.0;
    double relativeScatter = 0.0;
    long inside1 = 0, inside2 = 0, points = 0;
    double seconds = 0.0;
    ccCalibrationOptions calibrationOptions;
    calibrationOptions.objective = ccCalibrationObjective::eImage;
    for (int s = 0; s < options.solves; ++s) {
        RigOptions rig = options.rig;
        rig.seed = options.rig.seed + static_cast<uint64_t>(s);
        const MulticameraWorld world = repeatedWorld(rig, options.repeats);
        Params estimate;
        std::vector<double> rmsZ, maxZ, rmsA, maxA;
        const auto start = std::chrono::steady_clock::now();
        cfCalibrateMultiplateMulticameraZRotationAndArbitrary(rig.model, world.zRotationGroups,
                                                              world.arbitraryPlates, estimate, rmsZ,
                                                              maxZ, rmsA, maxA, calibrationOptions);
        // Only the calibration call lies between the two clock readings; building the world and
        // the covariance is not timed.
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const ccParameterCovariance c =
            cfRigParameterCovariance(estimate, world.zRotationGroups, world.arbitraryPlates);
        // Such a solve adds nothing to the error and covariance sums, which is why the averages
        // below divide by out.solves and not by options.solves.
        if (!c.available) {
            continue;
        }
        ++out.solves;
        const ccParameterBlock* block = c.findBlock(ccParameterBlockKind::eIntrinsics, size_t{0});
        // The error is taken from the known truth, not from the mean of the estimates, so a bias
        // raises the scatter just as spread does.
        const Eigen::VectorXd e = blockValues(c, *block) - trueIntrinsics;
        scatter += e * e.transpose();
        predictedSum += blockCovariance(c, *block);

        // With a single camera there is no relative pose; both sums stay 0 and so do the two
        // reported translation sigmas.
        if (exact.cameras.size() > 1) {
            const ccParameterBlock* relative =
                c.findBlock(ccParameterBlockKind::eRelativeCameraPose, size_t{1});
            const std::vector<double> sigma = c.standardDeviations(*relative);
            // From camera 0 back to the world, then into camera 1.
            const ccXform<3> trueRelative =
                exact.worldToCamera[1] * exact.worldToCamera[0].inverse();
            const std::vector<double>& t = c.derivedValues[0];
            // Entries 3 to 5 hold the translation. Variances and squared errors are summed over
            // three axes and all counted solves, hence the 3 n under the final roots.
            for (int k = 0; k < 3; ++k) {
                relativePredicted +=
                    sigma[static_cast<size_t>(3 + k)] * sigma[static_cast<size_t>(3 + k)];
                const double d = t[static_cast<size_t>(3 + k)] - trueRelative.translation()[k];
                relativeScatter += d * d;
            }
        }

        // Fixed world points: every grid pixel's true ray at the working depth.
        const ccProjectionUncertainty map =
            cfProjectionUncertainty(estimate, c, 0, imageSize, options.gridStep, options.distance);
        const ccXform<3> cameraToWorld = trueWorldToCamera.inverse();
        for (const ccUncertaintyEllipse& ellipse : map.ellipses) {
            // The true ray meets the plane Z = 1 at z, and scaling by the distance moves it to the
            // working depth: (0.1, -0.2) at distance 500 becomes (50, -100, 500).
            const ccVector<2> z = trueModel.warpPoint(ellipse.pixel);
            const ccVector<3> W = cameraToWorld.mapPoint(
                ccVector<3>(options.distance * z.x(), options.distance * z.y(), options.distance));
            // The true camera images W at ellipse.pixel, so the difference is the whole pixel
            // error of the estimate, pose included.
            const ccVector<2> error = estimate.invWarpPoint(W, 0) - ellipse.pixel;
            Eigen::Matrix2d C;
            C << ellipse.covariance[0], ellipse.covariance[1], ellipse.covariance[1],
                ellipse.covariance[2];
            const Eigen::Vector2d d(error.x(), error.y());
            // The squared distance in units of sigma, so 1 and 4 bound the 1 and 2 sigma ellipses.
            // For Gaussian errors in two dimensions about 39% and 86% fall inside, not the 68% and
            // 95% of one dimension.
            const double mahalanobis2 = d.dot(C.ldlt().solve(d));
            inside1 += mahalanobis2 <= 1.0 ? 1 : 0;
            inside2 += mahalanobis2 <= 4.0 ? 1 : 0;
            ++points;
        }
    }
    // The averages would divide by zero; the caller gets the names and a solve count of 0.
    if (out.solves == 0) {
        return out;
    }
    const double n = out.solves;
    const Eigen::MatrixXd predicted = predictedSum / n;
    const Eigen::MatrixXd empirical = scatter / n;  // about the truth: no degree of freedom lost
    const Eigen::VectorXd D = predicted.diagonal().cwiseSqrt();
    for (Eigen::Index k = 0; k < p; ++k) {
        out.predictedSigma.push_back(D[k]);
        out.empiricalSigma.push_back(std::sqrt(empirical(k, k)));
    }
    // Scaling by the predicted sigmas makes parameters of different units comparable. The
    // predicted matrix gets a unit diagonal, the empirical one the variance ratios: 1.21 where
    // errors are 10% larger than predicted. Every predicted variance must be above zero.
    const Eigen::MatrixXd Dinv = D.cwiseInverse().asDiagonal();
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> pe(Dinv * predicted * Dinv);
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> ee(Dinv * empirical * Dinv);
    for (Eigen::Index k = p - 1; k >= 0; --k) {
        out.predictedEigenvalues.push_back(pe.eigenvalues()[k]);
        out.empiricalEigenvalues.push_back(ee.eigenvalues()[k]);
        // An eigenvector's sign is arbitrary; the absolute value makes v and -v count as 0 degrees
        // apart.
        const double cosine =
            std::min(1.0, std::abs(pe.eigenvectors().col(k).dot(ee.eigenvectors().col(k))));
        out.eigenvectorDegrees.push_back(std::acos(cosine) * 180.0 / M_PI);
    }
    // Eigenvalues largest first: column p - 1 - k of the solvers' (ascending) vectors.
    for (Eigen::Index first = 0; first < p;) {
        Eigen::Index last = first;
        // Eigenvectors of nearly equal eigenvalues can turn freely within their common span, so
        // such neighbours are compared as one subspace. Each value is tested against the one
        // before it: 4.0, 3.2, 1.0, 0.5 gives the clusters 0 to 1, 2 and 3.
        while (last + 1 < p && out.predictedEigenvalues[static_cast<size_t>(last + 1)] >
                                   0.75 * out.predictedEigenvalues[static_cast<size_t>(last)]) {
            ++last;
        }
        const Eigen::Index width = last - first + 1;
        // Descending positions first to last are the ascending columns from p - 1 - last on: for p
        // = 9, cluster 0 to 1 is columns 7 and 8.
        const double degrees =
            principalAngleDegrees(pe.eigenvectors().middleCols(p - 1 - last, width),
                                  ee.eigenvectors().middleCols(p - 1 - last, width));
        out.clusters.push_back({static_cast<size_t>(first), static_cast<size_t>(last), degrees});
        first = last + 1;
    }
    // W turns the predicted matrix into the identity, so an exact prediction would give
    // eigenvalues of 1. They bound the variance ratio over all linear combinations of the
    // parameters: 1.44 means errors 1.2 times the predicted size in that direction. The predicted
    // matrix must be positive definite.
    const Eigen::MatrixXd W = pe.operatorInverseSqrt();
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> we(W * (Dinv * empirical * Dinv) * W);
    for (Eigen::Index k = p - 1; k >= 0; --k) {
        out.whitenedEigenvalues.push_back(we.eigenvalues()[k]);
    }
    out.inside1Sigma = static_cast<double>(inside1) / static_cast<double>(points);
    out.inside2Sigma = static_cast<double>(inside2) / static_cast<double>(points);
    out.predictedRelativeTranslationSigma = std::sqrt(relativePredicted / (3.0 * n));
    out.empiricalRelativeTranslationSigma = std::sqrt(relativeScatter / (3.0 * n));
    out.secondsPerSolve = seconds / n;
    return out;
}

}  // namespace cctest
