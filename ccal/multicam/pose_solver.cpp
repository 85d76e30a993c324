#include "ccal/multicam/pose_solver.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

#include "ccal/camera/distortion_traits.h"
#include "ccal/platerig/plate_rig_layout.h"
#include "ccal/platerig/plate_rig_views.h"
#include "ccal/platerig/pose_terms.h"
#include "ccal/platerig/quaternion_chart.h"
#include "ccal/singlecam/point_ray_terms.h"
#include "platform/base/attention.h"
#include "platform/base/exception.h"
#include "platform/base/quaternion.h"
#include "platform/base/status.h"
#include "platform/core/kernel_conversions.h"
#include "platform/core/progress.h"
#include "platform/core/quaternion_derivatives.h"
#include "platform/core/quaternion_xform.h"
#include "platform/core/zrotation_xform.h"
#include "platform/kernel/point_ray.h"

namespace {

using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;
using Records = std::vector<ccCrspPairWeighted>;

// Points closer than this to a camera's focal plane carry no usable ray: their weight 1/z^2
// would not be finite.
constexpr double kMinDepth = 1e-15;

}  // namespace

long cfCameraPoseParamCount(long n, long nZ, long nA) {
    return 6 * n + 3 * (nZ - 1) + 6 * nA;
}

void cfCameraPoseParamsFromVector(const ccNMMatrix& x, const std::vector<int32_t>& cameraIndices,
                                  const std::vector<int32_t>& arbitraryIndices,
                                  const std::vector<double>& fixedZ, const Params& source,
                                  Params& out) {
    const long n = static_cast<long>(source.physicalAtZEquals1FromImageParams().size());
    const long nA = static_cast<long>(arbitraryIndices.size());
    const long m = x.rows();
    if (x.cols() != 1) {
        throw ccInvariantFailure(L"x.cols() != 1");
    }
    if (static_cast<long>(cameraIndices.size()) != n) {
        throw ccInvariantFailure(L"cameraIndices.size() != number of intrinsic models");
    }
    const long zParams = m - 6 * n - 6 * nA;
    if (zParams < 0 || zParams % 3 != 0 || zParams / 3 != static_cast<long>(fixedZ.size())) {
        throw ccInvariantFailure(L"x does not fit the numbers of cameras and poses");
    }
    const long nZ = zParams / 3 + 1;

    const ccPlateRigLayout layout = ccPlateRigLayout::poseOnly(n, nZ, nA);
    const double* v = x.data();
    std::vector<cc3QuaternionXform> cameras;
    cameras.reserve(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i) {
        const double* p = v + layout.cameraBlock(i);
        cameras.emplace_back(cfQuaternionFromChart(cameraIndices[static_cast<size_t>(i)], p),
                             ccVector<3>(p[3], p[4], p[5]));
    }
    std::vector<cc3ZRotationXform> zPoses;
    zPoses.reserve(static_cast<size_t>(nZ));
    zPoses.emplace_back(0.0, ccVector<3>(0.0, 0.0, 0.0));
    for (long g = 1; g < nZ; ++g) {
        const double* p = v + layout.zBlock(g);
        zPoses.emplace_back(2.0 * std::atan(p[0]),
                            ccVector<3>(p[1], p[2], fixedZ[static_cast<size_t>(g - 1)]));
    }
    std::vector<cc3QuaternionXform> aPoses;
    aPoses.reserve(static_cast<size_t>(nA));
    for (long a = 0; a < nA; ++a) {
        const double* p = v + layout.aBlock(a);
        aPoses.emplace_back(cfQuaternionFromChart(arbitraryIndices[static_cast<size_t>(a)], p),
                            ccVector<3>(p[3], p[4], p[5]));
    }

    Params result;
    result.physicalAtZEquals1FromImageParams(source.physicalAtZEquals1FromImageParams());
    result.cameraPoseInverses(cameras);
    result.calibrationPlatePoses(zPoses);
    result.arbitraryCalibrationPlatePoses(aPoses);
    out = std::move(result);
}

long cfCameraPoseSolverIterationLimit(cc2XformCalib2Defs::ccCalib2DistortionModel model) {
    constexpr long kIterations = 200;
    // The finite-difference models converge in more, noisier steps: they get a longer budget.
    return cfDistortionTraits(model).analyticImageError ? kIterations : 4 * kIterations;
}

cc3DPoseMultiplateMulticameraZRotationAndArbitrarySolver::
    cc3DPoseMultiplateMulticameraZRotationAndArbitrarySolver(
        long nVars, long nFuncs, double tolF, double tolX, long maxIter, long maxDampingIncreases,
        double lambda0, double fdStep, double lambdaMax, bool marquardtScaling,
        bool perParameterEvaluation)
    : ccLevMarSolve(nVars, nFuncs, tolF, tolX, maxIter, maxDampingIncreases, lambda0, fdStep,
                    lambdaMax, marquardtScaling, perParameterEvaluation) {
    correctedSweep(true);
}

