#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <cmath>

#include "platform/base/block_arrow_jacobian.h"
#include "platform/base/block_arrow_step.h"
#include "platform/base/exception.h"
#include "platform/base/nm_matrix_views.h"
#include "platform/base/solver.h"

namespace {

using namespace ccNMMatrixViews;

// lambda is divided by 10 on success without a floor (a problem that is singular at its
// solution needs the damping to fall below the vanishing curvature), only above underflow.
constexpr double kLambdaMin = 1e-300;
// A rejected step after lambda fell below this restarts the damping here: below it the damping
// changes no step of a reasonably conditioned problem, and climbing back from 1e-30 one decade
// at a time would spend the retry budget on identical steps.
constexpr double kLambdaRestart = 1e-12;
// Below this reciprocal condition the normal equations would lose more than ten digits; the
// step is then taken by QR of the damped least-squares system itself.
constexpr double kNormalEquationsMinRcond = 1e-10;
// Relative length of the probe along a rejected step that measures the curvature of y.
constexpr double kCurvatureProbe = 0.1;
// After a step is accepted at the first try, the damping is lowered from the same point for as
// long as the step improves, tenfold, then a hundredfold, then a thousandfold at a time: a
// problem with a weakly determined direction (its curvature a small fraction of the largest)
// would otherwise spend one Jacobian per decade of damping creeping along that direction, and a
// run from the initial damping one evaluation per decade down to where the steps go home.
constexpr int kMaxDampingDecreases = 16;
constexpr double kMaxSweepFactor = 1000.0;
// The sweep ends when a lower damping changes the step by less than this, relatively.
constexpr double kSweepSettled = 1e-6;
// The corrected sweep's: a change this small is left to the chord steps and the next iteration.
constexpr double kCorrectedSweepSettled = 1e-2;
// The longest jump of the corrected sweep: relative to the accepted step's scaled length, and
// relative to max(|x|, 1).
constexpr double kMaxJumpLength = 1e3;
constexpr double kMaxJumpRelative = 2.0;
// The largest chord correction of a trial of the corrected sweep, relative to the trial's step
// (scaled lengths): a correction of a long step that goes home is a small one; a larger one says
// that the linear model does not hold there.
constexpr double kMaxCorrection = 0.75;
// Chord steps: after an accepted step, further steps from the same Jacobian and factorisation
// (one evaluation each) while each one shrinks |y| at least by this factor, up to this many.
constexpr double kChordContraction = 0.25;
constexpr int kMaxChordSteps = 8;
// The last kApproximateSpan iterations on one kind of Jacobian must together bring |y| to
// kApproximateProgress of its value or below, and each must find a step; when they do not, the
// run changes kind as the class comment says. A single slow iteration is no verdict: with the
// exact Jacobian, too, the damping often has to fall for a few iterations before the steps go
// home.
constexpr double kApproximateProgress = 0.8;
constexpr int kApproximateSpan = 3;
// Below this fraction of the start's |y| the rounding floor of y, not the Jacobian, limits
// progress: a run there keeps the approximate Jacobian.
constexpr double kResidualFloor = 1e-9;
// There an iteration that does not halve |y| and moves x by less than this, relatively, ends
// the run.
constexpr double kFloorProgress = 0.5;
constexpr double kFloorStep = 1e-9;
// There also a last accepted step shorter than this, relatively, ends the run.
constexpr double kFloorLastStep = 1e-11;

}  // namespace

