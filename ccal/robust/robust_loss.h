#pragma once

#include "ccal/calibration_options.h"

// The robust loss rho(r) of a residual norm r >= 0 with scale c > 0 (calibration_options.h), and
// the weight rho'(r) / (2 r) that makes a weighted squared error match its gradient at r (1 at
// r = 0; eSquared: rho = r^2, weight 1).
double cfRobustLoss(ccRobustLoss loss, double r, double c);
double cfRobustLossWeight(ccRobustLoss loss, double r, double c);
