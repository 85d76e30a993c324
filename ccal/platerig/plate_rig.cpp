// The rig of a plate-rig evaluation and the blocks of its parameter vector.

#include "ccal/platerig/plate_rig.h"

#include <cmath>
#include <cstddef>
#include <utility>

#include "platform/base/exception.h"

namespace {

using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;

}  // namespace

// Sizes every container from the layout and gives each model its distortion model once, so later
// unpacking changes values only. The poses hold no parameter values until a block is unpacked.
ccPlateRig::ccPlateRig(const ccPlateRigLayout& layout)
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

ccPlateRig::ccPlateRig(const ccPlateRigLayout& layout, const ccNMMatrix& x,
                       const std::vector<long>& cameraUnitValIndices,
                       const std::vector<long>& arbitraryUnitValIndices,
                       const std::vector<double>& heights, ccPlateMatrices plateMatrices)
    : ccPlateRig(layout) {
    // Checked before unpacking, which reaches into x by block offsets without further bounds
    // tests.
    if (x.rows() != layout.n || x.cols() != 1) {
        throw ccInvariantFailure(L"parameter vector size does not match the layout");
    }
    // Must happen before unpackAll: with the flag still set, it would write zR[0] into an emptied
    // vector.
    if (plateMatrices == ccPlateMatrices::eOnDemand) {
        keepPlateMatrices_ = false;
        zR.clear();
        aR.clear();
    }
    unpackAll(layout, x.data(), cameraUnitValIndices, arbitraryUnitValIndices, heights);
}

// Starts from finished poses, so no layout or parameter vector is involved. The matrices are
// appended in pose order, which keeps each one at the index of its pose.
ccPlateRig::ccPlateRig(const Params& params)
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

// Reads the camera's block: intrinsics first if the layout frees them, then at poseOffset three
// quaternion chart values and three translation values. With fixed intrinsics the model keeps what
// it had. The matrix is refreshed in the same call because the error sums read cameraR, and a
// stale one would pair an old rotation with the new translation.
void ccPlateRig::unpackCamera(const ccPlateRigLayout& layout, const double* x, long i,
                              long unitValIndex) {
    const double* p = x + layout.cameraBlock(i);
    if (layout.freeIntrinsics) {
        unpackIntrinsics(layout, p, models[static_cast<size_t>(i)]);
    }
    const long pose = layout.poseOffset();
    cc3QuaternionXform& camera = cameras[static_cast<size_t>(i)];
    // The three values determine a rotation only together with unitValIndex, so it must be the
    // index they were packed under.
    camera.quaternion(cfQuaternionFromChart(unitValIndex, p + pose));
    camera.translation(ccVector<3>(p[pose + 3], p[pose + 4], p[pose + 5]));
    cameraR[static_cast<size_t>(i)] = camera.quaternion().matrix();
}

void ccPlateRig::unpackIntrinsics(const ccPlateRigLayout& layout, const double* p,
                                  ccPhysicalAtZEquals1FromImageParams& m) {
    // The default model with the layout's distortion model, then the block's values: the rig's
    // models were given the model at construction, so only the values change here.
    m.cameraTranslation(ccVector<2>(p[0], p[1]));
    if (layout.uniformScale) {
        m.cameraScale(ccPair<double>(p[2], p[2]));
        // A uniform-scale block has no skew slot, so the skew is set to zero outright.
        m.cameraSkew(0.0);
    } else {
        m.cameraScale(ccPair<double>(p[2], p[3]));
        m.cameraSkew(p[4]);
    }
    const long c = layout.centreOffset();
    m.centerOfExpansion(layout.hasCentre ? ccVector<2>(p[c], p[c + 1]) : ccVector<2>());
    const long k = layout.coefficientOffset();
    for (int j = 0; j < layout.coefficients; ++j) {
        // coefficients_ is scratch space shared by all cameras of the rig and is overwritten for
        // each one, so two cameras of the same rig must not be unpacked concurrently.
        coefficients_[static_cast<size_t>(j)] = p[k + j];
    }
    m.lensDistParams(coefficients_);
}

// The angle is stored as the tangent of its half: p[0] = 1 gives 2 * atan(1), a quarter turn, and
// every finite value lands between minus and plus half a turn. The height is not a parameter, so
// the caller supplies it.
void ccPlateRig::unpackZRotation(const ccPlateRigLayout& layout, const double* x, long k,
                                 double height) {
    const double* p = x + layout.zBlock(k);
    cc3ZRotationXform& pose = zPoses[static_cast<size_t>(k)];
    pose = cc3ZRotationXform(2.0 * std::atan(p[0]), ccVector<3>(p[1], p[2], height));
    if (keepPlateMatrices_) {
        zR[static_cast<size_t>(k)] = pose.matrix();
    }
}

// Reads six values, three for the quaternion chart and three for the translation. Without kept
// matrices only the pose is updated, and readers must derive the rotation from it.
void ccPlateRig::unpackArbitrary(const ccPlateRigLayout& layout, const double* x, long a,
                                 long unitValIndex) {
    const double* p = x + layout.aBlock(a);
    cc3QuaternionXform& pose = aPoses[static_cast<size_t>(a)];
    pose.quaternion(cfQuaternionFromChart(unitValIndex, p));
    pose.translation(ccVector<3>(p[3], p[4], p[5]));
    if (keepPlateMatrices_) {
        aR[static_cast<size_t>(a)] = pose.quaternion().matrix();
    }
}

