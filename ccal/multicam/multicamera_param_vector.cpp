// The multi-camera parameter vector: its layout, the working rig unpacked from it, and the
// conversions between it and a params object.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "ccal/camera/distortion_traits.h"
#include "ccal/multicam/multicamera_rig.h"
#include "ccal/multicam/multicamera_solvers.h"
#include "ccal/multiplate/multiplate_solvers.h"
#include "ccal/platerig/quaternion_chart.h"
#include "platform/core/exception.h"
#include "platform/core/quaternion.h"

namespace {

using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;
using Defs = cc2XformCalib2Defs;

// The chart values of q for a run (at its largest component), and the chart's index.
long runChart(const cc3Quaternion& q, double* out) {
    const ccQuaternionChart chart = cfQuaternionChart(q);
    std::copy(chart.values.begin(), chart.values.end(), out);
    return chart.index;
}

void requireVectorSize(const ccNMMatrix& x, const ccMulticameraLayout& layout) {
    if (x.rows() != layout.n || x.cols() != 1) {
        throw ccInvariantFailure(L"parameter vector size does not match the layout");
    }
}

void fromVector(const ccNMMatrix& x, const std::vector<long>& cameraUnitValIndices,
                const std::vector<long>& arbitraryUnitValIndices,
                const std::vector<double>& heights, ccMulticameraModel model, bool uniformScale,
                Params& out) {
    const ccMulticameraLayout layout(
        model, uniformScale, static_cast<long>(cameraUnitValIndices.size()),
        static_cast<long>(heights.size()) + 1, static_cast<long>(arbitraryUnitValIndices.size()));
    requireVectorSize(x, layout);
    ccMulticameraRig rig(layout);
    rig.unpackAll(layout, x.data(), cameraUnitValIndices, arbitraryUnitValIndices, heights);
    rig.toParams(out);
}

}  // namespace

ccMulticameraRig::ccMulticameraRig(const ccMulticameraLayout& layout)
    : models(static_cast<size_t>(layout.nCameras)),
      cameras(static_cast<size_t>(layout.nCameras)),
      cameraR(static_cast<size_t>(layout.nCameras)),
      zPoses(static_cast<size_t>(layout.nZ)),
      zR(static_cast<size_t>(layout.nZ)),
      aPoses(static_cast<size_t>(layout.nA)),
      aR(static_cast<size_t>(layout.nA)),
      coefficients_(static_cast<size_t>(layout.coefficients), 0.0) {
    for (ccPhysicalAtZEquals1FromImageParams& m : models) {
        m.distModel(layout.model);
    }
}

ccMulticameraRig::ccMulticameraRig(const ccMulticameraLayout& layout,
                                   const ccMulticameraSolverData& data, const ccNMMatrix& x)
    : ccMulticameraRig(layout) {
    unpackAll(layout, x.data(), data.cameraUnitValIndices, data.arbitraryUnitValIndices,
              data.unpackHeights());
}

ccMulticameraRig::ccMulticameraRig(const Params& params)
    : models(params.physicalAtZEquals1FromImageParams()),
      cameras(params.cameraPoseInverses()),
      zPoses(params.calibrationPlatePoses()),
      aPoses(params.arbitraryCalibrationPlatePoses()) {
    for (const cc3QuaternionXform& pose : cameras) {
        cameraR.push_back(pose.quaternion().matrix());
    }
    for (const cc3ZRotationXform& pose : zPoses) {
        zR.push_back(pose.matrix());
    }
    for (const cc3QuaternionXform& pose : aPoses) {
        aR.push_back(pose.quaternion().matrix());
    }
}

