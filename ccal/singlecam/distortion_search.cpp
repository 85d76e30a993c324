/*
 * Seeds a camera calibration with trial distortions and keeps the refined result that fits best.
 * Each pass of the search loop takes one magnitude, builds a candidate per sign from the base
 * calibration, refines it, and scores it by RMS image error. The caller's best and eBest are the
 * incumbent on entry and stay untouched if no candidate beats them, so eBest must be set
 * beforehand, NaN meaning no incumbent.
 */
#include "ccal/singlecam/distortion_search.h"

#include <cmath>

namespace {

using Model = cc2XformCalib2Defs::ccCalib2DistortionModel;

constexpr long kTrialIterations = 50;
constexpr double kStartFactor = 2e-7;
constexpr double kRange = 20000.0;

std::vector<double> candidateParams(Model m, double sigma, double s) {
    switch (m) {
        case cc2XformCalib2Defs::eRadial1Param:
            return {sigma * s};
        case cc2XformCalib2Defs::eRadialXY2Param:
            return {sigma * s, sigma * s};
        case cc2XformCalib2Defs::eLensDistData:
            // The sign is applied after the powers, so the even term flips too: s = 0.1 with sigma
            // = -1 gives {0, 0, -0.1, -0.01, -0.001}.
            return {0.0, 0.0, sigma * s, sigma * s * s, sigma * s * s * s};
        case cc2XformCalib2Defs::eRadial2ParamProjection:
        case cc2XformCalib2Defs::eRadial2Param:
            return {sigma * s, 0.0};
        case cc2XformCalib2Defs::eSinTan:
            return {sigma * s, 1.0, sigma * s, 1.0};
        default:
            return {};
    }
}

}  // namespace

bool cfErrorImproves(double candidate, double incumbent) {
    if (std::isnan(candidate)) {
        return false;
    }
    // The strict comparison leaves the incumbent in place on a tie.
    return std::isnan(incumbent) || candidate < incumbent;
}

void cfSearchStartingDistortion(const ccCameraCalibrationParams& base,
                                const std::vector<ccWeightedCorrespondence2D3D>& S,
                                double threshold, const ccDistortionSearchRules& rules,
                                ccRefineCore refine, ccCameraCalibrationParams& best,
                                double& eBest) {
    const ccPhysicalAtZEquals1FromImageParams& baseModel = base.physicalAtZEquals1FromImageParams();
    const Model m = baseModel.distModel();
    const double A = baseModel.xform().invMapArea(1.0);
    double s = kStartFactor * std::sqrt(A);
    double sMax = kRange * s;
    // The floor matters for small areas: A = 10000 gives s = 2e-5 and sMax = 0.4, which is raised
    // to 1.0.
    if ((m == cc2XformCalib2Defs::eSinTan || m == cc2XformCalib2Defs::eLensDistData) &&
        !(sMax > 1.0)) {
        sMax = 1.0;
    }

    // A singular linear part makes A infinite, and a zero one makes it zero: only a finite,
    // positive magnitude can grow towards the bound.
    while (std::isfinite(s) && s > 0.0 && s <= sMax) {
        bool noneAccepted = true;
        for (const double sigma : {-1.0, 1.0}) {
            ccPhysicalAtZEquals1FromImageParams model = baseModel;
            model.lensDistParams(candidateParams(m, sigma, s));
            ccCameraCalibrationParams candidate = base;
            candidate.physicalAtZEquals1FromImageParams(model);

            ccCameraCalibrationParams R = candidate;
            refine(S, candidate, R, kTrialIterations, ccUnstableRun::eNoResult);
            const double e = cfWeightedRMSImageError(S, R);
            // A NaN error fails this test and so counts as above the threshold.
            if (e <= threshold) {
                noneAccepted = false;
            } else if (rules.skipAboveThreshold) {
                // Leaving at sigma = -1 means +1 is not tried at this magnitude.
                break;
            }
            if (cfErrorImproves(e, eBest)) {
                eBest = e;
                best = R;
                const std::vector<double>& P =
                    R.physicalAtZEquals1FromImageParams().lensDistParams();
                // The jump takes effect at once, so a following +1 trial already uses it: s = 0.01
                // with P[0] = 0.1 gives 0.025. A negative P[0] never moves s.
                if (!P.empty() && P[0] > 4.0 * s) {
                    s = P[0] * 0.25;
                }
            }
        }
        if (rules.stopWhenNoneAccepted && noneAccepted) {
            break;
        }
        s *= std::sqrt(1.4);
    }
}
