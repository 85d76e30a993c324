#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/base/block_arrow_jacobian.h"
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
// A run still going after this many iterations is tried once from the solver's limit candidate
// (limitCandidate), for at most this many iterations. It goes on from there if the trial
// converged below where the run left off, or if E is then below what the run would reach by its
// iteration limit at the rate of its last decrease (a creeping run's decrease only slows down);
// else it resumes where it left off, with the trial's iterations given back.
constexpr long kLimitTrialStart = 20;
constexpr long kLimitTrialIterations = 10;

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
// structure eliminated first (a Schur complement on the global unknowns). A large run holds H in
// block storage only; a small one forms it densely and copies the blocks when it has the pattern.
struct ccLevMarSolve::ObjectiveRun {
    Eigen::MatrixXd H;       // the step's matrix: the model's, with the gauge held (dense form)
    Eigen::MatrixXd Hmodel;  // the quadratic model's (dense form)
    Eigen::VectorXd d2;
    Eigen::LLT<Eigen::MatrixXd> llt;
    bool dense = true;    // H and Hmodel hold the matrices; else stored alone holds both
    bool blocks = false;  // the step eliminates the blocks of stored
    ccBlockArrowJacobian stored;
    std::vector<Eigen::LLT<Eigen::MatrixXd>> local;
    Eigen::MatrixXd reduced;
    Eigen::VectorXd product;

    // H[j, j].
    double diagonal(long j) const { return dense ? H(j, j) : stored.diagonal(j); }

    // delta^T Hmodel delta.
    double curvature(const Eigen::VectorXd& delta) {
        if (dense) {
            return delta.dot(Hmodel * delta);
        }
        product.resize(delta.size());
        stored.multiply(delta, product);
        return delta.dot(product);
    }

    bool solve(double lambda, const Eigen::VectorXd& grad, Eigen::VectorXd& delta) {
        const long n = grad.size();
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
        const long g = stored.globalCount();
        const Eigen::MatrixXd& G = stored.localGlobalColumns();
        reduced = stored.globalRows().leftCols(g);
        reduced.diagonal() += lambda * d2.head(g);
        Eigen::VectorXd rhs = -grad.head(g);
        local.resize(static_cast<size_t>(stored.blockCount()));
        for (long k = 0; k < stored.blockCount(); ++k) {
            const long at = stored.blockStart(k);
            const long size = stored.blockSize(k);
            Eigen::MatrixXd M = stored.block(k);
            M.diagonal() += lambda * d2.segment(at, size);
            Eigen::LLT<Eigen::MatrixXd>& factor = local[static_cast<size_t>(k)];
            factor.compute(M);
            if (factor.info() != Eigen::Success) {
                return false;
            }
            if (g == 0) {
                continue;  // uncoupled blocks (and an empty G, whose views would offset null data)
            }
            const auto C = G.middleRows(at - g, size);
            const Eigen::MatrixXd MinvC = factor.solve(C);
            reduced.noalias() -= C.transpose() * MinvC;
            rhs.noalias() += MinvC.transpose() * grad.segment(at, size);
        }
        llt.compute(reduced);
        if (llt.info() != Eigen::Success) {
            return false;
        }
        delta.resize(n);
        delta.head(g) = llt.solve(rhs);
        for (long k = 0; k < stored.blockCount(); ++k) {
            const long at = stored.blockStart(k);
            const long size = stored.blockSize(k);
            Eigen::VectorXd r = -grad.segment(at, size);
            if (g > 0) {
                r.noalias() -= G.middleRows(at - g, size) * delta.head(g);
            }
            delta.segment(at, size) = local[static_cast<size_t>(k)].solve(r);
        }
        return delta.allFinite();
    }
};

long ccLevMarSolve::gaugeDirections(const ccNMMatrix&, ccNMMatrix&) const {
    return 0;
}

