// The multi-plate parameter vector: its layout and the conversions between it and a record.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "ccal/camera/distortion_traits.h"
#include "ccal/multiplate/multiplate_solvers.h"
#include "ccal/platerig/quaternion_chart.h"
#include "platform/core/exception.h"
#include "platform/core/quaternion.h"

namespace {

using Params = ccCameraCalibrationMultiplateZRotationAndArbitraryParams;
using Defs = cc2XformCalib2Defs;

// The chart values of q at its stored unit-value index.
void storedChart(const cc3Quaternion& q, double* out) {
    const ccQuaternionChart chart = cfQuaternionChartAt(q, q.unitValIndex());
    std::copy(chart.values.begin(), chart.values.end(), out);
}

}  // namespace

void cfMultiplateParamsToVector(const Params& params, bool uniformScale, ccNMMatrix& x) {
    const ccPhysicalAtZEquals1FromImageParams& model = params.physicalAtZEquals1FromImageParams;
    const ccMultiplateLayout layout(
        model.distModel(), uniformScale, static_cast<long>(params.calibrationPlatePoses.size()),
        static_cast<long>(params.arbitraryCalibrationPlatePoses.size()));
    if (model.lensDistParams().size() < static_cast<size_t>(layout.coefficients)) {
        throw ccInvariantFailure(L"lensDistParams().size() < lensDistParamsSize(distModel())");
    }
    ccNMMatrix v(layout.n, 1);
    double* p = v.data();

    p[0] = model.cameraTranslation().x();
    p[1] = model.cameraTranslation().y();
    if (uniformScale) {
        p[2] = 0.5 * (model.cameraScale().first() + model.cameraScale().second());
    } else {
        p[2] = model.cameraScale().first();
        p[3] = model.cameraScale().second();
        p[4] = model.cameraSkew();
    }
    const long pose = layout.poseOffset();
    storedChart(params.cameraPoseInverse.quaternion(), p + pose);
    for (int j = 0; j < 3; ++j) {
        p[pose + 3 + j] = params.cameraPoseInverse.translation()[j];
    }
    if (layout.hasCentre) {
        p[layout.centreOffset()] = model.centerOfExpansion().x();
        p[layout.centreOffset() + 1] = model.centerOfExpansion().y();
    }
    for (int j = 0; j < layout.coefficients; ++j) {
        p[layout.coefficientOffset() + j] = model.lensDistParams()[static_cast<size_t>(j)];
    }
    for (long k = 1; k < layout.nZ; ++k) {
        const cc3ZRotationXform& zPose = params.calibrationPlatePoses[static_cast<size_t>(k)];
        const long b = layout.zBlock(k);
        p[b] = std::tan(0.5 * zPose.angle());
        p[b + 1] = zPose.translation().x();
        p[b + 2] = zPose.translation().y();
    }
    for (long a = 0; a < layout.nA; ++a) {
        const cc3QuaternionXform& aPose =
            params.arbitraryCalibrationPlatePoses[static_cast<size_t>(a)];
        const long s = layout.aBlock(a);
        storedChart(aPose.quaternion(), p + s);
        for (int j = 0; j < 3; ++j) {
            p[s + 3 + j] = aPose.translation()[j];
        }
    }
    x = std::move(v);
}

void cfMultiplateParamsFromVector(const ccNMMatrix& x, long cameraUnitValIndex,
                                  const std::vector<long>& arbitraryUnitValIndices,
                                  const std::vector<double>& heights, ccMultiplateModel model,
                                  bool uniformScale, Params& out) {
    const ccMultiplateLayout layout(model, uniformScale, static_cast<long>(heights.size()) + 1,
                                    static_cast<long>(arbitraryUnitValIndices.size()));
    if (x.rows() != layout.n || x.cols() != 1) {
        throw ccInvariantFailure(L"parameter vector size does not match the layout");
    }
    const double* p = x.data();
    Params result;

    ccPhysicalAtZEquals1FromImageParams intrinsics;
    intrinsics.distModel(model);
    if (layout.hasCentre) {
        intrinsics.centerOfExpansion(
            ccVector<2>(p[layout.centreOffset()], p[layout.centreOffset() + 1]));
    }
    std::vector<double> coefficients(static_cast<size_t>(layout.coefficients));
    for (int j = 0; j < layout.coefficients; ++j) {
        coefficients[static_cast<size_t>(j)] = p[layout.coefficientOffset() + j];
    }
    intrinsics.lensDistParams(coefficients);
    intrinsics.cameraTranslation(ccVector<2>(p[0], p[1]));
    if (uniformScale) {
        intrinsics.cameraScale(ccPair<double>(p[2], p[2]));
        intrinsics.cameraSkew(0.0);
    } else {
        intrinsics.cameraScale(ccPair<double>(p[2], p[3]));
        intrinsics.cameraSkew(p[4]);
    }
    result.physicalAtZEquals1FromImageParams = std::move(intrinsics);

    const long pose = layout.poseOffset();
    result.cameraPoseInverse =
        cc3QuaternionXform(cfQuaternionFromChart(cameraUnitValIndex, p + pose),
                           ccVector<3>(p[pose + 3], p[pose + 4], p[pose + 5]));

    result.calibrationPlatePoses.resize(static_cast<size_t>(layout.nZ));
    for (long k = 1; k < layout.nZ; ++k) {
        const long b = layout.zBlock(k);
        result.calibrationPlatePoses[static_cast<size_t>(k)] =
            cc3ZRotationXform(2.0 * std::atan(p[b]),
                              ccVector<3>(p[b + 1], p[b + 2], heights[static_cast<size_t>(k - 1)]));
    }
    result.arbitraryCalibrationPlatePoses.resize(static_cast<size_t>(layout.nA));
    for (long a = 0; a < layout.nA; ++a) {
        const long s = layout.aBlock(a);
        result.arbitraryCalibrationPlatePoses[static_cast<size_t>(a)] = cc3QuaternionXform(
            cfQuaternionFromChart(arbitraryUnitValIndices[static_cast<size_t>(a)], p + s),
            ccVector<3>(p[s + 3], p[s + 4], p[s + 5]));
    }
    out = std::move(result);
}
