#include "ccal/multiplate/multiplate_solvers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "ccal/camera/distortion_traits.h"
#include "ccal/platerig/image_error_differences.h"
#include "ccal/singlecam/point_ray_terms.h"
#include "platform/core/exception.h"
#include "platform/core/quaternion_derivatives.h"
#include "platform/kernel/attention.h"
#include "platform/kernel/point_ray.h"
#include "platform/kernel/status.h"

namespace {

using Params = ccCameraCalibrationMultiplateZRotationAndArbitraryParams;
using Defs = cc2XformCalib2Defs;

// Observations closer than this to the camera's focal plane carry no usable ray.
constexpr double kMinDepth = 1e-15;
// The finite-difference step of the image-error evaluation.
constexpr double kStep = 1e-8;

// The kernel's Z-rotation selection counts the plates after the reference.
int kernelZSelection(const ccPlateRigSelection& selection) {
    return selection.zPlate == ccPlateRigSelection::kAll ? -1
                                                         : static_cast<int>(selection.zPlate - 1);
}

// The analytic evaluation: image-side intrinsic derivatives and point-ray pose derivatives of the
// selected observations.
int32_t analyticGradient(const ccMultiplateSolverData& data, const ccMultiplateLayout& layout,
                         const ccNMMatrix& x, const ccPlateRigSelection& selection, ccNMMatrix& y) {
    Params work;
    cfMultiplateParamsFromVector(x, data.cameraUnitValIndex, data.arbitraryUnitValIndices,
                                 data.unpackHeights(), layout.model, layout.uniformScale, work);
    const int32_t attention = csys_attention_check();
    if (attention < 0) {
        return attention;
    }
    const ccPhysicalAtZEquals1FromImageParams& model = work.physicalAtZEquals1FromImageParams;

    c3d_ptRayGenericPoly cameraAcc;
    cfThrowExceptionOnFailure(c3d_ptRayGenericPoly_init(&cameraAcc));
    std::vector<c3d_ptRayZRotGenericPoly> zAcc(static_cast<size_t>(layout.nZ));
    for (c3d_ptRayZRotGenericPoly& acc : zAcc) {
        cfThrowExceptionOnFailure(c3d_ptRayZRotGenericPoly_init(&acc));
    }
    std::vector<c3d_ptRayGenericPoly> aAcc(static_cast<size_t>(layout.nA));
    for (c3d_ptRayGenericPoly& acc : aAcc) {
        cfThrowExceptionOnFailure(c3d_ptRayGenericPoly_init(&acc));
    }

    // Running intrinsic sums, and one observation's derivatives.
    double sumTx = 0.0, sumTy = 0.0, sumSx = 0.0, sumSy = 0.0, sumScale = 0.0, sumSkew = 0.0;
    double sumCx = 0.0, sumCy = 0.0;
    std::vector<double> sumParams(static_cast<size_t>(layout.coefficients), 0.0);
    std::vector<double> dParams(static_cast<size_t>(layout.coefficients), 0.0);

    // Camera pose (world -> camera); its rotation's transpose carries planes into the world.
    const ccMatrix<3> R = work.cameraPoseInverse.quaternion().matrix();
    const ccVector<3>& t = work.cameraPoseInverse.translation();

    ccPointRayBatch cameraTerms(cameraAcc);
    cfVisitSelectedMultiplatePlates(
        *data.zRotationKernelData.get(), *data.arbitraryKernelData.get(),
        kernelZSelection(selection), static_cast<int>(selection.aPlate),
        [&](bool isZRotation, size_t k, const ccal_crspPair2D3DWeighted* obs, size_t count) {
            ccPointRayBatch plateTerms =
                isZRotation ? ccPointRayBatch(zAcc[k]) : ccPointRayBatch(aAcc[k]);
            const ccXform<3> plateToWorld = isZRotation
                                                ? work.calibrationPlatePoses[k].xform()
                                                : work.arbitraryCalibrationPlatePoses[k].xform();
            const bool referencePlate = isZRotation && k == 0;
            for (size_t j = 0; j < count; ++j) {
                const ccVector<3> P(obs[j].phys_x, obs[j].phys_y, obs[j].phys_z);
                const ccVector<2> u(obs[j].image_x, obs[j].image_y);
                const double w = obs[j].weight;
                const ccVector<3> Pw = plateToWorld * P;
                const ccVector<3> pc = R * Pw + t;
                if (std::fabs(pc.z()) <= kMinDepth) {
                    continue;
                }
                const ccVector<2> q(pc.x() / pc.z(), pc.y() / pc.z());

                std::fill(dParams.begin(), dParams.end(), 0.0);
                double dCx = 0.0, dCy = 0.0, dTx = 0.0, dTy = 0.0, dSx = 0.0, dSy = 0.0;
                double dSkew = 0.0;
                const ccVector<2> ray = cfIntrinsicErrorDerivativesAndRay(
                    model, u, q, w, dParams, dCx, dCy, dTx, dTy, dSx, dSy, dSkew);
                for (size_t c = 0; c < dParams.size(); ++c) {
                    sumParams[c] += dParams[c];
                }
                sumCx += dCx;
                sumCy += dCy;
                sumTx += dTx;
                sumTy += dTy;
                sumSx += dSx;
                sumSy += dSy;
                sumScale += 0.5 * (dSx + dSy);
                sumSkew += dSkew;

                // The observed ray at Z = 1 in camera coordinates.
                const ccObservedRayPlanes planes(ray);
                cameraTerms.addPointRay(planes, Pw, pc.z(), w);
                if (referencePlate) {
                    continue;
                }
                const double wRay = w / (pc.z() * pc.z());
                plateTerms.addPlatePointRay(planes, P, R, t, wRay);
            }
            plateTerms.flush();
        });
    cameraTerms.flush();

    double* out = y.data();
    out[0] = sumTx;
    out[1] = sumTy;
    if (layout.uniformScale) {
        out[2] = sumScale;
    } else {
        out[2] = sumSx;
        out[3] = sumSy;
        out[4] = sumSkew;
    }
    cfThrowExceptionOnFailure(cfGetQuaternionPartialDerivatives(work.cameraPoseInverse, cameraAcc,
                                                                out + layout.poseOffset()));
    if (layout.coefficients > 0) {
        if (layout.hasCentre) {
            out[layout.centreOffset()] = sumCx;
            out[layout.centreOffset() + 1] = sumCy;
        }
        for (int c = 0; c < layout.coefficients; ++c) {
            out[layout.coefficientOffset() + c] = sumParams[static_cast<size_t>(c)];
        }
    }
    for (long k = 1; k < layout.nZ; ++k) {
        const std::array<double, 4> d = cfGetZRotationPartialDerivatives(
            work.calibrationPlatePoses[static_cast<size_t>(k)], zAcc[static_cast<size_t>(k)]);
        const long b = layout.zBlock(k);
        out[b] = d[0];
        out[b + 1] = d[1];
        out[b + 2] = d[2];
    }
    for (long a = 0; a < layout.nA; ++a) {
        cfThrowExceptionOnFailure(cfGetQuaternionPartialDerivatives(
            work.arbitraryCalibrationPlatePoses[static_cast<size_t>(a)],
            aAcc[static_cast<size_t>(a)], out + layout.aBlock(a)));
    }
    return CSYS_STATUS_OK;
}

// The finite-difference evaluation: y[p] = (E(x + h e_p) - E(x - h e_p)) / h of the weighted
// squared image error over the observations that parameter p and the selection share.
int32_t imageErrorDifferences(const ccMultiplateSolverData& data, const ccMultiplateLayout& layout,
                              const ccNMMatrix& x, const ccPlateRigSelection& selection,
                              ccNMMatrix& y) {
    const int32_t attention = csys_attention_check();
    if (attention < 0) {
        return attention;
    }
    ccNMMatrix xp = x;
    Params work;
    const auto error = [&](const ccPlateRigSelection& shared) {
        cfMultiplateParamsFromVector(xp, data.cameraUnitValIndex, data.arbitraryUnitValIndices,
                                     data.unpackHeights(), layout.model, layout.uniformScale, work);
        return cfWeightedSquaredErrorMultiplate(
            work, *data.zRotationKernelData.get(), *data.arbitraryKernelData.get(),
            kernelZSelection(shared), static_cast<int>(shared.aPlate));
    };
    cfImageErrorDifferences(
        layout, selection, kStep, xp.data(), y.data(), [](const ccPlateRigSelection&) {}, error);
    return CSYS_STATUS_OK;
}

// The layout of a run on the solver's data, checked against x.
ccMultiplateLayout checkedLayout(const ccMultiplateSolverData& data, bool uniformScale,
                                 const ccNMMatrix& x) {
    const ccMultiplateLayout layout(
        data.startingRecord.physicalAtZEquals1FromImageParams.distModel(), uniformScale,
        static_cast<long>(data.zRotationPlates.size()),
        static_cast<long>(data.arbitraryPlates.size()));
    if (x.rows() != layout.n || x.cols() != 1 ||
        static_cast<long>(data.arbitraryUnitValIndices.size()) != layout.nA ||
        static_cast<long>(data.zRotationKernelData.size()) != layout.nZ ||
        static_cast<long>(data.arbitraryKernelData.size()) != layout.nA) {
        throw ccInvariantFailure(L"solver data do not match the parameter vector");
    }
    return layout;
}

long multiplateFuncI(const ccMultiplateSolverData& data, bool uniformScale, bool perParameter,
                     const ccNMMatrix& x, ccNMMatrix& y, long i) noexcept {
    try {
        const ccMultiplateLayout layout = checkedLayout(data, uniformScale, x);
        if (y.rows() != layout.n || y.cols() != 1) {
            throw ccInvariantFailure(L"solver data do not match the parameter vector");
        }
        const ccPlateRigSelection selection =
            perParameter ? layout.ownerOf(i) : ccPlateRigSelection{};
        const int32_t status = cfMultiplateUsesFiniteDifferences(layout.model, data.gradient)
                                   ? imageErrorDifferences(data, layout, x, selection, y)
                                   : analyticGradient(data, layout, x, selection, y);
        return static_cast<long>(status);
    } catch (...) {
        return static_cast<long>(CSYS_STATUS_FAILURE);
    }
}

// The approximate Jacobian of either solver: the Gauss-Newton one of its evaluation; keep is
// the answer for a Jacobian of the finite-difference evaluation, whose y carries the rounding
// noise of differences of the whole image error: its own differences would measure that noise;
// none the answer when something fails.
long multiplateJacobian(const ccMultiplateSolverData& data, bool uniformScale, const ccNMMatrix& x,
                        ccNMMatrix& J, long keep, long none) noexcept {
    try {
        const ccMultiplateLayout layout = checkedLayout(data, uniformScale, x);
        const int32_t status = cfMultiplateGaussNewtonJacobian(data, layout, x, J);
        if (status < 0) {
            return static_cast<long>(status);
        }
        return cfMultiplateUsesFiniteDifferences(layout.model, data.gradient) ? keep : 0;
    } catch (...) {
        // Whatever failed here, the finite differences report it their own way.
        return none;
    }
}

}  // namespace

