#include "ccal/platerig/analytic_gradient.h"

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "ccal/platerig/intrinsic_gradient.h"
#include "ccal/platerig/pose_terms.h"
#include "ccal/singlecam/point_ray_terms.h"
#include "platform/base/attention.h"
#include "platform/base/exception.h"
#include "platform/base/status.h"

namespace {

// Observations closer than this to the camera's focal plane carry no usable ray.
constexpr double kMinDepth = 1e-15;

}  // namespace

int32_t cfPlateRigAnalyticGradient(const ccPlateRigLayout& layout, const ccPlateRig& rig,
                                   const ccPlateRigViews& zViews, const ccPlateRigViews& aViews,
                                   const ccPlateRigSelection& selection, double* y) {
    const int32_t attention = csys_attention_check();
    if (attention < 0) {
        return attention;
    }
    const size_t nCameras = static_cast<size_t>(layout.nCameras);
    ccPlateRigPoseTerms terms(nCameras, static_cast<size_t>(layout.nZ),
                              static_cast<size_t>(layout.nA));
    std::vector<ccIntrinsicGradient> intrinsics(nCameras, ccIntrinsicGradient(layout.coefficients));
    ccIntrinsicGradient d(layout.coefficients);
    // One batch per camera (12 kB each, constructed without zeroing their storage): camera 0's
    // on the stack, so that a one-camera evaluation allocates none.
    ccPointRayBatch firstCamera(terms.camera(0));
    std::vector<ccPointRayBatch> otherCameras;
    otherCameras.reserve(nCameras - 1);
    for (size_t i = 1; i < nCameras; ++i) {
        otherCameras.emplace_back(terms.camera(i));
    }

    const auto addList = [&](size_t i, const ccPlateRef& plate, const ccPlateRigObservations& obs) {
        const ccPhysicalAtZEquals1FromImageParams& model = rig.models[i];
        // Copies, not references: the sums below are written through memory the
        // compiler cannot tell apart from the rig's, and the loop reads these for
        // every observation.
        const ccMatrix<3> R = rig.cameraR[i];
        const ccVector<3> t = rig.cameras[i].translation();
        // Plate -> world: P_w = M P + T.
        const ccMatrix<3> M = plate.zRotation ? rig.zPoses[plate.index].matrix()
                                              : rig.aPoses[plate.index].quaternion().matrix();
        const ccVector<3> T = plate.zRotation ? rig.zPoses[plate.index].translation()
                                              : rig.aPoses[plate.index].translation();
        // The camera's running sums, held locally for the plate and handed back
        // after it.
        ccIntrinsicGradient sum = std::move(intrinsics[i]);
        c3d_ptRayZRotGenericPoly* zAcc = terms.zPlate(plate);
        c3d_ptRayGenericPoly* aAcc = terms.aPlate(plate);
        ccPointRayBatch plateTerms(zAcc, aAcc);
        ccPointRayBatch& cameraBatch = i == 0 ? firstCamera : otherCameras[i - 1];
        for (size_t j = 0; j < obs.size; ++j) {
            const ccal_crspPair2D3DWeighted& o = obs.begin[j];
            const ccVector<3> P(o.phys_x, o.phys_y, o.phys_z);
            const ccVector<2> u(o.image_x, o.image_y);
            const double w = o.weight;
            const ccVector<3> Pw = M * P + T;
            const ccVector<3> pc = R * Pw + t;
            if (std::fabs(pc.z()) <= kMinDepth) {
                continue;
            }
            const ccVector<2> q(pc.x() / pc.z(), pc.y() / pc.z());
            const ccVector<2> ray = cfIntrinsicGradientAndRay(model, u, q, w, d);
            sum += d;

            // The observed ray at Z = 1 in camera coordinates.
            const ccObservedRayPlanes planes(ray);
            cameraBatch.addPointRay(planes, Pw, pc.z(), w);
            if (zAcc == nullptr && aAcc == nullptr) {
                continue;
            }
            const double wRay = w / (pc.z() * pc.z());
            plateTerms.addPlatePointRay(planes, P, R, t, wRay);
        }
        intrinsics[i] = std::move(sum);
        plateTerms.flush();
    };
    cfVisitPlateRig(zViews, aViews, nCameras, selection, addList);
    firstCamera.flush();
    for (ccPointRayBatch& batch : otherCameras) {
        batch.flush();
    }

    for (size_t i = 0; i < nCameras; ++i) {
        intrinsics[i].writeBlock(layout, y + layout.cameraBlock(static_cast<long>(i)));
    }
    terms.write(layout, rig.cameras, rig.zPoses, rig.aPoses, y);
    return CSYS_STATUS_OK;
}
