#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "ccal/platerig/image_error_differences.h"
#include "ccal/platerig/plate_rig_layout.h"
#include "ccal/platerig/plate_rig_solver_data.h"
#include "ccal/platerig/sin_tan_gauge.h"
#include "platform/base/exception.h"
#include "platform/base/nm_matrix.h"
#include "platform/base/solver.h"
#include "platform/base/status.h"
#include "platform/core/progress.h"

// The Levenberg-Marquardt solver of a plate-rig problem, written once for one camera and for N,
// free or fixed intrinsics: it drives y(x), the gradient of the calibration error, to zero (nFuncs
// = nVars = n) with the evaluation its data choose (ccPlateRigSolverData::fitsImageError picks the
// image-error one, else the analytic one). The image-error evaluation's objective, set
// when its y is exactly the gradient of that objective (not for the central-difference reference),
// is handed to the base for an evaluation of every observation (reportObjective), and the run is
// then judged by it; so is the ray error's (ccPlateRigGradient::eRayError), whose y is exactly its
// gradient too. With the base's per-parameter evaluation on, FuncI(x, y, i) evaluates only
// what parameter i touches (layout.ownerOf(i)): a camera parameter that camera's observations, a
// plate parameter that plate's; the other cameras' and plates' entries are exactly 0.0.
//
// FuncI never throws: it returns 0 on success, the negative status of csys_attention_check when
// a stop is requested, and CSYS_STATUS_FAILURE for any exception raised inside (data that do not
// match x included); i is honoured only when the base's per-parameter evaluation is on.
// approximateJacobian is the Gauss-Newton Jacobian of the evaluation, kept where the run stalls
// for the image error (a run judged by its objective always takes it; the central differences'
// y carries the rounding noise of differences of the whole image error, which its own
// differences would measure); a stop request is returned as its
// status, any other failure as no approximation (the finite differences then report it their
// own way). The constructor takes the ccLevMarSolve arguments and turns the corrected sweep on.
template <bool UniformScale>
class ccPlateRigSolver : public ccLevMarSolve {
  public:
    ccPlateRigSolver(long nVars, long nFuncs, double tolF, double tolX, long maxIter,
                     long maxDampingIncreases, double lambda0, double fdStep, double lambdaMax,
                     bool marquardtScaling, bool perParameterEvaluation)
        : ccLevMarSolve(nVars, nFuncs, tolF, tolX, maxIter, maxDampingIncreases, lambda0, fdStep,
                        lambdaMax, marquardtScaling, perParameterEvaluation) {
        correctedSweep(true);
    }

    long FuncI(const ccNMMatrix& x, ccNMMatrix& y, long i) const override {
        try {
            const ccPlateRigLayout layout = data_.layout(UniformScale, x);
            if (y.rows() != layout.n || y.cols() != 1) {
                throw ccInvariantFailure(L"solver data do not match the parameter vector");
            }
            const ccPlateRigSelection selection =
                perParameterEvaluation() ? layout.ownerOf(i) : ccPlateRigSelection{};
            // Work in evaluations of every observation: a camera's or a plate's share of them.
            cfProgressReportWork(
                selection.camera != ccPlateRigSelection::kAll ? 1.0 / layout.nCameras
                : selection == ccPlateRigSelection{}          ? 1.0
                                                              : 1.0 / (layout.nZ + layout.nA));
            if (!data_.fitsImageError(layout) && !data_.fitsRayError(layout)) {
                return static_cast<long>(cfPlateRigSolverAnalytic(data_, layout, x, selection, y));
            }
            std::optional<double> objective;
            const int32_t status =
                cfPlateRigSolverImageError(data_, layout, x, selection, y, objective);
            if (status >= 0 && objective && selection == ccPlateRigSelection{}) {
                reportObjective(*objective);
            }
            return static_cast<long>(status);
        } catch (...) {
            return static_cast<long>(CSYS_STATUS_FAILURE);
        }
    }
    // FuncI(x, y, -1).
    long Func(const ccNMMatrix& x, ccNMMatrix& y) const override { return FuncI(x, y, -1); }

