/*
 * Sums the weighted squared image error of a rig and differentiates it numerically. The difference
 * evaluation unpacks the whole rig once, then for each shared parameter shifts a private copy of
 * x, unpacks the owning block and sums the error again over the observations concerned. Two
 * lambdas link these steps through the same rig and the same copy, so each unpack must come before
 * the sum that depends on it.
 */
#include "ccal/platerig/image_error_differences.h"

#include <cstddef>

#include "platform/base/attention.h"
#include "platform/base/status.h"

namespace {

// The finite-difference step of the image-error evaluation.
constexpr double kStep = 1e-8;

}  // namespace

// Takes each plate point to the world with M and T, then to the camera with R and t. It reads the
// rig's stored matrices, not the quaternions, so those must be current and the plate matrices
// kept.
double cfPlateRigImageError(const ccPlateRig& rig, const ccPlateRigViews& zViews,
                            const ccPlateRigViews& aViews, const ccPlateRigSelection& selection) {
    double sum = 0.0;
    const auto addPlate = [&](const std::vector<ccPlateRigObservations>& perCamera,
                              const ccMatrix<3>& M, const ccVector<3>& T) {
        for (size_t i = 0; i < rig.cameras.size(); ++i) {
            if (!selection.visitsCamera(static_cast<long>(i))) {
                continue;
            }
            const ccMatrix<3>& R = rig.cameraR[i];
            const ccVector<3>& t = rig.cameras[i].translation();
            const ccPhysicalAtZEquals1FromImageParams& model = rig.models[i];
            const ccal_crspPair2D3DWeighted* obs = perCamera[i].begin;
            for (size_t j = 0; j < perCamera[i].size; ++j) {
                const ccVector<3> P(obs[j].phys_x, obs[j].phys_y, obs[j].phys_z);
                const ccVector<3> K = R * (M * P + T) + t;
                ccVector<2> projected(0.0, 0.0);
                // Only a depth of exactly zero skips the division. The point then stays at (0, 0):
                // an observation at (3, 4) with weight 2 adds 2 * 25 = 50.
                if (K.z() != 0.0) {
                    projected = model.invWarpPoint(ccVector<2>(K.x() / K.z(), K.y() / K.z()));
                }
                const ccVector<2> e = ccVector<2>(obs[j].image_x, obs[j].image_y) - projected;
                sum += obs[j].weight * e.squaredLength();
            }
        }
    };
    for (size_t k = 0; k < zViews.size(); ++k) {
        if (selection.visitsZPlate(static_cast<long>(k))) {
            addPlate(zViews[k], rig.zR[k], rig.zPoses[k].translation());
        }
    }
    for (size_t a = 0; a < aViews.size(); ++a) {
        if (selection.visitsAPlate(static_cast<long>(a))) {
            addPlate(aViews[a], rig.aR[a], rig.aPoses[a].translation());
        }
    }
    return sum;
}

int32_t cfPlateRigImageErrorDifferences(const ccPlateRigLayout& layout, const ccNMMatrix& x,
                                        const std::vector<long>& cameraUnitValIndices,
                                        const std::vector<long>& arbitraryUnitValIndices,
                                        const std::vector<double>& heights,
                                        const ccPlateRigViews& zViews,
                                        const ccPlateRigViews& aViews,
                                        const ccPlateRigSelection& selection, double* y) {
    const int32_t attention = csys_attention_check();
    if (attention < 0) {
        return attention;
    }
    ccPlateRig rig(layout, x, cameraUnitValIndices, arbitraryUnitValIndices, heights);
    // The caller's x is const, so the shifts are made on this copy, which both the driver and
    // unpackBlock reach through xv.
    ccNMMatrix xp = x;
    double* xv = xp.data();
    const auto unpackBlock = [&](const ccPlateRigSelection& owner) {
        if (owner.camera >= 0) {
            rig.unpackCamera(layout, xv, owner.camera,
                             cameraUnitValIndices[static_cast<size_t>(owner.camera)]);
        } else if (owner.zPlate >= 0) {
            // Plate 0 has no parameters and no height, so heights is shifted by one: plate 1 reads
            // heights[0].
            rig.unpackZRotation(layout, xv, owner.zPlate,
                                heights[static_cast<size_t>(owner.zPlate - 1)]);
        } else {
            rig.unpackArbitrary(layout, xv, owner.aPlate,
                                arbitraryUnitValIndices[static_cast<size_t>(owner.aPlate)]);
        }
    };
    // Each parameter causes three unpacks, the last with its original value, so the next
    // difference starts from an unshifted rig. If the two errors differ by 3e-8, y gets 3e-8 /
    // 1e-8 = 3, for a slope of 1.5.
    cfImageErrorDifferences(layout, selection, kStep, xv, y, unpackBlock,
                            [&](const ccPlateRigSelection& shared) {
                                return cfPlateRigImageError(rig, zViews, aViews, shared);
                            });
    return CSYS_STATUS_OK;
}