cc3DPoseMultiplateMulticameraZRotationAndArbitrarySolver::
    ~cc3DPoseMultiplateMulticameraZRotationAndArbitrarySolver() = default;

void cc3DPoseMultiplateMulticameraZRotationAndArbitrarySolver::setProblem(
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryGroups, const Params& initial,
    const std::vector<int32_t>& cameraIndices, const std::vector<int32_t>& arbitraryIndices) {
    const size_t n = initial.physicalAtZEquals1FromImageParams().size();
    if (initial.cameraPoseInverses().size() != n || cameraIndices.size() != n) {
        throw ccInvariantFailure(L"camera counts differ");
    }
    if (zRotationGroups.empty() ||
        initial.calibrationPlatePoses().size() != zRotationGroups.size()) {
        throw ccInvariantFailure(L"Z-rotation pose count differs from the data");
    }
    if (initial.arbitraryCalibrationPlatePoses().size() != arbitraryGroups.size() ||
        arbitraryIndices.size() != arbitraryGroups.size()) {
        throw ccInvariantFailure(L"arbitrary pose count differs from the data");
    }
    for (const auto& group : zRotationGroups) {
        if (group.first.size() != n) {
            throw ccInvariantFailure(L"a Z-rotation group does not hold one list per camera");
        }
    }
    for (const auto& group : arbitraryGroups) {
        if (group.size() != n) {
            throw ccInvariantFailure(L"an arbitrary group does not hold one list per camera");
        }
    }
    if (nVars() != cfCameraPoseParamCount(static_cast<long>(n),
                                          static_cast<long>(zRotationGroups.size()),
                                          static_cast<long>(arbitraryGroups.size()))) {
        throw ccInvariantFailure(L"nVars does not fit the numbers of cameras and poses");
    }

    // Everything is built aside first, so that a failure leaves the solver as it was.
    ccKernelVector<cstd_vector_vector_vector_ccal_crspPair2D3DWeighted> zData;
    ccKernelVector<cstd_vectord> heights;
    ccKernelVector<cstd_vector_vector_vector_ccal_crspPair2D3DWeighted> aData;
    cfFillPlateRigKernel(
        zData.get(), zRotationGroups.size(),
        n, [&](size_t g) -> const auto& { return zRotationGroups[g].first; });
    cfFillPlateRigKernel(
        aData.get(), arbitraryGroups.size(),
        n, [&](size_t a) -> const auto& { return arbitraryGroups[a]; });
    // Views of the containers' storage, which moving the containers below does not move.
    ccPlateRigViews zViews = cfPlateRigViews(*zData.get());
    ccPlateRigViews aViews = cfPlateRigViews(*aData.get());
    std::vector<double> fixedZ;
    for (size_t g = 0; g < zRotationGroups.size(); ++g) {
        heights.pushBack(zRotationGroups[g].second);
        if (g > 0) {
            fixedZ.push_back(zRotationGroups[g].second);
        }
    }

    const auto& models = initial.physicalAtZEquals1FromImageParams();
    std::vector<ViewingRay> rays;
    std::vector<size_t> zStart;
    std::vector<size_t> aStart;
    const auto addRays = [&](const Records& list, size_t i, std::vector<size_t>& start) {
        start.push_back(rays.size());
        for (const ccCrspPairWeighted& c : list) {
            ViewingRay ray;
            // A model that cannot map a point leaves the ray unusable, which fails the
            // evaluations that visit it.
            try {
                ray.atZ1 = models[i].warpPoint(c.image());
                ray.usable = std::isfinite(ray.atZ1.x()) && std::isfinite(ray.atZ1.y());
            } catch (const ccException&) {
                ray.usable = false;
            }
            rays.push_back(ray);
        }
    };
    for (const auto& group : zRotationGroups) {
        for (size_t i = 0; i < n; ++i) {
            addRays(group.first[i], i, zStart);
        }
    }
    for (const auto& group : arbitraryGroups) {
        for (size_t i = 0; i < n; ++i) {
            addRays(group[i], i, aStart);
        }
    }

    // In the damped step the camera poses are the global unknowns and every plate pose a block:
    // an observation ties one camera to one plate, so a plate's parameters move only its own
    // entries of y and the cameras'. The step then costs time linear in the number of poses.
    const ccPlateRigLayout layout =
        ccPlateRigLayout::poseOnly(static_cast<long>(n), static_cast<long>(zRotationGroups.size()),
                                   static_cast<long>(arbitraryGroups.size()));
    blockStructure(layout.nCameras * layout.B, layout.plateBlockStarts());

    zRotationGroups_ = zRotationGroups;
    arbitraryGroups_ = arbitraryGroups;
    initial_ = initial;
    cameraIndices_ = cameraIndices;
    arbitraryIndices_ = arbitraryIndices;
    zData_ = std::move(zData);
    heights_ = std::move(heights);
    aData_ = std::move(aData);
    zViews_ = std::move(zViews);
    aViews_ = std::move(aViews);
    fixedZ_ = std::move(fixedZ);
    rays_ = std::move(rays);
    zRayStart_ = std::move(zStart);
    aRayStart_ = std::move(aStart);
}

