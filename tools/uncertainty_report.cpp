/*
 * Computes how uncertain a finished calibration's parameters are and renders the answer as report
 * text or JSON. compute() picks a branch by the problem's data type and the result the outcome
 * holds, forms the covariance from the points the calibration kept, and derives the warnings and,
 * for rigs and single cameras, the projection maps from it. The two renderers work from the stored
 * result alone and look at its available flag first, because the other figures mean something only
 * when it is set. Library exceptions end in cfOutcomeUncertainty, which turns them into a reason.
 */
#include "uncertainty_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ccal/flow_uncertainty.h"
#include "outlier_report.h"
#include "platform/base/exception.h"

namespace {

using ccRig = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;

// Grid columns of the projection-uncertainty map over the image width.
constexpr double kMapColumns = 24.0;

// Meant for short pieces: snprintf cuts the result to 255 characters. Text of unknown length, such
// as a reason or a parameter name, is therefore appended as a string by the callers. The arguments
// must match the conversions exactly, for example size_t for %zu.
std::string format(const char* fmt, auto... args) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, fmt, args...);
    return buffer;
}

// JSON has no NaN or infinity, so such a figure becomes null.
ccJson number(double x) {
    return std::isfinite(x) ? ccJson(x) : ccJson(nullptr);
}

// Takes its argument by value because nth_element reorders it. An even count gives the upper of
// the two middle values, not their mean: {1, 2, 3, 10} has middle index 2 and gives 3. The 0 for
// an empty input acts as "no distance", which projectionMaps skips.
double median(std::vector<double> v) {
    if (v.empty()) {
        return 0.0;
    }
    const auto middle = v.begin() + static_cast<long>(v.size() / 2);
    std::nth_element(v.begin(), middle, v.end());
    return *middle;
}

// The median depth (camera Z) of every plate point of positive weight that camera i sees.
double rigWorkingDistance(const ccRig& rig, const ccPlatesProblem& p, size_t i) {
    std::vector<double> depths;
    // Maps world to camera coordinates. A plate point goes through its plate's pose into the world
    // and then through this transform, after which z is its depth before the camera.
    const cc3QuaternionXform& camera = rig.cameraPoseInverses()[i];
    const auto add = [&](const std::vector<ccCrspPairWeighted>& view, const auto& plateToWorld) {
        for (const ccCrspPairWeighted& c : view) {
            if (c.weight() > 0.0) {
                depths.push_back(camera.mapPoint(plateToWorld.mapPoint(c.physical3D())).z());
            }
        }
    };
    for (size_t g = 0; g < p.zRotationGroups.size(); ++g) {
        // A group may list fewer views than the rig has cameras; a camera beyond its end adds no
        // depths from it.
        if (i < p.zRotationGroups[g].first.size()) {
            add(p.zRotationGroups[g].first[i], rig.calibrationPlatePoses()[g]);
        }
    }
    for (size_t a = 0; a < p.arbitraryPlates.size(); ++a) {
        if (i < p.arbitraryPlates[a].size()) {
            add(p.arbitraryPlates[a][i], rig.arbitraryCalibrationPlatePoses()[a]);
        }
    }
    return median(depths);
}

// The image size of camera i: the problem's, else the extent of its observed points.
ccVector<2> imageSize(const ccProblem& problem, const ccResidualSet& residuals, size_t i) {
    if (problem.imageSize) {
        return ccVector<2>(static_cast<double>((*problem.imageSize)[0]),
                           static_cast<double>((*problem.imageSize)[1]));
    }
    // Starts at zero and only grows, so a camera without finite observed points keeps a zero
    // extent and gets no map. Rounding up keeps the outermost point inside: a largest x of 1279.3
    // gives a width of 1280.
    ccVector<2> size(0.0, 0.0);
    for (const ccResidual& r : residuals.residuals) {
        if (r.camera == i && std::isfinite(r.observed.x()) && std::isfinite(r.observed.y())) {
            size = ccVector<2>(std::max(size.x(), std::ceil(r.observed.x())),
                               std::max(size.y(), std::ceil(r.observed.y())));
        }
    }
    return size;
}

