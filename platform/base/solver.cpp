/*
 * Looks for a root of y(x), or a point of least |y|, by Gauss-Newton steps that are halved until
 * |y| falls, with a Jacobian taken by finite differences. minimize works on copies of x and y and
 * hands each accepted point to acceptX, so getX keeps the best point even when an evaluation
 * throws. Evaluations go through evaluate, and a negative status travels up from there through
 * differenceColumns and compJacob to finishOnStatus. differenceColumns does the differencing for
 * both the dense and the block Jacobian, which only supply the function that stores a column.
 */
#include "platform/base/solver.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <string>

#include "platform/base/attention.h"
#include "platform/base/block_arrow_jacobian.h"
#include "platform/base/exception.h"
#include "platform/base/status.h"

namespace {

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ConstMatrixMap = Eigen::Map<const RowMatrix>;
using VectorMap = Eigen::Map<Eigen::VectorXd>;
using ConstVectorMap = Eigen::Map<const Eigen::VectorXd>;

ConstVectorMap vec(const ccNMMatrix& m) {
    return ConstVectorMap(m.data(), m.rows() * m.cols());
}
VectorMap vec(ccNMMatrix& m) {
    return VectorMap(m.data(), m.rows() * m.cols());
}

double maxAbs(const ccNMMatrix& y) {
    return y.empty() ? 0.0 : vec(y).cwiseAbs().maxCoeff();
}

void requireColumn(const ccNMMatrix& m, long rows, const wchar_t* what) {
    if (m.rows() != rows || m.cols() != 1) {
        throw ccInvariantFailure(std::wstring(what) + L" is " + std::to_wstring(m.rows()) + L"x" +
                                 std::to_wstring(m.cols()) + L", expected " +
                                 std::to_wstring(rows) + L"x1");
    }
}

void requireNonNegative(double value, const wchar_t* condition) {
    // Written as a negated comparison so that NaN, for which value >= 0 is false, is refused too.
    if (!(value >= 0.0) || !std::isfinite(value)) {
        throw ccInvariantFailure(condition);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ccFSolver

ccFSolver::ccFSolver(long nVars, long nFuncs, double tolF, double tolX)
    : nVars_(nVars), nFuncs_(nFuncs), tolF_(tolF), tolX_(tolX) {
    if (nVars < 0) {
        throw ccInvariantFailure(L"nVars < 0");
    }
    if (nFuncs < 0) {
        throw ccInvariantFailure(L"nFuncs < 0");
    }
    requireNonNegative(tolF, L"tolF is negative or not finite");
    requireNonNegative(tolX, L"tolX is negative or not finite");
}

ccFSolver::~ccFSolver() = default;

long ccFSolver::FuncI(const ccNMMatrix& x, ccNMMatrix& y, long /*i*/) const {
    return Func(x, y);
}

void ccFSolver::setX(const ccNMMatrix& x) {
    // Both checks come before the assignment, so a refused x leaves the earlier point in place.
    // minimize overwrites x_ with accepted points, so a second run without setX continues from
    // there.
    requireColumn(x, nVars_, L"setX: x");
    if (!x.allFinite()) {
        throw ccInvariantFailure(L"setX: x has a non-finite element");
    }
    x_ = x;
    hasX_ = true;
}

int32_t ccFSolver::evaluate(const ccNMMatrix& x, ccNMMatrix& y, long i) {
    y.resize(nFuncs_, 1);
    // Counted before the call, so an evaluation that throws is counted too.
    ++evaluationsDone_;
    const long status = i < 0 ? Func(x, y) : FuncI(x, y, i);
    if (y.rows() != nFuncs_ || y.cols() != 1) {
        throw ccInvariantFailure(L"the solver's evaluation resized y");
    }
    return csys_status_from(status);
}

long ccFSolver::finishOnStatus(int32_t status) {
    // Asked on any negative status, so a pending stop request wins over a failure the evaluation
    // reported itself.
    const int32_t attention = csys_attention_check();
    if (attention < 0) {
        cfThrowExceptionOnFailure(attention);
    }
    return static_cast<long>(status);
}

// ---------------------------------------------------------------------------------------------
// ccNewtonSolve

ccNewtonSolve::ccNewtonSolve(long nVars, long nFuncs, double tolF, double tolX, long maxIter,
                             long maxStepReductions, double fdStep, bool perParameterEvaluation)
    : ccFSolver(nVars, nFuncs, tolF, tolX),
      maxIter_(0),
      maxStepReductions_(maxStepReductions),
      fdStep_(fdStep),
      perParameterEvaluation_(perParameterEvaluation) {
    nIter(maxIter);
    if (maxStepReductions < 0) {
        throw ccInvariantFailure(L"maxDampingIncreases < 0");
    }
    if (!(fdStep > 0.0) || !std::isfinite(fdStep)) {
        throw ccInvariantFailure(L"fdStep is not positive and finite");
    }
}

ccNewtonSolve::~ccNewtonSolve() = default;

void ccNewtonSolve::nIter(long maxIter) {
    if (maxIter < 0) {
        throw ccInvariantFailure(L"nIter < 0");
    }
    maxIter_ = maxIter;
}

void ccNewtonSolve::recomputeYVals(const std::vector<bool>& recompute) {
    if (!recompute.empty() && static_cast<long>(recompute.size()) != nVars()) {
        throw ccInvariantFailure(L"recomputeYVals: " + std::to_wstring(recompute.size()) +
                                 L" flags for " + std::to_wstring(nVars()) + L" unknowns");
    }
    // Read only when per-parameter evaluation is on.
    recompute_ = recompute;
}

// Works on xStep_, a copy of x in which one unknown at a time is moved and put back. The pointers
// handed to put lead into buffers that later evaluations overwrite, so put must use the values
// before it returns.
long ccNewtonSolve::differenceColumns(const ccNMMatrix& x, const ccNMMatrix& y,
                                      const ColumnSink& put) {
    const long n = nVars();
    const long m = nFuncs();
    requireColumn(x, n, L"compJacob: x");
    requireColumn(y, m, L"compJacob: y");
    xStep_ = x;
    const bool perParameter = perParameterEvaluation_;
    const bool everyBaseline = recompute_.empty();

    for (long j = 0; j < n; ++j) {
        const ccNMMatrix* base = &y;
        if (perParameter) {
            // With flags true, false, false, true, false the baselines are taken at j = 0 and j =
            // 3, and columns 1, 2 and 4 reuse the latest one: two baselines instead of five.
            if (j == 0 || everyBaseline || recompute_[static_cast<size_t>(j)]) {
                const int32_t status = evaluate(x, yBase_, j);
                if (status < 0) {
                    return status;
                }
            }
            base = &yBase_;
        }
        const long index = perParameter ? j : -1;
        const double xj = x.data()[j];
        // With fdStep 1e-8, x_j = 250 gives a step of 2.5e-6, and any |x_j| up to 1 gives 1e-8.
        const double step = fdStep_ * std::max(1.0, std::abs(xj));

        // Forward difference over the step as the machine represents it.
        double xp = xj + step;
        // A step far below the spacing of doubles at xj rounds away (1 + 1e-17 is 1); moving to
        // the next double keeps h from being 0.
        if (xp == xj) {
            xp = std::nextafter(xj, HUGE_VAL);
        }
        double h = xp - xj;
        xStep_.data()[j] = xp;
        int32_t status = evaluate(xStep_, yStep_, index);
        xStep_.data()[j] = xj;
        if (status < 0) {
            return status;
        }
        if (put(j, yStep_.data(), base->data(), h)) {
            continue;
        }

        // The forward point left the region where y is finite: try the other side.
        double xm = xj - step;
        if (xm == xj) {
            xm = std::nextafter(xj, -HUGE_VAL);
        }
        h = xj - xm;
        xStep_.data()[j] = xm;
        status = evaluate(xStep_, yStep_, index);
        xStep_.data()[j] = xj;
        if (status < 0) {
            return status;
        }
        // The base is now the upper point, so it goes in as plus and the derivative keeps its
        // sign. The answer of put is ignored: a dense column that is still not finite stays in J,
        // where minimize finds it.
        put(j, base->data(), yStep_.data(), h);
    }
    return 0;
}

long ccNewtonSolve::compJacob(const ccNMMatrix& x, const ccNMMatrix& y, ccNMMatrix& J) {
    const long n = nVars();
    const long m = nFuncs();
    requireColumn(x, n, L"compJacob: x");
    requireColumn(y, m, L"compJacob: y");
    if (J.rows() != m || J.cols() != n) {
        J.resize(m, n);
    }
    double* const jac = J.data();
    return differenceColumns(x, y, [&](long j, const double* plus, const double* minus, double h) {
        bool finite = true;
        for (long k = 0; k < m; ++k) {
            const double value = (plus[k] - minus[k]) / h;
            finite = finite && std::isfinite(value);
            // J is row-major: with n = 3, row 1 of column 2 is element 5. The loop runs on after a
            // non-finite value; a backward difference then overwrites the whole column.
            jac[k * n + j] = value;
        }
        return finite;
    });
}

long ccNewtonSolve::compJacobBlocks(const ccNMMatrix& x, const ccNMMatrix& y,
                                    ccBlockArrowJacobian& J, bool& fits, bool checkPattern) {
    const long n = nVars();
    if (nFuncs() != n || J.size() != n) {
        throw ccInvariantFailure(L"compJacobBlocks: J is not shaped nVars x nVars");
    }
    fits = true;
    Eigen::VectorXd column(n);
    const long g = J.globalCount();
    return differenceColumns(x, y, [&](long j, const double* plus, const double* minus, double h) {
        // Only the pattern's rows are differenced. A local column's other rows are exactly 0
        // where the structure holds: the two evaluations agree there.
        const long k = J.blockOf(j);
        // Rows [start, end) are the column's own: with g = 2 and a block of size 3 starting at 5
        // they are 5 to 7, and the check covers rows 2 to 4 and 8 to n - 1. A global column takes
        // every row from g on.
        const long start = k < 0 ? g : J.blockStart(k);
        const long end = k < 0 ? n : start + J.blockSize(k);
        if (checkPattern && k >= 0 && fits) {
            const auto agree = [&](long from, long count) {
                return (ConstVectorMap(plus + from, count).array() ==
                        ConstVectorMap(minus + from, count).array())
                    .all();
            };
            // NaN does not equal NaN, so a NaN outside the pattern also clears fits; once cleared,
            // it is not set again in this call.
            fits = agree(g, start - g) && agree(end, n - end);
        }
        column.head(g) = (ConstVectorMap(plus, g) - ConstVectorMap(minus, g)) / h;
        column.segment(start, end - start) = (ConstVectorMap(plus + start, end - start) -
                                              ConstVectorMap(minus + start, end - start)) /
                                             h;
        J.setColumn(j, column.data());
        return J.columnFinite(j, column.data());
    });
}

// Gauss-Newton step by column-pivoting QR: the least-squares solution of J delta = -y, exact
// for a square non-singular J, minimum-residual for a rank-deficient one.
long ccNewtonSolve::minimize() {
    if (!hasX()) {
        throw ccInvariantFailure(L"minimize: setX was not called");
    }
    resetCounters();
    const long n = nVars();
    const long m = nFuncs();
    ccNMMatrix x = getX();
    ccNMMatrix y;
    ccNMMatrix trialX(n, 1);
    ccNMMatrix trialY;
    ccNMMatrix J(m, n);
    ccNMMatrix delta(n, 1);

    int32_t status = evaluate(x, y, -1);
    if (status < 0) {
        return finishOnStatus(status);
    }
    if (!y.allFinite()) {
        throw ccNMMatrix::unstableErr(L"ccNewtonSolve: y is not finite at the start point");
    }
    double normY = vec(y).norm();

    for (long iter = 0; iter < nIter(); ++iter) {
        // Tested before the Jacobian, so a start point already within the tolerance costs one
        // evaluation and no iteration.
        if (maxAbs(y) <= tolF()) {
            return eFunctionTolerance;
        }
        if (n == 0) {
            return eStepTolerance;
        }
        countIteration();
        status = static_cast<int32_t>(compJacob(x, y, J));
        if (status < 0) {
            return finishOnStatus(status);
        }
        if (!J.allFinite()) {
            throw ccNMMatrix::unstableErr(L"ccNewtonSolve: the Jacobian is not finite");
        }
        const Eigen::ColPivHouseholderQR<RowMatrix> qr(ConstMatrixMap(J.data(), m, n));
        vec(delta) = -qr.solve(vec(y));
        if (!delta.allFinite()) {
            throw ccNMMatrix::unstableErr(L"ccNewtonSolve: the Newton step is not finite");
        }
        const double xNorm = vec(x).norm();
        bool accepted = false;
        bool small = false;
        // The full step comes first, so a limit of 2 tries delta, delta / 2 and delta / 4.
        for (long reduction = 0; reduction <= maxStepReductions(); ++reduction) {
            // Judged before the trial but acted on after it, so a step below the tolerance still
            // gets one evaluation. The second tolX keeps the bound above 0 at x = 0: a tolX of
            // 1e-12 gives 1e-24.
            small = vec(delta).norm() <= tolX() * (xNorm + tolX());
            vec(trialX) = vec(x) + vec(delta);
            status = evaluate(trialX, trialY, -1);
            if (status < 0) {
                return finishOnStatus(status);
            }
            const double normTrial = vec(trialY).norm();
            // The strict comparison makes |y| fall with every accepted point, so the last one
            // accepted is also the best.
            if (trialY.allFinite() && normTrial < normY) {
                x = trialX;
                y = trialY;
                normY = normTrial;
                acceptX(x);
                accepted = true;
                break;
            }
            if (small) {
                break;
            }
            delta *= 0.5;
        }
        // Comes before the test of small, so a tiny last step that reaches the tolerance is
        // reported as eFunctionTolerance.
        if (accepted && maxAbs(y) <= tolF()) {
            return eFunctionTolerance;
        }
        if (small) {
            return eStepTolerance;
        }
        // x has not moved, so another iteration would only build the same step again.
        if (!accepted) {
            return eNoImprovement;
        }
    }
    // The tolerance can be met here only when the limit is 0 and the loop never ran; an accepted
    // step was already tested above.
    return maxAbs(y) <= tolF() ? eFunctionTolerance : eIterationLimit;
}
