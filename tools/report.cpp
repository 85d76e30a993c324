/*
 * Condenses calibration residuals into figures and renders them as a text table or as JSON. Both
 * renderers take the same path for each camera: select gathers pointers to its residuals,
 * cfResidualStats reduces them to a count, RMS and maximum, cfViewResiduals repeats that per pose
 * and compares the views with their median, and worstOf cuts out the largest errors. The pointers
 * refer into the caller's set, which must stay unchanged while they are used. Nothing is kept
 * between calls.
 */
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// A negative pose takes the camera's residuals over all poses. The result points into
// set.residuals in input order and owns nothing, so the set must outlive it; a camera without
// residuals gives an empty list.
std::vector<const ccResidual*> select(const ccResidualSet& set, size_t camera, long pose = -1) {
    std::vector<const ccResidual*> out;
    for (const ccResidual& r : set.residuals) {
        if (r.camera == camera && (pose < 0 || r.pose == static_cast<size_t>(pose))) {
            out.push_back(&r);
        }
    }
    return out;
}

// The camera's residuals, largest first; non-finite ones lead.
std::vector<const ccResidual*> worstOf(std::vector<const ccResidual*> list, size_t n) {
    // Mapping NaN to HUGE_VAL gives the sort a consistent order, since a NaN compares false with
    // everything. Ties, non-finite ones included, stay in input order because the sort is stable.
    const auto magnitude = [](const ccResidual* r) {
        const double e = r->error().length();
        return std::isfinite(e) ? e : HUGE_VAL;
    };
    std::stable_sort(list.begin(), list.end(), [&](const ccResidual* a, const ccResidual* b) {
        return magnitude(a) > magnitude(b);
    });
    // Without the min, an n above the list's length would append null pointers, which the callers
    // dereference.
    list.resize(std::min(n, list.size()));
    return list;
}

// snprintf cuts off text beyond 255 characters, so long output has to be built from several calls.
std::string format(const char* fmt, auto... args) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, fmt, args...);
    return buffer;
}

}  // namespace

std::string cfPoseName(const char* prefix, size_t index) {
    return format("%s%zu", prefix, index);
}

// Compares squared errors and takes a root only for the figures it reports. Errors of 2 px with
// weight 1 and 4 px with weight 3 give an RMS of sqrt((4 + 48) / 4) = 3.61 px and a maximum of 4
// px. An empty list gives zeros throughout.
ccResidualStats cfResidualStats(const std::vector<const ccResidual*>& residuals) {
    ccResidualStats stats;
    double weighted = 0.0;
    double weights = 0.0;
    for (const ccResidual* r : residuals) {
        const double e2 = r->error().squaredLength();
        ++stats.points;
        weighted += r->weight * e2;
        weights += r->weight;
        // max() would drop a NaN; a broken prediction must show in the maximum.
        // (weighted keeps a NaN by itself: w * NaN is NaN for every weight.)
        stats.max = std::isnan(e2) || e2 > stats.max * stats.max ? std::sqrt(e2) : stats.max;
    }
    // A total weight of 0 would divide 0 by 0, so it yields 0, except that a NaN error still comes
    // through.
    stats.rms = weights > 0.0 ? std::sqrt(weighted / weights) : (std::isnan(weighted) ? NAN : 0.0);
    return stats;
}

std::vector<ccViewResidual> cfViewResiduals(const ccResidualSet& set, size_t camera) {
    std::vector<ccViewResidual> views;
    for (size_t k = 0; k < set.poseNames.size(); ++k) {
        const std::vector<const ccResidual*> list = select(set, camera, static_cast<long>(k));
        // Poses without residuals for this camera add no view, so they neither pull the median
        // down nor count towards kMinViewsToFlag.
        if (!list.empty()) {
            views.push_back({k, cfResidualStats(list), 0.0, false});
        }
    }
    std::vector<double> rms;
    for (const ccViewResidual& v : views) {
        rms.push_back(v.stats.rms);
    }
    std::sort(rms.begin(), rms.end());
    const double median = rms.empty()      ? 0.0
                          : rms.size() % 2 ? rms[rms.size() / 2]
                                           : 0.5 * (rms[rms.size() / 2 - 1] + rms[rms.size() / 2]);
    for (ccViewResidual& v : views) {
        // View RMS values of 0.1, 0.2 and 0.9 px have a median of 0.2, so the last gets a ratio of
        // 4.5 and is flagged. With a median of 0 the ratio stays 0, which flags no finite view.
        v.overMedian = median > 0.0 ? v.stats.rms / median : 0.0;
        // A non-finite RMS (a broken prediction) is always far above the rest.
        v.flagged = views.size() >= kMinViewsToFlag &&
                    (!std::isfinite(v.stats.rms) || v.overMedian > kFlagOverMedian);
    }
    // Largest first; a NaN counts as the largest.
    const auto key = [](const ccViewResidual& v) {
        return std::isnan(v.stats.rms) ? HUGE_VAL : v.stats.rms;
    };
    std::stable_sort(
        views.begin(), views.end(),
        [&](const ccViewResidual& a, const ccViewResidual& b) { return key(a) > key(b); });
    return views;
}

