#include "platform/kernel/polynomial.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "platform/base/exception.h"
#include "platform/kernel/bracketed_newton.h"

// The real roots are isolated by the roots of the derivative, found the same way down to the
// quadratic: between two neighbouring critical points the polynomial is monotone, so it has a
// root there exactly when it changes sign, and a safeguarded Newton iteration finds it to full
// precision. Compared with the eigenvalues of the companion matrix this reports only real roots
// (no complex pair has to be classified), recognises multiple roots at the critical points
// where they sit, and costs a fraction of a microsecond; the two-coefficient radial inverse calls
// it up to four times per correspondence and solver evaluation.

namespace {

constexpr int kMaxDegree = 5;
constexpr double kEps = std::numeric_limits<double>::epsilon();

// A conjugate pair x +- iy with |y| <= kRealTolerance (1 + |x|) counts as a double real root x.
constexpr double kRealTolerance = 1e-9;

// The monic polynomial a[0] + a[1] t + ... + a[n] t^n, a[n] = 1.
struct Monic {
    int n = 0;
    std::array<double, kMaxDegree + 1> a{};
    double scale = 1.0;  // t = scale * u, where u is this polynomial's variable

    double value(double x) const {
        double v = a[n];
        for (int i = n - 1; i >= 0; --i) {
            v = v * x + a[i];
        }
        return v;
    }
    double slope(double x) const {
        double v = n * a[n];
        for (int i = n - 1; i >= 1; --i) {
            v = v * x + i * a[i];
        }
        return v;
    }
    double curvature(double x) const {
        double v = n * (n - 1) * a[n];
        for (int i = n - 1; i >= 2; --i) {
            v = v * x + i * (i - 1) * a[i];
        }
        return v;
    }
    // A bound on the rounding error of value(x): Horner's error is at most 2n eps sum |a_i x^i|;
    // twice that also covers the rounding of the coefficients themselves.
    double noise(double x) const {
        double sum = 0.0;
        for (int i = n; i >= 0; --i) {
            sum = sum * std::abs(x) + std::abs(a[i]);
        }
        return 4.0 * n * kEps * sum;
    }
    // The derivative divided by n, monic again.
    Monic derivative() const {
        Monic d;
        d.n = n - 1;
        for (int i = 0; i < n; ++i) {
            d.a[i] = a[i + 1] * (i + 1) / n;
        }
        d.a[n - 1] = 1.0;
        d.scale = scale;
        return d;
    }
};

// Real roots in ascending order, each as often as its multiplicity.
struct Roots {
    int count = 0;
    std::array<double, kMaxDegree> x{};

