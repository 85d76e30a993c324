#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/base/export.h"
#include "platform/base/nm_matrix.h"

class ccBlockArrowJacobian;

// Solvers of y(x) = 0 for a vector function y of nFuncs components of nVars unknowns:
// ccFSolver <- ccNewtonSolve (Newton / Gauss-Newton with a finite-difference Jacobian)
// <- ccLevMarSolve (Levenberg-Marquardt, the solver of every calibration).
//
// A subclass supplies the evaluation. Its status is a 32-bit value carried in a long: >= 0 is
// success, negative asks the solver to stop (a stop request, or a failure the evaluation does
// not throw). Only the low 32 bits count, so a long holding 0x80000000 is negative.
// Exceptions thrown by an evaluation leave through minimize unchanged; the solver's x is then
// the best accepted point so far. (ccLevMarSolve treats a ccException thrown at one of its trial
// points as a rejected trial; see there.)
//
// Every evaluation receives a y of nFuncs x 1 filled with zeros, and must not resize it.
class CC_PLATFORM_API ccFSolver {
  public:
    // Non-negative results of minimize: why the run stopped.
    enum StopReason : long {
        eFunctionTolerance = 0,   // max |y_k| <= tolF
        eStepTolerance = 1,       // |delta| <= tolX (|x| + tolX)
        eIterationLimit = 2,      // nIter iterations made
        eNoImprovement = 3,       // no step within the retry and damping limits reduced |y| (E)
        eResidualFloor = 4,       // at the rounding floor of y (see ccLevMarSolve)
        eObjectiveTolerance = 5,  // the objective has settled (runs judged by it, ccLevMarSolve)
    };

    virtual ~ccFSolver();
    ccFSolver(const ccFSolver&) = delete;
    ccFSolver& operator=(const ccFSolver&) = delete;

    // Moves x from the point given to setX towards a root of y (a least-squares solution of
    // |y| when there is none). Returns a StopReason, or the negative 32-bit status of the
    // evaluation that ended the run, sign-extended. When an evaluation returns a negative status
    // the run stops at once and keeps its best x; then, if csys_attention_check reports a stop
    // request, its status is raised with cfThrowExceptionOnFailure (ccOperationCancelled).
    // Throws ccInvariantFailure when setX was not called.
    virtual long minimize() = 0;

    // Evaluation with a parameter index: i >= 0 is the index of the unknown whose finite
    // difference is being taken (only when per-parameter evaluation is on), -1 otherwise. The
    // default calls Func and ignores i.
    virtual long FuncI(const ccNMMatrix& x, ccNMMatrix& y, long i) const;
    // The plain evaluation y = y(x). A solver that implements FuncI implements this as
    // FuncI(x, y, -1).
    virtual long Func(const ccNMMatrix& x, ccNMMatrix& y) const = 0;

    long nVars() const { return nVars_; }
    long nFuncs() const { return nFuncs_; }

    // The start point: nVars x 1 and finite, else ccInvariantFailure.
    void setX(const ccNMMatrix& x);
    // The best accepted x: after minimize (also one ended by a status or an exception), the
    // last point the run accepted, which has the smallest |y| of them (the smallest E, in a run
    // judged by its objective) and is always finite;
    // before it, the point given to setX (0 x 0 before setX).
    const ccNMMatrix& getX() const { return x_; }

    // Work done by the last minimize: iterations (Jacobians computed) and evaluations made.
    long iterationsDone() const { return iterationsDone_; }
    long evaluationsDone() const { return evaluationsDone_; }

  protected:
    // nVars, nFuncs >= 0; tolF, tolX >= 0 (the stopping rules of minimize). Cheap: nothing is
    // allocated until setX and minimize.
    ccFSolver(long nVars, long nFuncs, double tolF, double tolX);

    double tolF() const { return tolF_; }
    double tolX() const { return tolX_; }
    bool hasX() const { return hasX_; }
    void acceptX(const ccNMMatrix& x) { x_ = x; }

