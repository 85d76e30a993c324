#pragma once

#include <array>

#include "platform/base/quaternion.h"

// The chart of a rotation in a solver's parameter vector: the quaternion scaled so that the
// component at a unit-value index is 1, and its three other components in ascending index order
// (var1, var2, var3). A run fixes the index of every quaternion once.

struct ccQuaternionChart {
    long index = 0;
    std::array<double, 3> values{};
};

// The chart a run holds: at the quaternion's largest component (the first on ties), which is at
// least half the quaternion's length, so the chart is regular whatever index the quaternion was
// stored with (a camera looking straight down has a vanishing scalar part). Throws
// ccMathError::Singular for a zero or non-finite quaternion.
ccQuaternionChart cfQuaternionChart(const cc3Quaternion& q);

// The chart at a given index (a record's stored one). Throws ccMathError::Singular when the
// component at that index is 0.
ccQuaternionChart cfQuaternionChartAt(const cc3Quaternion& q, long index);

// The quaternion of a chart: component index 1, the others the values (not normalised).
cc3Quaternion cfQuaternionFromChart(long index, const double* values);