// The default damped step works in variables scaled by the column norms of J
// (delta = S z, S = diag(1 / |J_j|)), so that J S has unit columns and the normal matrix a
// unit diagonal: the step then loses accuracy only to the conditioning of the scaled problem,
// not to the units of the unknowns. It solves the normal equations by Cholesky with one step of
// refinement against the residual of J itself (corrected semi-normal equations); when they are
// too ill-conditioned for that (a Jacobian that is singular at the solution), it solves
// min |J S z + r|^2 + lambda |diag(dampS) z|^2 by Householder QR of the stacked matrix.
// The factorisation is kept for further right-hand sides at the same lambda.
struct ccLevMarSolve::StepWork {
    Eigen::MatrixXd scaledJ;  // J S, m x n
    Eigen::MatrixXd normal;   // (J S)^T (J S), lower triangle
    Eigen::MatrixXd damped;   // normal + lambda diag(dampS^2)
    Eigen::LLT<Eigen::MatrixXd> cholesky;
    Eigen::MatrixXd stacked;  // [J S; sqrt(lambda) diag(dampS)]
    Eigen::HouseholderQR<Eigen::MatrixXd> qr;
    Eigen::VectorXd scale;   // S
    Eigen::VectorXd dampS2;  // (d_j s_j)^2: the damping diagonal in scaled variables
    Eigen::VectorXd r;
    Eigen::VectorXd z;
    Eigen::VectorXd correction;
    Eigen::VectorXd residual;    // -r - J S z
    Eigen::VectorXd stackedRhs;  // [-r; 0]
    Eigen::VectorXd normalRhs;   // -(J S)^T r, the block-arrow step's right-hand side
    double factoredLambda = -1.0;
    bool useQr = false;
    // The block-arrow step, used while the scaled Jacobian has the declared structure; a
    // Jacobian stored by blocks is scaled here, and scaledJ is formed from it only when the step
    // falls back to the dense one.
    ccBlockArrowJacobian scaledBlocks;
    ccBlockArrowStep blockStep;
    bool useBlocks = false;
    bool normalFormed = false;
    bool denseFormed = false;  // scaledJ holds the iteration's scaled Jacobian

    void formNormal() {
        if (!denseFormed) {
            scaledJ = scaledBlocks.dense();
            denseFormed = true;
        }
        const long n = scaledJ.cols();
        normal.setZero(n, n);
        normal.selfadjointView<Eigen::Lower>().rankUpdate(scaledJ.transpose());
        normalFormed = true;
        factoredLambda = -1.0;
    }

    void factor(double lambda) {
        if (lambda == factoredLambda) {
            return;
        }
        damped = normal;
        damped.diagonal() += lambda * dampS2;
        cholesky.compute(damped);
        useQr = cholesky.info() != Eigen::Success || cholesky.rcond() < kNormalEquationsMinRcond;
        if (useQr) {
            const long m = scaledJ.rows();
            const long n = scaledJ.cols();
            stacked.setZero(m + n, n);
            stacked.topRows(m) = scaledJ;
            stacked.bottomRows(n).diagonal() = (lambda * dampS2).cwiseSqrt();
            qr.compute(stacked);
        }
        factoredLambda = lambda;
    }
};

ccLevMarSolve::ccLevMarSolve(long nVars, long nFuncs, double tolF, double tolX, long maxIter,
                             long maxDampingIncreases, double lambda0, double fdStep,
                             double lambdaMax, bool marquardtScaling, bool perParameterEvaluation)
    : ccNewtonSolve(nVars, nFuncs, tolF, tolX, maxIter, maxDampingIncreases, fdStep,
                    perParameterEvaluation),
      lambda0_(lambda0),
      lambdaMax_(lambdaMax),
      marquardtScaling_(marquardtScaling) {
    if (!(lambda0 > 0.0) || !std::isfinite(lambda0)) {
        throw ccInvariantFailure(L"lambda0 is not positive and finite");
    }
    if (!(lambdaMax >= lambda0)) {
        throw ccInvariantFailure(L"lambdaMax < lambda0");
    }
}

ccLevMarSolve::~ccLevMarSolve() = default;

long ccLevMarSolve::approximateJacobian(const ccNMMatrix&, const ccNMMatrix&, ccNMMatrix&) {
    return kNoApproximation;
}