    // One evaluation as minimize makes it: zero-fills y (nFuncs x 1), calls FuncI(x, y, i)
    // (Func(x, y) for i < 0), counts it and returns its status as the 32-bit value it is.
    // Throws ccInvariantFailure when the evaluation resized y.
    int32_t evaluate(const ccNMMatrix& x, ccNMMatrix& y, long i);
    // Ends a run on a negative evaluation status: raises a pending stop request, else returns
    // the status.
    static long finishOnStatus(int32_t status);
    void resetCounters() {
        iterationsDone_ = 0;
        evaluationsDone_ = 0;
    }
    void countIteration() { ++iterationsDone_; }

  private:
    long nVars_;
    long nFuncs_;
    double tolF_;
    double tolX_;
    bool hasX_ = false;
    ccNMMatrix x_;
    long iterationsDone_ = 0;
    long evaluationsDone_ = 0;
};

// Newton's method on y(x) = 0 with a forward-difference Jacobian: the step solves J delta = -y
// in the least-squares sense; a step that does not reduce |y| is halved, up to
// maxStepReductions times. Stops on tolF, tolX, the iteration limit, or when no halving helps.
class CC_PLATFORM_API ccNewtonSolve : public ccFSolver {
  public:
    // nVars, nFuncs: unknowns and functions. tolF, tolX: see StopReason. maxIter: the iteration
    // limit (nIter). maxStepReductions: retries of a rejected step per iteration. fdStep: the
    // relative finite-difference step, h_j = fdStep max(1, |x_j|). perParameterEvaluation: take
    // Jacobian columns with FuncI(., ., j) (see compJacob). Invalid values (negative counts or
    // tolerances, a non-positive or non-finite step) throw ccInvariantFailure.
    ccNewtonSolve(long nVars, long nFuncs, double tolF, double tolX, long maxIter,
                  long maxStepReductions, double fdStep, bool perParameterEvaluation);
    ~ccNewtonSolve() override;

    long minimize() override;

    // Forward-difference Jacobian at x, where y = y(x) as Func computed it: J (resized to
    // nFuncs x nVars) gets column j = (y(x + h_j e_j) - y0_j) / h_j.
    //  - per-parameter evaluation off: y(x + h e_j) = Func, y0_j = y.
    //  - on: y(x + h e_j) = FuncI(x + h e_j, ., j), and the baseline y0_j = FuncI(x, ., j) is
    //    recomputed at every j whose recomputeYVals flag is true (and at j = 0) and reused for
    //    the following indices, so that a block of unknowns whose FuncI sees only part of the
    //    data costs one baseline. Without flags every j has its own baseline.
    // A column that is not finite is taken again as a backward difference. Returns 0, or the
    // first negative evaluation status (J is then incomplete). x and y of other sizes than
    // nVars x 1 and nFuncs x 1 throw ccInvariantFailure.
    virtual long compJacob(const ccNMMatrix& x, const ccNMMatrix& y, ccNMMatrix& J);

    // The same differences into a Jacobian stored by blocks (nVars == nFuncs; J already shaped,
    // ccBlockArrowJacobian::shape): column j is read only in the rows of its pattern (the global
    // rows, and its block's rows or, for a global unknown, every row), so that memory stays
    // linear in nVars. With checkPattern the other entries of every difference are checked to be
    // exactly 0: fits is false when one is not (J is then incomplete and the structure does not
    // hold); without it fits is true. Returns as compJacob.
    long compJacobBlocks(const ccNMMatrix& x, const ccNMMatrix& y, ccBlockArrowJacobian& J,
                         bool& fits, bool checkPattern = true);

    // The iteration limit: at most this many Jacobians per minimize; the solver's measure of
    // work. Negative values throw ccInvariantFailure.
    long nIter() const { return maxIter_; }
    void nIter(long maxIter);

    // Baseline flags for per-parameter evaluation, one per unknown (true at the first index of
    // each block of unknowns that FuncI evaluates together). An empty vector removes them;
    // another size than nVars throws ccInvariantFailure.
    void recomputeYVals(const std::vector<bool>& recompute);

