/*
 * Implements the dense matrix type by keeping elements in its own row-major vector and lending
 * that memory to Eigen for the arithmetic. Inputs pass through the size, finiteness and symmetry
 * checks first. Eigen then works on a view of the storage, and new results are copied back into an
 * owned matrix. The decompositions write to a caller's output argument only after their last
 * check, so a failed check leaves it as it was.
 */
#include "platform/base/nm_matrix.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace {

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using MatrixMap = Eigen::Map<RowMatrix>;
using ConstMatrixMap = Eigen::Map<const RowMatrix>;

// Wraps the storage without copying. The map holds a raw pointer and the sizes of this moment, so
// it must not be used after the matrix is resized or destroyed.
ConstMatrixMap view(const ccNMMatrix& m) {
    return ConstMatrixMap(m.data(), m.rows(), m.cols());
}
MatrixMap view(ccNMMatrix& m) {
    return MatrixMap(m.data(), m.rows(), m.cols());
}

// The parameter type turns any Eigen expression into row-major order first, including column
// vectors and transposes. The target is created at the right size beforehand because a map cannot
// be resized by assignment.
ccNMMatrix fromEigen(const RowMatrix& e) {
    ccNMMatrix m(static_cast<long>(e.rows()), static_cast<long>(e.cols()));
    view(m) = e;
    return m;
}

std::wstring sizeText(const ccNMMatrix& m) {
    return std::to_wstring(m.rows()) + L"x" + std::to_wstring(m.cols());
}

void requireSameSize(const ccNMMatrix& a, const ccNMMatrix& b, const wchar_t* operation) {
    if (a.rows() != b.rows() || a.cols() != b.cols()) {
        throw ccInvariantFailure(std::wstring(L"ccNMMatrix ") + operation + L": sizes " +
                                 sizeText(a) + L" and " + sizeText(b) + L" differ");
    }
}

void requireSquare(const ccNMMatrix& a, const wchar_t* operation) {
    if (a.rows() != a.cols()) {
        throw ccInvariantFailure(std::wstring(L"ccNMMatrix::") + operation + L": " + sizeText(a) +
                                 L" matrix is not square");
    }
}

void requireFinite(const ccNMMatrix& a, const wchar_t* operation) {
    if (!a.allFinite()) {
        throw ccMathError::Singular(std::wstring(L"ccNMMatrix::") + operation +
                                    L": matrix has a non-finite element");
    }
}

// Symmetric to 1e-9 of the largest element: exactly symmetric sums (r r^T) pass, a matrix
// that is not symmetric at all is refused rather than silently replaced by its lower half.
void requireSymmetric(const ccNMMatrix& a, const wchar_t* operation) {
    // The caller must have checked that the matrix is square, since subtracting the transpose
    // needs equal shapes. Eigen's maxCoeff needs at least one element, hence the separate result
    // for an empty matrix.
    const ConstMatrixMap m = view(a);
    const double scale = m.size() == 0 ? 0.0 : m.cwiseAbs().maxCoeff();
    const double asymmetry = m.size() == 0 ? 0.0 : (m - m.transpose()).cwiseAbs().maxCoeff();
    // The limit is relative: with a largest element of 1000, mirrored elements may differ by up to
    // 1e-6. The strict comparison lets an all-zero matrix pass, as 0 > 0 is false.
    if (asymmetry > 1e-9 * scale) {
        throw ccInvariantFailure(std::wstring(L"ccNMMatrix::") + operation +
                                 L": matrix is not symmetric");
    }
}

}  // namespace

ccNMMatrix::ccNMMatrix(long rows, long cols) {
    resize(rows, cols);
}

ccNMMatrix::ccNMMatrix(long rows, long cols, std::initializer_list<double> rowMajorValues)
    : ccNMMatrix(rows, cols) {
    // The delegated constructor has already sized the storage, so values_.size() is rows * cols
    // here; a 2x3 matrix needs exactly 6 values.
    if (rowMajorValues.size() != values_.size()) {
        throw ccInvariantFailure(L"ccNMMatrix: " + std::to_wstring(rowMajorValues.size()) +
                                 L" values for a " + sizeText(*this) + L" matrix");
    }
    std::copy(rowMajorValues.begin(), rowMajorValues.end(), values_.begin());
}

ccNMMatrix ccNMMatrix::identity(long n) {
    ccNMMatrix m(n, n);
    for (long k = 0; k < n; ++k) {
        m(k, k) = 1.0;
    }
    return m;
}