bool cfMultiplateUsesFiniteDifferences(ccMultiplateModel model, ccMultiplateGradient gradient) {
    if (gradient == ccMultiplateGradient::eFiniteDifferences) {
        return true;
    }
    return !cfDistortionTraits(model).analyticImageError;
}

void ccMultiplateSolverData::setPlates(const ccMultiplateZRotationPlatesWeighted& zRotation,
                                       const ccMultiplateArbitraryPlatesWeighted& arbitrary) {
    cfFillPlateKernel(
        zRotationKernelData.get(),
        zRotation.size(), [&](size_t k) -> const auto& { return zRotation[k].first; });
    cfFillPlateKernel(
        arbitraryKernelData.get(),
        arbitrary.size(), [&](size_t k) -> const auto& { return arbitrary[k]; });
    zRotationPlates = zRotation;
    arbitraryPlates = arbitrary;
    plateHeights.resize(zRotation.size());
    double* heights = plateHeights.data();
    unpackHeights_.clear();
    for (size_t k = 0; k < zRotation.size(); ++k) {
        heights[k] = zRotation[k].second;
        if (k > 0) {
            unpackHeights_.push_back(zRotation[k].second);
        }
    }
    zViews_ = cfPlateRigViews(*zRotationKernelData.get());
    aViews_ = cfPlateRigViews(*arbitraryKernelData.get());
}

