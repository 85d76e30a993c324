/*
 * Evaluates the Gauss-Newton Jacobian of the multi-camera refinement at one parameter vector, by
 * unpacking x into a plate rig and handing that to the shared plate-rig routine.
 */
#include "ccal/multicam/multicamera_solvers.h"
#include "ccal/platerig/gauss_newton_jacobian.h"
#include "ccal/platerig/plate_rig.h"
#include "ccal/singlecam/gauss_newton_terms.h"
#include "platform/base/attention.h"
#include "platform/base/status.h"

int32_t cfMulticameraGaussNewtonJacobian(const ccMulticameraSolverData& data,
                                         const ccMulticameraLayout& layout, const ccNMMatrix& x,
                                         ccNMMatrix& J) {
    // A negative status is returned before any work, so J then keeps its previous contents.
    const int32_t attention = csys_attention_check();
    if (attention < 0) {
        return attention;
    }
    const ccPlateRig rig(layout, x, data.cameraUnitValIndices, data.arbitraryUnitValIndices,
                         data.unpackHeights());
    cfPlateRigGaussNewtonJacobian(layout, rig, data.zRotationViews(), data.arbitraryViews(),
                                  cfMulticameraUsesFiniteDifferences(layout.model, data.gradient),
                                  J);
    return CSYS_STATUS_OK;
}
