#include "ccal/multicam/pose_solver.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

#include "ccal/camera/distortion_traits.h"
#include "ccal/multicam/pose_input_checks.h"
#include "ccal/platerig/plate_rig_layout.h"
#include "ccal/platerig/plate_rig_solver_data.h"
#include "ccal/platerig/plate_rig_views.h"
#include "ccal/platerig/pose_terms.h"
#include "ccal/platerig/quaternion_chart.h"
#include "ccal/singlecam/point_ray_terms.h"
#include "platform/base/attention.h"
#include "platform/base/exception.h"
#include "platform/base/quaternion.h"
#include "platform/base/status.h"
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

// The poses of x (the layout's pose-only vector) that the selection visits into out: every camera,
// and the plates it visits. The others keep what out held (the identity in lists of a new size):
// an evaluation reads only the poses it visits, and so costs time independent of the number of
// plates. Z-rotation pose 0 is the world frame.
void unpackPoses(const ccNMMatrix& x, const ccPlateRigLayout& layout,
                 const std::vector<int32_t>& cameraIndices,
                 const std::vector<int32_t>& arbitraryIndices, const std::vector<double>& fixedZ,
                 const ccPlateRigSelection& selection, ccRigPoses& out) {
    const double* v = x.data();
    out.cameras.clear();
    for (long i = 0; i < layout.nCameras; ++i) {
        const double* p = v + layout.cameraBlock(i);
        out.cameras.emplace_back(cfQuaternionFromChart(cameraIndices[static_cast<size_t>(i)], p),
                                 ccVector<3>(p[3], p[4], p[5]));
    }
    out.z.resize(static_cast<size_t>(layout.nZ), cc3ZRotationXform(0.0, ccVector<3>(0, 0, 0)));
    for (long g = 1; g < layout.nZ; ++g) {
        if (!selection.visitsZPlate(g)) {
            continue;
        }
        const double* p = v + layout.zBlock(g);
        out.z[static_cast<size_t>(g)] = cc3ZRotationXform(
            2.0 * std::atan(p[0]), ccVector<3>(p[1], p[2], fixedZ[static_cast<size_t>(g - 1)]));
    }
    out.a.resize(static_cast<size_t>(layout.nA), cc3QuaternionXform());
    for (long a = 0; a < layout.nA; ++a) {
        if (!selection.visitsAPlate(a)) {
            continue;
        }
        const double* p = v + layout.aBlock(a);
        out.a[static_cast<size_t>(a)] =
            cc3QuaternionXform(cfQuaternionFromChart(arbitraryIndices[static_cast<size_t>(a)], p),
                               ccVector<3>(p[3], p[4], p[5]));
    }
}

// The checks of cfCameraPoseParamsFromVector: the number of Z-rotation poses of x.
long zRotationPoseCount(const ccNMMatrix& x, const std::vector<int32_t>& cameraIndices,
                        const std::vector<int32_t>& arbitraryIndices,
                        const std::vector<double>& fixedZ, long n) {
    const long nA = static_cast<long>(arbitraryIndices.size());
    if (x.cols() != 1) {
        throw ccInvariantFailure(L"x.cols() != 1");
    }
    if (static_cast<long>(cameraIndices.size()) != n) {
        throw ccInvariantFailure(L"cameraIndices.size() != number of intrinsic models");
    }
    const long zParams = x.rows() - 6 * n - 6 * nA;
    if (zParams < 0 || zParams % 3 != 0 || zParams / 3 != static_cast<long>(fixedZ.size())) {
        throw ccInvariantFailure(L"x does not fit the numbers of cameras and poses");
    }
    return zParams / 3 + 1;
}

}  // namespace

// Needs nZ >= 1, since the world-frame pose is subtracted unconditionally. Two cameras, three
// Z-rotation poses and one arbitrary pose give 12 + 6 + 6 = 24.
long cfCameraPoseParamCount(long n, long nZ, long nA) {
    return 6 * n + 3 * (nZ - 1) + 6 * nA;
}

void cfCameraPoseParamsFromVector(const ccNMMatrix& x, const std::vector<int32_t>& cameraIndices,
                                  const std::vector<int32_t>& arbitraryIndices,
                                  const std::vector<double>& fixedZ, const Params& source,
                                  Params& out) {
    const long n = static_cast<long>(source.physicalAtZEquals1FromImageParams().size());
    const long nZ = zRotationPoseCount(x, cameraIndices, arbitraryIndices, fixedZ, n);
    const long nA = static_cast<long>(arbitraryIndices.size());
    ccRigPoses poses;
    unpackPoses(x, ccPlateRigLayout::poseOnly(n, nZ, nA), cameraIndices, arbitraryIndices, fixedZ,
                ccPlateRigSelection{}, poses);

    Params result;
    result.physicalAtZEquals1FromImageParams(source.physicalAtZEquals1FromImageParams());
    result.cameraPoseInverses(poses.cameras);
    result.calibrationPlatePoses(poses.z);
    result.arbitraryCalibrationPlatePoses(poses.a);
    out = std::move(result);
}