    void add(double root, int multiplicity = 1) {
        for (int i = 0; i < multiplicity && count < kMaxDegree; ++i) {
            x[count++] = root;
        }
    }
};

// The root of p in [lo, hi], where p changes sign from signLo at lo: Newton's method from the
// middle with a bisection step whenever Newton leaves the bracket.
double rootInBracket(const Monic& p, double lo, double hi, double signLo) {
    // Rising from <= 0 at lo to >= 0 at hi.
    return cfBracketedNewton(
        [&p, signLo](double x) {
            return std::pair{-signLo * p.value(x), -signLo * p.slope(x)};
        },
        lo, hi, 0.5 * (lo + hi));
}

// Whether a critical point x of multiplicity m (a root of p') is itself a root of p: p(x) is
// zero to rounding, or, at a simple extremum, the pair of roots that the extremum stands for
// lies within the real tolerance of the axis (p ~ p(x) + p''(x) s^2 / 2 puts them at
// x +- i sqrt(2 p(x) / p''(x))). The tolerance applies to the caller's variable t = scale u.
bool criticalPointIsRoot(const Monic& p, double x, int m) {
    const double v = p.value(x);
    if (std::abs(v) <= p.noise(x)) {
        return true;
    }
    if (m > 1) {
        return false;
    }
    const double c = p.curvature(x);
    const double tolerance = kRealTolerance * (1.0 + p.scale * std::abs(x)) / p.scale;
    return v * c > 0.0 && 2.0 * v / c <= tolerance * tolerance;
}

Roots quadraticRoots(const Monic& p) {
    Roots roots;
    const double b = p.a[1];
    const double c = p.a[0];
    const double discriminant = b * b - 4.0 * c;
    const double middle = -0.5 * b;
    if (discriminant < 0.0 || std::abs(p.value(middle)) <= p.noise(middle)) {
        // Complex or a double root: the real part is the critical point.
        if (criticalPointIsRoot(p, middle, 1)) {
            roots.add(middle, 2);
        }
        return roots;
    }
    const double q = -0.5 * (b + std::copysign(std::sqrt(discriminant), b));
    const double r1 = q;
    const double r2 = q != 0.0 ? c / q : 0.0;
    roots.add(std::min(r1, r2));
    roots.add(std::max(r1, r2));
    return roots;
}

Roots monicRoots(const Monic& p) {
    if (p.n == 1) {
        Roots roots;
        roots.add(-p.a[0]);
        return roots;
    }
    if (p.n == 2) {
        return quadraticRoots(p);
    }
    const Roots critical = monicRoots(p.derivative());

    // Every root lies inside the Cauchy bound 1 + max |a_i|; so do the critical points, up to
    // rounding.
    double bound = 0.0;
    for (int i = 0; i < p.n; ++i) {
        bound = std::max(bound, std::abs(p.a[i]));
    }
    bound += 1.0;
    for (int i = 0; i < critical.count; ++i) {
        bound = std::max(bound, 2.0 * std::abs(critical.x[i]));
    }

    Roots roots;
    double left = -bound;
    double leftSign = (p.n % 2 == 0) ? 1.0 : -1.0;  // the sign at -infinity
    bool leftIsRoot = false;
    for (int i = 0; i <= critical.count;) {
        // The next distinct critical point and its multiplicity, or +bound after the last.
        double right = bound;
        double rightSign = 1.0;
        int multiplicity = 0;
        bool rightIsRoot = false;
        if (i < critical.count) {
            right = critical.x[i];
            while (i + multiplicity < critical.count && critical.x[i + multiplicity] == right) {
                ++multiplicity;
            }
            rightIsRoot = criticalPointIsRoot(p, right, multiplicity);
            rightSign = p.value(right) < 0.0 ? -1.0 : 1.0;
        }
        if (!leftIsRoot && !rightIsRoot && leftSign != rightSign) {
            roots.add(rootInBracket(p, left, right, leftSign));
        }
        if (rightIsRoot) {
            roots.add(right, multiplicity + 1);
        }
        left = right;
        leftSign = rightSign;
        leftIsRoot = rightIsRoot;
        i += std::max(multiplicity, 1);
    }
    return roots;
}

// The power of two s that brings the coefficients of p(s u) / s^n near or below 1: the largest
// |a_i|^(1/(n-i)), rounded up to a power of two.
int scaleExponent(std::span<const double> c) {
    const int n = static_cast<int>(c.size());
    int exponent = std::numeric_limits<int>::min();
    for (int i = 0; i < n; ++i) {
        if (c[i] == 0.0) {
            continue;
        }
        int e = 0;
        std::frexp(c[i], &e);  // |c_i| < 2^e
        const int k = n - i;
        const int rootExponent = e >= 0 ? (e + k - 1) / k : -((-e) / k);
        exponent = std::max(exponent, rootExponent);
    }
    return exponent == std::numeric_limits<int>::min() ? 0 : exponent;
}

}  // namespace

int cfSolvePolynomial(std::span<const double> lowerCoefficients, std::array<double, 5>& roots) {
    const std::size_t n = lowerCoefficients.size();
    if (n > static_cast<std::size_t>(kMaxDegree)) {
        throw ccInvariantFailure(L"lowerCoefficients.size() > 5");
    }
    for (const double c : lowerCoefficients) {
        if (!std::isfinite(c)) {
            throw ccInvariantFailure(L"lowerCoefficients has a non-finite value");
        }
    }
    if (n == 0) {
        return 0;
    }
    // Solve for u = t / s, exact in binary, so that no evaluation overflows or underflows.
    const int exponent = scaleExponent(lowerCoefficients);
    Monic p;
    p.n = static_cast<int>(n);
    for (std::size_t i = 0; i < n; ++i) {
        p.a[i] = std::ldexp(lowerCoefficients[i], -exponent * static_cast<int>(n - i));
    }
    p.a[n] = 1.0;
    p.scale = std::ldexp(1.0, exponent);
    const Roots found = monicRoots(p);
    for (int i = 0; i < found.count; ++i) {
        roots[static_cast<std::size_t>(i)] = std::ldexp(found.x[i], exponent);
    }
    return found.count;
}

std::vector<double> cfSolvePolynomial(const std::vector<double>& lowerCoefficients) {
    std::array<double, 5> roots{};
    const int count = cfSolvePolynomial(std::span<const double>(lowerCoefficients), roots);
    return std::vector<double>(roots.begin(), roots.begin() + count);
}