void ccLevMarSolve::prepareStep(const ccNMMatrix& J, const ccNMMatrix& D) {
    if (!work_) {
        work_ = std::make_unique<StepWork>();
    }
    StepWork& w = *work_;
    const long n = J.cols();
    const ConstMatrixMap jac = mat(J);
    w.scale.resize(n);
    w.dampS2.resize(n);
    for (long j = 0; j < n; ++j) {
        const double columnNorm = jac.col(j).stableNorm();
        const double d = D.data()[j];
        // A zero column is scaled by its damping alone; its step is zero either way.
        const double s = columnNorm > 0.0 ? 1.0 / columnNorm : 1.0 / d;
        w.scale(j) = s;
        w.dampS2(j) = (d * s) * (d * s);
    }
    w.scaledJ.noalias() = jac * w.scale.asDiagonal();
    w.denseFormed = true;
    w.factoredLambda = -1.0;
    w.normalFormed = false;
    w.useBlocks = false;
    if (blockGlobalCount_ >= 0) {
        w.scaledBlocks.shape(n, blockGlobalCount_, blockStarts_);
        w.useBlocks = w.scaledBlocks.assign(w.scaledJ);
    }
    if (w.useBlocks) {
        w.blockStep.prepare(w.scaledBlocks, w.dampS2);
    } else {
        w.formNormal();
    }
    noteWorkMatrix(2 * J.rows() * n);
}

void ccLevMarSolve::prepareStep(const ccBlockArrowJacobian& J, const ccNMMatrix& D) {
    if (!work_) {
        work_ = std::make_unique<StepWork>();
    }
    StepWork& w = *work_;
    const long n = J.size();
    w.scale.resize(n);
    w.dampS2.resize(n);
    for (long j = 0; j < n; ++j) {
        const double columnNorm = J.columnNorm(j);
        const double d = D.data()[j];
        const double s = columnNorm > 0.0 ? 1.0 / columnNorm : 1.0 / d;
        w.scale(j) = s;
        w.dampS2(j) = (d * s) * (d * s);
    }
    w.scaledBlocks = J;
    w.scaledBlocks.scaleColumns(w.scale);
    w.denseFormed = false;
    w.factoredLambda = -1.0;
    w.normalFormed = false;
    w.useBlocks = true;
    w.blockStep.prepare(w.scaledBlocks, w.dampS2);
    noteWorkMatrix(w.blockStep.largestMatrix());
}

void ccLevMarSolve::blockStructure(long globalCount, const std::vector<long>& blockStarts) {
    if (nVars() != nFuncs()) {
        throw ccInvariantFailure(L"blockStructure: nVars != nFuncs");
    }
    if (globalCount < 0 || globalCount > nVars()) {
        throw ccInvariantFailure(L"blockStructure: globalCount out of range");
    }
    if (blockStarts.empty() ? globalCount != nVars() : blockStarts.front() != globalCount) {
        throw ccInvariantFailure(L"blockStructure: the first block does not start at globalCount");
    }
    for (size_t k = 0; k < blockStarts.size(); ++k) {
        if (blockStarts[k] >= nVars() || (k > 0 && !(blockStarts[k - 1] < blockStarts[k]))) {
            throw ccInvariantFailure(L"blockStructure: block starts not ascending within nVars");
        }
    }
    blockGlobalCount_ = globalCount;
    blockStarts_ = blockStarts;
}

bool ccLevMarSolve::dampedStep(double lambda, const ccNMMatrix& r, ccNMMatrix& delta) {
    StepWork& w = *work_;
    const long n = w.scale.size();
    w.r = vec(r);
    if (w.useBlocks) {
        if (w.denseFormed) {
            w.normalRhs.noalias() = -(w.scaledJ.transpose() * w.r);
        } else {
            w.normalRhs.resize(n);
            w.scaledBlocks.multiplyTransposed(w.r, w.normalRhs);
            w.normalRhs = -w.normalRhs;
        }
        if (w.blockStep.solve(lambda, w.normalRhs, w.z)) {
            if (delta.rows() != n || delta.cols() != 1) {
                delta.resize(n, 1);
            }
            vec(delta) = w.scale.cwiseProduct(w.z);
            return delta.allFinite();
        }
        // A block that cannot be factored: this iteration takes the dense step.
        w.useBlocks = false;
        w.formNormal();
        noteWorkMatrix(2 * w.scaledJ.size());
    }
    w.factor(lambda);
    if (w.useQr) {
        const long m = w.scaledJ.rows();
        w.stackedRhs.setZero(m + n);
        w.stackedRhs.head(m) = -w.r;
        w.z = w.qr.solve(w.stackedRhs);
    } else {
        w.z.noalias() = w.scaledJ.transpose() * w.r;
        w.z = -w.z;
        w.cholesky.solveInPlace(w.z);
        // Refinement: the normal equations' residual, with J S z taken from J itself.
        w.residual = -w.r;
        w.residual.noalias() -= w.scaledJ * w.z;
        w.correction.noalias() = w.scaledJ.transpose() * w.residual;
        w.correction -= lambda * w.dampS2.cwiseProduct(w.z);
        w.cholesky.solveInPlace(w.correction);
        w.z += w.correction;
    }
    if (delta.rows() != n || delta.cols() != 1) {
        delta.resize(n, 1);
    }
    vec(delta) = w.scale.cwiseProduct(w.z);
    return delta.allFinite();
}

