#pragma once

#include <cstddef>

#include "ccal/calibration_uncertainty.h"

// Replaces the rows of J from firstRow to the end (the rows of one view, which touch only a few
// columns: the camera's and the plate's) by the triangular factor R of their QR decomposition,
// J_v = Q R, and their residuals by the matching entries of Q^T r. J^T J and the view's share of
// it are kept exactly (Q is orthogonal), so the covariance, the singular values and the
// leave-one-view-out check are those of the full rows, at a fraction of their memory. rowViews
// must hold one entry per row (the view's rows keep theirs); the problem's residualCount and
// residualSumOfSquares, which the compressed rows no longer carry, must be set by the caller.
void cfCompressViewRows(ccResidualJacobian& problem, size_t firstRow);