cc3DCalibrationMultiplateZRotationAndArbitrarySolver::
    cc3DCalibrationMultiplateZRotationAndArbitrarySolver(long nVars, long nFuncs, double tolF,
                                                         double tolX, long maxIter,
                                                         long maxDampingIncreases, double lambda0,
                                                         double fdStep, double lambdaMax,
                                                         bool marquardtScaling,
                                                         bool perParameterEvaluation)
    : ccLevMarSolve(nVars, nFuncs, tolF, tolX, maxIter, maxDampingIncreases, lambda0, fdStep,
                    lambdaMax, marquardtScaling, perParameterEvaluation) {
    correctedSweep(true);
}

cc3DCalibrationMultiplateZRotationAndArbitrarySolver::
    ~cc3DCalibrationMultiplateZRotationAndArbitrarySolver() = default;

long cc3DCalibrationMultiplateZRotationAndArbitrarySolver::FuncI(const ccNMMatrix& x, ccNMMatrix& y,
                                                                 long i) const {
    return multiplateFuncI(data_, false, perParameterEvaluation(), x, y, i);
}

long cc3DCalibrationMultiplateZRotationAndArbitrarySolver::Func(const ccNMMatrix& x,
                                                                ccNMMatrix& y) const {
    return FuncI(x, y, -1);
}

