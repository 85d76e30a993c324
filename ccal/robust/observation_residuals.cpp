/*
 * Flattens a rig's nested correspondence lists into one list of image residuals, and writes
 * changed weights back through the positions stored in it. A caller measures residuals under a
 * calibration, derives one factor per residual and passes both back with the same data, because
 * the stored plate, camera and index are the only link between the two.
 */
#include "ccal/robust/observation_residuals.h"

#include "platform/base/exception.h"

namespace {

using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;

void addPlate(const std::vector<std::vector<ccCrspPairWeighted>>& perCamera,
              ccObservationPlatePose pose, const ccXform<3>& plateToWorld, const Params& params,
              std::vector<ccObservationResidual>& out) {
    for (size_t i = 0; i < perCamera.size(); ++i) {
        for (size_t k = 0; k < perCamera[i].size(); ++k) {
            const ccCrspPairWeighted& c = perCamera[i][k];
            // Entries of weight 0 are skipped but still counted by k: weights 1, 0, 2 give
            // residuals with index 0 and 2, which address the full list.
            if (c.weight() > 0.0) {
                const ccVector<3> world = plateToWorld * c.physical3D();
                const ccVector<2> e = c.image() - params.invWarpPoint(world, static_cast<long>(i));
                out.push_back({i, pose, k, e, c.weight()});
            }
        }
    }
}

// Subscripts are unchecked, so o must come from data of the same shape as z and a.
std::vector<ccCrspPairWeighted>& listOf(ccMulticameraZRotationGroupsWeighted& z,
                                        ccMulticameraArbitraryPlatesWeighted& a,
                                        const ccObservationResidual& o) {
    return o.platePose.arbitrary ? a[o.platePose.index][o.camera]
                                 : z[o.platePose.index].first[o.camera];
}

}  // namespace

std::vector<ccObservationResidual> cfMulticameraObservationResiduals(
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates, const Params& params) {
    // Poses are matched to plates by position; surplus poses are ignored.
    if (params.calibrationPlatePoses().size() < zRotationGroups.size() ||
        params.arbitraryCalibrationPlatePoses().size() < arbitraryPlates.size()) {
        throw ccInvariantFailure(L"the calibration has fewer plate poses than the data");
    }
    std::vector<ccObservationResidual> out;
    for (size_t g = 0; g < zRotationGroups.size(); ++g) {
        const ccXform<3> pose = params.calibrationPlatePoses()[g].xform();
        addPlate(zRotationGroups[g].first, {false, g}, pose, params, out);
    }
    for (size_t a = 0; a < arbitraryPlates.size(); ++a) {
        const ccXform<3> pose = params.arbitraryCalibrationPlatePoses()[a].xform();
        addPlate(arbitraryPlates[a], {true, a}, pose, params, out);
    }
    return out;
}

void cfReweightObservations(const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                            const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
                            const std::vector<ccObservationResidual>& observations,
                            const std::vector<double>& weightFactor,
                            ccMulticameraZRotationGroupsWeighted& zOut,
                            ccMulticameraArbitraryPlatesWeighted& aOut) {
    if (observations.size() != weightFactor.size()) {
        throw ccInvariantFailure(L"one weight factor per observation");
    }
    zOut = zRotationGroups;
    aOut = arbitraryPlates;
    for (size_t o = 0; o < observations.size(); ++o) {
        ccCrspPairWeighted& c = listOf(zOut, aOut, observations[o])[observations[o].index];
        // The new weight starts from the one recorded in the residual, so recorded weight 2 and
        // factor 0.5 give 1 whatever the copy holds. Entries without a residual keep the weight
        // they were copied with.
        c.weight(observations[o].weight * weightFactor[o]);
    }
}