void ccMulticameraRig::unpackCamera(const ccMulticameraLayout& layout, const double* x, long i,
                                    long unitValIndex) {
    const double* p = x + layout.cameraBlock(i);
    ccPhysicalAtZEquals1FromImageParams& m = models[static_cast<size_t>(i)];
    // The default model with the layout's distortion model, then the block's values: the rig's
    // models were given the model at construction, so only the values change here.
    m.cameraTranslation(ccVector<2>(p[0], p[1]));
    if (layout.uniformScale) {
        m.cameraScale(ccPair<double>(p[2], p[2]));
        m.cameraSkew(0.0);
    } else {
        m.cameraScale(ccPair<double>(p[2], p[3]));
        m.cameraSkew(p[4]);
    }
    const long c = layout.centreOffset();
    m.centerOfExpansion(layout.hasCentre ? ccVector<2>(p[c], p[c + 1]) : ccVector<2>());
    const long k = layout.coefficientOffset();
    for (int j = 0; j < layout.coefficients; ++j) {
        coefficients_[static_cast<size_t>(j)] = p[k + j];
    }
    m.lensDistParams(coefficients_);

    const long pose = layout.poseOffset();
    cc3QuaternionXform& camera = cameras[static_cast<size_t>(i)];
    camera.quaternion(cfQuaternionFromChart(unitValIndex, p + pose));
    camera.translation(ccVector<3>(p[pose + 3], p[pose + 4], p[pose + 5]));
    cameraR[static_cast<size_t>(i)] = camera.quaternion().matrix();
}

void ccMulticameraRig::unpackZRotation(const ccMulticameraLayout& layout, const double* x, long k,
                                       double height) {
    const double* p = x + layout.zBlock(k);
    cc3ZRotationXform& pose = zPoses[static_cast<size_t>(k)];
    pose = cc3ZRotationXform(2.0 * std::atan(p[0]), ccVector<3>(p[1], p[2], height));
    zR[static_cast<size_t>(k)] = pose.matrix();
}

void ccMulticameraRig::unpackArbitrary(const ccMulticameraLayout& layout, const double* x, long a,
                                       long unitValIndex) {
    const double* p = x + layout.aBlock(a);
    cc3QuaternionXform& pose = aPoses[static_cast<size_t>(a)];
    pose.quaternion(cfQuaternionFromChart(unitValIndex, p));
    pose.translation(ccVector<3>(p[3], p[4], p[5]));
    aR[static_cast<size_t>(a)] = pose.quaternion().matrix();
}

void ccMulticameraRig::unpackAll(const ccMulticameraLayout& layout, const double* x,
                                 const std::vector<long>& cameraUnitValIndices,
                                 const std::vector<long>& arbitraryUnitValIndices,
                                 const std::vector<double>& heights) {
    if (static_cast<long>(cameraUnitValIndices.size()) != layout.nCameras ||
        static_cast<long>(arbitraryUnitValIndices.size()) != layout.nA ||
        static_cast<long>(heights.size()) + 1 != layout.nZ) {
        throw ccInvariantFailure(L"unit-value indices or heights do not match the layout");
    }
    for (long i = 0; i < layout.nCameras; ++i) {
        unpackCamera(layout, x, i, cameraUnitValIndices[static_cast<size_t>(i)]);
    }
    zPoses[0] = cc3ZRotationXform();
    zR[0] = zPoses[0].matrix();
    for (long k = 1; k < layout.nZ; ++k) {
        unpackZRotation(layout, x, k, heights[static_cast<size_t>(k - 1)]);
    }
    for (long a = 0; a < layout.nA; ++a) {
        unpackArbitrary(layout, x, a, arbitraryUnitValIndices[static_cast<size_t>(a)]);
    }
}

void ccMulticameraRig::toParams(Params& out) const {
    Params result;
    result.physicalAtZEquals1FromImageParams(models);
    result.cameraPoseInverses(cameras);
    result.calibrationPlatePoses(zPoses);
    result.arbitraryCalibrationPlatePoses(aPoses);
    out = std::move(result);
}