long ccLevMarSolve::limitCandidate(const ccNMMatrix&, ccNMMatrix&) const {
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
    ccNMMatrix J;  // the iteration's (approximate) Jacobian, dense as evaluations give it
    ccNMMatrix trialX(n, 1);
    ccNMMatrix trialY;
    ObjectiveRun run;
    if (blockGlobalCount_ >= 0) {
        run.stored.shape(n, blockGlobalCount_, blockStarts_);
    }
    ccNMMatrix gauge;
    run.d2 = Eigen::VectorXd::Zero(n);
    Eigen::VectorXd delta(n);
    Eigen::VectorXd lowered(n);
    Eigen::VectorXd grad(n);
    double lambda = lambda0_ * kStartDamping;
    double nu = 2.0;
    bool approximate = true;

    // The trial from the limit candidate: where the run left off, to return to when E is not
    // lower after the trial's iterations (or when the run ends sooner).
    struct Resume {
        ccNMMatrix x;
        ccNMMatrix y;
        double E = 0.0;
        double bound = 0.0;  // E less the last decrease times the iterations left
        long iter = 0;
        double lambda = 0.0;
        double nu = 0.0;
        Eigen::VectorXd d2;
    };
    Resume resume;
    bool onTrial = false;
    bool tried = false;
    double lastDecrease = 0.0;  // of the last accepted step
    long trialEnd = 0;
    // Ends the trial (settled: the trial's run converged): true when it returned to where the
    // run left off.
    const auto endTrial = [&](bool settled) {
        onTrial = false;
        if (E < resume.bound || (settled && E < resume.E)) {
            return false;
        }
        x = resume.x;
        y = resume.y;
        E = resume.E;
        lambda = resume.lambda;
        nu = resume.nu;
        run.d2 = resume.d2;
        acceptX(x);
        return true;
    };

    for (long iter = 0; iter < nIter(); ++iter) {
        if (onTrial && iter >= trialEnd && endTrial(false)) {
            iter = resume.iter;
        }
        if (!tried && iter == kLimitTrialStart && iter + kLimitTrialIterations < nIter()) {
            tried = true;
            ccNMMatrix candidate;
            const long offered = limitCandidate(x, candidate);
            if (offered < 0) {
                return finishOnStatus(static_cast<int32_t>(offered));
            }
            double candidateE = 0.0;
            if (offered > 0 && candidate.rows() == n && candidate.cols() == 1 &&
                candidate.allFinite() && evaluateObjective(candidate, trialY, candidateE) >= 0 &&
                std::isfinite(candidateE) && trialY.allFinite()) {
                const double left = static_cast<double>(nIter() - iter);
                resume = Resume{x, y, E, E - lastDecrease * left, iter, lambda, nu, run.d2};
                onTrial = true;
                trialEnd = iter + kLimitTrialIterations;
                x = candidate;
                y = trialY;
                E = candidateE;
                run.d2.setZero();
                acceptX(x);
            }
        }
        if (maxAbs(y) == 0.0) {
            if (onTrial && endTrial(true)) {
                iter = resume.iter - 1;
                continue;
            }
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
        noteWorkMatrix(J.rows() * J.cols());
        const long gaugeCount = gaugeDirections(x, gauge);
        if (gaugeCount < 0) {
            return finishOnStatus(static_cast<int32_t>(gaugeCount));
        }
        // A large run of the declared pattern without gauge directions (which couple every
        // block) takes H into block storage straight from the rows of J.
        run.dense = !(blockGlobalCount_ >= 0 && n >= kBlockStorageMinUnknowns && gaugeCount == 0 &&
                      run.stored.assignRows(J.data()));
        if (run.dense) {
            const ConstMatrixMap jac(J.data(), m, n);
            run.H = 0.5 * (jac + jac.transpose());
            noteWorkMatrix(3 * n * n);
        } else {
            run.stored.symmetrize();
            noteWorkMatrix(run.stored.storedElements());
        }
        for (long j = 0; j < n; ++j) {
            const double diagonal = std::abs(run.diagonal(j));
            run.d2(j) = marquardtScaling_ ? std::max(run.d2(j), diagonal) : 1.0;
        }
        for (long j = 0; j < n; ++j) {
            if (!(run.d2(j) > 0.0)) {
                run.d2(j) = 1.0;  // a parameter nothing moves: its step is damped alone
            }
        }
        grad = vec(y);
        const double xNorm = vec(x).norm();
        if (run.dense) {
            run.Hmodel = run.H;
            if (gaugeCount > 0) {
                holdGauge(gauge, gaugeCount, run.d2, run.H);
            }
            run.blocks = blockGlobalCount_ >= 0 && run.stored.assign(run.H);
        } else {
            run.blocks = true;
        }

        bool accepted = false;
        bool small = false;
        long ended = -1;  // the run's outcome when this iteration ends it
        bool anySolution = false;
        for (long attempt = 0;; ++attempt) {
            if (run.solve(lambda, grad, delta)) {
                anySolution = true;
                double predicted = -grad.dot(delta) - 0.5 * run.curvature(delta);
                // A damping that hides the decrease still to be had (a weakly determined
                // direction after a run of refused steps) is lowered first.
                if (attempt == 0 && predicted <= kRoundingDecrease * std::abs(E) &&
                    lambda * kFloorDampingDrop >= kLambdaMin &&
                    run.solve(lambda * kFloorDampingDrop, grad, lowered)) {
                    const double more = -grad.dot(lowered) - 0.5 * run.curvature(lowered);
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
                    ended = eObjectiveTolerance;
                    break;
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
                        ended = eObjectiveTolerance;
                        break;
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
                    lastDecrease = decrease;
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
                        ended = eObjectiveTolerance;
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
        if (ended < 0 && !anySolution) {
            throw ccNMMatrix::unstableErr(
                L"ccLevMarSolve: the damped system has no positive definite form");
        }
        if (ended < 0 && small) {
            ended = eStepTolerance;
        }
        if (ended < 0 && !accepted) {
            ended = eNoImprovement;
        }
        if (ended >= 0) {
            if (onTrial && endTrial(ended != eNoImprovement)) {
                iter = resume.iter - 1;
                continue;
            }
            return ended;
        }
    }
    if (onTrial) {
        endTrial(false);
    }
    return eIterationLimit;
}