// One run of minimize: its buffers, allocated once, and its state.
struct ccLevMarSolve::Run {
    explicit Run(ccLevMarSolve& solver)
        : s(solver),
          n(solver.nVars()),
          m(solver.nFuncs()),
          x(solver.getX()),
          trialX(n, 1),
          bestX(n, 1),
          previousDelta(n, 1),
          jumpDelta(n, 1),
          iterationStartX(n, 1),
          delta(n, 1),
          acceleration(n, 1),
          curvature(m, 1),
          damping(n, 1),
          largestColumn(n, 1),
          lambda(solver.lambda0_),
          blockStorage(solver.blockGlobalCount_ >= 0 && n == m && n >= kBlockStorageMinUnknowns),
          blockDifferences(blockStorage) {
        damping.fill(1.0);
        if (blockStorage) {
            blockJ.shape(n, solver.blockGlobalCount_, solver.blockStarts_);
        }
    }

    ccLevMarSolve& s;
    const long n;
    const long m;
    ccNMMatrix x;
    ccNMMatrix y;
    ccNMMatrix trialX;
    ccNMMatrix trialY;
    ccNMMatrix bestX;
    ccNMMatrix bestY;
    ccNMMatrix previousDelta;
    ccNMMatrix jumpDelta;
    ccNMMatrix iterationStartX;
    ccNMMatrix J;                 // the iteration's Jacobian, when it is dense
    ccBlockArrowJacobian blockJ;  // or stored by blocks (blocked)
    bool blocked = false;
    ccNMMatrix delta;
    ccNMMatrix acceleration;
    ccNMMatrix curvature;
    ccNMMatrix damping;  // d_j: the damping diagonal is d_j^2
    ccNMMatrix largestColumn;
    double normY = 0.0;
    double startNormY = 0.0;
    double xNorm = 0.0;  // |x| at the start of the iteration
    double lambda;
    // The differenced Jacobians are taken by blocks: a structure is declared, and the run's
    // differences have not broken it.
    bool blockStorage;  // a structure is declared, and the run is large enough for it
    bool blockDifferences;
    bool patternSeen = false;  // a differenced Jacobian of the run was checked against it
    double lastStep = 0.0;     // the length of the last accepted step
    int32_t status = 0;        // of the last evaluation or Jacobian; negative ends the run
    bool trialFinite = false;  // the last trial's evaluation succeeded with a finite y

    // The choice of Jacobian (see the class comment).
    bool approximate = true;         // the next Jacobian is the approximation
    bool keepApproximation = false;  // the last approximation asked to be kept
    bool finalPhase = false;         // the run is in its last phase: no more switching
    // The progress per unit of work of the approximation's last span when it stalled: the log
    // of its |y| ratio over its evaluations (the approximation itself counted as one).
    double approximationRate = 0.0;
    // |y| and the evaluation count at the start of the last kApproximateSpan iterations of the
    // current phase (one Jacobian kind), and the count of its iterations.
    std::array<double, kApproximateSpan> phaseHistory{};
    std::array<long, kApproximateSpan> phaseEvaluations{};
    int phaseIterations = 0;

