#include "ccal/platerig/refinement_layers.h"

ccXform<2> cfCameraNormalizingXform(const std::vector<ccVector<2>>& images, bool oneScale) {
    const ccXform<2> N = cfImageNormalizingXform(images, ccImageNormalizationMode::ePerAxis);
    if (!oneScale) {
        return N;
    }
    const double m = 0.5 * (N.matrix()(0, 0) + N.matrix()(1, 1));
    return ccXform<2>(ccMatrix<2>(m, 0.0, 0.0, m), N.translation());
}