    // minimize, and for a ray-space model (free intrinsics, a model that does not fit the image
    // error, data().gradient eByModel) in up to two runs: first on the ray error in pixel units as
    // one cost (ccPlateRigGradient::eRayError, judged by that objective), which brings the run
    // into the optimum's basin; when that run does not settle (it stops on the iteration or damping
    // limits), fails as unstable, or ends above twice its start's image error, then by the model's
    // own evaluation, whose blocks differentiate different costs and so judge its steps by |y|
    // alone, from the first run's end (from the start for a run that failed or was dropped). x is
    // left at whichever end has the smaller image error (cfPlateRigImageError; the second's on a
    // tie). Returns the stop reason of the last run, or the first's negative status.
    long minimizeInStages() {
        const ccPlateRigLayout layout = data_.layout(UniformScale, getX());
        if (data_.gradient != ccPlateRigGradient::eByModel || data_.fitsImageError(layout)) {
            return minimize();
        }
        const ccNMMatrix start = getX();
        data_.gradient = ccPlateRigGradient::eRayError;
        long reason = 0;
        bool dropped = false;
        try {
            reason = minimize();
        } catch (const ccNMMatrix::unstableErr&) {
            dropped = true;
        } catch (...) {
            data_.gradient = ccPlateRigGradient::eByModel;
            throw;
        }
        data_.gradient = ccPlateRigGradient::eByModel;
        if (reason < 0) {
            return reason;
        }
        // A first run that raised the image error manyfold is dropped: the ray error can fall
        // where the distortion map folds, so that its inverse no longer reaches the observations
        // (gross outliers pull it there; 12 to 100 times the start's image error seen). A modest
        // rise is the two costs' optima lying apart.
        const double e1 =
            dropped ? std::numeric_limits<double>::infinity() : imageError(layout, getX());
        if (!(e1 <= kRayRunRise * imageError(layout, start))) {
            dropped = true;
        }
        // A first run that settled stands: the model's own evaluation, from there, ended lower
        // in none of the regression flows and benchmark cases, and took up to 45 times as long
        // (its finite-difference Jacobians where its approximation stalls).
        if (!dropped && settled(reason)) {
            return reason;
        }
        const ccNMMatrix first = dropped ? start : getX();
        const double eFirst = dropped ? std::numeric_limits<double>::infinity() : e1;
        setX(first);
        reason = minimize();
        if (imageError(layout, getX()) > eFirst) {
            setX(first);
        }
        return reason;
    }

    ccPlateRigSolverData& data() { return data_; }
    const ccPlateRigSolverData& data() const { return data_; }

  protected:
    // The sine-tangent model's scale gauge, one direction per camera (cfPlateRigSinTanGauge),
    // held out of the steps of a run judged by the image error; no directions for the other
    // models. A failure is returned as CSYS_STATUS_FAILURE.
    long gaugeDirections(const ccNMMatrix& x, ccNMMatrix& V) const override {
        try {
            const ccPlateRigLayout layout = data_.layout(UniformScale, x);
            if (layout.model != cc2XformCalib2Defs::eSinTan) {
                return 0;
            }
            cfPlateRigSinTanGauge(layout, x, V);
            return layout.nCameras;
        } catch (...) {
            return static_cast<long>(CSYS_STATUS_FAILURE);
        }
    }

    // The sine-tangent model near its linear limit (cfPlateRigSinTanLimit, d and c 1000 times
    // larger); no candidate for the other models. A failure is returned as CSYS_STATUS_FAILURE.
    long limitCandidate(const ccNMMatrix& x, ccNMMatrix& candidate) const override {
        try {
            const ccPlateRigLayout layout = data_.layout(UniformScale, x);
            if (layout.model != cc2XformCalib2Defs::eSinTan || !layout.freeIntrinsics) {
                return 0;
            }
            cfPlateRigSinTanLimit(layout, x, 1e3, candidate);
            return 1;
        } catch (...) {
            return static_cast<long>(CSYS_STATUS_FAILURE);
        }
    }

    long approximateJacobian(const ccNMMatrix& x, const ccNMMatrix&, ccNMMatrix& J) override {
        try {
            const ccPlateRigLayout layout = data_.layout(UniformScale, x);
            cfProgressReportWork(1.0);  // as much as one evaluation
            const int32_t status = cfPlateRigSolverGaussNewtonJacobian(data_, layout, x, J);
            if (status < 0) {
                return static_cast<long>(status);
            }
            return data_.fitsImageError(layout) || data_.fitsRayError(layout) ? kKeepApproximation
                                                                              : 0;
        } catch (...) {
            return kNoApproximation;
        }
    }

  private:
    // How many times its start's image error a first run may end at before it is dropped.
    static constexpr double kRayRunRise = 2.0;

    // Whether a run stopped on a settled objective or step rather than on a limit.
    static bool settled(long reason) {
        return reason == eFunctionTolerance || reason == eStepTolerance ||
               reason == eResidualFloor || reason == eObjectiveTolerance;
    }

    double imageError(const ccPlateRigLayout& layout, const ccNMMatrix& x) const {
        return cfPlateRigImageError(data_.rig(layout, x), data_.zRotationViews(),
                                    data_.arbitraryViews(), ccPlateRigSelection{});
    }

    ccPlateRigSolverData data_;
};
