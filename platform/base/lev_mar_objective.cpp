#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/base/block_arrow_step.h"
#include "platform/base/exception.h"
#include "platform/base/nm_matrix_views.h"
#include "platform/base/solver.h"

// The Levenberg-Marquardt run judged by the objective E whose gradient y is: a damped
// Gauss-Newton step on the symmetric H (the Gauss-Newton Jacobian of y), accepted when E
// decreases, with the damping adapted by the gain ratio (Nielsen's rule). See solver.h.

namespace {

using namespace ccNMMatrixViews;

constexpr double kLambdaMin = 1e-300;
// An accepted step that decreased E by at most this, relatively, and moved x by at most
// kSettledStep (|x| + kSettledStep) ends the run: with N observations the remaining distance to
// the optimum is then of the order of sqrt(2 N 1e-11) of a parameter's standard deviation, or far
// less (a Gauss-Newton step from there gains about the square of the last relative decrease),
// and E (the RMS error) is at its optimum to about 1e-11 (5e-12) relative. A tighter bound only
// adds iterations at the rounding floor of E.
constexpr double kSettledDecrease = 1e-11;
constexpr double kSettledStep = 1e-8;
// A predicted decrease below this fraction of E is below the rounding of E: an evaluation of E
// cannot tell such a step from no step.
constexpr double kRoundingDecrease = 1e-15;
// There the damping is first tried this much lower, in case it, not the rounding, is what makes
// the predicted decrease small.
constexpr double kFloorDampingDrop = 1e-6;
// At that floor a step may raise E by this much, relatively (the rounding of its sum).
constexpr double kFloorSlack = 1e-14;
// The damping starts this much below lambda0: a step judged by E with its gain ratio costs one
// refused trial when the damping is too low, but an iteration per factor of 3 when it is too
// high (the damping of a well-started run is lambda0 only in directions that need it).
constexpr double kStartDamping = 1e-4;

// Holds the k gauge directions V (n x k) out of the step: in the scaled variables z = D delta
// they are D v, orthonormalised there, and each gets unit curvature, as a parameter of the
// scaled normal matrix has on its diagonal.
void holdGauge(const ccNMMatrix& V, long k, const Eigen::VectorXd& d2, Eigen::MatrixXd& H) {
    const long n = H.rows();
    if (V.rows() != n || V.cols() != k || !V.allFinite()) {
        throw ccInvariantFailure(L"gaugeDirections: V is not nVars x k and finite");
    }
    const Eigen::VectorXd D = d2.cwiseSqrt();
    const Eigen::MatrixXd scaled = D.asDiagonal() * ConstMatrixMap(V.data(), n, k);
    const Eigen::HouseholderQR<Eigen::MatrixXd> qr(scaled);
    const Eigen::MatrixXd Q = qr.householderQ() * Eigen::MatrixXd::Identity(n, k);
    const Eigen::MatrixXd U = D.asDiagonal() * Q;
    H.noalias() += U * U.transpose();
}

}  // namespace

// The damped system (H + lambda diag(d2)) delta = -g, dense or with the blocks of the declared
// structure eliminated first.
struct ccLevMarSolve::ObjectiveRun {
    Eigen::MatrixXd H;       // the step's matrix: the model's, with the gauge held
    Eigen::MatrixXd Hmodel;  // the quadratic model's
    Eigen::VectorXd d2;
    Eigen::LLT<Eigen::MatrixXd> llt;
    // The block-arrow form: the global unknowns [0, g), then the blocks.
    bool blocks = false;
    long g = 0;
    std::vector<long> starts;  // block starts, then n
    std::vector<Eigen::LLT<Eigen::MatrixXd>> local;
    Eigen::MatrixXd reduced;

    // True when H couples no two blocks: every entry outside the block-arrow pattern is 0.
    // Column by column (H is stored by columns): a block's column outside the global rows and
    // its own, in time linear in the size of H rather than in the number of block pairs.
    bool hasArrow(const std::vector<long>& blockStarts) const {
        const long n = H.rows();
        if (blockStarts.empty()) {
            return true;
        }
        const long g = blockStarts.front();
        for (std::size_t k = 0; k < blockStarts.size(); ++k) {
            const long start = blockStarts[k];
            const long end = k + 1 < blockStarts.size() ? blockStarts[k + 1] : n;
            for (long j = start; j < end; ++j) {
                const auto column = H.col(j);
                if ((column.segment(g, start - g).array() != 0.0).any() ||
                    (column.segment(end, n - end).array() != 0.0).any()) {
                    return false;
                }
            }
        }
        return true;
    }