  protected:
    // The differences of compJacob, column by column: put(j, plus, minus, h) receives column j as
    // (plus - minus) / h (nFuncs values each; forward, or backward after a forward column put
    // called not finite) and returns whether that column is finite. Returns as compJacob.
    using ColumnSink =
        std::function<bool(long j, const double* plus, const double* minus, double h)>;
    long differenceColumns(const ccNMMatrix& x, const ccNMMatrix& y, const ColumnSink& put);

    bool perParameterEvaluation() const { return perParameterEvaluation_; }
    long maxStepReductions() const { return maxStepReductions_; }
    double fdStep() const { return fdStep_; }

  private:
    long maxIter_;
    long maxStepReductions_;
    double fdStep_;
    bool perParameterEvaluation_;
    std::vector<bool> recompute_;
    // Jacobian work buffers, reused across iterations.
    ccNMMatrix xStep_;
    ccNMMatrix yStep_;
    ccNMMatrix yBase_;
};

// The values of a Levenberg-Marquardt run after its sizes (the constructor's arguments 3 to 11),
// by name. The defaults are the calibrations' common run; a call site names its own record, e.g.
//   constexpr ccLevMarSettings kJointRun{.maxIterations = 200, .perParameterEvaluation = true};
struct ccLevMarSettings {
    double tolF = 1e-12;
    double tolX = 1e-12;
    long maxIterations = 300;
    long maxDampingIncreases = 15;
    double lambda0 = 0.01;
    double fdStep = 1e-8;
    double lambdaMax = 1e20;
    bool marquardtScaling = true;
    bool perParameterEvaluation = false;
};