    // Evaluates a trial point into trialY; false when the evaluation throws a ccException there
    // (a point outside the model's domain counts as a rejected trial, not as a failure of the
    // run). A stop request still ends the run, and so does every other exception.
    bool evaluateTrial(const ccNMMatrix& at) {
        trialFinite = false;
        try {
            status = s.evaluate(at, trialY, -1);
        } catch (const ccOperationCancelled&) {
            throw;
        } catch (const ccException&) {
            status = 0;
            return false;
        }
        trialFinite = status >= 0 && trialY.allFinite();
        return trialFinite;
    }

    // Evaluates x + step into trialX / trialY; true when y there is finite with a norm below
    // bound.
    bool below(const ccNMMatrix& step, double bound) {
        vec(trialX) = vec(x) + vec(step);
        return evaluateTrial(trialX) && vec(trialY).norm() < bound;
    }

    // Moves the run to the trial point in trialX / trialY.
    void acceptTrial() {
        lastStep = (vec(trialX) - vec(x)).norm();
        x = trialX;
        y = trialY;
        normY = vec(y).norm();
        s.acceptX(x);
    }

    // The length of a step in the damping's scale, |D delta|.
    double scaledLength(const ccNMMatrix& step) const {
        return vec(step).cwiseProduct(vec(damping)).norm();
    }

    // The iteration's Jacobian into J: the approximation while the run takes it, else compJacob.
    // Returns whether it is the approximation; status gets a negative status of either.
    bool takeJacobian() {
        bool onApproximation = false;
        status = 0;
        if (approximate) {
            const long provided = s.approximateJacobian(x, y, J);
            // An approximation that is not finite is no approximation.
            onApproximation = provided != kNoApproximation && (provided < 0 || J.allFinite());
            if (!onApproximation) {
                // None, or not finite: the rest of the run takes compJacob.
                approximate = false;
                finalPhase = true;
            }
            keepApproximation = onApproximation && provided == kKeepApproximation;
            status = static_cast<int32_t>(onApproximation && provided < 0 ? provided : 0);
        }
        blocked = false;
        if (!onApproximation && blockDifferences) {
            bool fits = true;
            status = static_cast<int32_t>(s.compJacobBlocks(x, y, blockJ, fits, !patternSeen));
            if (status < 0 || fits) {
                patternSeen = patternSeen || status >= 0;
                blocked = true;
                return false;
            }
            // Differences outside the declared pattern: the rest of the run differences densely.
            blockDifferences = false;
        }
        if (!onApproximation) {
            status = static_cast<int32_t>(s.compJacob(x, y, J));
        }
        s.noteWorkMatrix(J.rows() * J.cols());
        // A dense Jacobian of the declared pattern is taken into block storage at once: its
        // column norms, products and step are then linear in the number of blocks too.
        blocked = status >= 0 && blockStorage && J.rows() == m && J.cols() == n &&
                  blockJ.assignRows(J.data());
        return onApproximation;
    }

    bool jacobianFinite() const { return blocked ? blockJ.allFinite() : J.allFinite(); }
    double columnNorm(long j) const {
        return blocked ? blockJ.columnNorm(j) : mat(J).col(j).stableNorm();
    }
    // out = J v.
    void applyJacobian(const ccNMMatrix& v, ccNMMatrix& out) const {
        if (blocked) {
            blockJ.multiply(vec(v), vec(out));
        } else {
            vec(out).noalias() = mat(J) * vec(v);
        }
    }
    void prepareStep() {
        if (blocked) {
            s.prepareStep(blockJ, damping);
        } else {
            s.prepareStep(J, damping);
        }
    }

    // The damping scale D of the iteration's J.
    void scaleDamping() {
        if (!s.marquardtScaling_) {
            return;
        }
        // d_j = the largest norm column j has had in this run (More's choice): a column that
        // shrinks near the solution keeps the damping it had.
        for (long j = 0; j < n; ++j) {
            double& largest = largestColumn.data()[j];
            largest = std::max(largest, columnNorm(j));
            damping.data()[j] = largest > 0.0 ? largest : 1.0;
        }
    }