// The maps of every camera of a rig (or a one-camera rig) at its working distance; a camera
// whose map cannot be drawn (no points, no extent) has none.
std::vector<ccProjectionUncertainty> projectionMaps(const ccProblem& problem,
                                                    const ccCalibrationOutcome& outcome,
                                                    const ccRig& rig,
                                                    const ccParameterCovariance& covariance,
                                                    const std::vector<double>& distances) {
    std::vector<ccProjectionUncertainty> maps;
    for (size_t i = 0; i < distances.size(); ++i) {
        const ccVector<2> size = imageSize(problem, outcome.residuals, i);
        // Written as negated comparisons so that a NaN distance or size is skipped too; a plain
        // "<= 0" test would let it through.
        if (!(distances[i] > 0.0) || !(size.x() > 0.0) || !(size.y() > 0.0)) {
            continue;
        }
        // The grid step follows the image width: 1920 pixels over 24 columns give 80 pixels. The
        // index i names the camera in both the rig and the covariance, so distances must hold one
        // entry per camera, in rig order.
        maps.push_back(cfProjectionUncertainty(rig, covariance, i, size, size.x() / kMapColumns,
                                               distances[i]));
    }
    return maps;
}

// Fills out step by step, so an exception midway leaves it partly written; the caller has to
// discard it then. Each branch needs both the matching problem data and the matching result in the
// outcome. Otherwise the last branch records a reason instead.
void compute(const ccProblem& problem, const ccCalibrationOutcome& outcome,
             ccOutcomeUncertainty& out) {
    if (const auto* plates = std::get_if<ccPlatesProblem>(&problem.data);
        plates && outcome.rigCalibration) {
        ccRigCovarianceSettings settings;
        // Problems of other kinds can carry the same plate data with their intrinsics held fixed.
        // Counting those as estimated would give the covariance parameters the calibration never
        // adjusted.
        settings.intrinsicsEstimated = problem.kind == "plates";
        settings.uniformScaleZeroSkew = plates->uniformScale;
        const ccRig& rig = *outcome.rigCalibration;
        // The calibration's own data: without the points the outlier rejection left out.
        ccPlatesProblem kept = *plates;
        // The copy already holds all points, so it serves unchanged when nothing was rejected.
        // Otherwise both of its collections are replaced by filtered ones, read from the untouched
        // originals.
        if (outcome.rejection && outcome.rejection->rejectedCount() > 0) {
            cfWithoutRejectedPoints(*outcome.rejection, plates->zRotationGroups,
                                    plates->arbitraryPlates, kept.zRotationGroups,
                                    kept.arbitraryPlates);
        }
        // One residual Jacobian, compressed by view, for the covariance and its warnings.
        settings.compressViews = true;
        const ccResidualJacobian J =
            cfRigResidualJacobian(rig, kept.zRotationGroups, kept.arbitraryPlates, settings);
        out.covariance = cfRigParameterCovariance(rig, J, settings.decomposition);
        if (out.covariance.available) {
            out.warnings = cfUncertaintyWarnings(J, out.covariance);
            std::vector<double> distances;
            for (size_t i = 0; i < rig.cameraPoseInverses().size(); ++i) {
                // Uses the kept points, so a rejected outlier cannot shift the working distance. A
                // camera without points still gets an entry, 0, which keeps the positions in this
                // list equal to the camera indices.
                distances.push_back(rigWorkingDistance(rig, kept, i));
            }
            out.maps = projectionMaps(problem, outcome, rig, out.covariance, distances);
        }
    } else if (const auto* single = std::get_if<ccSingleProblem>(&problem.data);
               single && outcome.singleCalibration) {
        ccSingleCameraCovarianceSettings settings;
        settings.uniformScaleZeroSkew = single->uniformScale;
        const ccCameraCalibrationParams& calibration = *outcome.singleCalibration;
        // The calibration's own data: without the points the outlier rejection left out.
        const std::vector<ccWeightedCorrespondence2D3D> kept =
            cfKeptPoints(outcome.residuals, single->correspondences);
        const ccResidualJacobian J = cfSingleCameraResidualJacobian(calibration, kept, settings);
        out.covariance = cfParameterCovariance(J, settings.decomposition);
        if (out.covariance.available) {
            out.warnings = cfUncertaintyWarnings(J, out.covariance);
            std::vector<double> depths;
            for (const ccWeightedCorrespondence2D3D& c : kept) {
                // Points of zero weight are left out, as in rigWorkingDistance. There is a single
                // camera pose here, so one transform takes a point straight to camera coordinates.
                if (c.second > 0.0) {
                    depths.push_back(calibration.cameraPoseInverse().mapPoint(c.first.second).z());
                }
            }
            // The camera is wrapped as a one-camera rig to share the map code. The list with one
            // distance makes projectionMaps run for camera 0 alone.
            out.maps = projectionMaps(problem, outcome, cfSingleCameraAsRig(calibration),
                                      out.covariance, {median(depths)});
        }
    } else if (const auto* tele = std::get_if<ccTelecentricProblem>(&problem.data);
               tele && outcome.xformCalibration) {
        ccTelecentricCovarianceSettings settings;
        // Intrinsics supplied with the problem are taken as known, which leaves the poses as the
        // estimated parameters. The report then falls back to printing the camera pose.
        settings.intrinsicsEstimated = !tele->intrinsics;
        const ccResidualJacobian J = cfTelecentricResidualJacobian(
            *outcome.xformCalibration, cfKeptPoints(outcome.residuals, tele->correspondences),
            tele->poses, settings);
        out.covariance = cfParameterCovariance(J, settings.decomposition);
        if (out.covariance.available) {
            out.warnings = cfUncertaintyWarnings(J, out.covariance);
        }
    } else if (const auto* line = std::get_if<ccLineScanProblem>(&problem.data);
               line && outcome.xformCalibration) {
        ccLineScanCovarianceSettings settings;
        settings.options = line->options;
        // This call returns the covariance directly, without a Jacobian to hand on. The warnings
        // below are therefore drawn from the covariance alone, unlike in the other branches.
        out.covariance = cfLineScanParameterCovariance(
            *outcome.xformCalibration, cfKeptPoints(outcome.residuals, line->correspondences),
            settings);
        // A flat target fixes a line-scan camera's focal length through the lens and the
        // distance alone.
        ccUncertaintyWarningSettings warningSettings;
        warningSettings.focalAdvice =
            "the target fixes the focal length only roughly; a target at several distances or "
            "with depth fixes it better";
        out.warnings = cfCovarianceWarnings(out.covariance, warningSettings);
    } else {
        out.covariance.reason = "the calibration gives no covariance";
    }
}

