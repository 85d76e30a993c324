// The parameter covariance of a weighted least-squares fit from its residual Jacobian.

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "ccal/calibration_uncertainty.h"
#include "platform/base/exception.h"

namespace {

using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Throws at the first inconsistency. It has to run before the Eigen maps are laid over the raw
// vectors, since those maps take rows and cols on trust.
void checkProblem(const ccResidualJacobian& p) {
    if (p.jacobian.size() != p.rows * p.cols) {
        throw ccInvariantFailure(L"jacobian.size() != rows * cols");
    }
    if (p.residuals.size() != p.rows) {
        throw ccInvariantFailure(L"residuals.size() != rows");
    }
    if (p.parameters.size() != p.cols) {
        throw ccInvariantFailure(L"parameters.size() != cols");
    }
    // next is the column where the following block must start. Blocks of sizes 4, 6 and 3 must
    // start at 0, 4 and 10, and cols must then be 13; a gap, an overlap or a changed order fails.
    size_t next = 0;
    for (const ccParameterBlock& b : p.blocks) {
        if (b.kind == ccParameterBlockKind::eRelativeCameraPose) {
            continue;  // derived: no columns of its own
        }
        if (b.start != next) {
            throw ccInvariantFailure(L"the blocks do not cover the parameters in order");
        }
        next += b.size();
    }
    if (next != p.cols) {
        throw ccInvariantFailure(L"the blocks do not cover the parameters in order");
    }
    if (!p.rowViews.empty()) {
        if (p.rowViews.size() != p.rows) {
            throw ccInvariantFailure(L"rowViews is neither empty nor one entry per row");
        }
        for (size_t v : p.rowViews) {
            if (v >= p.views.size()) {
                throw ccInvariantFailure(L"a row's view is not in views");
            }
        }
    }
    const auto finite = [](double v) { return std::isfinite(v); };
    if (!std::all_of(p.jacobian.begin(), p.jacobian.end(), finite) ||
        !std::all_of(p.residuals.begin(), p.residuals.end(), finite) ||
        !std::all_of(p.parameters.begin(), p.parameters.end(), finite)) {
        throw ccInvariantFailure(L"a Jacobian entry, residual or parameter is not finite");
    }
    if (p.residualSumOfSquares &&
        !(std::isfinite(*p.residualSumOfSquares) && *p.residualSumOfSquares >= 0.0)) {
        throw ccInvariantFailure(L"residualSumOfSquares is negative or not finite");
    }
    // The count may exceed the rows, when the rows are a compressed form of more residuals, but
    // may not fall below them.
    if (p.residualCount && *p.residualCount < p.rows) {
        throw ccInvariantFailure(L"residualCount is below the rows");
    }
}

// A direction of the scaled parameter space with its largest components named.
ccParameterDirection direction(const ccParameterCovariance& c, const Eigen::VectorXd& v,
                               double relativeSingularValue, double componentFloor) {
    ccParameterDirection d;
    d.relativeSingularValue = relativeSingularValue;
    d.vector.assign(v.data(), v.data() + v.size());
    std::vector<size_t> order(static_cast<size_t>(v.size()));
    std::iota(order.begin(), order.end(), size_t{0});
    // Orders by magnitude, ignoring sign. The stable sort lists equal magnitudes by ascending
    // index, which keeps the report reproducible.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return std::abs(v[static_cast<Eigen::Index>(a)]) >
               std::abs(v[static_cast<Eigen::Index>(b)]);
    });
    for (size_t i : order) {
        const double w = v[static_cast<Eigen::Index>(i)];
        // The largest component is named even if it lies below the floor, so a nonempty direction
        // has at least one name. With a floor of 0.1, (0.05, -0.9, 0.43) names index 1, then index
        // 2, and stops before index 0.
        if (!d.components.empty() && std::abs(w) < componentFloor) {
            break;
        }
        d.components.push_back({i, c.parameterName(i), w});
    }
    return d;
}

}  // namespace