// Levenberg-Marquardt on 1/2 |y(x)|^2. Each iteration builds J, then solves the damped system
// (J^T J + lambda D^2) delta = -J^T y, with D = diag of the column norms of J (Marquardt
// scaling, D^2 = diag(J^T J); each entry the largest it has been in this run, so that the
// scaling never collapses) or D = I. A trial x + delta is accepted when y there is finite and
// |y| is smaller. When the first trial of an iteration is accepted, lambda is lowered from the
// same x while the step keeps giving a smaller |y| (by 10, then 100, then 1000 at a time, up to
// 16 times), and the best of these is taken: a weakly determined direction (curvature a small
// fraction of the largest) then costs one Jacobian, not one per decade of damping (a subclass
// may take the corrected sweep instead, see correctedSweep). After the accepted step, if it
// shrank |y| at least fourfold, chord steps reuse J and the factorisation (one evaluation each,
// up to 8) while each shrinks |y| at least fourfold too. lambda is then divided by 10. A
// rejected step is first retried once with a second-order (geodesic) correction measured by one
// probe evaluation along it, which keeps the steps long in narrow curved valleys; if that fails
// too, lambda is multiplied by 10 (restarting from min(lambda0, 1e-12) if it had fallen below)
// and the step retried, up to maxDampingIncreases times per iteration while lambda <= lambdaMax.
// When that fails the run ends normally (eNoImprovement), as it does on the tolerances and the
// iteration limit; a step below tolX ends the run once it is tried. Raises
// ccNMMatrix::unstableErr when no finite step can be made at all: y at the start or the Jacobian
// is not finite, or the damped system has no finite solution for any lambda tried.
//
// A Jacobian column that is not finite by forward difference is taken backwards (compJacob), so
// that a run can approach a region where y is not finite; trial points there are rejected, and
// so are trial points (steps, probes, lower-damping and chord steps) whose evaluation throws a
// ccException other than ccOperationCancelled: a long step can leave the domain of the model.
// Exceptions at the start point and in the Jacobian leave minimize unchanged.
//
// A subclass that has a cheaper approximation of J (the Gauss-Newton Jacobian of a gradient, say)
// supplies it through approximateJacobian; the run then takes it instead of compJacob for as long
// as it serves: every three consecutive iterations on it must together bring |y| to 0.8 of its
// value or below, and each must find a step. When they do not, the run goes on with compJacob
// (an iteration that found no step is retried with it, one more iteration, instead of ending the
// run), for the rest of minimize; except after an approximation that asks to be kept
// (kKeepApproximation): when compJacob then stalls by the same rule and gains no more per
// evaluation (the log of the |y| ratio of its last three iterations over their evaluations, a
// Jacobian of differences counting its own) than the approximation's last three iterations did
// (the approximation counting as one), the approximation has the rest of the run: slow progress
// along a weakly determined direction is still progress, where differences of a noisy y only
// wander at many times the cost.
// Below 1e-9 of the start's |y| the approximation is kept: there the residual floor limits
// progress, not the Jacobian. An approximation that is not finite is not taken.
//
// The same floor ends a run (eResidualFloor) when an iteration there reduces |y| by less than
// half and moves x by less than 1e-9 |x|: y is then as small as its rounding lets it be, and
// further iterations would only trade rounding noise for evaluations. (A run converging linearly
// to a singular root still moves x by its distance from the root and goes on.) It also ends one
// whose last accepted step there moved x by less than 1e-11 |x|, however much that step gained:
// x has settled, and the steps still to come would move it by less than that. For the same
// reasons an iteration at the floor ends the run at its first damped step, without evaluating
// it when it is shorter than 1e-11 |x|, and without sweeping the damping up when it does not
// improve: a refused step there is a draw of the rounding noise, which more damping only
// shortens.
//
// Runs judged by the objective. An evaluation that computes the function E whose gradient y is
// (y = dE/dx exactly, not a multiple of it) hands E over with reportObjective. When the start
// point's evaluation does, the run minimises E instead of |y|, and none of the rules above
// apply: each iteration takes H = the symmetric part of approximateJacobian's J (of compJacob's
// when there is no approximation, or it is not finite), solves the damped Gauss-Newton system
// (H + lambda diag(D2)) delta = -y by Cholesky (D2 = the largest diag(H) of the run, Marquardt
// scaling, or 1), and accepts x + delta when E is finite and smaller there. The gain ratio rho,
// the actual decrease over the decrease -y.delta - delta.H delta / 2 that the quadratic model
// predicts, adapts the damping, which starts at 1e-4 lambda0: lambda *= max(1/3, 1 - (2 rho -
// 1)^3) on success; a rejected step (also one whose evaluation throws a ccException other than
// ccOperationCancelled, or whose system is not positive definite) multiplies lambda by 2, 4, 8,
// ... up to maxDampingIncreases
// times per iteration while lambda <= lambdaMax, else the run ends (eNoImprovement). tolF is
// not used (an absolute bound on the gradient would end an exact fit early, far above the
// rounding of E): the run ends with eFunctionTolerance only where y is exactly 0; eStepTolerance
// on an accepted step below tolX; eObjectiveTolerance when an accepted step decreased E by at
// most 1e-11 E and moved x by at most 1e-8 (|x| + 1e-8), or where E no longer resolves the
// step: when the model predicts a decrease below 1e-15 E for the first step of an iteration
// (also with the damping lowered 1e6-fold, which is then kept when it predicts more), that step
// is taken if it shrinks |y| without raising E by more than 1e-14 E, and otherwise the run
// ends. The iteration limit ends it as above. The block-arrow structure (blockStructure) is
// used in H itself: the blocks are eliminated (a Schur complement on the global unknowns).
class CC_PLATFORM_API ccLevMarSolve : public ccNewtonSolve {
  public:
    // 1 nVars, 2 nFuncs; 3 tolF: stop when max |y_k| <= tolF; 4 tolX: stop when |delta| <=
    // tolX (|x| + tolX); 5 maxIter: the iteration limit (nIter); 6 maxDampingIncreases: retries
    // of a rejected step per iteration; 7 lambda0: initial damping (> 0); 8 fdStep: relative
    // finite-difference step, h_j = fdStep max(1, |x_j|); 9 lambdaMax: damping ceiling
    // (>= lambda0); 10 marquardtScaling: D^2 = diag(J^T J) instead of D = I;
    // 11 perParameterEvaluation: Jacobian columns by FuncI(., ., j), see compJacob. The
    // calibrations pass (n, n, 1e-12, 1e-12, 300, 15, 0.01, 1e-8, 1e20, true, false or true).
    ccLevMarSolve(long nVars, long nFuncs, double tolF, double tolX, long maxIter,
                  long maxDampingIncreases, double lambda0, double fdStep, double lambdaMax,
                  bool marquardtScaling, bool perParameterEvaluation);
    ccLevMarSolve(long nVars, long nFuncs, const ccLevMarSettings& s)
        : ccLevMarSolve(nVars, nFuncs, s.tolF, s.tolX, s.maxIterations, s.maxDampingIncreases,
                        s.lambda0, s.fdStep, s.lambdaMax, s.marquardtScaling,
                        s.perParameterEvaluation) {}
    ~ccLevMarSolve() override;