void cfCameraPoseParamsToVector(const Params& params, ccNMMatrix& x,
                                std::vector<int32_t>& cameraIndices,
                                std::vector<int32_t>& arbitraryIndices) {
    const long n = static_cast<long>(params.cameraPoseInverses().size());
    const long nZ = static_cast<long>(params.calibrationPlatePoses().size());
    const long nA = static_cast<long>(params.arbitraryCalibrationPlatePoses().size());
    const ccPlateRigLayout layout = ccPlateRigLayout::poseOnly(n, nZ, nA);
    ccNMMatrix packed(layout.n, 1);
    // A pose's stored index need not name a component equal to 1 (a quaternion built from a
    // matrix has index 0 whatever its components), and a half turn has q0 = 0: the run keeps
    // the chart of the largest component.
    const auto packPose = [&](const cc3QuaternionXform& pose, long k) {
        const ccQuaternionChart chart = cfQuaternionChart(pose.quaternion());
        for (int j = 0; j < 3; ++j) {
            packed(k + j, 0) = chart.values[static_cast<size_t>(j)];
            packed(k + 3 + j, 0) = pose.translation()[j];
        }
        return static_cast<int32_t>(chart.index);
    };
    std::vector<int32_t> cameras;
    for (long i = 0; i < n; ++i) {
        cameras.push_back(
            packPose(params.cameraPoseInverses()[static_cast<size_t>(i)], layout.cameraBlock(i)));
    }
    for (long g = 1; g < nZ; ++g) {
        const cc3ZRotationXform& pose = params.calibrationPlatePoses()[static_cast<size_t>(g)];
        const long k = layout.zBlock(g);
        packed(k, 0) = std::tan(pose.angle() / 2.0);
        packed(k + 1, 0) = pose.translation().x();
        packed(k + 2, 0) = pose.translation().y();
    }
    std::vector<int32_t> arbitrary;
    for (long a = 0; a < nA; ++a) {
        arbitrary.push_back(packPose(
            params.arbitraryCalibrationPlatePoses()[static_cast<size_t>(a)], layout.aBlock(a)));
    }
    x = std::move(packed);
    cameraIndices = std::move(cameras);
    arbitraryIndices = std::move(arbitrary);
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
    cfRequireRigPoseShapes(zRotationGroups, arbitraryGroups, initial);
    if (cameraIndices.size() != n) {
        throw ccInvariantFailure(L"cameraIndices and intrinsic models differ in number");
    }
    if (arbitraryIndices.size() != arbitraryGroups.size()) {
        throw ccInvariantFailure(L"arbitraryIndices and arbitrary groups differ in number");
    }
    if (nVars() != cfCameraPoseParamCount(static_cast<long>(n),
                                          static_cast<long>(zRotationGroups.size()),
                                          static_cast<long>(arbitraryGroups.size()))) {
        throw ccInvariantFailure(L"nVars does not fit the numbers of cameras and poses");
    }

    // Everything is built aside first, so that a failure leaves the solver as it was.
    ccPlateRigSolverData data;
    data.setPlates(zRotationGroups, arbitraryGroups);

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

    cameraIndices_ = cameraIndices;
    arbitraryIndices_ = arbitraryIndices;
    data_ = std::move(data);
    rays_ = std::move(rays);
    zRayStart_ = std::move(zStart);
    aRayStart_ = std::move(aStart);
}

// Exceptions are turned into a status here so that none leaves through the solver's callback. On
// failure y may be partly written, because evaluate stores its entries block by block at the end.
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
    const size_t nZ = data_.unpackHeights().size() + 1;
    const size_t nA = arbitraryIndices_.size();
    const long m = nVars();
    if (zRayStart_.size() != nZ * n) {
        throw ccInvariantFailure(L"the solver has no problem");
    }

    if (x.rows() != m || x.cols() != 1) {
        throw ccInvariantFailure(L"x is not nVars x 1");
    }
    if (i >= m) {
        throw ccInvariantFailure(L"parameter index >= number of parameters");
    }
    const int32_t attention = csys_attention_check();
    if (attention < 0) {
        return attention;
    }
    const ccPlateRigLayout layout = ccPlateRigLayout::poseOnly(
        static_cast<long>(n), static_cast<long>(nZ), static_cast<long>(nA));
    const ccPlateRigSelection selection =
        perParameterEvaluation() ? layout.ownerOf(i) : ccPlateRigSelection{};
    // Work in evaluations of every observation: a camera's or a plate's share of them.
    cfProgressReportWork(selection.camera != ccPlateRigSelection::kAll ? 1.0 / layout.nCameras
                         : selection == ccPlateRigSelection{}          ? 1.0
                                                              : 1.0 / (layout.nZ + layout.nA));

    // Only the poses the selection visits: a one-plate evaluation costs time independent of the
    // number of plates.
    ccRigPoses& poses = poses_;
    unpackPoses(x, layout, cameraIndices_, arbitraryIndices_, data_.unpackHeights(), selection,
                poses);
    std::vector<ccXform<3>> cameras(n);
    for (size_t c = 0; c < n; ++c) {
        cameras[c] = poses.cameras[c].xform();
    }
    const auto plateToWorldOf = [&](const ccPlateRef& plate) {
        return plate.zRotation ? poses.z[plate.index].xform() : poses.a[plate.index].xform();
    };

    // Every (group, camera) list: camera terms always, plate terms for every group but the world
    // frame's (Z-rotation group 0, which has no parameters).
    ccPlateRigPoseTerms terms(n, nZ, nA, selection);
    cfVisitPlateRig(data_.zRotationViews(), data_.arbitraryViews(), n, selection,
                    [&](size_t c, const ccPlateRef& plate, const ccPlateRigObservations& obs) {
                        const ccXform<3> plateToWorld = plateToWorldOf(plate);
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
    terms.write(layout, poses.cameras, poses.z, poses.a, y.data());
    return CSYS_STATUS_OK;
}