void cfMulticameraParamsToVector(const Params& params, bool uniformScale, ccNMMatrix& x,
                                 std::vector<long>& cameraUnitValIndices,
                                 std::vector<long>& arbitraryUnitValIndices) {
    const auto& models = params.physicalAtZEquals1FromImageParams();
    if (models.empty() || params.cameraPoseInverses().size() != models.size()) {
        throw ccInvariantFailure(
            L"physicalAtZEquals1FromImageParams().size() != cameraPoseInverses().size()");
    }
    const ccMulticameraLayout layout(
        models[0].distModel(), uniformScale, static_cast<long>(models.size()),
        static_cast<long>(params.calibrationPlatePoses().size()),
        static_cast<long>(params.arbitraryCalibrationPlatePoses().size()));
    ccNMMatrix v(layout.n, 1);
    std::vector<long> cameraIndices(models.size());
    std::vector<long> arbitraryIndices(params.arbitraryCalibrationPlatePoses().size());
    double* out = v.data();
    for (long i = 0; i < layout.nCameras; ++i) {
        const ccPhysicalAtZEquals1FromImageParams& m = models[static_cast<size_t>(i)];
        if (m.lensDistParams().size() < static_cast<size_t>(layout.coefficients)) {
            throw ccInvariantFailure(L"lensDistParams().size() < lensDistParamsSize(distModel())");
        }
        double* p = out + layout.cameraBlock(i);
        p[0] = m.cameraTranslation().x();
        p[1] = m.cameraTranslation().y();
        if (uniformScale) {
            p[2] = (m.cameraScale().first() + m.cameraScale().second()) * 0.5;
        } else {
            p[2] = m.cameraScale().first();
            p[3] = m.cameraScale().second();
            p[4] = m.cameraSkew();
        }
        const cc3QuaternionXform& pose = params.cameraPoseInverses()[static_cast<size_t>(i)];
        const long q = layout.poseOffset();
        cameraIndices[static_cast<size_t>(i)] = runChart(pose.quaternion(), p + q);
        for (int j = 0; j < 3; ++j) {
            p[q + 3 + j] = pose.translation()[j];
        }
        if (layout.hasCentre) {
            p[layout.centreOffset()] = m.centerOfExpansion().x();
            p[layout.centreOffset() + 1] = m.centerOfExpansion().y();
        }
        for (int j = 0; j < layout.coefficients; ++j) {
            p[layout.coefficientOffset() + j] = m.lensDistParams()[static_cast<size_t>(j)];
        }
    }
    for (long k = 1; k < layout.nZ; ++k) {
        const cc3ZRotationXform& pose = params.calibrationPlatePoses()[static_cast<size_t>(k)];
        double* p = out + layout.zBlock(k);
        p[0] = std::tan(pose.angle() * 0.5);
        p[1] = pose.translation().x();
        p[2] = pose.translation().y();
    }
    for (long a = 0; a < layout.nA; ++a) {
        const cc3QuaternionXform& pose =
            params.arbitraryCalibrationPlatePoses()[static_cast<size_t>(a)];
        double* p = out + layout.aBlock(a);
        arbitraryIndices[static_cast<size_t>(a)] = runChart(pose.quaternion(), p);
        for (int j = 0; j < 3; ++j) {
            p[3 + j] = pose.translation()[j];
        }
    }
    x = std::move(v);
    cameraUnitValIndices = std::move(cameraIndices);
    arbitraryUnitValIndices = std::move(arbitraryIndices);
}

void cfMulticameraParamsFromVector(const ccNMMatrix& x,
                                   const std::vector<long>& cameraUnitValIndices,
                                   const std::vector<long>& arbitraryUnitValIndices,
                                   const std::vector<double>& heights, ccMulticameraModel model,
                                   Params& out) {
    fromVector(x, cameraUnitValIndices, arbitraryUnitValIndices, heights, model, false, out);
}

void cfMulticameraParamsFromVectorUniformScale(const ccNMMatrix& x,
                                               const std::vector<long>& cameraUnitValIndices,
                                               const std::vector<long>& arbitraryUnitValIndices,
                                               const std::vector<double>& heights,
                                               ccMulticameraModel model, Params& out) {
    fromVector(x, cameraUnitValIndices, arbitraryUnitValIndices, heights, model, true, out);
}