// "name value ± sigma" for every parameter of a block; a conventional value (sigma 0) is "fixed".
std::string describeBlock(const ccParameterCovariance& c, const ccParameterBlock& block,
                          const std::vector<double>& sigma) {
    // sigma must hold one value per parameter of the block, in the order of block.names, as
    // standardDeviations(block) supplies it.
    std::string out;
    for (size_t k = 0; k < block.size(); ++k) {
        out += k == 0 ? "" : ", ";
        // A relative pose is printed with its sigmas only. NAN stands for the absent value: it
        // suppresses the number below and also forces the "±" form, since a comparison with NAN
        // could not decide whether the parameter is fixed.
        const double value = block.kind == ccParameterBlockKind::eRelativeCameraPose
                                 ? NAN
                                 : c.parameters[block.start + k];
        out += block.names[k];
        if (std::isfinite(value)) {
            out += format(" %.6g", value);
        }
        // The limit is relative to the value, so rounding noise does not pass for uncertainty. A
        // value of 1000 with sigma 1e-7 lies below the limit of 1e-6 and reads "(fixed)". The
        // strict comparison also makes a value of 0 with sigma 0 fixed.
        out += sigma[k] > 1e-9 * std::abs(value) || !std::isfinite(value)
                   ? format(" ± %.2g", sigma[k])
                   : " (fixed)";
    }
    return out;
}