void ccPlateRig::unpackAll(const ccPlateRigLayout& layout, const double* x,
                           const std::vector<long>& cameraUnitValIndices,
                           const std::vector<long>& arbitraryUnitValIndices,
                           const std::vector<double>& heights) {
    // Plate 0 has no height, so three Z-rotation plates need exactly two. The test also rules out
    // a layout with no Z-rotation plate, which makes the write to zPoses[0] below valid.
    if (static_cast<long>(cameraUnitValIndices.size()) != layout.nCameras ||
        static_cast<long>(arbitraryUnitValIndices.size()) != layout.nA ||
        static_cast<long>(heights.size()) + 1 != layout.nZ) {
        throw ccInvariantFailure(L"unit-value indices or heights do not match the layout");
    }
    for (long i = 0; i < layout.nCameras; ++i) {
        unpackCamera(layout, x, i, cameraUnitValIndices[static_cast<size_t>(i)]);
    }
    // Plate 0 takes nothing from x; it is set to the default pose on every full unpack.
    zPoses[0] = cc3ZRotationXform();
    if (keepPlateMatrices_) {
        zR[0] = zPoses[0].matrix();
    }
    for (long k = 1; k < layout.nZ; ++k) {
        unpackZRotation(layout, x, k, heights[static_cast<size_t>(k - 1)]);
    }
    for (long a = 0; a < layout.nA; ++a) {
        unpackArbitrary(layout, x, a, arbitraryUnitValIndices[static_cast<size_t>(a)]);
    }
}

// Fills a local object and moves it at the end, so an exception from one of the setters leaves out
// unchanged.
void ccPlateRig::toParams(Params& out) const {
    Params result;
    result.physicalAtZEquals1FromImageParams(models);
    result.cameraPoseInverses(cameras);
    result.calibrationPlatePoses(zPoses);
    result.arbitraryCalibrationPlatePoses(aPoses);
    out = std::move(result);
}

// Counterpart of unpackCamera. The rotation is taken from chart and only the translation from
// pose, so the caller must pass the chart of this pose's quaternion and keep its unit-value index
// for unpacking.
void cfPackCameraBlock(const ccPlateRigLayout& layout, long i,
                       const ccPhysicalAtZEquals1FromImageParams& m, const cc3QuaternionXform& pose,
                       const ccQuaternionChart& chart, double* x) {
    // Runs before the first write, so a failure leaves x untouched. A longer list is accepted and
    // its extra values are ignored.
    if (m.lensDistParams().size() < static_cast<size_t>(layout.coefficients)) {
        throw ccInvariantFailure(L"lensDistParams().size() < lensDistParamsSize(distModel())");
    }
    double* p = x + layout.cameraBlock(i);
    const long q = layout.poseOffset();
    for (int j = 0; j < 3; ++j) {
        p[q + j] = chart.values[static_cast<size_t>(j)];
        p[q + 3 + j] = pose.translation()[j];
    }
    // The pose is already written at this point, because it belongs to the block whether or not
    // the intrinsics are free.
    if (!layout.freeIntrinsics) {
        return;
    }
    p[0] = m.cameraTranslation().x();
    p[1] = m.cameraTranslation().y();
    if (layout.uniformScale) {
        // Packing loses information here: scales 2.0 and 2.2 become 2.1 for both axes after
        // unpacking, and any skew becomes zero.
        p[2] = (m.cameraScale().first() + m.cameraScale().second()) * 0.5;
    } else {
        p[2] = m.cameraScale().first();
        p[3] = m.cameraScale().second();
        p[4] = m.cameraSkew();
    }
    if (layout.hasCentre) {
        p[layout.centreOffset()] = m.centerOfExpansion().x();
        p[layout.centreOffset() + 1] = m.centerOfExpansion().y();
    }
    for (int j = 0; j < layout.coefficients; ++j) {
        p[layout.coefficientOffset() + j] = m.lensDistParams()[static_cast<size_t>(j)];
    }
}

// Inverse of unpackZRotation up to full turns: a quarter turn packs as tan(pi / 4) = 1, while
// three quarters pack as -1 and come back as minus a quarter, the same rotation. Near half a turn
// the value grows very large. The height is not stored, so the caller has to carry it separately.
void cfPackZRotationBlock(const ccPlateRigLayout& layout, long k, const cc3ZRotationXform& pose,
                          double* x) {
    double* p = x + layout.zBlock(k);
    p[0] = std::tan(pose.angle() * 0.5);
    p[1] = pose.translation().x();
    p[2] = pose.translation().y();
}

// Writes the six values in the order unpackArbitrary reads them; as with cameras, chart must
// describe the rotation of pose.
void cfPackArbitraryBlock(const ccPlateRigLayout& layout, long a, const cc3QuaternionXform& pose,
                          const ccQuaternionChart& chart, double* x) {
    double* p = x + layout.aBlock(a);
    for (int j = 0; j < 3; ++j) {
        p[j] = chart.values[static_cast<size_t>(j)];
        p[3 + j] = pose.translation()[j];
    }
}
