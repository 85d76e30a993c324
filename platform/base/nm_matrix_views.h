#pragma once

#include <Eigen/Core>

#include "platform/base/nm_matrix.h"

// Eigen views of a ccNMMatrix's row-major storage, for the solvers' arithmetic: a column (or
// any matrix read as one vector), the matrix itself, and the largest magnitude of its elements.
namespace ccNMMatrixViews {

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ConstMatrixMap = Eigen::Map<const RowMatrix>;
using VectorMap = Eigen::Map<Eigen::VectorXd>;
using ConstVectorMap = Eigen::Map<const Eigen::VectorXd>;

inline ConstVectorMap vec(const ccNMMatrix& m) {
    return ConstVectorMap(m.data(), m.rows() * m.cols());
}
inline VectorMap vec(ccNMMatrix& m) {
    return VectorMap(m.data(), m.rows() * m.cols());
}
inline ConstMatrixMap mat(const ccNMMatrix& m) {
    return ConstMatrixMap(m.data(), m.rows(), m.cols());
}
// 0 for an empty matrix.
inline double maxAbs(const ccNMMatrix& y) {
    return y.empty() ? 0.0 : vec(y).cwiseAbs().maxCoeff();
}

}  // namespace ccNMMatrixViews