// Joins the components as "name (weight)", keeping the sign of the weight, for example "a (0.80),
// b (-0.60)". The separator depends on whether anything has been written yet.
std::string describeDirection(const ccParameterDirection& d) {
    std::string out;
    for (const ccParameterComponent& component : d.components) {
        out += (out.empty() ? "" : ", ") + component.name + format(" (%.2f)", component.weight);
    }
    return out;
}

// Keyed by parameter name, so names must be unique within a block; a repeated one would overwrite
// the earlier sigma.
ccJson sigmaJson(const ccParameterBlock& block, const std::vector<double>& sigma) {
    ccJson out = ccJson::object();
    for (size_t k = 0; k < block.size(); ++k) {
        out[block.names[k]] = number(sigma[k]);
    }
    return out;
}

// Keeps the order of the directions and of their components. An empty list gives an empty array
// rather than null, so the key it is stored under has the same type in every result.
ccJson directionsJson(const std::vector<ccParameterDirection>& directions) {
    ccJson out = ccJson::array();
    for (const ccParameterDirection& d : directions) {
        ccJson components = ccJson::array();
        for (const ccParameterComponent& c : d.components) {
            components.push_back({{"name", c.name}, {"weight", number(c.weight)}});
        }
        out.push_back({{"relativeSingularValue", number(d.relativeSingularValue)},
                       {"components", components}});
    }
    return out;
}

}  // namespace

ccOutcomeUncertainty cfOutcomeUncertainty(const ccProblem& problem,
                                          const ccCalibrationOutcome& outcome) {
    ccOutcomeUncertainty out;
    try {
        // Only ccException is turned into a reason; an exception of another type, such as a failed
        // allocation, passes on to the caller.
        compute(problem, outcome, out);
    } catch (const ccException& e) {
        // Starting afresh drops what compute() had already stored, such as a covariance whose
        // warnings or maps then failed. The reason has to be set after this reset, or it would be
        // lost.
        out = ccOutcomeUncertainty{};
        out.covariance.reason = std::string("it could not be computed: ") + e.what();
    }
    return out;
}

std::string cfFormatUncertainty(const ccOutcomeUncertainty& uncertainty) {
    const ccParameterCovariance& c = uncertainty.covariance;
    if (!c.available) {
        return "uncertainty: not available: " + c.reason + "\n";
    }
    std::string out = format(
        "uncertainty (1 sigma; residual scatter %.3g px over %zu residuals, %zu parameters):\n",
        std::sqrt(c.residualVariance), c.residualCount, c.parameterCount);
    // Camera pose blocks are passed over in this loop. They are printed below only if no
    // intrinsics or relative pose block exists; otherwise their sigmas appear just in the JSON. A
    // block without a camera index is shown as camera 0.
    for (const ccParameterBlock& block : c.blocks) {
        if (block.kind == ccParameterBlockKind::eIntrinsics) {
            out += format("  camera %zu: ", block.camera.value_or(0)) +
                   describeBlock(c, block, c.standardDeviations(block)) + "\n";
        } else if (block.kind == ccParameterBlockKind::eRelativeCameraPose) {
            out += format("  camera %zu relative to camera 0: ", block.camera.value_or(0)) +
                   describeBlock(c, block, c.standardDeviations(block)) + "\n";
        }
    }
    // With neither intrinsics nor a rig (a telecentric camera of known intrinsics) the pose is
    // what was estimated.
    const bool posesOnly = std::none_of(c.blocks.begin(), c.blocks.end(), [](const auto& b) {
        return b.kind == ccParameterBlockKind::eIntrinsics ||
               b.kind == ccParameterBlockKind::eRelativeCameraPose;
    });
    for (const ccParameterBlock& block : c.blocks) {
        if (posesOnly && block.kind == ccParameterBlockKind::eCameraPose) {
            out += format("  camera %zu pose: ", block.camera.value_or(0)) +
                   describeBlock(c, block, c.standardDeviations(block)) + "\n";
        }
    }
    // Only the directions the data leave undetermined are printed. The weakest directions, which
    // are still determined, go to the JSON alone.
    for (const ccParameterDirection& d : c.unidentifiable) {
        out += "  not determined by the data: " + describeDirection(d) + "\n";
    }
    for (const ccProjectionUncertainty& map : uncertainty.maps) {
        out += format(
            "  camera %zu: a point at depth %.4g images within %.3g px (1 sigma, the "
            "largest semi-major axis over the image)\n",
            map.camera, map.distance, map.maxSemiMajor);
    }
    return out;
}

