#include "ccal/multiplate/multiplate_coarse.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <string>
#include <vector>

#include "ccal/multiplate/multiplate_input_checks.h"
#include "ccal/platerig/work_estimates.h"
#include "platform/base/exception.h"
#include "platform/base/quaternion.h"
#include "platform/core/progress.h"

namespace {

using Params = ccCameraCalibrationMultiplateZRotationAndArbitraryParams;
using Model = cc2XformCalib2Defs::ccCalib2DistortionModel;
using Defs = cc2XformCalib2Defs;
using View = std::vector<ccCrspPairWeighted>;

// A plate takes part in the planar calibration from this many points on.
constexpr size_t kMinViewPoints = 10;
// The fewest points a pose fit accepts.
constexpr size_t kMinPosePoints = 4;
// The one failure of the per-level view set that leaves the first calibration standing.
const wchar_t* const kCannotCalibrate = L"ccUnknownError: Internal error code: 0x80000584";

View weighted(const std::vector<ccMultiplateCrsp>& plate) {
    View view;
    view.reserve(plate.size());
    for (const ccMultiplateCrsp& c : plate) {
        view.emplace_back(c.first, c.second, 1.0);
    }
    return view;
}

// The points of a plate grouped by their plate z value (compared exactly), in the order in
// which the values first appear.
std::vector<View> splitByLevel(const View& plate) {
    std::vector<double> levels;
    std::vector<View> groups;
    for (const ccCrspPairWeighted& c : plate) {
        const double z = c.physical3D().z();
        const auto it = std::find(levels.begin(), levels.end(), z);
        if (it == levels.end()) {
            levels.push_back(z);
            groups.emplace_back();
            groups.back().push_back(c);
        } else {
            groups[static_cast<size_t>(it - levels.begin())].push_back(c);
        }
    }
    return groups;
}

// The points of a plate for its own pose fit: the first point met on each z level after the
// first is left out, every other point is kept.
View poseFitPoints(const View& plate) {
    std::vector<double> levels;
    View kept;
    for (const ccCrspPairWeighted& c : plate) {
        const double z = c.physical3D().z();
        if (std::find(levels.begin(), levels.end(), z) == levels.end()) {
            levels.push_back(z);
            if (levels.size() > 1) {
                continue;
            }
        }
        kept.push_back(c);
    }
    return kept;
}

double mean(const std::vector<double>& values) {
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

void addViews(const std::vector<View>& plates, std::vector<View>& views) {
    for (const View& plate : plates) {
        if (plate.size() >= kMinViewPoints) {
            views.push_back(plate);
        }
    }
}

// The intrinsic model of the calibration: the inverse of its linear map, and the coefficients
// and centre from its parameter array in the layout of the calibrated model.
ccPhysicalAtZEquals1FromImageParams intrinsicModel(const cc2XformCalib2& cal, Model model,
                                                   bool secondAttempt) {
    const ccCalib2ParamsIntrinsic intrinsic = cal.intrinsicParams();
    const cc2XformLinear linear = intrinsic.linearXform().inverse();
    const std::vector<double> p = intrinsic.distortionParams();
    const size_t s =
        static_cast<size_t>(ccPhysicalAtZEquals1FromImageParams::lensDistParamsSize(model));
    const auto require = [&](size_t count) {
        if (p.size() < count) {
            throw ccInvariantFailure(L"calibration parameter array shorter than the model needs");
        }
    };
    std::vector<double> coefficients;
    ccVector<2> centre;
    if (secondAttempt) {
        require(3);
        coefficients = {0.0, 1.0, 1.0, p[0]};
        centre = ccVector<2>(p[1], p[2]);
    } else if (model == Defs::eRadial2ParamProjection) {
        require(2);
        coefficients = {p[0], p[1]};
    } else if (model != Defs::eNoDistortion) {
        require(s + 2);
        coefficients.assign(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(s));
        centre = ccVector<2>(p[s], p[s + 1]);
    }
    return ccPhysicalAtZEquals1FromImageParams(linear, centre, model, coefficients);
}

// The plate -> camera pose of a plate under the calibration. A plate that was a view has its fit
// (whose failure propagates); a smaller one that still has the points a pose fit needs gets its
// own fit when one exists, so that the refinement starts it where it is; any other plate gets
// the identity, a placeholder.
ccXform<3> platePose(const cc2XformCalib2& cal, const View& plate, const View& fitPoints) {
    if (plate.size() >= kMinViewPoints) {
        return cal.extrinsicXform(fitPoints);
    }
    if (fitPoints.size() >= kMinPosePoints) {
        try {
            return cal.extrinsicXform(fitPoints);
        } catch (const ccException&) {
            // A degenerate small plate (collinear points, say) keeps the placeholder.
        }
    }
    return ccXform<3>();
}

cc3QuaternionXform quaternionPose(const ccXform<3>& x) {
    cc3QuaternionXform pose(x);
    cc3Quaternion q = pose.quaternion();
    q.computeUnitValIndex();
    pose.quaternion(q);
    return pose;
}

}  // namespace

bool cfMultiplateCoarseCandidateIsBetter(double candidateError, double incumbentError) {
    return incumbentError > candidateError ||
           (std::isnan(incumbentError) && !std::isnan(candidateError));
}

namespace {

// The checks of both entry points, made once.
void requireCoarseInputs(Model model, const ccMultiplateZRotationPlates& zRotationPlates,
                         const ccMultiplateArbitraryPlates& arbitraryPlates) {
    cfRequireMultiplateModel(model);
    cfRequireZRotationPlates(zRotationPlates);
    cfRequireFiniteMultiplateData(zRotationPlates, arbitraryPlates);
}

// One attempt on checked inputs.
void attempt(Model model, const ccMultiplateZRotationPlates& zRotationPlates,
             const ccMultiplateArbitraryPlates& arbitraryPlates, Params& out, bool secondAttempt) {
    std::vector<View> Zw;
    std::vector<View> Zs;
    std::vector<View> Zf;
    for (const auto& plate : zRotationPlates) {
        Zw.push_back(weighted(plate.first));
        for (View& level : splitByLevel(Zw.back())) {
            Zs.push_back(std::move(level));
        }
        Zf.push_back(poseFitPoints(Zw.back()));
    }
    std::vector<View> Aw;
    for (const auto& plate : arbitraryPlates) {
        Aw.push_back(weighted(plate));
    }

    // Its progress is that of the planar calibration's bundle adjustments.
    ccProgressTrackerBlock block((cfObservationCount(Zw) + cfObservationCount(Aw)) *
                                     kCoarseMultiplateEvaluations / kCoarseBundleIterations,
                                 ccProgressEstimateKind::eExpected);
    if (block.estimateOnly()) {
        block.reportWork(kCoarseBundleIterations);
        Params estimate;
        estimate.physicalAtZEquals1FromImageParams.distModel(model);
        estimate.calibrationPlatePoses.assign(Zw.size(), cc3ZRotationXform());
        estimate.arbitraryCalibrationPlatePoses.assign(Aw.size(), cc3QuaternionXform());
        out = std::move(estimate);
        return;
    }

    const Model calibrated = secondAttempt ? Defs::eSin1Param : model;
    std::vector<View> V1;
    addViews(Zw, V1);
    addViews(Aw, V1);
    cc2XformCalib2 cal;
    std::vector<double> err1;
    std::vector<double> aux1;
    cal.init(V1, err1, aux1, calibrated);

    // A plate that is not flat in its own coordinates: try it as one view per z level too.
    if (Zs != Zw) {
        std::vector<View> V2;
        addViews(Zs, V2);
        addViews(Aw, V2);
        // The same views give the same calibration; only a different set can win.
        if (V2 != V1) {
            cc2XformCalib2 cal2;
            std::vector<double> err2;
            std::vector<double> aux2;
            bool calibratedByLevel = true;
            try {
                cal2.init(V2, err2, aux2, calibrated);
            } catch (const ccUnknownError& e) {
                if (e.message() != kCannotCalibrate) {
                    throw;
                }
                calibratedByLevel = false;
            }
            if (calibratedByLevel && cfMultiplateCoarseCandidateIsBetter(mean(err2), mean(err1))) {
                cal = cal2;
            }
        }
    }

    Params result;
    result.physicalAtZEquals1FromImageParams = intrinsicModel(cal, model, secondAttempt);

    // Plate 0 -> camera defines the world frame. The calibration's own extrinsic is the pose of
    // its first view, which is plate 0 only when plate 0 was a view; a smaller plate 0 gets its
    // own fit when it has one.
    ccXform<3> X0 = cal.extrinsicXform();
    if (Zw[0].size() < kMinViewPoints && Zf[0].size() >= kMinPosePoints) {
        try {
            X0 = cal.extrinsicXform(Zf[0]);
        } catch (const ccException&) {
            // No pose of plate 0: the first view's frame stands in for it.
        }
    }
    const ccXform<3> X0inv = X0.inverse();
    result.cameraPoseInverse = quaternionPose(X0);

    result.calibrationPlatePoses.assign(Zw.size(), cc3ZRotationXform());
    for (size_t k = 1; k < Zw.size(); ++k) {
        const ccXform<3> X = platePose(cal, Zw[k], Zf[k]);
        const cc3ZRotationXform projected(X0inv * X);
        result.calibrationPlatePoses[k] = cc3ZRotationXform(projected.xform());
    }
    for (const View& plate : Aw) {
        const ccXform<3> X = platePose(cal, plate, plate);
        result.arbitraryCalibrationPlatePoses.push_back(quaternionPose(X0inv * X));
    }
    out = std::move(result);
}

}  // namespace

void cfCameraCalibrationMultiplateZRotationAndArbitraryParamsCoarseAttempt(
    Model model, const ccMultiplateZRotationPlates& zRotationPlates,
    const ccMultiplateArbitraryPlates& arbitraryPlates, Params& out, bool secondAttempt) {
    requireCoarseInputs(model, zRotationPlates, arbitraryPlates);
    if (secondAttempt && model != Defs::eSinTan) {
        throw ccInvariantFailure(L"the second attempt is defined for eSinTan only");
    }
    attempt(model, zRotationPlates, arbitraryPlates, out, secondAttempt);
}

void cfCameraCalibrationMultiplateZRotationAndArbitraryParamsCoarse(
    Model model, const ccMultiplateZRotationPlates& zRotationPlates,
    const ccMultiplateArbitraryPlates& arbitraryPlates, Params& out) {
    requireCoarseInputs(model, zRotationPlates, arbitraryPlates);
    Params first;
    attempt(model, zRotationPlates, arbitraryPlates, first, false);
    if (model != Defs::eSinTan) {
        out = std::move(first);
        return;
    }
    const double e1 =
        cfComputeRMSErrorMultiplateZRotationAndArbitrary(zRotationPlates, arbitraryPlates, first);
    Params second;
    double e2 = 0.0;
    try {
        attempt(model, zRotationPlates, arbitraryPlates, second, true);
        e2 = cfComputeRMSErrorMultiplateZRotationAndArbitrary(zRotationPlates, arbitraryPlates,
                                                              second);
    } catch (const ccException&) {
        out = std::move(first);
        return;
    }
    out = cfMultiplateCoarseCandidateIsBetter(e2, e1) ? std::move(second) : std::move(first);
}