    // Tries the damped step in delta at lambda; a rejected step that is not small is retried
    // once with the geodesic correction (Transtrum and Sethna): in a narrow curved valley the
    // linear step leaves the valley floor, so the second directional derivative of y along the
    // step is measured with one probe and the damped second-order correction added, before more
    // damping shortens the step. True when accepted (trialX / trialY hold the point).
    bool tryStep(bool small) {
        if (below(delta, normY)) {
            return true;
        }
        if (status < 0 || small) {
            return false;
        }
        vec(trialX) = vec(x) + kCurvatureProbe * vec(delta);
        const bool probed = evaluateTrial(trialX);
        if (!probed) {
            return false;
        }
        const double h = kCurvatureProbe;
        applyJacobian(delta, curvature);
        vec(curvature) = (2.0 / h) * ((vec(trialY) - vec(y)) / h - vec(curvature));
        if (!s.dampedStep(lambda, curvature, acceleration)) {
            return false;
        }
        vec(acceleration) = vec(delta) + 0.5 * vec(acceleration);
        return below(acceleration, normY);
    }

    // After a first-try success at lambda (delta its step, trialX / trialY its point): lowers
    // the damping from there, by growing factors, while the step keeps improving on the best
    // trial, and until the step stops changing; with the corrected sweep it jumps first (see
    // correctedSweep). trialX / trialY end holding the best, lambda its damping. False when an
    // evaluation ended the run (status).
    bool lowerDamping() {
        bestX = trialX;
        bestY = trialY;
        double bestNorm = vec(bestY).norm();
        const bool corrected = s.correctedSweep_;
        // Tries a step at damping lam against the best; with the corrected sweep a trial that does
        // not improve is corrected by one chord step from it: the second-order terms of a long
        // step along a weakly determined direction raise the well-determined entries of y, which
        // the chord removes. A better trial becomes the best, and lam the damping.
        const auto tryLower = [&](const ccNMMatrix& step, double lam, bool& better) {
            better = below(step, bestNorm);
            if (status < 0) {
                return false;
            }
            if (!better && trialFinite && corrected && s.dampedStep(lam, trialY, acceleration) &&
                scaledLength(acceleration) <= kMaxCorrection * scaledLength(step)) {
                vec(acceleration) += vec(trialX) - vec(x);
                better = below(acceleration, bestNorm);
                if (status < 0) {
                    return false;
                }
            }
            if (better) {
                bestX = trialX;
                bestY = trialY;
                bestNorm = vec(bestY).norm();
                lambda = lam;
            }
            return true;
        };
        const double accepted = lambda;
        // The corrected sweep first jumps to where lowering the damping no longer changes the
        // step (found by solves alone); the sweep by factors then runs only when the jump does
        // not improve, and only above its damping.
        double floorLambda = 0.0;
        bool jumped = false;
        if (corrected) {
            double settled = lambda;
            double factor = 10.0;
            previousDelta = delta;
            for (int k = 0; k < kMaxDampingDecreases && settled / factor >= kLambdaMin;
                 ++k, factor = std::min(factor * 10.0, kMaxSweepFactor)) {
                if (!s.dampedStep(settled / factor, y, jumpDelta)) {
                    break;
                }
                const bool settles = (vec(jumpDelta) - vec(previousDelta)).norm() <=
                                     kCorrectedSweepSettled * vec(jumpDelta).norm();
                if (settles) {
                    // Settled from the first reduction on, the accepted step is the jump
                    // already: no jump.
                    if (k > 0) {
                        settled /= factor;
                    }
                    break;
                }
                settled /= factor;
                previousDelta = jumpDelta;
            }
            // A jump far longer than the accepted step leaves the region where the linear model
            // was seen to hold (a nearly singular Jacobian's step grows without settling), and one
            // longer than x itself leaves the model's scale (a calibration's y also vanishes with
            // every point at infinite depth): the sweep by factors goes there.
            if (settled < lambda &&
                scaledLength(jumpDelta) <= kMaxJumpLength * scaledLength(delta) &&
                vec(jumpDelta).norm() <= kMaxJumpRelative * std::max(xNorm, 1.0)) {
                if (!tryLower(jumpDelta, settled, jumped)) {
                    return false;
                }
                floorLambda = settled;
            }
        }
        double tried = accepted;
        double factor = 10.0;
        if (!jumped) {
            previousDelta = delta;
            for (int k = 0; k < kMaxDampingDecreases && tried / factor >= kLambdaMin &&
                            tried / factor > floorLambda;
                 ++k, factor = std::min(factor * 10.0, kMaxSweepFactor)) {
                tried /= factor;
                if (!s.dampedStep(tried, y, delta)) {
                    break;
                }
                if ((vec(delta) - vec(previousDelta)).norm() <=
                    (corrected ? kCorrectedSweepSettled : kSweepSettled) * vec(delta).norm()) {
                    break;
                }
                previousDelta = delta;
                bool better = false;
                if (!tryLower(delta, tried, better)) {
                    return false;
                }
                if (!better) {
                    break;
                }
            }
        }
        trialX = bestX;
        trialY = bestY;
        return true;
    }