void ccNMMatrix::outOfRange(long r, long c) const {
    throw ccInvariantFailure(L"ccNMMatrix: element (" + std::to_wstring(r) + L", " +
                             std::to_wstring(c) + L") outside a " + sizeText(*this) + L" matrix");
}

void ccNMMatrix::resize(long rows, long cols) {
    // This must come before the casts below, where a negative size would turn into a huge unsigned
    // one. A refused size leaves the matrix unchanged.
    if (rows < 0 || cols < 0) {
        throw ccInvariantFailure(L"ccNMMatrix: negative size " + std::to_wstring(rows) + L"x" +
                                 std::to_wstring(cols));
    }
    rows_ = rows;
    cols_ = cols;
    values_.assign(static_cast<size_t>(rows) * static_cast<size_t>(cols), 0.0);
}

void ccNMMatrix::fill(double value) {
    std::fill(values_.begin(), values_.end(), value);
}

// True for an empty matrix, so requireFinite accepts one.
bool ccNMMatrix::allFinite() const {
    return std::all_of(values_.begin(), values_.end(), [](double v) { return std::isfinite(v); });
}

ccNMMatrix ccNMMatrix::transpose() const {
    return fromEigen(view(*this).transpose());
}

ccNMMatrix ccNMMatrix::inverse() const {
    requireSquare(*this, L"inverse");
    requireFinite(*this, L"inverse");
    const Eigen::FullPivLU<RowMatrix> lu(view(*this));
    if (!lu.isInvertible()) {
        throw ccMathError::Singular(L"ccNMMatrix::inverse: matrix is singular");
    }
    ccNMMatrix result = fromEigen(lu.inverse());
    // The rank test is relative to the largest pivot, so a 1x1 matrix holding 1e-310 passes it,
    // yet its reciprocal overflows to infinity. This check catches such results.
    if (!result.allFinite()) {
        throw ccMathError::Singular(L"ccNMMatrix::inverse: matrix is singular");
    }
    return result;
}

ccNMMatrix ccNMMatrix::eigenvalues(bool computeVectors, ccNMMatrix& values) const {
    requireSquare(*this, L"eigenvalues");
    // A NaN makes the comparison in requireSymmetric meaningless, so finiteness is checked before
    // symmetry.
    requireFinite(*this, L"eigenvalues");
    requireSymmetric(*this, L"eigenvalues");
    const ConstMatrixMap m = view(*this);
    // Averages out the small asymmetry that the check tolerates: mirrored elements 2 and
    // 2.000000001 both become 2.0000000005. The solver reads just one triangle, so otherwise the
    // other would be ignored.
    const RowMatrix symmetricPart = 0.5 * (m + m.transpose());
    const Eigen::SelfAdjointEigenSolver<RowMatrix> solver(
        symmetricPart, computeVectors ? Eigen::ComputeEigenvectors : Eigen::EigenvaluesOnly);
    if (solver.info() != Eigen::Success) {
        throw ccMathError::Singular(L"ccNMMatrix::eigenvalues: no convergence");
    }
    ccNMMatrix vectors = computeVectors ? fromEigen(solver.eigenvectors()) : ccNMMatrix();
    // Assigned last so that a failure above leaves values untouched. The solver owns its data, so
    // values may even be this matrix itself.
    values = fromEigen(solver.eigenvalues());
    return vectors;
}