long cc3DPoseMultiplateMulticameraZRotationAndArbitrarySolver::FuncI(const ccNMMatrix& x,
                                                                     ccNMMatrix& y, long i) const {
    try {
        return evaluate(x, y, i);
    } catch (...) {
        return static_cast<long>(CSYS_STATUS_FAILURE);
    }
}

int32_t cc3DPoseMultiplateMulticameraZRotationAndArbitrarySolver::evaluate(const ccNMMatrix& x,
                                                                           ccNMMatrix& y,
                                                                           long i) const {
    const size_t n = cameraIndices_.size();
    const size_t nZ = fixedZ_.size() + 1;
    const size_t nA = arbitraryIndices_.size();
    const long m = nVars();
    if (zRayStart_.size() != nZ * n) {
        throw ccInvariantFailure(L"the solver has no problem");
    }

    Params Q;
    cfCameraPoseParamsFromVector(x, cameraIndices_, arbitraryIndices_, fixedZ_, initial_, Q);
    const int32_t attention = csys_attention_check();
    if (attention < 0) {
        return attention;
    }
    const ccPlateRigLayout layout = ccPlateRigLayout::poseOnly(
        static_cast<long>(n), static_cast<long>(nZ), static_cast<long>(nA));
    if (i >= m) {
        throw ccInvariantFailure(L"parameter index >= number of parameters");
    }
    const ccPlateRigSelection selection =
        perParameterEvaluation() ? layout.ownerOf(i) : ccPlateRigSelection{};
    // Work in evaluations of every observation: a camera's or a plate's share of them.
    cfProgressReportWork(selection.camera != ccPlateRigSelection::kAll ? 1.0 / layout.nCameras
                         : selection == ccPlateRigSelection{}          ? 1.0
                                                              : 1.0 / (layout.nZ + layout.nA));

    std::vector<ccXform<3>> cameras(n);
    for (size_t c = 0; c < n; ++c) {
        cameras[c] = Q.cameraPoseInverses()[c].xform();
    }
    std::vector<ccXform<3>> zPoses(nZ);
    for (size_t g = 0; g < nZ; ++g) {
        zPoses[g] = Q.calibrationPlatePoses()[g].xform();
    }
    std::vector<ccXform<3>> aPoses(nA);
    for (size_t a = 0; a < nA; ++a) {
        aPoses[a] = Q.arbitraryCalibrationPlatePoses()[a].xform();
    }

    // Every (group, camera) list: camera terms always, plate terms for every group but the world
    // frame's (Z-rotation group 0, which has no parameters).
    ccPlateRigPoseTerms terms(n, nZ, nA, selection);
    cfVisitPlateRig(zViews_, aViews_, n, selection,
                    [&](size_t c, const ccPlateRef& plate, const ccPlateRigObservations& obs) {
                        const ccXform<3>& plateToWorld =
                            plate.zRotation ? zPoses[plate.index] : aPoses[plate.index];
                        const size_t rayStart = plate.zRotation ? zRayStart_[plate.index * n + c]
                                                                : aRayStart_[plate.index * n + c];
                        const ccMatrix<3>& R = cameras[c].matrix();
                        const ccVector<3>& t = cameras[c].translation();
                        c3d_ptRayZRotGenericPoly* zAcc = terms.zPlate(plate);
                        c3d_ptRayGenericPoly* aAcc = terms.aPlate(plate);
                        ccPointRayBatch cameraTerms(terms.camera(c));
                        ccPointRayBatch plateTerms(zAcc, aAcc);
                        for (size_t j = 0; j < obs.size; ++j) {
                            const ccal_crspPair2D3DWeighted& rec = obs.begin[j];
                            const ccVector<3> P(rec.phys_x, rec.phys_y, rec.phys_z);  // plate frame
                            const ccVector<3> W = plateToWorld * P;                   // world frame
                            const double z = (R * W + t).z();  // depth in the camera
                            if (std::fabs(z) <= kMinDepth) {
                                continue;
                            }
                            const ViewingRay& ray = rays_[rayStart + j];
                            if (!ray.usable) {
                                throw ccInvariantFailure(L"a viewing ray is not finite");
                            }
                            const ccObservedRayPlanes planes(ray.atZ1);
                            cameraTerms.addPointRay(planes, W, z, rec.weight);
                            if (zAcc == nullptr && aAcc == nullptr) {
                                continue;
                            }
                            const double w = rec.weight / (z * z);
                            plateTerms.addPlatePointRay(planes, P, R, t, w);
                        }
                        cameraTerms.flush();
                        plateTerms.flush();
                    });
    terms.write(layout, Q.cameraPoseInverses(), Q.calibrationPlatePoses(),
                Q.arbitraryCalibrationPlatePoses(), y.data());
    return CSYS_STATUS_OK;
}