// Invalid input throws, while a valid problem that cannot give a covariance returns with available
// still false and a reason. Rank and directions are filled in before the noise is estimated, so a
// fit whose residuals are all zero still reports them.
ccParameterCovariance cfParameterCovariance(const ccResidualJacobian& problem,
                                            const ccCovarianceSettings& settings) {
    checkProblem(problem);
    ccParameterCovariance out;
    // The degrees of freedom come from this count, not from the rows, which may be fewer after
    // compression.
    const size_t m = problem.residualCount.value_or(problem.rows);
    out.residualCount = m;
    out.parameterCount = problem.cols;
    out.parameters = problem.parameters;
    out.blocks = problem.blocks;
    const size_t n = problem.cols;
    if (n == 0) {
        out.reason = "no parameters";
        return out;
    }
    if (m <= n) {
        out.reason = "as many or fewer residuals (" + std::to_string(m) + ") than parameters (" +
                     std::to_string(n) + ")";
        return out;
    }

    // Column scaling: every column of J to unit length, so that the singular values compare
    // directions of the data and not the units of the parameters. A zero column keeps scale 1
    // and becomes a null direction.
    const Eigen::Map<const Matrix> J(problem.jacobian.data(),
                                     static_cast<Eigen::Index>(problem.rows),
                                     static_cast<Eigen::Index>(n));
    Eigen::VectorXd scale = J.colwise().norm().transpose();
    for (Eigen::Index c = 0; c < scale.size(); ++c) {
        if (!(scale[c] > 0.0)) {
            scale[c] = 1.0;
        }
    }
    Eigen::MatrixXd Js = J * scale.cwiseInverse().asDiagonal();
    // A tall J is first reduced to its triangular factor (J = Q R: the same singular values and
    // right vectors), which halves the work of the decomposition.
    if (Js.rows() > 2 * Js.cols()) {
        const Eigen::HouseholderQR<Eigen::MatrixXd> qr(Js);
        // qr stores its Householder vectors below the diagonal; the triangular view puts zeros
        // there. A 100 x 13 matrix becomes 13 x 13.
        Js = qr.matrixQR().topRows(Js.cols()).triangularView<Eigen::Upper>();
    }
    // Full V: compressed rows may be fewer than the columns, and the null space is then wider
    // than the rows' complement.
    const Eigen::BDCSVD<Eigen::MatrixXd> svd(Js, Eigen::ComputeFullV);
    // The decomposition returns min(rows, n) singular values. Padding with zeros gives each column
    // of V its own value: 5 rows and 8 parameters leave three zeros, which count as null
    // directions.
    Eigen::VectorXd sigma = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(n));
    sigma.head(svd.singularValues().size()) = svd.singularValues();  // descending
    const Eigen::MatrixXd& V = svd.matrixV();
    const double sigmaMax = sigma[0];
    const double floor = settings.relativeSingularValueThreshold * sigmaMax;
    size_t rank = 0;
    // The values descend, so the count can stop at the first one not above the floor. With a
    // threshold of 1e-8, values 2, 0.5 and 1e-9 give a floor of 2e-8 and rank 2. The strict
    // comparison gives rank 0 when every value is zero.
    while (rank < n && sigma[static_cast<Eigen::Index>(rank)] > floor) {
        ++rank;
    }
    out.rank = rank;
    const auto relative = [&](size_t i) {
        return sigmaMax > 0.0 ? sigma[static_cast<Eigen::Index>(i)] / sigmaMax : 0.0;
    };
    // Columns of V from rank onward span the directions the data does not determine. direction()
    // names components through out, so out.blocks and out.parameterCount must be set by now.
    for (size_t i = rank; i < n; ++i) {
        out.unidentifiable.push_back(direction(out, V.col(static_cast<Eigen::Index>(i)),
                                               relative(i), settings.componentFloor));
    }
    // Goes from the smallest accepted singular value upward: rank 5 with two weak directions
    // reports columns 4 and 3. The min keeps the index from wrapping below zero when rank is
    // small.
    for (size_t k = 0; k < std::min(settings.weakDirections, rank); ++k) {
        const size_t i = rank - 1 - k;
        out.weakest.push_back(direction(out, V.col(static_cast<Eigen::Index>(i)), relative(i),
                                        settings.componentFloor));
    }
    if (m <= rank) {
        out.reason = "as many or fewer residuals (" + std::to_string(m) +
                     ") than identifiable parameters (" + std::to_string(rank) + ")";
        return out;
    }
    const Eigen::Map<const Eigen::VectorXd> r(problem.residuals.data(),
                                              static_cast<Eigen::Index>(problem.rows));
    // A supplied sum takes precedence over the one computed from the rows.
    const double sumSquares = problem.residualSumOfSquares.value_or(r.squaredNorm());
    if (!(sumSquares > 0.0)) {
        out.reason = "every residual is zero: there is no scatter to estimate the noise from";
        return out;
    }
    // The divisor is positive because m > n and n >= rank. A sum of 1.8 from 20 residuals at rank
    // 11 gives 1.8 / 9 = 0.2.
    const double s2 = sumSquares / static_cast<double>(m - rank);

    // Sigma = s^2 D^-1 V_r diag(1 / sigma^2) V_r^T D^-1 on the identifiable subspace.
    const Eigen::Index R = static_cast<Eigen::Index>(rank);
    // Leaving out the null directions keeps the inverse squares finite, but those directions then
    // add no variance. A parameter with a zero column gets variance of about 0, which means
    // undetermined, not exact; read it together with unidentifiable.
    const Eigen::MatrixXd Vr = V.leftCols(R);
    const Eigen::VectorXd inverseSquares = sigma.head(R).cwiseAbs2().cwiseInverse();
    const Eigen::MatrixXd scaledCovariance = Vr * inverseSquares.asDiagonal() * Vr.transpose();
    // Undoes the column scaling: entry (i, j) is divided by scale[i] * scale[j], which returns it
    // to the parameters' own units.
    const Eigen::MatrixXd Sigma = s2 * scale.cwiseInverse().asDiagonal() * scaledCovariance *
                                  scale.cwiseInverse().asDiagonal();

    out.available = true;
    out.residualVariance = s2;
    out.covariance.resize(n * n);
    // Stored row by row, the layout that ccParameterCovariance::at() indexes.
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            out.covariance[i * n + j] =
                Sigma(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j));
        }
    }
    return out;
}
