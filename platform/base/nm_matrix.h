#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/base/exception.h"
#include "platform/base/export.h"

// Dense matrix of doubles, row-major, of any size (0 x 0 by default).
//
// A value type: copies are deep, sizes are fixed at construction (or by resize). Element access
// is bounds-checked in every build and throws ccInvariantFailure outside the matrix; inner loops
// that cannot afford the check use data() (element (r, c) is data()[r * cols() + c]).
// Arithmetic between matrices of incompatible sizes throws ccInvariantFailure. The numerical
// operations (inverse, eigenvalues, solve) throw ccMathError::Singular for a singular or
// non-finite matrix and leave their outputs untouched when they throw.
class CC_PLATFORM_API ccNMMatrix {
  public:
    // No finite step could be made: the damped system of a solver is non-finite or unsolvable.
    // Number 0x10001102.
    class CC_PLATFORM_API unstableErr : public ccExceptionWithString {
      public:
        explicit unstableErr(const std::wstring& message = L"") : ccExceptionWithString(message) {}
        CC_PLATFORM_EXCEPTION_MEMBERS(unstableErr)
    };

    ccNMMatrix() = default;
    // rows x cols zeros; negative sizes throw ccInvariantFailure.
    ccNMMatrix(long rows, long cols);
    // rows x cols from rows * cols values given row by row; a wrong count throws
    // ccInvariantFailure.
    ccNMMatrix(long rows, long cols, std::initializer_list<double> rowMajorValues);

    static ccNMMatrix identity(long n);

    long rows() const { return rows_; }
    long cols() const { return cols_; }
    bool empty() const { return values_.empty(); }

    double& operator()(long r, long c) { return values_[index(r, c)]; }
    double operator()(long r, long c) const { return values_[index(r, c)]; }
    double& element(long r, long c) { return values_[index(r, c)]; }
    double element(long r, long c) const { return values_[index(r, c)]; }

    double* data() { return values_.data(); }
    const double* data() const { return values_.data(); }

    // Changes the size; every element is 0 afterwards. Keeps the storage when it is large
    // enough, so that solvers can reuse their buffers without allocating.
    void resize(long rows, long cols);
    void fill(double value);
    // True when every element is finite.
    bool allFinite() const;

    ccNMMatrix transpose() const;
    // Inverse of a square matrix. Throws ccInvariantFailure when it is not square and
    // ccMathError::Singular when it is singular (numerically: its LU factorisation is rank
    // deficient) or not finite.
    ccNMMatrix inverse() const;

    // Eigen-decomposition of a symmetric matrix. values receives the n eigenvalues as an n x 1
    // matrix in ascending order. With computeVectors the returned n x n matrix holds the
    // orthonormal eigenvectors as its columns, column k belonging to values(k, 0); without it
    // the returned matrix is 0 x 0. Throws ccInvariantFailure for a non-square matrix or one
    // that is not symmetric (to 1e-9 of its largest element), ccMathError::Singular for a
    // non-finite one.
    ccNMMatrix eigenvalues(bool computeVectors, ccNMMatrix& values) const;

    // Solves X . A = B in row form: A is n x n, B is k x n, and row r of the k x n result X
    // solves X_r . A = B_r (each row of B is one right-hand side; for a symmetric A this is the
    // same as A . X_r^T = B_r^T). cond receives the condition of A: |lambda|max / |lambda|min
    // of its eigenvalues when symmetric is true (A must then be symmetric), sigma max / sigma
    // min of its singular values otherwise. A condition above maxCond (or not a number), a
    // singular or non-finite A, or a non-finite B throws ccMathError::Singular; cond is then
    // left unchanged. Incompatible or empty sizes throw ccInvariantFailure.
    static ccNMMatrix solve(const ccNMMatrix& A, const ccNMMatrix& B, bool symmetric, double& cond,
                            double maxCond);

    ccNMMatrix& operator+=(const ccNMMatrix& other);
    ccNMMatrix& operator-=(const ccNMMatrix& other);
    ccNMMatrix& operator*=(double s);

    friend CC_PLATFORM_API ccNMMatrix operator+(const ccNMMatrix& a, const ccNMMatrix& b);
    friend CC_PLATFORM_API ccNMMatrix operator-(const ccNMMatrix& a, const ccNMMatrix& b);
    friend CC_PLATFORM_API ccNMMatrix operator-(const ccNMMatrix& a);
    // Matrix product; a.cols() must equal b.rows().
    friend CC_PLATFORM_API ccNMMatrix operator*(const ccNMMatrix& a, const ccNMMatrix& b);
    friend CC_PLATFORM_API ccNMMatrix operator*(const ccNMMatrix& a, double s);
    friend CC_PLATFORM_API ccNMMatrix operator*(double s, const ccNMMatrix& a);
    friend CC_PLATFORM_API ccNMMatrix operator/(const ccNMMatrix& a, double s);
    // Exact comparison of sizes and elements.
    friend CC_PLATFORM_API bool operator==(const ccNMMatrix& a, const ccNMMatrix& b);

  private:
    size_t index(long r, long c) const {
        if (r < 0 || r >= rows_ || c < 0 || c >= cols_) {
            outOfRange(r, c);
        }
        return static_cast<size_t>(r) * static_cast<size_t>(cols_) + static_cast<size_t>(c);
    }
    [[noreturn]] void outOfRange(long r, long c) const;

    long rows_ = 0;
    long cols_ = 0;
    std::vector<double> values_;
};
