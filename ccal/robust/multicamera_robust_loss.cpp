/*
 * Minimises a robust cost by repeated weighted least squares: residuals give weights, the weights
 * give a refinement, and the new residuals give the cost that decides whether the step is kept.
 * The calibration, its residuals and its cost advance together, so each step is weighted by the
 * result it starts from.
 */
#include <cmath>
#include <utility>
#include <vector>

#include "ccal/robust/multicamera_robust.h"
#include "ccal/robust/observation_residuals.h"
#include "ccal/robust/robust_loss.h"
#include "platform/base/nm_matrix.h"

namespace {

using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;

// The cost below which a relative decrease ends the run: the steps then move the result by
// rounding.
constexpr double kRelativeDecrease = 1e-9;

double robustCost(const std::vector<ccObservationResidual>& residuals, ccRobustLoss loss,
                  double c) {
    double cost = 0.0;
    for (const ccObservationResidual& r : residuals) {
        cost += r.weight * cfRobustLoss(loss, r.error.length(), c);
    }
    return cost;
}

}  // namespace

void cfRefineMulticameraRobustLoss(const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                                   const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
                                   const Params& start, const ccMulticameraRefinement& refine,
                                   ccRobustLoss loss, double scalePx, int rounds, Params& out) {
    Params current = start;
    if (loss != ccRobustLoss::eSquared) {
        std::vector<ccObservationResidual> residuals =
            cfMulticameraObservationResiduals(zRotationGroups, arbitraryPlates, current);
        double cost = robustCost(residuals, loss, scalePx);
        // A start whose cost is not finite skips the loop and is returned as it is.
        for (int step = 0; step < rounds && std::isfinite(cost); ++step) {
            std::vector<double> factor;
            factor.reserve(residuals.size());
            for (const ccObservationResidual& r : residuals) {
                factor.push_back(cfRobustLossWeight(loss, r.error.length(), scalePx));
            }
            ccMulticameraZRotationGroupsWeighted z;
            ccMulticameraArbitraryPlatesWeighted a;
            // Factors apply to the caller's weights, not to the last step's, so they do not
            // compound: weight 2 with factors 0.5 and then 0.8 gives 1 and then 1.6.
            cfReweightObservations(zRotationGroups, arbitraryPlates, residuals, factor, z, a);
            Params next;
            try {
                refine(z, a, current, next);
            } catch (const ccNMMatrix::unstableErr&) {
                break;
            }
            // Measured on the original data, since costs under changing weights could not be
            // compared.
            std::vector<ccObservationResidual> nextResiduals =
                cfMulticameraObservationResiduals(zRotationGroups, arbitraryPlates, next);
            const double nextCost = robustCost(nextResiduals, loss, scalePx);
            // The negated test also stops on a NaN cost.
            if (!(nextCost < cost)) {
                break;
            }
            // A step from 100 to 99.99999995 falls by 5e-8, within the limit of 1e-7: it is kept,
            // and the run ends.
            const bool converged = cost - nextCost <= kRelativeDecrease * cost;
            current = std::move(next);
            residuals = std::move(nextResiduals);
            cost = nextCost;
            if (converged) {
                break;
            }
        }
    }
    out = std::move(current);
}
