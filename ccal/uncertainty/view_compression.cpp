// The compression of one view's rows of a residual Jacobian to their triangular factor.

#include "ccal/uncertainty/view_compression.h"

#include <Eigen/Dense>
#include <vector>

// Replaces the rows from firstRow to the end, which must all belong to one view, by the factor R
// of J_v = Q R and the head of Q^T r. J^T J and J^T r stay the same, but the sum of squared
// residuals loses the part of Q^T r that is cut off. problem.rows is neither read nor changed.
void cfCompressViewRows(ccResidualJacobian& problem, size_t firstRow) {
    const size_t n = problem.cols;
    const size_t rows = problem.residuals.size() - firstRow;
    // The columns the view touches.
    std::vector<size_t> columns;
    for (size_t c = 0; c < n; ++c) {
        for (size_t r = firstRow; r < firstRow + rows; ++r) {
            if (problem.jacobian[r * n + c] != 0.0) {
                columns.push_back(c);
                break;
            }
        }
    }
    const Eigen::Index k = static_cast<Eigen::Index>(columns.size());
    // A view of 4 points has 8 rows and stays as it is if it touches 11 columns, while 100 rows
    // would shrink to 11. An empty view also leaves here, before rowViews[firstRow] is read.
    if (static_cast<size_t>(k) >= rows) {
        return;  // nothing to gain
    }
    Eigen::MatrixXd Jv(static_cast<Eigen::Index>(rows), k);
    Eigen::VectorXd rv(static_cast<Eigen::Index>(rows));
    for (size_t r = 0; r < rows; ++r) {
        for (Eigen::Index c = 0; c < k; ++c) {
            Jv(static_cast<Eigen::Index>(r), c) =
                problem.jacobian[(firstRow + r) * n + columns[static_cast<size_t>(c)]];
        }
        rv[static_cast<Eigen::Index>(r)] = problem.residuals[firstRow + r];
    }
    const Eigen::HouseholderQR<Eigen::MatrixXd> qr(Jv);
    const Eigen::MatrixXd R = qr.matrixQR().topRows(k).triangularView<Eigen::Upper>();
    const Eigen::VectorXd qtr = (qr.householderQ().transpose() * rv).head(k);

    // Read before the resize below drops the entry.
    const size_t view = problem.rowViews[firstRow];
    problem.jacobian.resize(firstRow * n);
    problem.residuals.resize(firstRow);
    problem.rowViews.resize(firstRow);
    for (Eigen::Index r = 0; r < k; ++r) {
        problem.jacobian.resize(problem.jacobian.size() + n, 0.0);
        // Taken after the resize, which may move the storage. The new row starts as zeros, so
        // untouched columns and those left of the diagonal need no writing.
        double* row = problem.jacobian.data() + problem.jacobian.size() - n;
        for (Eigen::Index c = r; c < k; ++c) {
            row[columns[static_cast<size_t>(c)]] = R(r, c);
        }
        problem.residuals.push_back(qtr[r]);
        problem.rowViews.push_back(view);
    }
}
