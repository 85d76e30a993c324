/*
 * Evaluates a robust loss and its matching weight for one residual norm; a change to one switch
 * needs the same change in the other.
 */
#include "ccal/robust/robust_loss.h"

#include <cmath>

double cfRobustLoss(ccRobustLoss loss, double r, double c) {
    switch (loss) {
        case ccRobustLoss::eHuber:
            // Both branches give c^2 at r = c, so the loss has no jump. With c = 1, r = 3 costs 5
            // instead of 9.
            return r <= c ? r * r : 2.0 * c * r - c * c;
        case ccRobustLoss::eCauchy: {
            const double u = r / c;
            return c * c * std::log1p(u * u);
        }
        case ccRobustLoss::eSquared:
            break;
    }
    return r * r;
}

double cfRobustLossWeight(ccRobustLoss loss, double r, double c) {
    switch (loss) {
        case ccRobustLoss::eHuber:
            return r <= c ? 1.0 : c / r;
        case ccRobustLoss::eCauchy: {
            const double u = r / c;
            return 1.0 / (1.0 + u * u);
        }
        case ccRobustLoss::eSquared:
            break;
    }
    return 1.0;
}
