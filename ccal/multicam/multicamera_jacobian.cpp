#include <cstddef>
#include <vector>

#include "ccal/multicam/multicamera_solvers.h"
#include "ccal/platerig/plate_rig.h"
#include "ccal/singlecam/gauss_newton_terms.h"
#include "platform/kernel/attention.h"
#include "platform/kernel/status.h"

int32_t cfMulticameraGaussNewtonJacobian(const ccMulticameraSolverData& data,
                                         const ccMulticameraLayout& layout, const ccNMMatrix& x,
                                         ccNMMatrix& J) {
    const int32_t attention = csys_attention_check();
    if (attention < 0) {
        return attention;
    }
    ccPlateRig rig(layout, x.data(), data.cameraUnitValIndices, data.arbitraryUnitValIndices,
                   data.unpackHeights());
    std::vector<ccRotationDerivatives> cameras;
    cameras.reserve(rig.cameras.size());
    for (const cc3QuaternionXform& pose : rig.cameras) {
        cameras.emplace_back(pose);
    }
    std::vector<ccRotationDerivatives> arbitrary;
    arbitrary.reserve(rig.aPoses.size());
    for (const cc3QuaternionXform& pose : rig.aPoses) {
        arbitrary.emplace_back(pose);
    }

    // The finite-difference evaluation differentiates the image error, the analytic one the
    // error at Z = 1.
    const bool image = cfMulticameraUsesFiniteDifferences(layout.model, data.gradient);
    J.resize(layout.n, layout.n);
    J.fill(0.0);
    ccGaussNewtonObservation terms;
    // Camera i's observations of one plate (pose M P + T).
    const auto visit = [&](size_t i, const ccPlateRigObservations& obs, const ccMatrix<3>& M,
                           const ccVector<3>& T, const ccGaussNewtonPlate& plate) {
        const ccCameraBlockOffsets block{layout.cameraBlock(static_cast<long>(i)),
                                         layout.uniformScale, layout.hasCentre,
                                         layout.coefficients};
        terms.addObservations(image, rig.models[i], block, cameras[i], rig.cameras[i].translation(),
                              M, T, plate, obs.begin, obs.size, J);
    };

    const size_t nCameras = static_cast<size_t>(layout.nCameras);
    const auto& zViews = data.zRotationViews();
    const auto& aViews = data.arbitraryViews();
    for (size_t g = 0; g < zViews.size(); ++g) {
        // Group 0 is the world frame and has no parameters.
        ccGaussNewtonPlate plate;
        if (g > 0) {
            plate.zBlock = layout.zBlock(static_cast<long>(g));
            plate.theta = rig.zPoses[g].angle();
        }
        for (size_t i = 0; i < nCameras; ++i) {
            visit(i, zViews[g][i], rig.zR[g], rig.zPoses[g].translation(), plate);
        }
    }
    for (size_t a = 0; a < aViews.size(); ++a) {
        ccGaussNewtonPlate plate;
        plate.aBlock = layout.aBlock(static_cast<long>(a));
        plate.rotation = &arbitrary[a];
        for (size_t i = 0; i < nCameras; ++i) {
            visit(i, aViews[a][i], rig.aR[a], rig.aPoses[a].translation(), plate);
        }
    }
    terms.flush(J);
    return CSYS_STATUS_OK;
}
