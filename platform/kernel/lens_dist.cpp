#include "platform/kernel/lens_dist.h"

#include <cmath>
#include <limits>

#include "platform/base/status.h"

namespace {

constexpr int32_t kBlockSize = 7;
constexpr int kMaxNewtonIterations = 30;
constexpr int kMaxStepHalvings = 40;
constexpr double kEps = std::numeric_limits<double>::epsilon();

struct LensModel {
    double p1;
    double p2;
    double k1;
    double k2;
    double k3;
    double cx;
    double cy;

    static LensModel fromBlock(const double* block) {
        return {block[0], block[1], block[2], block[3], block[4], block[5], block[6]};
    }

    bool finite() const {
        return std::isfinite(p1) && std::isfinite(p2) && std::isfinite(k1) && std::isfinite(k2) &&
               std::isfinite(k3) && std::isfinite(cx) && std::isfinite(cy);
    }

    // The distorted point as z plus its displacement, so that zero coefficients give z exactly.
    cmath_vect distort(cmath_vect z) const {
        const double dx = z.x - cx;
        const double dy = z.y - cy;
        const double r2 = dx * dx + dy * dy;
        const double radialExcess = r2 * (k1 + r2 * (k2 + r2 * k3));  // radial factor - 1
        return {z.x + dx * radialExcess + 2.0 * p1 * dx * dy + p2 * (r2 + 2.0 * dx * dx),
                z.y + dy * radialExcess + p1 * (r2 + 2.0 * dy * dy) + 2.0 * p2 * dx * dy};
    }

    // distort(z) - target with the Jacobian of distort at z, which is symmetric (xy = yx).
    struct Evaluation {
        double ex;
        double ey;
        double xx;
        double xy;
        double yy;

        double squaredResidual() const { return ex * ex + ey * ey; }
        double determinant() const { return xx * yy - xy * xy; }
    };
    Evaluation evaluate(cmath_vect z, cmath_vect target) const {
        const double dx = z.x - cx;
        const double dy = z.y - cy;
        const double r2 = dx * dx + dy * dy;
        const double radialExcess = r2 * (k1 + r2 * (k2 + r2 * k3));
        const double radialSlope = k1 + r2 * (2.0 * k2 + r2 * 3.0 * k3);  // d radial / d r^2
        const double radial = 1.0 + radialExcess;
        return {
            (z.x - target.x) + dx * radialExcess + 2.0 * p1 * dx * dy + p2 * (r2 + 2.0 * dx * dx),
            (z.y - target.y) + dy * radialExcess + p1 * (r2 + 2.0 * dy * dy) + 2.0 * p2 * dx * dy,
            radial + 2.0 * dx * dx * radialSlope + 2.0 * p1 * dy + 6.0 * p2 * dx,
            2.0 * dx * dy * radialSlope + 2.0 * p1 * dx + 2.0 * p2 * dy,
            radial + 2.0 * dy * dy * radialSlope + 6.0 * p1 * dy + 2.0 * p2 * dx};
    }
};

int32_t checkArguments(const double* block, int32_t blockSize, const cmath_vect* point,
                       const ccal_distData* record) {
    if (block == nullptr || point == nullptr || record == nullptr || blockSize < kBlockSize) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    if (record->kind == 0) {
        return CSYS_STATUS_NOT_SET;
    }
    if (record->kind != CCAL_DISTDATA_KIND_LENS5) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    if (!LensModel::fromBlock(block).finite() || !std::isfinite(point->x) ||
        !std::isfinite(point->y)) {
        return CSYS_STATUS_NON_FINITE;
    }
    return CSYS_STATUS_OK;
}

}  // namespace

extern "C" {

int32_t ccal_distData_init(ccal_distData* record, int32_t kind) {
    if (record == nullptr || kind != CCAL_DISTDATA_KIND_LENS5) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    *record = ccal_distData{kind, 0};
    return CSYS_STATUS_OK;
}

int32_t ccal_distData_lensw2i(const double* block, int32_t blockSize, cmath_vect* point,
                              const ccal_distData* record) {
    const int32_t status = checkArguments(block, blockSize, point, record);
    if (status < 0) {
        return status;
    }
    *point = LensModel::fromBlock(block).distort(*point);
    return CSYS_STATUS_OK;
}

int32_t ccal_distData_lensi2w(const double* block, int32_t blockSize, cmath_vect* point,
                              int32_t flags, const ccal_distData* record, int32_t reserved) {
    const int32_t status = checkArguments(block, blockSize, point, record);
    if (status < 0) {
        return status;
    }
    if (flags != 0 || reserved != 0) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    const LensModel model = LensModel::fromBlock(block);
    const cmath_vect target = *point;
    // Rounding level of the residual distort(z) - target: a few ulps of the coordinates.
    const double scale =
        std::hypot(target.x, target.y) + std::hypot(target.x - model.cx, target.y - model.cy);
    const double tolerance = 8.0 * kEps * scale;

    // The iterates stay where the Jacobian's determinant is positive, on the sheet of the map
    // that contains the centre (where the Jacobian is the identity): beyond a fold the same
    // distorted point also has preimages on the far side of the centre, which are no use to a
    // camera model. Start at the distorted point, or closer to the centre when it lies past a
    // fold.
    cmath_vect z = target;
    LensModel::Evaluation e = model.evaluate(z, target);
    for (int halving = 0; halving < kMaxStepHalvings && !(e.determinant() > 0.0); ++halving) {
        z = {model.cx + 0.5 * (z.x - model.cx), model.cy + 0.5 * (z.y - model.cy)};
        e = model.evaluate(z, target);
    }
    const double stepTolerance = 4.0 * kEps * scale;
    bool converged = e.squaredResidual() <= tolerance * tolerance;
    for (int iteration = 0; iteration < kMaxNewtonIterations && !converged; ++iteration) {
        const double det = e.determinant();
        if (!(det > 0.0) || !std::isfinite(det)) {
            break;
        }
        const double stepX = -(e.yy * e.ex - e.xy * e.ey) / det;
        const double stepY = -(e.xx * e.ey - e.xy * e.ex) / det;
        const double squaredStep = stepX * stepX + stepY * stepY;
        if (squaredStep <= stepTolerance * stepTolerance) {
            converged = true;  // at rounding level even where the residual missed the tolerance
            break;
        }
        // Damped: halve the step until the residual falls without crossing a fold; stop when no
        // step does.
        double fraction = 1.0;
        bool improved = false;
        for (int halving = 0; halving < kMaxStepHalvings && !improved; ++halving) {
            const cmath_vect next{z.x + fraction * stepX, z.y + fraction * stepY};
            const LensModel::Evaluation trial = model.evaluate(next, target);
            if (trial.squaredResidual() < e.squaredResidual() && trial.determinant() > 0.0) {
                improved = true;
                z = next;
                e = trial;
            } else {
                fraction *= 0.5;
            }
        }
        if (!improved) {
            break;
        }
        converged = e.squaredResidual() <= tolerance * tolerance ||
                    (fraction == 1.0 && squaredStep <= 16.0 * stepTolerance * stepTolerance);
    }
    *point = z;
    return converged ? CSYS_STATUS_OK : CCAL_DISTDATA_STATUS_NOT_CONVERGED;
}
}
