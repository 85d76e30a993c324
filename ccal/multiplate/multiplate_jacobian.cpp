/*
 * Evaluates the Gauss-Newton Jacobian at x by rebuilding camera and plate poses from the vector
 * and handing them, with the observation views, to the shared plate-rig code.
 */
#include "ccal/multiplate/multiplate_solvers.h"
#include "ccal/platerig/gauss_newton_jacobian.h"
#include "ccal/platerig/plate_rig.h"
#include "ccal/singlecam/gauss_newton_terms.h"
#include "platform/base/attention.h"
#include "platform/base/status.h"

int32_t cfMultiplateGaussNewtonJacobian(const ccMultiplateSolverData& data,
                                        const ccMultiplateLayout& layout, const ccNMMatrix& x,
                                        ccNMMatrix& J) {
    // A negative status is returned before J is touched.
    const int32_t attention = csys_attention_check();
    if (attention < 0) {
        return attention;
    }
    // x lacks the unit-value indices and heights, so both come from data.
    const ccPlateRig rig(layout, x, {data.cameraUnitValIndex}, data.arbitraryUnitValIndices,
                         data.unpackHeights());
    cfPlateRigGaussNewtonJacobian(layout, rig, data.zRotationViews(), data.arbitraryViews(),
                                  cfMultiplateUsesFiniteDifferences(layout.model, data.gradient),
                                  J);
    return CSYS_STATUS_OK;
}