    bool solve(double lambda, const Eigen::VectorXd& grad, Eigen::VectorXd& delta) {
        const long n = H.rows();
        if (!blocks) {
            Eigen::MatrixXd damped = H;
            damped.diagonal() += lambda * d2;
            llt.compute(damped);
            if (llt.info() != Eigen::Success) {
                return false;
            }
            delta = llt.solve(-grad);
            return delta.allFinite();
        }
        // Eliminate each block: delta_k = M_k^-1 (-g_k - C_k delta_g), C_k = H[k, 0:g].
        reduced = H.topLeftCorner(g, g);
        reduced.diagonal() += lambda * d2.head(g);
        Eigen::VectorXd rhs = -grad.head(g);
        local.resize(starts.size() - 1);
        for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
            const long at = starts[k];
            const long size = starts[k + 1] - at;
            Eigen::MatrixXd M = H.block(at, at, size, size);
            M.diagonal() += lambda * d2.segment(at, size);
            local[k].compute(M);
            if (local[k].info() != Eigen::Success) {
                return false;
            }
            const auto C = H.block(at, 0, size, g);
            const Eigen::MatrixXd MinvC = local[k].solve(C);
            reduced.noalias() -= C.transpose() * MinvC;
            rhs.noalias() += MinvC.transpose() * grad.segment(at, size);
        }
        llt.compute(reduced);
        if (llt.info() != Eigen::Success) {
            return false;
        }
        delta.resize(n);
        delta.head(g) = llt.solve(rhs);
        for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
            const long at = starts[k];
            const long size = starts[k + 1] - at;
            const Eigen::VectorXd r =
                -grad.segment(at, size) - H.block(at, 0, size, g) * delta.head(g);
            delta.segment(at, size) = local[k].solve(r);
        }
        return delta.allFinite();
    }
};

long ccLevMarSolve::gaugeDirections(const ccNMMatrix&, ccNMMatrix&) const {
    return 0;
}

int32_t ccLevMarSolve::evaluateObjective(const ccNMMatrix& x, ccNMMatrix& y, double& E) {
    objectiveReported_ = false;
    const int32_t status = evaluate(x, y, -1);
    E = objectiveReported_ ? reportedObjective_ : std::numeric_limits<double>::quiet_NaN();
    return status;
}

