#include <cmath>
#include <cstddef>
#include <vector>

#include "ccal/multicam/multicamera_rig.h"
#include "ccal/multicam/multicamera_solvers.h"
#include "ccal/singlecam/gauss_newton_terms.h"
#include "platform/kernel/attention.h"
#include "platform/kernel/status.h"

namespace {

// Observations closer than this to the camera's focal plane carry no usable ray (as in the
// gradient, which skips them).
constexpr double kMinDepth = 1e-15;

}  // namespace

int32_t cfMulticameraGaussNewtonJacobian(const ccMulticameraSolverData& data,
                                         const ccMulticameraLayout& layout, const ccNMMatrix& x,
                                         ccNMMatrix& J) {
    const int32_t attention = csys_attention_check();
    if (attention < 0) {
        return attention;
    }
    ccMulticameraRig rig(layout);
    rig.unpackAll(layout, x.data(), data.cameraUnitValIndices, data.arbitraryUnitValIndices,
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
    // Camera i's observations of one plate (pose M P + T); plate kind by which block is given.
    const auto visit = [&](size_t i, const ccMulticameraSolverData::Observations& obs,
                           const ccMatrix<3>& M, const ccVector<3>& T, long zBlock, double theta,
                           long aBlock, const ccRotationDerivatives* plate) {
        const ccPhysicalAtZEquals1FromImageParams& model = rig.models[i];
        const ccRotationDerivatives& camera = cameras[i];
        const ccVector<3>& t = rig.cameras[i].translation();
        const ccCameraBlockOffsets block{layout.cameraBlock(static_cast<long>(i)),
                                         layout.uniformScale, layout.hasCentre,
                                         layout.coefficients};
        for (size_t j = 0; j < obs.size; ++j) {
            const ccal_crspPair2D3DWeighted& o = obs.begin[j];
            const ccVector<3> P(o.phys_x, o.phys_y, o.phys_z);
            const ccVector<3> Pw = M * P + T;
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
            terms.addCamera(model, block, ccVector<2>(o.image_x, o.image_y), Pw, camera);
            if (zBlock >= 0) {
                terms.addZRotationPlate(zBlock, theta, P, camera.R);
            } else if (plate != nullptr) {
                terms.addArbitraryPlate(aBlock, *plate, P, camera.R);
            }
            terms.addTo(o.weight, J);
        }
    };

    const size_t nCameras = static_cast<size_t>(layout.nCameras);
    const auto& zViews = data.zRotationViews();
    const auto& aViews = data.arbitraryViews();
    for (size_t g = 0; g < zViews.size(); ++g) {
        // Group 0 is the world frame and has no parameters.
        const long zBlock = g == 0 ? -1 : layout.zBlock(static_cast<long>(g));
        for (size_t i = 0; i < nCameras; ++i) {
            visit(i, zViews[g][i], rig.zR[g], rig.zPoses[g].translation(), zBlock,
                  rig.zPoses[g].angle(), -1, nullptr);
        }
    }
    for (size_t a = 0; a < aViews.size(); ++a) {
        for (size_t i = 0; i < nCameras; ++i) {
            visit(i, aViews[a][i], rig.aR[a], rig.aPoses[a].translation(), -1, 0.0,
                  layout.aBlock(static_cast<long>(a)), &arbitrary[a]);
        }
    }
    terms.flush(J);
    return CSYS_STATUS_OK;
}
