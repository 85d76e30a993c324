#include "platform/kernel/pose_refine.h"

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <algorithm>
#include <cmath>

#include "platform/kernel/calib2_jacobian.h"
#include "platform/kernel/planar_geometry.h"

namespace {

using Mat3 = Eigen::Matrix3d;
using Vec3 = Eigen::Vector3d;
using Mat6 = Eigen::Matrix<double, 6, 6>;
using Vec6 = Eigen::Matrix<double, 6, 1>;
using RowMat3 = Eigen::Matrix<double, 3, 3, Eigen::RowMajor>;

// Relative progress of the cost below which the run stops.
constexpr double kNoProgress = 1e-12;

double weightOf(const ccPoseRefineCamera& c, size_t j) {
    return c.weights == nullptr ? 1.0 : c.weights[j];
}

Vec3 transform(const cmath_xform3Linear& X, const Vec3& p) {
    return Eigen::Map<const RowMat3>(X.m) * p + Eigen::Map<const Vec3>(X.t);
}

Vec3 vec(const cmath_vect3& p) {
    return {p.x, p.y, p.z};
}

struct Cost {
    double sum = 0.0;  // weighted squared pixel error, behind-camera penalties included
    size_t behind = 0;
};

// Normal equations of the pose increment at `pose`, turning about `pivot` (world frame), and the
// cost there, behind-camera penalties included: a trial is linearised as it is evaluated, so that
// the accepted one hands its normal equations to the next iteration.
Cost linearise(const std::vector<ccPoseRefineCamera>& cameras, const cmath_xform3Linear& pose,
               const Vec3& pivot, Mat6* H, Vec6* g) {
    Cost cost;
    H->setZero();
    g->setZero();
    for (const ccPoseRefineCamera& c : cameras) {
        const Mat3 Rc = Eigen::Map<const RowMat3>(c.cameraFromWorld.m);
        for (size_t j = 0; j < c.count; ++j) {
            const double w = weightOf(c, j);
            if (!(w > 0.0)) {
                continue;
            }
            const Vec3 x = transform(pose, vec(c.points[j]));
            const Vec3 K = transform(c.cameraFromWorld, x);
            double pixel[2];
            double dK[6];
            if (!cfCalib2ProjectCameraPoint(*c.intrinsic, K.data(), pixel, dK)) {
                // A fixed penalty: no derivative.
                cost.sum += w * kPoseRefineBehindResidual * kPoseRefineBehindResidual;
                ++cost.behind;
                continue;
            }
            const Eigen::Matrix<double, 2, 3> D =
                Eigen::Map<const Eigen::Matrix<double, 2, 3, Eigen::RowMajor>>(dK) * Rc;
            const Vec3 a = x - pivot;
            // dx/dw = -[a]x, dx/dt = I.
            Eigen::Matrix<double, 2, 6> J;
            J.leftCols<3>() << D(0, 2) * a(1) - D(0, 1) * a(2), D(0, 0) * a(2) - D(0, 2) * a(0),
                D(0, 1) * a(0) - D(0, 0) * a(1), D(1, 2) * a(1) - D(1, 1) * a(2),
                D(1, 0) * a(2) - D(1, 2) * a(0), D(1, 1) * a(0) - D(1, 0) * a(1);
            J.rightCols<3>() = D;
            const Eigen::Vector2d e(pixel[0] - c.image[j].x, pixel[1] - c.image[j].y);
            cost.sum += w * e.squaredNorm();
            H->noalias() += w * J.transpose() * J;
            g->noalias() += w * J.transpose() * e;
        }
    }
    return cost;
}

// The cost alone at `pose`, summed exactly as linearise sums it: the judge of a trial that is
// expected to end the run (refused, or accepted with no progress worth another step), which then
// needs no normal equations.
Cost evaluate(const std::vector<ccPoseRefineCamera>& cameras, const cmath_xform3Linear& pose) {
    Cost cost;
    for (const ccPoseRefineCamera& c : cameras) {
        for (size_t j = 0; j < c.count; ++j) {
            const double w = weightOf(c, j);
            if (!(w > 0.0)) {
                continue;
            }
            const Vec3 K = transform(c.cameraFromWorld, transform(pose, vec(c.points[j])));
            double pixel[2];
            if (!cfCalib2ProjectCameraPoint(*c.intrinsic, K.data(), pixel, nullptr)) {
                cost.sum += w * kPoseRefineBehindResidual * kPoseRefineBehindResidual;
                ++cost.behind;
                continue;
            }
            const Eigen::Vector2d e(pixel[0] - c.image[j].x, pixel[1] - c.image[j].y);
            cost.sum += w * e.squaredNorm();
        }
    }
    return cost;
}

}  // namespace

