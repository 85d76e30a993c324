#include "ccal/robust/outlier_selection.h"

#include <cmath>
#include <map>
#include <tuple>
#include <utility>

ccOutlierSelection cfSelectOutliers(const std::vector<ccObservationResidual>& residuals,
                                    size_t nCameras, double k, double minScalePx,
                                    size_t minViewPoints) {
    ccOutlierSelection out;
    for (size_t i = 0; i < nCameras; ++i) {
        out.scalePx.push_back(cfRobustResidualScale(residuals, i, minScalePx));
    }
    out.rejected.reserve(residuals.size());
    for (const ccObservationResidual& r : residuals) {
        const double threshold = k * out.scalePx.at(r.camera);
        const double norm = r.error.length();
        // Written so that a NaN residual is rejected too.
        out.rejected.push_back(!(norm <= threshold));
    }
    // A view left with a few points is rejected whole: its plate pose would fit them exactly,
    // so they could never be judged.
    std::map<std::tuple<size_t, bool, size_t>, std::pair<size_t, size_t>> keptOfView;
    const auto key = [](const ccObservationResidual& r) {
        return std::make_tuple(r.camera, r.platePose.arbitrary, r.platePose.index);
    };
    for (size_t o = 0; o < residuals.size(); ++o) {
        auto& [kept, total] = keptOfView[key(residuals[o])];
        kept += out.rejected[o] ? 0 : 1;
        ++total;
    }
    for (size_t o = 0; o < residuals.size(); ++o) {
        const auto& [kept, total] = keptOfView[key(residuals[o])];
        if (kept < total && kept < minViewPoints) {
            out.rejected[o] = true;
        }
    }
    return out;
}