    // Chord steps with the same Jacobian after the accepted step (which started at
    // stepStartNormY), kept while they contract fast; tried only after a step that contracted as
    // fast itself: a slower one says that the linear model is too poor for a chord step to do
    // better. False when an evaluation ended the run (status).
    bool chordSteps(double stepStartNormY) {
        if (!(normY <= kChordContraction * stepStartNormY)) {
            return true;
        }
        for (int k = 0; k < kMaxChordSteps && maxAbs(y) > s.tolF(); ++k) {
            if (!s.dampedStep(lambda, y, delta)) {
                break;
            }
            const bool contracts = below(delta, kChordContraction * normY);
            if (status < 0) {
                return false;
            }
            if (!contracts) {
                break;
            }
            acceptTrial();
        }
        return true;
    }

    // Whether the current phase (one kind of Jacobian) stalls, and the switch of kind when it
    // does: this iteration found no step, or the span of its last iterations (all of them, while
    // there are fewer) gained too little. True when the run changes kind, and the next
    // iterations (this one's retry included) take the other.
    bool changesKind(bool accepted, bool onApproximation, double iterationStartNormY,
                     long iterationStartEvaluations) {
        const int k = phaseIterations++;
        const std::size_t slot = static_cast<std::size_t>(k % kApproximateSpan);
        phaseHistory[slot] = iterationStartNormY;
        phaseEvaluations[slot] = iterationStartEvaluations;
        const std::size_t oldest =
            static_cast<std::size_t>(k + 1 >= kApproximateSpan ? (k + 1) % kApproximateSpan : 0);
        const double spanRatio = normY / phaseHistory[oldest];
        const long spanIterations = std::min<long>(k + 1, kApproximateSpan);
        const double spanWork = static_cast<double>(s.evaluationsDone() - phaseEvaluations[oldest] +
                                                    (onApproximation ? spanIterations : 0));
        const double spanRate = std::log(spanRatio) / std::max(spanWork, 1.0);
        const bool stalls =
            !accepted || (k + 1 >= kApproximateSpan && spanRatio > kApproximateProgress);
        if (!stalls || finalPhase || normY <= kResidualFloor * startNormY) {
            return false;
        }
        if (onApproximation) {
            // The approximation no longer serves: the next iterations take compJacob; after a
            // kept approximation, until they stall too.
            approximationRate = spanRate;
            approximate = false;
            finalPhase = !keepApproximation;
            phaseIterations = 0;
            return true;
        }
        if (!accepted || spanRate >= approximationRate) {
            // compJacob gains no more per evaluation than the kept approximation did (its
            // differences see rounding noise, or cost more than they gain): the approximation has
            // the rest of the run.
            approximate = true;
            finalPhase = true;
            phaseIterations = 0;
            return true;
        }
        finalPhase = true;  // compJacob does better: it keeps the run
        return false;
    }
};