std::string cfFormatResidualReport(const ccResidualSet& set, size_t worst) {
    std::string out = "Residuals in pixels (RMS weighted by the correspondence weights)\n";
    for (size_t i = 0; i < set.cameras; ++i) {
        const ccResidualStats all = cfResidualStats(select(set, i));
        out += format("camera %zu: %zu points, RMS %.5f px, max %.5f px\n", i, all.points, all.rms,
                      all.max);
        const std::vector<ccViewResidual> views = cfViewResiduals(set, i);
        // A camera without residuals gets its totals line of zeros but no table.
        if (views.empty()) {
            continue;
        }
        out += format("  %-8s %7s %11s %11s %9s   (views by RMS, largest first)\n", "pose",
                      "points", "rms px", "max px", "/median");
        size_t flagged = 0;
        for (const ccViewResidual& v : views) {
            flagged += v.flagged ? 1 : 0;
            out += format("  %-8s %7zu %11.5f %11.5f %9.2f%s\n", set.poseNames[v.pose].c_str(),
                          v.stats.points, v.stats.rms, v.stats.max, v.overMedian,
                          v.flagged ? "   <- far above the other views" : "");
        }
        if (flagged > 0) {
            out += format(
                "  %zu view(s) of camera %zu with an RMS above %.0fx the median: check them for "
                "mismatched points or a moved plate\n",
                flagged, i, kFlagOverMedian);
        }
    }
    // A second loop puts these lists after the tables of all cameras; a worst of 0 leaves them out
    // altogether.
    for (size_t i = 0; i < set.cameras; ++i) {
        const std::vector<const ccResidual*> list = worstOf(select(set, i), worst);
        if (list.empty()) {
            continue;
        }
        out += format(
            "Worst correspondences of camera %zu (observed u, v and residual du, dv, |r| in px)\n",
            i);
        out += format("  %-8s %6s %12s %12s %10s %10s %10s\n", "pose", "index", "u", "v", "du",
                      "dv", "|r|");
        for (const ccResidual* r : list) {
            const ccVector<2> e = r->error();
            out += format("  %-8s %6zu %12.4f %12.4f %10.5f %10.5f %10.5f\n",
                          set.poseNames[r->pose].c_str(), r->index, r->observed.x(),
                          r->observed.y(), e.x(), e.y(), e.length());
        }
    }
    return out;
}

ccJson cfResidualReportJson(const ccResidualSet& set, size_t worst) {
    // JSON has no NaN: a non-finite figure is written as null.
    const auto number = [](double x) { return std::isfinite(x) ? ccJson(x) : ccJson(nullptr); };
    ccJson cameras = ccJson::array();
    for (size_t i = 0; i < set.cameras; ++i) {
        const ccResidualStats all = cfResidualStats(select(set, i));
        ccJson camera;
        camera["camera"] = i;
        camera["points"] = all.points;
        camera["rmsPx"] = number(all.rms);
        camera["maxPx"] = number(all.max);
        // In input order, as the library's own per-pose figures are.
        std::vector<ccViewResidual> views = cfViewResiduals(set, i);
        // cfViewResiduals returns the largest RMS first. A pose occurs at most once per camera, so
        // sorting by it leaves no ties.
        std::sort(views.begin(), views.end(),
                  [](const ccViewResidual& a, const ccViewResidual& b) { return a.pose < b.pose; });
        ccJson poses = ccJson::array();
        for (const ccViewResidual& v : views) {
            ccJson pose;
            pose["pose"] = set.poseNames[v.pose];
            pose["points"] = v.stats.points;
            pose["rmsPx"] = number(v.stats.rms);
            pose["maxPx"] = number(v.stats.max);
            pose["flagged"] = v.flagged;
            poses.push_back(pose);
        }
        camera["poses"] = poses;
        ccJson worstList = ccJson::array();
        for (const ccResidual* r : worstOf(select(set, i), worst)) {
            ccJson entry;
            entry["pose"] = set.poseNames[r->pose];
            entry["index"] = r->index;
            entry["observed"] = cfJson(r->observed);
            entry["predicted"] =
                ccJson::array({number(r->predicted.x()), number(r->predicted.y())});
            entry["errorPx"] = number(r->error().length());
            worstList.push_back(entry);
        }
        camera["worst"] = worstList;
        cameras.push_back(camera);
    }
    ccJson out;
    out["cameras"] = cameras;
    return out;
}

bool cfAllResidualsFinite(const ccResidualSet& set) {
    // A position can be finite and still so far out that the report's RMS overflows.
    double squares = 0.0;
    for (const ccResidual& r : set.residuals) {
        if (!std::isfinite(r.predicted.x()) || !std::isfinite(r.predicted.y())) {
            return false;
        }
        // A prediction at 1e200 px passes the test above, but its square overflows to infinity,
        // which the sum then keeps.
        squares += r.error().squaredLength();
    }
    return std::isfinite(squares);
}
