#pragma once

#include "platform/core/nm_matrix.h"
#include "platform/core/solver.h"

// The Levenberg-Marquardt solver of a plate-rig problem, written once for every shape of it.
// Problem says what the solver holds and how it evaluates:
//   using Data = ...;  // filled by the driver between construction and minimize
//   static long funcI(const Data&, bool uniformScale, bool perParameter, const ccNMMatrix& x,
//                     ccNMMatrix& y, long i) noexcept;
//   static long jacobian(const Data&, bool uniformScale, const ccNMMatrix& x, ccNMMatrix& J,
//                        long keep, long none) noexcept;
// (jacobian answers keep for an approximation to keep where the run stalls and none when it has
// none, as approximateJacobian does). The constructor takes the ccLevMarSolve arguments and
// turns the corrected sweep on.
template <class Problem, bool UniformScale>
class ccPlateRigSolver : public ccLevMarSolve {
  public:
    using Data = typename Problem::Data;

    ccPlateRigSolver(long nVars, long nFuncs, double tolF, double tolX, long maxIter,
                     long maxDampingIncreases, double lambda0, double fdStep, double lambdaMax,
                     bool marquardtScaling, bool perParameterEvaluation)
        : ccLevMarSolve(nVars, nFuncs, tolF, tolX, maxIter, maxDampingIncreases, lambda0, fdStep,
                        lambdaMax, marquardtScaling, perParameterEvaluation) {
        correctedSweep(true);
    }

    long FuncI(const ccNMMatrix& x, ccNMMatrix& y, long i) const override {
        return Problem::funcI(data_, UniformScale, perParameterEvaluation(), x, y, i);
    }
    // FuncI(x, y, -1).
    long Func(const ccNMMatrix& x, ccNMMatrix& y) const override { return FuncI(x, y, -1); }

    Data& data() { return data_; }
    const Data& data() const { return data_; }

  protected:
    long approximateJacobian(const ccNMMatrix& x, const ccNMMatrix&, ccNMMatrix& J) override {
        return Problem::jacobian(data_, UniformScale, x, J, kKeepApproximation, kNoApproximation);
    }

  private:
    Data data_;
};