    long minimize() override;

    // Declares the block-arrow structure of the Jacobian (nVars == nFuncs): the unknowns
    // [0, globalCount) are global, the others form blocks starting at blockStarts (ascending,
    // the first at globalCount); a block's unknowns move only its own functions (same indices)
    // and the global ones, and its functions depend only on its own and the global unknowns.
    // The damped step is then solved in time linear in the number of blocks (ccBlockArrowStep),
    // with the same result as the dense one. From 128 unknowns on, the run's Jacobians are also
    // kept in block storage: differenced by blocks (compJacobBlocks instead of compJacob), an
    // approximation taken into it at once, so that column norms, J^T r, J delta and the step
    // never form a matrix of side nVars, and memory and the step's time are linear in the number
    // of blocks (but for an approximation's own dense J). An iteration whose Jacobian breaks the
    // pattern (an entry outside it that is not exactly 0) takes the dense step. The first
    // differenced Jacobian of a run is checked against the pattern in full; when it breaks it,
    // the run takes compJacob from then on, and otherwise the later ones are differenced in the
    // pattern alone (a pattern is a property of the problem, not of x). Invalid declarations
    // throw ccInvariantFailure.
    void blockStructure(long globalCount, const std::vector<long>& blockStarts);

    // The largest matrix the last minimize held for its Jacobian and its steps, in elements
    // (rows x cols): nFuncs x nVars or more for a dense run, of the order of the global count
    // times nVars for a run by blocks.
    long largestWorkMatrix() const { return largestWorkMatrix_; }

    double lambda0() const { return lambda0_; }
    double lambdaMax() const { return lambdaMax_; }
    bool marquardtScaling() const { return marquardtScaling_; }

  protected:
    // The objective at the point of the evaluation being made: call from Func (or FuncI with
    // i < 0) with the E whose gradient the evaluation writes to y. See the class comment.
    void reportObjective(double E) const {
        reportedObjective_ = E;
        objectiveReported_ = true;
    }

    // Directions in which the objective is exactly constant (gauge freedoms of the
    // parameterisation): fills the columns of V (resized to nVars x k) and returns k >= 0; the
    // default has none. Runs judged by the objective hold them out of the step: each direction
    // v is given the curvature of a typical parameter in the damping's scale (H gains
    // D u u^T D, u = D v / |D v|, orthonormalised), so that the step does not wander along it.
    // A negative return ends the run as an evaluation's status does.
    virtual long gaugeDirections(const ccNMMatrix& x, ccNMMatrix& V) const;

    // A point at which a run that creeps towards a limit at infinity (a parameter growing
    // without bound while E falls ever more slowly) may start again close to that limit: fills
    // candidate (nVars x 1) and returns 1, or returns 0 (the default: none). A run judged by the
    // objective that has not ended after a number of iterations continues from the candidate
    // for a few iterations and keeps it only if E is then lower than where it left off. A
    // negative return ends the run as an evaluation's status does.
    virtual long limitCandidate(const ccNMMatrix& x, ccNMMatrix& candidate) const;

    // approximateJacobian's answers when it has no approximation, and when the run is to keep
    // its approximation even where it stalls.
    static constexpr long kNoApproximation = 1;
    static constexpr long kKeepApproximation = 2;
    // The approximate Jacobian at x, where y = y(x): fills J (resized to nFuncs x nVars) and
    // returns 0, or kKeepApproximation when compJacob may be no better where the approximation
    // stalls (finite differences of a y whose rounding floor is high measure rounding noise
    // there): see the class comment for how the run chooses; or a negative
    // status that ends the run as an evaluation's does; or kNoApproximation (the default, which
    // touches nothing) when there is none.
    virtual long approximateJacobian(const ccNMMatrix& x, const ccNMMatrix& y, ccNMMatrix& J);