long ccLevMarSolve::minimize() {
    if (!hasX()) {
        throw ccInvariantFailure(L"minimize: setX was not called");
    }
    resetCounters();
    largestWorkMatrix_ = 0;
    Run run(*this);
    double objective = 0.0;
    run.status = evaluateObjective(run.x, run.y, objective);
    if (run.status < 0) {
        return finishOnStatus(run.status);
    }
    if (!run.y.allFinite()) {
        throw ccNMMatrix::unstableErr(L"ccLevMarSolve: y is not finite at the start point");
    }
    if (objectiveReported_) {
        return minimizeObjective(run.y, objective);
    }
    run.normY = vec(run.y).norm();
    run.startNormY = run.normY;

    for (long iter = 0; iter < nIter(); ++iter) {
        if (maxAbs(run.y) <= tolF()) {
            return eFunctionTolerance;
        }
        if (run.n == 0) {
            return eStepTolerance;
        }
        countIteration();
        const long iterationStartEvaluations = evaluationsDone();
        const bool onApproximation = run.takeJacobian();
        if (run.status < 0) {
            return finishOnStatus(run.status);
        }
        const double iterationStartNormY = run.normY;
        run.iterationStartX = run.x;
        if (!run.jacobianFinite()) {
            throw ccNMMatrix::unstableErr(L"ccLevMarSolve: the Jacobian is not finite");
        }
        run.scaleDamping();
        run.prepareStep();

        run.xNorm = vec(run.x).norm();
        const bool atFloor = run.normY <= kResidualFloor * run.startNormY;
        bool accepted = false;
        bool anyFiniteStep = false;
        bool small = false;
        for (long attempt = 0;; ++attempt) {
            if (dampedStep(run.lambda, run.y, run.delta)) {
                anyFiniteStep = true;
                const double stepLength = vec(run.delta).norm();
                // At the floor a first step that would move x by less than a settled step does
                // is not worth its evaluation.
                if (atFloor && attempt == 0 && stepLength <= kFloorLastStep * run.xNorm) {
                    return eResidualFloor;
                }
                small = stepLength <= tolX() * (run.xNorm + tolX());
                accepted = run.tryStep(small);
                if (run.status < 0) {
                    return finishOnStatus(run.status);
                }
                // At the floor a refused first step is rounding noise: more damping would only
                // shorten it.
                if (atFloor && attempt == 0 && !accepted) {
                    return eResidualFloor;
                }
                if (accepted) {
                    if (attempt == 0 && !small && !run.lowerDamping()) {
                        return finishOnStatus(run.status);
                    }
                    const double stepStartNormY = run.normY;
                    run.acceptTrial();
                    if (!small && !run.chordSteps(stepStartNormY)) {
                        return finishOnStatus(run.status);
                    }
                    run.lambda = std::max(run.lambda / 10.0, kLambdaMin);
                    break;
                }
                if (small) {
                    break;  // more damping would only shorten a step that is already too short
                }
            }
            const double increased =
                std::max(run.lambda * 10.0, std::min(kLambdaRestart, lambda0_));
            if (attempt >= maxStepReductions() || increased > lambdaMax_) {
                break;
            }
            run.lambda = increased;
        }
        if (!anyFiniteStep) {
            throw ccNMMatrix::unstableErr(
                L"ccLevMarSolve: the damped system has no finite solution");
        }
        if (accepted && maxAbs(run.y) <= tolF()) {
            return eFunctionTolerance;
        }
        if (small && accepted) {
            return eStepTolerance;
        }
        if (run.changesKind(accepted, onApproximation, iterationStartNormY,
                            iterationStartEvaluations)) {
            continue;
        }
        if (small) {
            return eStepTolerance;
        }
        if (!accepted) {
            return eNoImprovement;
        }
        if (run.normY <= kResidualFloor * run.startNormY &&
            ((run.normY > kFloorProgress * iterationStartNormY &&
              (vec(run.x) - vec(run.iterationStartX)).norm() <= kFloorStep * vec(run.x).norm()) ||
             run.lastStep <= kFloorLastStep * vec(run.x).norm())) {
            return eResidualFloor;
        }
    }
    return maxAbs(run.y) <= tolF() ? eFunctionTolerance : eIterationLimit;
}
