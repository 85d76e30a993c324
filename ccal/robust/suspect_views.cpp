/*
 * Groups the residuals by view, that is by camera and plate pose, and reports the views that fit
 * much worse than the typical one or lost too large a share of their points. One pass gathers the
 * sums, the median of the views' RMS values sets the scale, and a last pass applies the two
 * thresholds. Residuals and flags must match index by index.
 */
#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "ccal/robust/outlier_selection.h"

namespace {

struct ViewSums {
    size_t camera = 0;
    ccObservationPlatePose platePose;
    double sumSquares = 0.0;
    size_t kept = 0;
    size_t rejected = 0;

    // Per point, not per axis: kept residuals (3, 4) and (0, 0) give sqrt(25 / 2), about 3.54.
    double rms() const {
        return kept == 0 ? 0.0 : std::sqrt(sumSquares / static_cast<double>(kept));
    }
};

}  // namespace

std::vector<ccSuspectView> cfSuspectViews(const std::vector<ccObservationResidual>& residuals,
                                          const std::vector<bool>& rejected,
                                          const ccOutlierRejectionSettings& settings) {
    // Views in the order the list first names them.
    std::vector<ViewSums> views;
    // Holds positions in views, not pointers, because views may move its elements as it grows.
    std::map<std::pair<size_t, std::pair<bool, size_t>>, size_t> where;
    for (size_t o = 0; o < residuals.size(); ++o) {
        const ccObservationResidual& r = residuals[o];
        const auto key =
            std::make_pair(r.camera, std::make_pair(r.platePose.arbitrary, r.platePose.index));
        auto [it, added] = where.emplace(key, views.size());
        if (added) {
            views.push_back({r.camera, r.platePose});
        }
        ViewSums& view = views[it->second];
        if (rejected[o]) {
            ++view.rejected;
        } else {
            view.sumSquares += r.error.squaredLength();
            ++view.kept;
        }
    }
    std::vector<double> rmsValues;
    // A view with no kept point is left out, as its RMS of 0 would pull the median down.
    for (const ViewSums& v : views) {
        if (v.kept > 0) {
            rmsValues.push_back(v.rms());
        }
    }
    if (rmsValues.empty()) {
        return {};
    }
    // With an even count this is the upper middle value: for two views at 1 and 5 it is 5, so the
    // worse one gets ratio 1.
    const auto middle = rmsValues.begin() + static_cast<long>(rmsValues.size() / 2);
    std::nth_element(rmsValues.begin(), middle, rmsValues.end());
    const double median = *middle;

    std::vector<ccSuspectView> out;
    for (const ViewSums& v : views) {
        const size_t observations = v.kept + v.rejected;
        const double ratio = median > 0.0 ? v.rms() / median : 0.0;
        const bool farAbove = ratio > settings.suspectViewFactor;
        // Strictly more than the fraction: at 0.5, a view that lost 5 of 10 points passes and one
        // that lost 6 is listed.
        const bool mostlyRejected =
            static_cast<double>(v.rejected) >
            settings.suspectRejectedFraction * static_cast<double>(observations);
        if (farAbove || mostlyRejected) {
            out.push_back({v.camera, v.platePose, v.rms(), ratio, v.rejected, observations});
        }
    }
    return out;
}
