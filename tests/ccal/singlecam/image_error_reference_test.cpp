#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <vector>

#include "ccal/single_camera.h"
#include "ccal/singlecam/distortion_solvers.h"
#include "solver_fixture.h"

// With noise, the refinement reaches the minimum of the image error in pixels (not that of the
// normalised coordinates it solves in): a plain Gauss-Newton run of this test's own on the pixel
// residuals (central-difference Jacobian, step halving), started from the refinement's result,
// finds no RMS lower by more than 1e-9 px.
namespace {

using namespace cctest;

// The pixel residuals u - invWarpPoint(q) of every correspondence at the solver vector x.
Eigen::VectorXd residuals(const std::vector<ccWeightedCorrespondence2D3D>& V, Model m, long u,
                          const Eigen::VectorXd& x) {
    ccNMMatrix column(static_cast<long>(x.size()), 1);
    for (long k = 0; k < x.size(); ++k) {
        column(k, 0) = x(k);
    }
    ccCameraCalibrationParams p;
    cfCameraCalibrationParamsFromVector(column, u, m, p);
    const ccMatrix<3> R = p.cameraPoseInverse().quaternion().matrix();
    const ccVector<3>& t = p.cameraPoseInverse().translation();
    Eigen::VectorXd r(2 * static_cast<long>(V.size()));
    for (std::size_t i = 0; i < V.size(); ++i) {
        const ccVector<3> K = R * V[i].first.second + t;
        const ccVector<2> e = V[i].first.first - p.physicalAtZEquals1FromImageParams().invWarpPoint(
                                                     ccVector<2>(K.x() / K.z(), K.y() / K.z()));
        const double w = std::sqrt(V[i].second);
        r(2 * static_cast<long>(i)) = w * e.x();
        r(2 * static_cast<long>(i) + 1) = w * e.y();
    }
    return r;
}

// Gauss-Newton on |r|^2 from x: returns the RMS it ends at.
double referenceRms(const std::vector<ccWeightedCorrespondence2D3D>& V, Model m,
                    const ccCameraCalibrationParams& from) {
    ccNMMatrix start;
    long u = 0;
    cfCameraCalibrationParamsToVector(from, start, u);
    Eigen::VectorXd x(start.rows());
    for (long k = 0; k < start.rows(); ++k) {
        x(k) = start(k, 0);
    }
    Eigen::VectorXd r = residuals(V, m, u, x);
    for (int iteration = 0; iteration < 50; ++iteration) {
        Eigen::MatrixXd J(r.size(), x.size());
        for (long k = 0; k < x.size(); ++k) {
            const double h = 1e-6 * std::max(std::abs(x(k)), 1e-3);
            Eigen::VectorXd plus = x, minus = x;
            plus(k) += h;
            minus(k) -= h;
            J.col(k) = (residuals(V, m, u, plus) - residuals(V, m, u, minus)) / (2.0 * h);
        }
        // Column scaling, then the least-squares step by QR (the sine-tangent gauge leaves J
        // rank-deficient by one; the complete orthogonal decomposition takes the minimum norm).
        const Eigen::VectorXd scale = J.colwise().norm().cwiseInverse().transpose();
        const Eigen::MatrixXd Js = J * scale.asDiagonal();
        Eigen::VectorXd step = -scale.cwiseProduct(Js.completeOrthogonalDecomposition().solve(r));
        bool improved = false;
        for (int halving = 0; halving < 30 && !improved; ++halving, step *= 0.5) {
            const Eigen::VectorXd trial = residuals(V, m, u, x + step);
            if (trial.allFinite() && trial.squaredNorm() < r.squaredNorm()) {
                x += step;
                r = trial;
                improved = true;
            }
        }
        if (!improved) {
            break;
        }
    }
    return std::sqrt(r.squaredNorm() / static_cast<double>(V.size()));
}

TEST(RefinementOptimum, NoImageSpaceGaussNewtonRunFindsALowerError) {
    for (const Model m :
         {cc2XformCalib2Defs::eLensDistData, cc2XformCalib2Defs::eRadial2ParamProjection,
          cc2XformCalib2Defs::eRadial2Param}) {
        for (const double noise : {0.1, 0.5}) {
            SCOPED_TRACE(::testing::Message() << "model " << m << ", noise " << noise);
            SingleCameraWorldOptions options;
            options.noisePx = noise;
            const SingleCameraWorld world = makeSingleCameraWorld(m, options);
            // From the truth and from a start 1 % off (at 0.5 px the lens-data error has another
            // local minimum in reach of that start, 0.6655 px against 0.6638: each run must end
            // at the minimum of its own basin).
            for (const double offset : {0.0, 0.01}) {
                SCOPED_TRACE(offset);
                ccCameraCalibrationParams out;
                cfRefineCameraCalibrationParams(world.V, perturbed(world.truth, offset), out);
                const double rms = cfWeightedRMSImageError(world.V, out);
                EXPECT_GE(referenceRms(world.V, m, out), rms - 1e-9);
            }
        }
    }
}

}  // namespace
