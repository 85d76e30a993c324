/*
 * Assembles the plate-rig Gauss-Newton matrix by walking the observations one camera and plate
 * pairing at a time. Rotation derivatives are prepared per pose up front, and each pairing then
 * passes its parameter offsets, pose and observations to one shared accumulator that writes into
 * J. The accumulator is flushed once after the walk, and J is ready for use only then.
 */
#include "ccal/platerig/gauss_newton_jacobian.h"

#include <cstddef>
#include <vector>

#include "ccal/platerig/pose_terms.h"
#include "ccal/singlecam/gauss_newton_terms.h"

void cfPlateRigGaussNewtonJacobian(const ccPlateRigLayout& layout, const ccPlateRig& rig,
                                   const ccPlateRigViews& zViews, const ccPlateRigViews& aViews,
                                   bool image, ccNMMatrix& J, bool rayError) {
    // Built once per pose because a camera meets many plates; the order follows rig.cameras, so
    // index i serves both.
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

    J.resize(layout.n, layout.n);
    J.fill(0.0);
    ccGaussNewtonObservation terms;
    terms.rayObjective(rayError && !image);
    cfVisitPlateRig(
        zViews, aViews, static_cast<size_t>(layout.nCameras), ccPlateRigSelection{},
        [&](size_t i, const ccPlateRef& plate, const ccPlateRigObservations& obs) {
            // Z-rotation plate 0 is the world frame and has no parameters.
            ccGaussNewtonPlate block;
            if (plate.zRotation && plate.index > 0) {
                block.zBlock = layout.zBlock(static_cast<long>(plate.index));
                block.theta = rig.zPoses[plate.index].angle();
            } else if (!plate.zRotation) {
                block.aBlock = layout.aBlock(static_cast<long>(plate.index));
                block.rotation = &arbitrary[plate.index];
            }
            // Reads the stored plate matrices, so the rig must have kept them: one made with
            // ccPlateMatrices::eOnDemand has zR and aR empty.
            const ccMatrix<3>& M = plate.zRotation ? rig.zR[plate.index] : rig.aR[plate.index];
            const ccVector<3>& T = plate.zRotation ? rig.zPoses[plate.index].translation()
                                                   : rig.aPoses[plate.index].translation();
            const ccCameraBlockOffsets offsets{layout.cameraBlock(static_cast<long>(i)),
                                               layout.uniformScale, layout.hasCentre,
                                               layout.coefficients, layout.freeIntrinsics};
            terms.addObservations(image, rig.models[i], offsets, cameras[i],
                                  rig.cameras[i].translation(), M, T, block, obs.begin, obs.size,
                                  J);
        });
    terms.flush(J);
}