ccJson cfUncertaintyJson(const ccOutcomeUncertainty& uncertainty) {
    const ccParameterCovariance& c = uncertainty.covariance;
    ccJson out;
    out["available"] = c.available;
    // An unavailable covariance ends the object after the reason, so readers must test "available"
    // before looking for the other keys.
    if (!c.available) {
        out["reason"] = c.reason;
        return out;
    }
    out["residuals"] = c.residualCount;
    out["parameters"] = c.parameterCount;
    out["rank"] = c.rank;
    out["residualSigma"] = number(std::sqrt(c.residualVariance));
    ccJson cameras = ccJson::array();
    ccJson relative = ccJson::array();
    for (const ccParameterBlock& block : c.blocks) {
        const std::vector<double> sigma = c.standardDeviations(block);
        if (block.kind == ccParameterBlockKind::eIntrinsics) {
            // Positions of the block's parameters in the full covariance. A block that starts at 9
            // with 3 parameters selects 9, 10 and 11, and subCovariance returns their 3 x 3 part
            // as a flat list.
            std::vector<size_t> indices;
            ccJson values = ccJson::array();
            for (size_t k = 0; k < block.size(); ++k) {
                indices.push_back(block.start + k);
                values.push_back(number(c.parameters[block.start + k]));
            }
            const std::vector<double> sub = c.subCovariance(indices);
            ccJson rows = ccJson::array();
            for (size_t r = 0; r < block.size(); ++r) {
                ccJson row = ccJson::array();
                for (size_t k = 0; k < block.size(); ++k) {
                    // Row r starts at r times the block size: with 3 parameters, row 1, column 2
                    // is element 5.
                    row.push_back(number(sub[r * block.size() + k]));
                }
                rows.push_back(row);
            }
            cameras.push_back({{"camera", block.camera.value_or(0)},
                               {"intrinsics",
                                {{"names", block.names},
                                 {"values", values},
                                 {"sigma", sigmaJson(block, sigma)},
                                 {"covariance", rows}}}});
        } else if (block.kind == ccParameterBlockKind::eCameraPose) {
            const size_t camera = block.camera.value_or(0);
            // The pose sigmas join the entry the camera's intrinsics block made earlier. This
            // relies on block order: an intrinsics block coming after the pose block of its camera
            // would append a second entry for that camera.
            auto entry = std::find_if(cameras.begin(), cameras.end(),
                                      [&](const ccJson& j) { return j["camera"] == camera; });
            if (entry == cameras.end()) {
                cameras.push_back({{"camera", camera}});
                // Appending can invalidate iterators into the array, so the entry is looked up
                // again from the new end.
                entry = cameras.end() - 1;
            }
            (*entry)["poseSigma"] = sigmaJson(block, sigma);
        } else if (block.kind == ccParameterBlockKind::eRelativeCameraPose) {
            // Kept apart from "cameras" because these sigmas describe a pose relative to camera 0,
            // not the camera's own parameters.
            relative.push_back(
                {{"camera", block.camera.value_or(0)}, {"sigma", sigmaJson(block, sigma)}});
        }
    }
    out["cameras"] = cameras;
    out["relativePoses"] = relative;
    out["unidentifiable"] = directionsJson(c.unidentifiable);
    out["weakest"] = directionsJson(c.weakest);
    ccJson maps = ccJson::array();
    // Just the largest semi-major axis of each map is written, not the grid of ellipses. Without
    // maps, "projection" is an empty array.
    for (const ccProjectionUncertainty& map : uncertainty.maps) {
        maps.push_back({{"camera", map.camera},
                        {"distance", number(map.distance)},
                        {"maxSemiMajorPx", number(map.maxSemiMajor)}});
    }
    out["projection"] = maps;
    return out;
}
