/*
 * Measures mean and spread per axis, builds the map from normalised to image coordinates, and
 * returns its inverse or the identity.
 */
#include "ccal/singlecam/image_normalizing_xform.h"

#include <cmath>

#include "platform/base/matrix.h"
#include "platform/core/statistics.h"

ccXform<2> cfImageNormalizingXform(const std::vector<ccVector<2>>& points,
                                   ccImageNormalizationMode mode) {
    if (points.empty()) {
        return ccXform<2>();
    }
    ccStatistics xs;
    ccStatistics ys;
    for (const ccVector<2>& p : points) {
        xs.add(p.x());
        ys.add(p.y());
    }
    double scaleX = 3.0 * xs.stdDev();
    double scaleY = 3.0 * ys.stdDev();
    if (mode == ccImageNormalizationMode::eAveraged) {
        scaleX = scaleY = 3.0 * (xs.stdDev() + ys.stdDev()) / 2.0;
    }
    const ccMatrix<2> scale = ccMatrix<2>::fromRotationSkewScale(0.0, 0.0, scaleX, scaleY);
    const double det = scale.determinant();
    if (det == 0.0 || !std::isfinite(det)) {
        return ccXform<2>();
    }
    // With x mean 320 and deviation 100, scaleX is 300: the built map takes 1 to 620, so the
    // inverse takes 620 to 1.
    return ccXform<2>(scale, ccVector<2>(xs.mean(), ys.mean())).inverse();
}