ccNMMatrix ccNMMatrix::solve(const ccNMMatrix& A, const ccNMMatrix& B, bool symmetric, double& cond,
                             double maxCond) {
    requireSquare(A, L"solve");
    if (A.empty()) {
        throw ccInvariantFailure(L"ccNMMatrix::solve: A is empty");
    }
    if (B.cols() != A.rows()) {
        throw ccInvariantFailure(L"ccNMMatrix::solve: B is " + sizeText(B) + L", A is " +
                                 sizeText(A) + L"; X . A = B needs B.cols() == A.rows()");
    }
    requireFinite(A, L"solve");
    requireFinite(B, L"solve");

    const ConstMatrixMap a = view(A);
    const ConstMatrixMap b = view(B);
    RowMatrix x;
    // Stays infinite when the smallest magnitude is zero, so a singular A fails any finite
    // maxCond.
    double condition = std::numeric_limits<double>::infinity();
    if (symmetric) {
        requireSymmetric(A, L"solve");
        const Eigen::SelfAdjointEigenSolver<RowMatrix> eig(0.5 * (a + a.transpose()));
        if (eig.info() != Eigen::Success) {
            throw ccMathError::Singular(L"ccNMMatrix::solve: no convergence");
        }
        // Eigenvalues may be negative, so the condition uses magnitudes: -4, 1 and 2 give 4 / 1 =
        // 4.
        const Eigen::VectorXd magnitudes = eig.eigenvalues().cwiseAbs();
        const double smallest = magnitudes.minCoeff();
        if (smallest > 0.0) {
            condition = magnitudes.maxCoeff() / smallest;
        }
        // Written as a negation so that a NaN on either side is refused too.
        if (!(condition <= maxCond)) {
            throw ccMathError::Singular(L"ccNMMatrix::solve: condition " +
                                        std::to_wstring(condition) + L" above the limit");
        }
        // X = B A^-1 with A = V diag(lambda) V^T.
        const RowMatrix& v = eig.eigenvectors();
        // Divides by the signed eigenvalues, not by the magnitudes used for the condition.
        x = (b * v) * eig.eigenvalues().cwiseInverse().asDiagonal() * v.transpose();
    } else {
        // Needs no symmetry. For A = diag(4, 2) the singular values are 4 and 2, the condition is
        // 2, and B = [8 2] gives X = [2 1].
        const Eigen::JacobiSVD<RowMatrix> svd(a, Eigen::ComputeFullU | Eigen::ComputeFullV);
        const Eigen::VectorXd& sigma = svd.singularValues();  // descending
        const double smallest = sigma(sigma.size() - 1);
        if (smallest > 0.0) {
            condition = sigma(0) / smallest;
        }
        if (!(condition <= maxCond)) {
            throw ccMathError::Singular(L"ccNMMatrix::solve: condition " +
                                        std::to_wstring(condition) + L" above the limit");
        }
        // A = U S V^T, so X = B A^-1 = B V S^-1 U^T.
        x = (b * svd.matrixV()) * sigma.cwiseInverse().asDiagonal() * svd.matrixU().transpose();
    }
    ccNMMatrix result = fromEigen(x);
    // Catches overflow, and a singular A that got through because maxCond was infinite.
    if (!result.allFinite()) {
        throw ccMathError::Singular(L"ccNMMatrix::solve: non-finite solution");
    }
    cond = condition;
    return result;
}

ccNMMatrix& ccNMMatrix::operator+=(const ccNMMatrix& other) {
    requireSameSize(*this, other, L"+=");
    view(*this) += view(other);
    return *this;
}

ccNMMatrix& ccNMMatrix::operator-=(const ccNMMatrix& other) {
    requireSameSize(*this, other, L"-=");
    view(*this) -= view(other);
    return *this;
}

ccNMMatrix& ccNMMatrix::operator*=(double s) {
    view(*this) *= s;
    return *this;
}

ccNMMatrix operator+(const ccNMMatrix& a, const ccNMMatrix& b) {
    ccNMMatrix result = a;
    return result += b;
}

ccNMMatrix operator-(const ccNMMatrix& a, const ccNMMatrix& b) {
    ccNMMatrix result = a;
    return result -= b;
}

ccNMMatrix operator-(const ccNMMatrix& a) {
    return a * -1.0;
}

ccNMMatrix operator*(const ccNMMatrix& a, const ccNMMatrix& b) {
    if (a.cols() != b.rows()) {
        throw ccInvariantFailure(L"ccNMMatrix *: sizes " + sizeText(a) + L" and " + sizeText(b) +
                                 L" do not multiply");
    }
    ccNMMatrix result(a.rows(), b.cols());
    // With no inner dimension the zeros from construction are already the product: 2x0 times 0x3
    // gives a 2x3 zero matrix.
    if (a.cols() > 0) {
        // The result is a new matrix that overlaps neither operand, so Eigen can write into it
        // without a temporary.
        view(result).noalias() = view(a) * view(b);
    }
    return result;
}

ccNMMatrix operator*(const ccNMMatrix& a, double s) {
    ccNMMatrix result = a;
    return result *= s;
}

ccNMMatrix operator*(double s, const ccNMMatrix& a) {
    return a * s;
}

ccNMMatrix operator/(const ccNMMatrix& a, double s) {
    ccNMMatrix result = a;
    // A zero divisor does not throw; elements become infinite or NaN.
    view(result) /= s;
    return result;
}

bool operator==(const ccNMMatrix& a, const ccNMMatrix& b) {
    // Sizes are compared first, which keeps the element comparison within b and makes 2x3 differ
    // from 3x2 even with equal values. A matrix containing NaN is not equal to itself.
    return a.rows() == b.rows() && a.cols() == b.cols() &&
           std::equal(a.data(), a.data() + a.rows() * a.cols(), b.data());
}