long cc3DCalibrationMultiplateZRotationAndArbitrarySolver::approximateJacobian(const ccNMMatrix& x,
                                                                               const ccNMMatrix&,
                                                                               ccNMMatrix& J) {
    return multiplateJacobian(data_, false, x, J, kKeepApproximation, kNoApproximation);
}

cc3DCalibrationMultiplateZRotationAndArbitrarySolverUniformScale::
    cc3DCalibrationMultiplateZRotationAndArbitrarySolverUniformScale(
        long nVars, long nFuncs, double tolF, double tolX, long maxIter, long maxDampingIncreases,
        double lambda0, double fdStep, double lambdaMax, bool marquardtScaling,
        bool perParameterEvaluation)
    : ccLevMarSolve(nVars, nFuncs, tolF, tolX, maxIter, maxDampingIncreases, lambda0, fdStep,
                    lambdaMax, marquardtScaling, perParameterEvaluation) {
    correctedSweep(true);
}

cc3DCalibrationMultiplateZRotationAndArbitrarySolverUniformScale::
    ~cc3DCalibrationMultiplateZRotationAndArbitrarySolverUniformScale() = default;

long cc3DCalibrationMultiplateZRotationAndArbitrarySolverUniformScale::FuncI(const ccNMMatrix& x,
                                                                             ccNMMatrix& y,
                                                                             long i) const {
    return multiplateFuncI(data_, true, perParameterEvaluation(), x, y, i);
}

long cc3DCalibrationMultiplateZRotationAndArbitrarySolverUniformScale::Func(const ccNMMatrix& x,
                                                                            ccNMMatrix& y) const {
    return FuncI(x, y, -1);
}

long cc3DCalibrationMultiplateZRotationAndArbitrarySolverUniformScale::approximateJacobian(
    const ccNMMatrix& x, const ccNMMatrix&, ccNMMatrix& J) {
    return multiplateJacobian(data_, true, x, J, kKeepApproximation, kNoApproximation);
}
