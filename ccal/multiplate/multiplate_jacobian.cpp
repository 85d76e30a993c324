#include <cstddef>
#include <vector>

#include "ccal/multiplate/multiplate_solvers.h"
#include "ccal/singlecam/gauss_newton_terms.h"
#include "platform/base/attention.h"
#include "platform/base/status.h"

namespace {

using Params = ccCameraCalibrationMultiplateZRotationAndArbitraryParams;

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
            ccGaussNewtonPlate plate;
            ccXform<3> plateToWorld;
            if (isZRotation) {
                plateToWorld = work.calibrationPlatePoses[k].xform();
                if (k > 0) {
                    plate.zBlock = layout.zBlock(static_cast<long>(k));
                    plate.theta = work.calibrationPlatePoses[k].angle();
                }
            } else {
                plateToWorld = work.arbitraryCalibrationPlatePoses[k].xform();
                plate.aBlock = layout.aBlock(static_cast<long>(k));
                plate.rotation = &arbitrary[k];
            }
            terms.addObservations(image, model, block, camera, t, plateToWorld.matrix(),
                                  plateToWorld.translation(), plate, obs, count, J);
        });
    terms.flush(J);
    return CSYS_STATUS_OK;
}
