/*
 * Adds G^T G to the caller's sum through Eigen maps over both buffers, so the input rows are not
 * copied first.
 */
#include "platform/core/gram.h"

#include <Eigen/Dense>

void cfAddGram(const double* rows, long count, long m, double* sum) {
    if (count <= 0 || m <= 0) {
        return;
    }
    using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    const Eigen::Map<const RowMajor> G(rows, count, m);
    Eigen::Map<RowMajor> S(sum, m, m);
    S.selfadjointView<Eigen::Upper>().rankUpdate(G.transpose());
}
