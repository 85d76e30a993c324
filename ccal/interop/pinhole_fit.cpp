/*
 * Fits a pinhole camera to pairs of ray and pixel by damped least squares. evaluate() holds the
 * projection and its derivatives in one place, and the cost, the final error figures and
 * cfPinholeProject() all go through it, so they can't disagree. Each round of cfFitPinholeCamera()
 * builds the normal equations, has solve() find a step and keeps it only if cost() falls. The
 * parameter vector, the derivatives and the equations share one index order, and k3 must stay last
 * in it, because a fit with four coefficients just leaves off the last unknown.
 */
#include "ccal/interop/pinhole_fit.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "ccal/camera_formats.h"

namespace {

constexpr std::size_t kUnknowns = 9;

// Levenberg-Marquardt on a smooth problem of nine unknowns started close to its minimum: a few
// dozen steps reach the rounding level; the damping starts small (the start is good) and a step
// that no damping up to maxDamping improves ends the fit, as does a relative gain below
// minRelativeGain.
struct FitSettings {
    // Bounds the accepted steps; one iteration may try several dampings before it finds a step.
    int maxIterations;
    double initialDamping;
    double maxDamping;
    double minRelativeGain;
};
constexpr FitSettings kFit{
    .maxIterations = 200, .initialDamping = 1e-3, .maxDamping = 1e12, .minRelativeGain = 1e-15};
using Vector9 = std::array<double, kUnknowns>;
using Matrix9 = std::array<Vector9, kUnknowns>;

// The pixel and its derivatives by the nine parameters.
struct Evaluation {
    ccVector<2> pixel;
    Vector9 du{};
    Vector9 dv{};
};

// Radial and tangential distortion, then the linear part. For z = (0.5, 0), k1 = 0.1, fx = 800, cx
// = 320 and the rest zero: r2 = 0.25, radial = 1.025, xd = 0.5125, u = 730.
Evaluation evaluate(const Vector9& q, const ccVector<2>& z) {
    const double fx = q[0], fy = q[1], cx = q[2], cy = q[3];
    const double k1 = q[4], k2 = q[5], p1 = q[6], p2 = q[7], k3 = q[8];
    const double x = z.x(), y = z.y();
    const double r2 = x * x + y * y, r4 = r2 * r2, r6 = r4 * r2;
    const double radial = 1.0 + k1 * r2 + k2 * r4 + k3 * r6;
    const double xd = x * radial + 2.0 * p1 * x * y + p2 * (r2 + 2.0 * x * x);
    const double yd = y * radial + p1 * (r2 + 2.0 * y * y) + 2.0 * p2 * x * y;
    Evaluation e;
    e.pixel = ccVector<2>(fx * xd + cx, fy * yd + cy);
    // Entry i is the derivative by q[i]. The zeros stand at fy and cy, which don't move u; dv has
    // its zeros at fx and cx.
    e.du = {xd,
            0.0,
            1.0,
            0.0,
            fx * x * r2,
            fx * x * r4,
            fx * 2.0 * x * y,
            fx * (r2 + 2.0 * x * x),
            fx * x * r6};
    e.dv = {0.0,
            yd,
            0.0,
            1.0,
            fy * y * r2,
            fy * y * r4,
            fy * (r2 + 2.0 * y * y),
            fy * 2.0 * x * y,
            fy * y * r6};
    return e;
}

double cost(const Vector9& q, const std::vector<ccPinholeFitSample>& samples) {
    double sum = 0.0;
    for (const ccPinholeFitSample& s : samples) {
        const ccVector<2> e = cfPinholeProject(q, s.z) - s.pixel;
        sum += e.x() * e.x() + e.y() * e.y();
    }
    return sum;
}

// Solves A x = b by Gaussian elimination with partial pivoting over the first n unknowns; false
// for a singular system.
bool solve(Matrix9 A, Vector9 b, std::size_t n, Vector9& x) {
    // A and b are copies, so the elimination may overwrite them and the caller can retry with
    // other damping.
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t pivot = c;
        for (std::size_t r = c + 1; r < n; ++r) {
            if (std::abs(A[r][c]) > std::abs(A[pivot][c])) {
                pivot = r;
            }
        }
        // Written as a negated comparison so that a NaN pivot is refused as well as a zero one.
        if (!(std::abs(A[pivot][c]) > 0.0)) {
            return false;
        }
        std::swap(A[c], A[pivot]);
        std::swap(b[c], b[pivot]);
        for (std::size_t r = c + 1; r < n; ++r) {
            const double f = A[r][c] / A[c][c];
            for (std::size_t k = c; k < n; ++k) {
                A[r][k] -= f * A[c][k];
            }
            b[r] -= f * b[c];
        }
    }
    // Back substitution from the last unknown. The test comes before the decrement, so the
    // unsigned index stops after 0 without wrapping. Entries of x from n on are left untouched.
    for (std::size_t c = n; c-- > 0;) {
        double sum = b[c];
        for (std::size_t k = c + 1; k < n; ++k) {
            sum -= A[c][k] * x[k];
        }
        x[c] = sum / A[c][c];
    }
    return true;
}

}  // namespace

