#pragma once

#include <cstdint>

#include "ccal/platerig/plate_rig_layout.h"
#include "platform/base/exception.h"
#include "platform/base/nm_matrix.h"
#include "platform/base/solver.h"
#include "platform/base/status.h"

// The Levenberg-Marquardt solver of a plate-rig problem, written once for every shape of it.
// Problem says what the solver holds and how it evaluates:
//   using Data = ...;    // filled by the driver between construction and minimize
//   using Layout = ...;  // a ccPlateRigLayout
//   static Layout layout(const Data&, bool uniformScale, const ccNMMatrix& x);  // checked
//   static bool finiteDifferences(const Data&, const Layout&);
//   static int32_t analytic(const Data&, const Layout&, const ccNMMatrix& x,
//                           const ccPlateRigSelection&, ccNMMatrix& y);
//   static int32_t differences(...same...);
//   static int32_t gaussNewton(const Data&, const Layout&, const ccNMMatrix& x, ccNMMatrix& J);
//
// FuncI never throws: it returns 0 on success, the negative status of csys_attention_check when
// a stop is requested, and CSYS_STATUS_FAILURE for any exception raised inside (data that do not
// match x included); i is honoured only when the base's per-parameter evaluation is on.
// approximateJacobian is the Gauss-Newton Jacobian of the evaluation, kept where the run stalls
// for the finite differences (whose y carries the rounding noise of differences of the whole
// image error: its own differences would measure that noise); a stop request is returned as its
// status, any other failure as no approximation (the finite differences then report it their
// own way). The constructor takes the ccLevMarSolve arguments and turns the corrected sweep on.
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
        try {
            const auto layout = Problem::layout(data_, UniformScale, x);
            if (y.rows() != layout.n || y.cols() != 1) {
                throw ccInvariantFailure(L"solver data do not match the parameter vector");
            }
            const ccPlateRigSelection selection =
                perParameterEvaluation() ? layout.ownerOf(i) : ccPlateRigSelection{};
            return static_cast<long>(Problem::finiteDifferences(data_, layout)
                                         ? Problem::differences(data_, layout, x, selection, y)
                                         : Problem::analytic(data_, layout, x, selection, y));
        } catch (...) {
            return static_cast<long>(CSYS_STATUS_FAILURE);
        }
    }
    // FuncI(x, y, -1).
    long Func(const ccNMMatrix& x, ccNMMatrix& y) const override { return FuncI(x, y, -1); }

    Data& data() { return data_; }
    const Data& data() const { return data_; }

  protected:
    long approximateJacobian(const ccNMMatrix& x, const ccNMMatrix&, ccNMMatrix& J) override {
        try {
            const auto layout = Problem::layout(data_, UniformScale, x);
            const int32_t status = Problem::gaussNewton(data_, layout, x, J);
            if (status < 0) {
                return static_cast<long>(status);
            }
            return Problem::finiteDifferences(data_, layout) ? kKeepApproximation : 0;
        } catch (...) {
            return kNoApproximation;
        }
    }

  private:
    Data data_;
};
