#include "platform/kernel/robust_dlt.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "platform/kernel/planar_geometry.h"

namespace {

// SplitMix64 with a fixed seed: the call's own generator, so that the minimal sets, and with
// them the result, are the same on every run, platform and thread.
class MinimalSetGenerator {
  public:
    explicit MinimalSetGenerator(uint64_t seed) : state_(seed) {}

    // A value in [0, n), n > 0 (the modulo bias is immaterial for n far below 2^64).
    size_t below(size_t n) { return static_cast<size_t>(next() % n); }

  private:
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    uint64_t state_;
};

bool counts(const double* weights, size_t i) {
    return weights == nullptr || weights[i] > 0.0;
}

// Twice the signed area of the triangle a, b, c.
double doubleArea(const cmath_vect& a, const cmath_vect& b, const cmath_vect& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Whether some three of the four points are (nearly) on one line: the smallest triangle's area
// below 1e-6 of the squared extent of the four. Such a set does not determine a homography.
bool hasCollinearTriple(const std::array<cmath_vect, 4>& p) {
    double extent2 = 0.0;
    for (size_t i = 0; i < p.size(); ++i) {
        for (size_t j = i + 1; j < p.size(); ++j) {
            extent2 = std::max(extent2, (p[i].x - p[j].x) * (p[i].x - p[j].x) +
                                            (p[i].y - p[j].y) * (p[i].y - p[j].y));
        }
    }
    if (!(extent2 > 0.0)) {
        return true;
    }
    static constexpr int kTriples[4][3] = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};
    for (const auto& t : kTriples) {
        if (std::abs(doubleArea(p[t[0]], p[t[1]], p[t[2]])) <= 1e-6 * extent2) {
            return true;
        }
    }
    return false;
}

// The squared transfer errors of the counted points under a fit (indices in `counted`).
template <class Fit>
void squaredErrors(const double* params, const typename Fit::From* from, const cmath_vect* to,
                   const std::vector<size_t>& counted, std::vector<double>* out) {
    out->resize(counted.size());
    for (size_t k = 0; k < counted.size(); ++k) {
        const double r = Fit::error(params, from[counted[k]], to[counted[k]]);
        (*out)[k] = r * r;
    }
}

// The median of squared residuals, as the upper middle element (the array is reordered).
double medianOf(std::vector<double>* squares) {
    const auto middle = squares->begin() + static_cast<std::ptrdiff_t>(squares->size() / 2);
    std::nth_element(squares->begin(), middle, squares->end());
    return *middle;
}

double square(double x) {
    return x * x;
}

double rousseeuwFactor(size_t n, size_t p) {
    return 1.4826 * (1.0 + 5.0 / static_cast<double>(n - p));
}

// Minimal sets needed to draw one free of outliers with the given confidence when a fraction
// `inlierRatio` of the points agree.
int32_t neededIterations(size_t minimal, double inlierRatio, const ccRobustDltSettings& s) {
    const double clean = std::pow(inlierRatio, static_cast<double>(minimal));
    if (!(clean > 0.0)) {
        return s.maxIterations;
    }
    if (!(clean < 1.0)) {
        return s.minIterations;
    }
    const double needed = std::ceil(std::log(1.0 - s.confidence) / std::log(1.0 - clean));
    if (!(needed < static_cast<double>(s.maxIterations))) {
        return s.maxIterations;
    }
    return std::max(s.minIterations, static_cast<int32_t>(needed));
}

}  // namespace

double cfHomographyTransferError(const double H[9], const cmath_vect& from, const cmath_vect& to) {
    const double w = H[6] * from.x + H[7] * from.y + H[8];
    if (!(w != 0.0)) {
        return std::numeric_limits<double>::infinity();
    }
    const double x = (H[0] * from.x + H[1] * from.y + H[2]) / w;
    const double y = (H[3] * from.x + H[4] * from.y + H[5]) / w;
    const double e = std::hypot(x - to.x, y - to.y);
    return std::isfinite(e) ? e : std::numeric_limits<double>::infinity();
}

double cfProjectionTransferError(const double P[12], const cmath_vect3& from,
                                 const cmath_vect& to) {
    const double w = P[8] * from.x + P[9] * from.y + P[10] * from.z + P[11];
    if (!(w != 0.0)) {
        return std::numeric_limits<double>::infinity();
    }
    const double x = (P[0] * from.x + P[1] * from.y + P[2] * from.z + P[3]) / w;
    const double y = (P[4] * from.x + P[5] * from.y + P[6] * from.z + P[7]) / w;
    const double e = std::hypot(x - to.x, y - to.y);
    return std::isfinite(e) ? e : std::numeric_limits<double>::infinity();
}

double cfRobustScale(std::vector<double> residuals, size_t p) {
    const size_t n = residuals.size();
    if (n <= p) {
        return 0.0;
    }
    for (double& r : residuals) {
        r *= r;
    }
    return rousseeuwFactor(n, p) * std::sqrt(medianOf(&residuals));
}