ccVector<2> cfPinholeProject(const std::array<double, 9>& params, const ccVector<2>& z) {
    return evaluate(params, z).pixel;
}

ccPinholeFitResult cfFitPinholeCamera(const std::vector<ccPinholeFitSample>& samples,
                                      const std::array<double, 9>& start,
                                      std::size_t coefficients) {
    const std::size_t n = coefficients == 4 ? 8 : kUnknowns;  // k3 is the last unknown
    // A sample gives two residuals, one for u and one for v, so 2 n samples mean four equations
    // per unknown.
    if (samples.size() < 2 * n) {
        throw ccCameraFormatError("the pinhole fit has " + std::to_string(samples.size()) +
                                  " usable samples of the camera, at least " +
                                  std::to_string(2 * n) + " are needed");
    }
    Vector9 q = start;
    // The steps never reach q[8] when n is 8, so a k3 in the start values would otherwise stay in
    // the result.
    if (n < kUnknowns) {
        q[8] = 0.0;
    }
    double current = cost(q, samples);
    double lambda = kFit.initialDamping;
    for (int iteration = 0; iteration < kFit.maxIterations; ++iteration) {
        Matrix9 JtJ{};
        Vector9 Jte{};
        for (const ccPinholeFitSample& s : samples) {
            const Evaluation e = evaluate(q, s.z);
            const double eu = e.pixel.x() - s.pixel.x(), ev = e.pixel.y() - s.pixel.y();
            for (std::size_t a = 0; a < n; ++a) {
                Jte[a] += e.du[a] * eu + e.dv[a] * ev;
                // The matrix is symmetric: only the lower triangle is summed over the samples, and
                // the upper one is mirrored once afterwards.
                for (std::size_t b = 0; b <= a; ++b) {
                    JtJ[a][b] += e.du[a] * e.du[b] + e.dv[a] * e.dv[b];
                }
            }
        }
        for (std::size_t a = 0; a < n; ++a) {
            for (std::size_t b = 0; b < a; ++b) {
                JtJ[b][a] = JtJ[a][b];
            }
        }
        bool improved = false;
        double gain = 0.0;
        while (lambda < kFit.maxDamping) {
            Matrix9 A = JtJ;
            Vector9 minusJte{};
            for (std::size_t a = 0; a < n; ++a) {
                // Scaling the diagonal, instead of adding a constant, damps each parameter by its
                // own size in the equations; focal lengths and distortion coefficients differ
                // widely in scale.
                A[a][a] *= 1.0 + lambda;
                minusJte[a] = -Jte[a];
            }
            Vector9 step{};
            if (solve(A, minusJte, n, step)) {
                Vector9 trial = q;
                for (std::size_t a = 0; a < n; ++a) {
                    trial[a] += step[a];
                }
                const double next = cost(trial, samples);
                // A NaN cost fails this test too, so a step that leaves the finite range is
                // rejected and retried with more damping.
                if (next < current) {
                    gain = current - next;
                    q = trial;
                    current = next;
                    // Success moves the next round towards the undamped step. The floor keeps
                    // lambda above zero, so that multiplying by 10 can still raise it.
                    lambda = std::max(lambda / 10.0, 1e-12);
                    improved = true;
                    break;
                }
            }
            // Reached for a singular system as well as for a step that didn't lower the cost.
            lambda *= 10.0;
        }
        if (!improved || gain <= kFit.minRelativeGain * std::max(current, 1e-300)) {
            break;
        }
    }
    ccPinholeFitResult out;
    out.params = q;
    double sum = 0.0;
    for (const ccPinholeFitSample& s : samples) {
        // The error is the distance per sample, not per coordinate: a residual of (3, 4) counts as
        // 5 pixels in both figures.
        const double d = (cfPinholeProject(q, s.z) - s.pixel).length();
        sum += d * d;
        out.maxPx = std::max(out.maxPx, d);
    }
    out.rmsPx = std::sqrt(sum / static_cast<double>(samples.size()));
    return out;
}