    // The damped step, in two calls so that a structured solver can replace it. prepareStep is
    // called once per iteration with the Jacobian and the damping scale D (nVars x 1, positive);
    // dampedStep then solves (J^T J + lambda diag(D)^2) delta = -J^T r for each lambda tried and
    // right-hand side r (nFuncs x 1: y, or the curvature of the geodesic correction), and
    // returns false when it cannot (not finite). Consecutive calls with the same lambda may
    // reuse one factorisation.
    virtual void prepareStep(const ccNMMatrix& J, const ccNMMatrix& D);
    virtual bool dampedStep(double lambda, const ccNMMatrix& r, ccNMMatrix& delta);
    // prepareStep for a Jacobian stored by blocks (of the declared structure); dampedStep then
    // solves with it. A run in block storage (see blockStructure) calls this one, not the
    // virtual prepareStep.
    void prepareStep(const ccBlockArrowJacobian& J, const ccNMMatrix& D);

    // The corrected damping sweep (off by default), for problems with weakly determined
    // directions. After a first-try success it first jumps: it lowers lambda by solves alone
    // (no evaluation) until the step changes by less than 1e-2 relatively, and tries that step
    // at once, unless it is longer than 1000 times the accepted step in the damping's scale
    // |D delta| (a nearly singular Jacobian's step grows without settling, out of the region
    // where the linear model was seen to hold) or than 2 max(|x|, 1) (out of the model's scale:
    // a calibration's y also vanishes as every point goes to infinite depth). When there is no
    // jump or it does not improve, the sweep by factors runs, above the jump's lambda, and ends
    // when the step changes by less than 1e-2. A trial of either that does not improve on the
    // best is corrected once by a chord step from it (the damped step at its lambda with this
    // iteration's Jacobian, from y at the trial; one more evaluation), when that correction is
    // at most 0.75 times the trial's step in the damping's scale, and the corrected point
    // competes instead. Along a weakly determined direction the step that goes home is long,
    // and its second-order terms raise the well-determined entries of y, which the small chord
    // step removes: judged uncorrected, such a run creeps along the direction one damping decade
    // per iteration. |y| still decreases from one accepted point to the next.
    void correctedSweep(bool on) { correctedSweep_ = on; }
    bool correctedSweep() const { return correctedSweep_; }

  private:
    struct StepWork;
    struct Run;
    struct ObjectiveRun;

    // A plain evaluation that also collects the objective it reports (NaN when none).
    int32_t evaluateObjective(const ccNMMatrix& x, ccNMMatrix& y, double& E);
    // The run judged by the objective, from the evaluated start (y, E).
    long minimizeObjective(const ccNMMatrix& y, double E);
    mutable double reportedObjective_ = 0.0;
    mutable bool objectiveReported_ = false;

    double lambda0_;
    double lambdaMax_;
    bool marquardtScaling_;
    bool correctedSweep_ = false;
    // A declared block-arrow structure keeps the run's matrices in block storage from this many
    // unknowns on. Below it a dense matrix costs a few hundred kilobytes and its products are as
    // fast; such runs keep the dense arithmetic, whose rounding their results have always had.
    static constexpr long kBlockStorageMinUnknowns = 128;
    long blockGlobalCount_ = -1;  // -1: no structure declared
    long largestWorkMatrix_ = 0;
    void noteWorkMatrix(long elements) {
        largestWorkMatrix_ = std::max(largestWorkMatrix_, elements);
    }
    std::vector<long> blockStarts_;
    std::unique_ptr<StepWork> work_;
};

// A solver built with the eleven ccLevMarSolve arguments (any class derived from it that takes
// them), with the sizes and a settings record.
template <class Solver>
Solver cfLevMarSolver(long nVars, long nFuncs, const ccLevMarSettings& s) {
    return Solver(nVars, nFuncs, s.tolF, s.tolX, s.maxIterations, s.maxDampingIncreases, s.lambda0,
                  s.fdStep, s.lambdaMax, s.marquardtScaling, s.perParameterEvaluation);
}