namespace {

// The consensus of a direct linear transform (the DLT of Fit on every point when they all agree
// with it, else least median of squares over minimal sets, then the DLT on the agreeing points),
// shared by the homography and the 3x4 projection. Fit provides the point type From, the
// parameter count, the minimal set size kMinimal, fit(), error() and degenerate(sample).
template <class Fit>
bool robustDlt(const typename Fit::From* from, const cmath_vect* to, const double* weights,
               size_t n, const ccRobustDltSettings& settings, double* result,
               std::vector<unsigned char>* inliers, ccRobustDltReport* report) {
    constexpr size_t kMinimalSet = Fit::kMinimal;
    using Params = std::array<double, Fit::kParams>;
    // The plain fit of every point: today's result, and the one kept on clean data.
    Params plain;
    if (!Fit::fit(from, to, weights, n, plain.data())) {
        return false;
    }
    std::vector<size_t> counted;
    for (size_t i = 0; i < n; ++i) {
        if (counts(weights, i)) {
            counted.push_back(i);
        }
    }
    const size_t m = counted.size();
    ccRobustDltReport summary;
    summary.counted = m;
    summary.inliers = m;
    std::vector<unsigned char> flags(n, 0);
    for (size_t i : counted) {
        flags[i] = 1;
    }
    auto finish = [&](const Params& fitted) {
        std::copy(fitted.begin(), fitted.end(), result);
        if (inliers != nullptr) {
            *inliers = std::move(flags);
        }
        if (report != nullptr) {
            *report = summary;
        }
        return true;
    };

    // The cheap check: one residual pass over the plain fit.
    std::vector<double> squares;
    squaredErrors<Fit>(plain.data(), from, to, counted, &squares);
    const double largest2 = *std::max_element(squares.begin(), squares.end());
    std::vector<double> work = squares;
    const double plainScale =
        m > kMinimalSet ? rousseeuwFactor(m, kMinimalSet) * std::sqrt(medianOf(&work)) : 0.0;
    summary.scale = plainScale;
    const double check = std::max(settings.checkScales * plainScale, settings.floor);
    if (m < std::max(settings.minPointsForConsensus, kMinimalSet + 4) ||
        largest2 <= settings.floor * settings.floor) {
        return finish(plain);
    }
    // Outliers that pull the plain fit towards themselves inflate its scale and can hide inside
    // the check. Where the largest residual is beyond suspectScales, a few Cauchy-reweighted
    // refits (scale 2.5 s) shed most of that pull; their residuals decide. Clean data keep the
    // plain fit whatever the refits give.
    bool outliers = largest2 > check * check;
    std::vector<double> reweighted(n, 0.0);
    std::vector<double> refitSquares = squares;
    double refitLargest2 = largest2;
    double refitScale = plainScale;
    for (int round = 0; !outliers && round < settings.reweightedChecks &&
                        refitLargest2 > square(settings.suspectScales * refitScale);
         ++round) {
        const double c2 = square(2.5 * refitScale);
        for (size_t k = 0; k < m; ++k) {
            const size_t i = counted[k];
            reweighted[i] = (weights == nullptr ? 1.0 : weights[i]) / (1.0 + refitSquares[k] / c2);
        }
        Params refit;
        if (!Fit::fit(from, to, reweighted.data(), n, refit.data())) {
            break;
        }
        squaredErrors<Fit>(refit.data(), from, to, counted, &refitSquares);
        refitLargest2 = *std::max_element(refitSquares.begin(), refitSquares.end());
        work = refitSquares;
        refitScale = rousseeuwFactor(m, kMinimalSet) * std::sqrt(medianOf(&work));
        outliers =
            refitLargest2 > square(std::max(settings.checkScales * refitScale, settings.floor));
    }
    if (!outliers) {
        return finish(plain);
    }

    // Least median of squares over minimal sets drawn by the call's own generator.
    summary.consensus = true;
    MinimalSetGenerator generator(0x5EEDC0DE2027ull ^ static_cast<uint64_t>(m));
    Params best{};
    double bestMedian = std::numeric_limits<double>::infinity();
    int32_t budget = settings.maxIterations;
    int32_t drawn = 0;
    std::array<typename Fit::From, kMinimalSet> sampleFrom;
    std::array<cmath_vect, kMinimalSet> sampleTo;
    std::array<size_t, kMinimalSet> picked;
    for (; drawn < budget; ++drawn) {
        for (size_t k = 0; k < kMinimalSet; ++k) {
            bool repeated = true;
            while (repeated) {
                picked[k] = generator.below(m);
                repeated = std::find(picked.begin(), picked.begin() + static_cast<long>(k),
                                     picked[k]) != picked.begin() + static_cast<long>(k);
            }
            sampleFrom[k] = from[counted[picked[k]]];
            sampleTo[k] = to[counted[picked[k]]];
        }
        if (Fit::degenerate(sampleFrom, sampleTo)) {
            continue;
        }
        Params candidate;
        if (!Fit::fit(sampleFrom.data(), sampleTo.data(), nullptr, kMinimalSet, candidate.data())) {
            continue;
        }
        squaredErrors<Fit>(candidate.data(), from, to, counted, &work);
        const double median = medianOf(&work);
        if (!(median < bestMedian)) {
            continue;
        }
        bestMedian = median;
        best = candidate;
        // Adapt the number of sets to the agreeing fraction under this candidate.
        const double s = rousseeuwFactor(m, kMinimalSet) * std::sqrt(median);
        const double cut = std::max(settings.scales * s, settings.floor);
        const auto agreeing =
            std::count_if(work.begin(), work.end(), [&](double r2) { return r2 <= cut * cut; });
        budget = std::max(
            drawn + 1,
            neededIterations(kMinimalSet, static_cast<double>(agreeing) / static_cast<double>(m),
                             settings));
    }
    summary.iterations = drawn;
    if (!std::isfinite(bestMedian)) {
        return finish(plain);  // every minimal set degenerate: no consensus
    }

    // The least-squares fit on the agreeing points, repeated while the agreeing set changes.
    std::vector<double> kept(n, 0.0);
    Params current = best;
    double scale = rousseeuwFactor(m, kMinimalSet) * std::sqrt(bestMedian);
    std::vector<unsigned char> agree(n, 0);
    bool fitted = false;
    for (int round = 0; round < 5; ++round) {
        const double cut = std::max(settings.scales * scale, settings.floor);
        squaredErrors<Fit>(current.data(), from, to, counted, &squares);
        std::vector<unsigned char> next(n, 0);
        size_t count = 0;
        for (size_t k = 0; k < m; ++k) {
            if (squares[k] <= cut * cut) {
                next[counted[k]] = 1;
                ++count;
            }
        }
        if (count < kMinimalSet || (fitted && next == agree)) {
            break;
        }
        agree = std::move(next);
        for (size_t i = 0; i < n; ++i) {
            kept[i] = agree[i] != 0 ? (weights == nullptr ? 1.0 : weights[i]) : 0.0;
        }
        Params refit;
        if (!Fit::fit(from, to, kept.data(), n, refit.data())) {
            break;
        }
        current = refit;
        fitted = true;
        // The scale of the kept points under their own fit decides the next round.
        std::vector<double> keptResiduals;
        for (size_t i = 0; i < n; ++i) {
            if (agree[i] != 0) {
                keptResiduals.push_back(Fit::error(current.data(), from[i], to[i]));
            }
        }
        scale = std::max(scale, cfRobustScale(std::move(keptResiduals), kMinimalSet));
    }
    if (!fitted) {
        return finish(plain);
    }
    summary.scale = scale;
    summary.inliers = static_cast<size_t>(std::count(agree.begin(), agree.end(), 1));
    flags = std::move(agree);
    return finish(current);
}

// The plane homography: 4 points, of which no three may be on one line, in the plane or in the
// image.
struct HomographyFit {
    using From = cmath_vect;
    static constexpr size_t kParams = 9;
    static constexpr size_t kMinimal = 4;
    static bool fit(const From* from, const cmath_vect* to, const double* w, size_t n, double* H) {
        return cfHomographyDlt(from, to, w, n, H);
    }
    static double error(const double* H, const From& from, const cmath_vect& to) {
        return cfHomographyTransferError(H, from, to);
    }
    static bool degenerate(const std::array<From, kMinimal>& from,
                           const std::array<cmath_vect, kMinimal>& to) {
        return hasCollinearTriple(from) || hasCollinearTriple(to);
    }
};

// The 3x4 projection: 6 points; cfProjectionDlt itself refuses sets that do not determine it
// (coplanar points among them).
struct ProjectionFit {
    using From = cmath_vect3;
    static constexpr size_t kParams = 12;
    static constexpr size_t kMinimal = 6;
    static bool fit(const From* from, const cmath_vect* to, const double* w, size_t n, double* P) {
        return cfProjectionDlt(from, to, w, n, P);
    }
    static double error(const double* P, const From& from, const cmath_vect& to) {
        return cfProjectionTransferError(P, from, to);
    }
    static bool degenerate(const std::array<From, kMinimal>&,
                           const std::array<cmath_vect, kMinimal>&) {
        return false;
    }
};

}  // namespace

bool cfRobustHomography(const cmath_vect* from, const cmath_vect* to, const double* weights,
                        size_t n, const ccRobustDltSettings& settings, double H[9],
                        std::vector<unsigned char>* inliers, ccRobustDltReport* report) {
    return robustDlt<HomographyFit>(from, to, weights, n, settings, H, inliers, report);
}

bool cfRobustProjection(const cmath_vect3* from, const cmath_vect* to, const double* weights,
                        size_t n, const ccRobustDltSettings& settings, double P[12],
                        std::vector<unsigned char>* inliers, ccRobustDltReport* report) {
    return robustDlt<ProjectionFit>(from, to, weights, n, settings, P, inliers, report);
}
