#include "ccal/platerig/quaternion_chart.h"

#include "platform/base/exception.h"

ccQuaternionChart cfQuaternionChart(const cc3Quaternion& q) {
    cc3Quaternion scaled = q;
    scaled.computeUnitValIndex();
    return {scaled.unitValIndex(), {scaled.var1(), scaled.var2(), scaled.var3()}};
}

ccQuaternionChart cfQuaternionChartAt(const cc3Quaternion& q, long index) {
    const double pivot = q[static_cast<int>(index)];
    if (pivot == 0.0) {
        throw ccMathError::Singular(L"quaternion component at its unit-value index is 0");
    }
    ccQuaternionChart chart{index, {}};
    int m = 0;
    for (int c = 0; c < 4; ++c) {
        if (c != index) {
            chart.values[static_cast<size_t>(m++)] = q[c] / pivot;
        }
    }
    return chart;
}

cc3Quaternion cfQuaternionFromChart(long index, const double* values) {
    cc3Quaternion q(1.0, 0.0, 0.0, 0.0);
    q.setUsingUnitValIndex(index, values[0], values[1], values[2]);
    return q;
}