ccPoseRefineResult cfRefineRigidPose(const std::vector<ccPoseRefineCamera>& cameras,
                                     cmath_xform3Linear* pose, int32_t maxIterations) {
    ccPoseRefineResult result;
    double weightSum = 0.0;
    Vec3 centroid = Vec3::Zero();
    for (const ccPoseRefineCamera& c : cameras) {
        for (size_t j = 0; j < c.count; ++j) {
            const double w = weightOf(c, j);
            if (w > 0.0) {
                weightSum += w;
                centroid += w * vec(c.points[j]);
                ++result.observations;
            }
        }
    }
    if (result.observations == 0) {
        return result;
    }
    centroid /= weightSum;

    Mat6 H;
    Vec6 g;
    Cost cost = linearise(cameras, *pose, transform(*pose, centroid), &H, &g);
    result.initialRms = std::sqrt(cost.sum / weightSum);
    double lambda = 1e-3;  // relative to the diagonal (Marquardt's scaling)
    double nu = 2.0;
    Mat6 trialH;
    Vec6 trialG;
    for (; result.iterations < maxIterations; ++result.iterations) {
        const Vec3 pivot = transform(*pose, centroid);
        const double maxDiag = H.diagonal().maxCoeff();
        if (!(maxDiag > 0.0) || !std::isfinite(maxDiag) || g.lpNorm<Eigen::Infinity>() == 0.0) {
            break;
        }
        const Vec6 D = H.diagonal().cwiseMax(1e-12 * maxDiag);
        bool accepted = false;
        bool converged = false;
        while (!accepted) {
            Mat6 A = H;
            A.diagonal() += lambda * D;
            const Vec6 delta = -A.ldlt().solve(g);
            const double predicted = delta.dot(lambda * D.cwiseProduct(delta) - g);
            cmath_xform3Linear trial = *pose;
            cfApplyPoseIncrement(delta.data(), pivot.data(), &trial);
            // A step that promises no relative progress worth another one is, at the optimum,
            // refused or the last: it is judged by its cost alone, and linearised only when it
            // turns out to be neither.
            const bool last = !(predicted > kNoProgress * cost.sum);
            Cost trialCost{HUGE_VAL, 0};
            bool linearised = false;
            if (delta.allFinite()) {
                if (last) {
                    trialCost = evaluate(cameras, trial);
                } else {
                    trialCost =
                        linearise(cameras, trial, transform(trial, centroid), &trialH, &trialG);
                    linearised = true;
                }
            }
            if (trialCost.sum < cost.sum && std::isfinite(trialCost.sum)) {
                const double rho = predicted > 0.0 ? (cost.sum - trialCost.sum) / predicted : 0.0;
                lambda *= std::max(1.0 / 3.0, 1.0 - std::pow(2.0 * rho - 1.0, 3));
                nu = 2.0;
                // Converged: no relative progress worth another step (the convergence is
                // quadratic by then), or an exact fit (RMS below 1e-10 px, where the cost is
                // rounding noise).
                converged = cost.sum - trialCost.sum <= kNoProgress * cost.sum ||
                            trialCost.sum <= 1e-20 * weightSum;
                if (!converged && !linearised) {
                    trialCost =
                        linearise(cameras, trial, transform(trial, centroid), &trialH, &trialG);
                }
                *pose = trial;
                cost = trialCost;
                H = trialH;
                g = trialG;
                accepted = true;
            } else {
                lambda *= nu;
                nu *= 2.0;
                if (nu > 1e3) {  // ten refusals in a row: no better pose nearby
                    converged = true;
                    break;
                }
            }
        }
        if (converged) {
            ++result.iterations;
            break;
        }
    }
    result.finalRms = std::sqrt(cost.sum / weightSum);
    result.behind = cost.behind;
    return result;
}

ccPoseFitStatus cfFitRigidPose(const ccal_xformCalib2Intrinsic& intrinsic, const cmath_vect* image,
                               const cmath_vect3* points, const double* weights, size_t n,
                               cmath_xform3Linear* pose, ccPoseRefineResult* result,
                               int32_t maxIterations) {
    size_t used = 0;
    std::vector<cmath_vect> z1(n);
    for (size_t j = 0; j < n; ++j) {
        if (weights != nullptr && !(weights[j] > 0.0)) {
            z1[j] = {0.0, 0.0};
            continue;
        }
        ++used;
        if (ccal_xformCalib2Intrinsic_imageToZ1(&intrinsic, &image[j], &z1[j]) < 0 ||
            !std::isfinite(z1[j].x) || !std::isfinite(z1[j].y)) {
            return ccPoseFitStatus::eFailed;
        }
    }
    if (used < 4) {
        return ccPoseFitStatus::eTooFewPoints;
    }
    cmath_xform3Linear start;
    if (!cfPoseFromZ1Points(points, z1.data(), weights, n, &start)) {
        return ccPoseFitStatus::eDegenerate;
    }
    ccPoseRefineCamera camera;
    camera.intrinsic = &intrinsic;
    camera.image = image;
    camera.points = points;
    camera.weights = weights;
    camera.count = n;
    const ccPoseRefineResult refined = cfRefineRigidPose({camera}, &start, maxIterations);
    for (double v : start.m) {
        if (!std::isfinite(v)) {
            return ccPoseFitStatus::eFailed;
        }
    }
    for (double v : start.t) {
        if (!std::isfinite(v)) {
            return ccPoseFitStatus::eFailed;
        }
    }
    if (refined.behind > 0) {
        return ccPoseFitStatus::eNotInFront;
    }
    *pose = start;
    if (result != nullptr) {
        *result = refined;
    }
    return ccPoseFitStatus::eOk;
}