long ccLevMarSolve::minimizeObjective(const ccNMMatrix& startY, double startE) {
    if (!std::isfinite(startE)) {
        throw ccNMMatrix::unstableErr(L"ccLevMarSolve: the objective is not finite at the start");
    }
    const long n = nVars();
    const long m = nFuncs();
    if (m != n) {
        throw ccInvariantFailure(L"ccLevMarSolve: an objective needs nFuncs == nVars");
    }
    ccNMMatrix x = getX();
    ccNMMatrix y = startY;
    double E = startE;
    ccNMMatrix J(m, n);
    ccNMMatrix trialX(n, 1);
    ccNMMatrix trialY;
    ObjectiveRun run;
    ccNMMatrix gauge;
    run.d2 = Eigen::VectorXd::Zero(n);
    Eigen::VectorXd delta(n);
    Eigen::VectorXd lowered(n);
    Eigen::VectorXd grad(n);
    double lambda = lambda0_ * kStartDamping;
    double nu = 2.0;
    bool approximate = true;

    for (long iter = 0; iter < nIter(); ++iter) {
        if (maxAbs(y) == 0.0) {
            return eFunctionTolerance;
        }
        if (n == 0) {
            return eStepTolerance;
        }
        countIteration();
        bool onApproximation = false;
        if (approximate) {
            const long provided = approximateJacobian(x, y, J);
            if (provided < 0) {
                return finishOnStatus(static_cast<int32_t>(provided));
            }
            onApproximation = (provided == 0 || provided == kKeepApproximation) && J.rows() == m &&
                              J.cols() == n && J.allFinite();
            approximate = onApproximation;
        }
        if (!onApproximation) {
            const long status = compJacob(x, y, J);
            if (status < 0) {
                return finishOnStatus(static_cast<int32_t>(status));
            }
            if (!J.allFinite()) {
                throw ccNMMatrix::unstableErr(L"ccLevMarSolve: the Jacobian is not finite");
            }
        }
        const ConstMatrixMap jac(J.data(), m, n);
        run.H = 0.5 * (jac + jac.transpose());
        for (long j = 0; j < n; ++j) {
            const double diagonal = std::abs(run.H(j, j));
            run.d2(j) = marquardtScaling_ ? std::max(run.d2(j), diagonal) : 1.0;
        }
        for (long j = 0; j < n; ++j) {
            if (!(run.d2(j) > 0.0)) {
                run.d2(j) = 1.0;  // a parameter nothing moves: its step is damped alone
            }
        }
        run.Hmodel = run.H;
        grad = vec(y);
        const double xNorm = vec(x).norm();
        const long gaugeCount = gaugeDirections(x, gauge);
        if (gaugeCount < 0) {
            return finishOnStatus(static_cast<int32_t>(gaugeCount));
        }
        if (gaugeCount > 0) {
            holdGauge(gauge, gaugeCount, run.d2, run.H);
        }
        run.blocks = blockGlobalCount_ >= 0 && run.hasArrow(blockStarts_);
        if (run.blocks) {
            run.g = blockGlobalCount_;
            run.starts = blockStarts_;
            run.starts.push_back(n);
        }

        bool accepted = false;
        bool small = false;
        bool anySolution = false;
        for (long attempt = 0;; ++attempt) {
            if (run.solve(lambda, grad, delta)) {
                anySolution = true;
                double predicted = -grad.dot(delta) - 0.5 * delta.dot(run.Hmodel * delta);
                // A damping that hides the decrease still to be had (a weakly determined
                // direction after a run of refused steps) is lowered first.
                if (attempt == 0 && predicted <= kRoundingDecrease * std::abs(E) &&
                    lambda * kFloorDampingDrop >= kLambdaMin &&
                    run.solve(lambda * kFloorDampingDrop, grad, lowered)) {
                    const double more =
                        -grad.dot(lowered) - 0.5 * lowered.dot(run.Hmodel * lowered);
                    if (more > kRoundingDecrease * std::abs(E)) {
                        lambda *= kFloorDampingDrop;
                        delta = lowered;
                        predicted = more;
                    }
                }
                // Below the rounding of E the steps are judged by |y|, which the rounding of E
                // does not limit: one step, taken when it shrinks |y| without raising E beyond
                // its rounding, else the run has converged.
                const bool atFloor = predicted <= kRoundingDecrease * std::abs(E);
                if (atFloor && attempt > 0) {
                    return eObjectiveTolerance;
                }
                small = delta.norm() <= tolX() * (xNorm + tolX());
                vec(trialX) = vec(x) + delta;
                double trialE = 0.0;
                bool evaluated = false;
                try {
                    const int32_t status = evaluateObjective(trialX, trialY, trialE);
                    if (status < 0) {
                        return finishOnStatus(status);
                    }
                    evaluated = true;
                } catch (const ccOperationCancelled&) {
                    throw;
                } catch (const ccException&) {
                    evaluated = false;
                }
                const bool finite = evaluated && std::isfinite(trialE) && trialY.allFinite();
                if (atFloor) {
                    if (!finite || !(trialE <= E + kFloorSlack * std::abs(E)) ||
                        !(vec(trialY).norm() < vec(y).norm())) {
                        return eObjectiveTolerance;
                    }
                    x = trialX;
                    y = trialY;
                    E = trialE;
                    acceptX(x);
                    accepted = true;
                    break;
                }
                if (finite && trialE < E) {
                    const double decrease = E - trialE;
                    const double rho = predicted > 0.0 ? decrease / predicted : 0.0;
                    const double c = 2.0 * rho - 1.0;
                    lambda = std::max(lambda * std::max(1.0 / 3.0, 1.0 - c * c * c), kLambdaMin);
                    nu = 2.0;
                    const bool settled = decrease <= kSettledDecrease * E &&
                                         delta.norm() <= kSettledStep * (xNorm + kSettledStep);
                    x = trialX;
                    y = trialY;
                    E = trialE;
                    acceptX(x);
                    accepted = true;
                    if (settled && !small) {
                        return eObjectiveTolerance;
                    }
                    break;
                }
                if (small) {
                    break;  // more damping would only shorten a step that is already too short
                }
            }
            const double increased = lambda * nu;
            nu *= 2.0;
            if (attempt >= maxStepReductions() || increased > lambdaMax_) {
                break;
            }
            lambda = increased;
        }
        if (!anySolution) {
            throw ccNMMatrix::unstableErr(
                L"ccLevMarSolve: the damped system has no positive definite form");
        }
        if (small) {
            return eStepTolerance;
        }
        if (!accepted) {
            return eNoImprovement;
        }
    }
    return eIterationLimit;
}
