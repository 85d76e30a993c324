#include <cmath>
#include <cstddef>
#include <vector>

#include "ccal/multiplate/multiplate_solvers.h"
#include "ccal/singlecam/gauss_newton_terms.h"
#include "platform/kernel/attention.h"
#include "platform/kernel/status.h"

namespace {

using Params = ccCameraCalibrationMultiplateZRotationAndArbitraryParams;

// Observations closer than this to the camera's focal plane carry no usable ray (as in the
// gradient, which skips them).
constexpr double kMinDepth = 1e-15;

}  // namespace

int32_t cfMultiplateGaussNewtonJacobian(const ccMultiplateSolverData& data,
                                        const ccMultiplateLayout& layout, const ccNMMatrix& x,
                                        ccNMMatrix& J) {
    const int32_t attention = csys_attention_check();
    if (attention < 0) {
        return attention;
    }
    Params work;
    cfMultiplateParamsFromVector(x, data.cameraUnitValIndex, data.arbitraryUnitValIndices,
                                 data.unpackHeights(), layout.model, layout.uniformScale, work);
    const ccPhysicalAtZEquals1FromImageParams& model = work.physicalAtZEquals1FromImageParams;
    const ccRotationDerivatives camera(work.cameraPoseInverse);
    const ccVector<3>& t = work.cameraPoseInverse.translation();
    std::vector<ccRotationDerivatives> arbitrary;
    arbitrary.reserve(work.arbitraryCalibrationPlatePoses.size());
    for (const cc3QuaternionXform& pose : work.arbitraryCalibrationPlatePoses) {
        arbitrary.emplace_back(pose);
    }
    // The finite-difference evaluation differentiates the image error, the analytic one the
    // error at Z = 1.
    const bool image = cfMultiplateUsesFiniteDifferences(layout.model, data.gradient);
    const ccCameraBlockOffsets block{0, layout.uniformScale, layout.hasCentre, layout.coefficients};

    J.resize(layout.n, layout.n);
    J.fill(0.0);
    ccGaussNewtonObservation terms;
    cfVisitSelectedMultiplatePlates(
        *data.zRotationKernelData.get(), *data.arbitraryKernelData.get(), -1, -1,
        [&](bool isZRotation, size_t k, const ccal_crspPair2D3DWeighted* obs, size_t count) {
            const ccXform<3> plateToWorld = isZRotation
                                                ? work.calibrationPlatePoses[k].xform()
                                                : work.arbitraryCalibrationPlatePoses[k].xform();
            for (size_t j = 0; j < count; ++j) {
                const ccVector<3> P(obs[j].phys_x, obs[j].phys_y, obs[j].phys_z);
                const ccVector<2> u(obs[j].image_x, obs[j].image_y);
                const ccVector<3> Pw = plateToWorld * P;
                const ccVector<3> K = camera.R * Pw + t;
                if (std::fabs(K.z()) <= kMinDepth) {
                    continue;
                }
                if (image) {
                    terms.startImage(K, model);
                } else {
                    if (image) {
                        terms.startImage(K, model);
                    } else {
                        terms.start(K);
                    }
                }
                terms.addCamera(model, block, u, Pw, camera);
                if (isZRotation && k > 0) {
                    terms.addZRotationPlate(layout.zBlock(static_cast<long>(k)),
                                            work.calibrationPlatePoses[k].angle(), P, camera.R);
                } else if (!isZRotation) {
                    terms.addArbitraryPlate(layout.aBlock(static_cast<long>(k)), arbitrary[k], P,
                                            camera.R);
                }
                terms.addTo(obs[j].weight, J);
            }
        });
    terms.flush(J);
    return CSYS_STATUS_OK;
}
