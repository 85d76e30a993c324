/*
 * Maps points of the client plane, world z = 0, to camera pixels by a rigid pose followed by the
 * lens model and an affine step, and maps pixels back by cutting a viewing ray with that plane.
 * The kernel functions do the lens arithmetic on plain records; the classes hold those records,
 * check them and raise a failing status as an exception. A calibration holds its pose as
 * parameters, as a kernel record and as a ready transform, and the three must change together. If
 * the record carries a line-scan transform, mapping, linearity and derivatives come from that
 * camera, and the area camera's intrinsics and pose are bypassed.
 */
#include "platform/core/calib2.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "platform/base/archive.h"
#include "platform/base/exception.h"
#include "platform/base/matrix.h"
#include "platform/base/status.h"
#include "platform/core/kernel_conversions.h"
#include "platform/kernel/calib2_distortion.h"
#include "platform/kernel/line_scan.h"

namespace {

using Model = cc2XformCalib2Defs::ccCalib2DistortionModel;

// The rotation travels as an angle vector of three numbers, and the braces fill the record in
// member order: rotation first, then translation.
ccal_xformCalib2Extrinsic toKernel(const ccCalib2ParamsExtrinsic& e) {
    const ccVector<3> w = e.orientation().vector();
    const ccVector<3>& t = e.translation();
    return {{w.x(), w.y(), w.z()}, {t.x(), t.y(), t.z()}};
}

// The kernel builds the matrix from the angle vector, so every pose transform made here follows
// the same arithmetic and equal records give equal transforms.
ccXform<3> rigidXform(const ccal_xformCalib2Extrinsic& e) {
    cmath_xform3Linear x{};
    ccal_xformCalib2Extrinsic_getXform3Linear(&e, &x);
    return cfFromKernel(x);
}

bool isTelecentric(const ccal_xformCalib2Intrinsic& in) {
    return in.model == cc2XformCalib2Defs::eTelecentric;
}

// A line-scan calibration maps through its line-scan camera (platform/kernel/line_scan.h).
const clnsc_lineScanCameraUnconstrainedCalibrationParams* lineScanCamera(
    const ccal_xformCalib2& record) {
    // The pointer leads into the record's own line-scan transform, so it must not be kept across a
    // change of the record. Null means an area camera, and callers branch on that.
    return record.lineScan == nullptr ? nullptr : &record.lineScan->cameraParams;
}

// Components within a few rounding errors of a unit quaternion's.
bool nearlyEqual(const cmath_quaternion& a, const cmath_quaternion& b) {
    // About 8.9e-16, four times the spacing of doubles at 1.
    const double tolerance = 4.0 * std::numeric_limits<double>::epsilon();
    // The comparison is by component, so q and -q count as different although they describe the
    // same rotation. A NaN component makes the result false.
    return std::fabs(a.w - b.w) <= tolerance && std::fabs(a.x - b.x) <= tolerance &&
           std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

// The archived line-scan camera (calibration archive version 1): lens offset, scale, first and
// second coefficients; pose quaternion w, x, y, z and translation; scanner motion; direction.
// Loading checks the values through the kernel's setters before anything is replaced.
void serializeLineScan(ccArchive& ar, clnsc_xformLineScan& x) {
    // The values pass through local copies: storing writes them out unchanged, and loading fills
    // them while x keeps its old state until the checks have passed.
    clnsc_lineScanCameraUnconstrainedCalibrationParams& p = x.cameraParams;
    clnsc_physicalAtZEquals1FromLineScanImageParams d = p.distortion;
    cmath_xform3Rigid pose = p.cameraPoseInverse;
    cmath_vect3 m = p.scannerMotion;
    int32_t w2i = x.w2i;
    // The same chain of operators stores and loads, so the order of the values here is the archive
    // format; reordering them would make existing archives load wrongly.
    ar || d.offset || d.scale || d.firstCoefficient || d.secondCoefficient;
    ar || pose.rotation.q.w || pose.rotation.q.x || pose.rotation.q.y || pose.rotation.q.z;
    ar || pose.translation.x || pose.translation.y || pose.translation.z;
    ar || m.x || m.y || m.z || w2i;
    if (ar.isLoading()) {
        // Starting from the present parameters gives the setters a complete record to work on;
        // fields that no setter writes keep their values.
        clnsc_lineScanCameraUnconstrainedCalibrationParams loaded = p;
        if (clnsc_lineScanCameraUnconstrainedCalibrationParams_setDistortion(&loaded, &d) < 0 ||
            clnsc_lineScanCameraUnconstrainedCalibrationParams_setCameraPoseInverse(&loaded,
                                                                                    &pose) < 0 ||
            clnsc_lineScanCameraUnconstrainedCalibrationParams_setScannerMotion(&loaded, &m) < 0 ||
            (w2i != 0 && w2i != 1)) {
            throw ccArchive::FormatError(L"cc2XformCalib2: invalid line-scan camera");
        }
        // The setter normalises the quaternion, and normalising a quaternion that is unit to
        // rounding moves its last bits: such a quaternion (any the library wrote) is kept exactly
        // as stored, so that a calibration loads as it was stored. Another is normalised, which
        // makes it unit to rounding: from the first load on, it stores and loads unchanged.
        if (nearlyEqual(loaded.cameraPoseInverse.rotation.q, pose.rotation.q)) {
            loaded.cameraPoseInverse.rotation.q = pose.rotation.q;
        }
        // Parameters and direction are replaced together, after the last check that can throw.
        p = loaded;
        x.w2i = w2i;
    }
}

}  // namespace

int cc2XformCalib2Defs::coefficientCount(ccCalib2DistortionModel m) {
    return ccal_xformCalib2_coefficientCount(m);
}

bool cc2XformCalib2Defs::hasCentreOfExpansion(ccCalib2DistortionModel m) {
    return ccal_xformCalib2_hasCentre(m) != 0;
}

int cc2XformCalib2Defs::paramArraySize(ccCalib2DistortionModel m) {
    return ccal_xformCalib2_paramArraySize(m);
}

// ccCalib2ParamsIntrinsic

ccCalib2ParamsIntrinsic::ccCalib2ParamsIntrinsic() : record_{} {
    // The identity: scale 1, no skew, no shift and no distortion parameters, so the affine step
    // leaves a point such as (0.5, 0.25) where it is.
    ccal_xformCalib2Intrinsic_init(&record_, cc2XformCalib2Defs::eNoDistortion, 1.0, 1.0, 0.0, 0.0,
                                   0.0, nullptr, 0);
}

ccCalib2ParamsIntrinsic::ccCalib2ParamsIntrinsic(const ccVector<2>& scale, double skew,
                                                 const ccVector<2>& translation, Model model,
                                                 const std::vector<double>& D)
    : record_{} {
    // The length is tested before it is narrowed to int32_t and handed to the kernel, whose record
    // has a fixed number of places. A list too short for the model is accepted here and refused by
    // requireParams when a point is mapped through the lens.
    if (D.size() > CCAL_XFORMCALIB2_MAX_PARAMS) {
        throw ccInvariantFailure(L"D.size() > 8");
    }
    ccal_xformCalib2Intrinsic_init(&record_, model, scale.x(), scale.y(), skew, translation.x(),
                                   translation.y(), D.data(), static_cast<int32_t>(D.size()));
}

ccCalib2ParamsIntrinsic::ccCalib2ParamsIntrinsic(const ccal_xformCalib2Intrinsic& record)
    : record_(record) {
    // nParams later serves as a loop bound and a pointer offset into the fixed array, so a record
    // with a count outside the range must not become an object.
    if (record.nParams < 0 || record.nParams > CCAL_XFORMCALIB2_MAX_PARAMS) {
        throw ccInvariantFailure(L"intrinsic nParams outside 0..8");
    }
}

std::vector<double> ccCalib2ParamsIntrinsic::distortionParams() const {
    // Copies the nParams entries in use; places of the array beyond them are left out.
    return std::vector<double>(record_.params, record_.params + record_.nParams);
}

cc2XformLinear ccCalib2ParamsIntrinsic::linearXform() const {
    // The matrix is given by rows, (scale x, skew; 0, scale y). It is the affine step alone, the
    // same map as mapPoint, without lens distortion.
    return cc2XformLinear(ccMatrix<2>(record_.scale[0], record_.skew, 0.0, record_.scale[1]),
                          ccVector<2>(record_.translation[0], record_.translation[1]));
}

ccVector<2> ccCalib2ParamsIntrinsic::mapPoint(const ccVector<2>& q) const {
    // With scale (1000, 1000), skew 2 and translation (320, 240), the point (0.1, 0.2) gives x =
    // 100 + 0.4 + 320 = 420.4 and y = 200 + 240 = 440.
    return ccVector<2>(record_.scale[0] * q.x() + record_.skew * q.y() + record_.translation[0],
                       record_.scale[1] * q.y() + record_.translation[1]);
}

ccVector<2> ccCalib2ParamsIntrinsic::invMapPoint(const ccVector<2>& pixel) const {
    const double fx = record_.scale[0];
    const double fy = record_.scale[1];
    if (fx * fy == 0.0) {
        throw ccMathError::Singular(L"intrinsic scale.x() * scale.y() == 0");
    }
    // Back substitution: y does not depend on qx, so it is solved first, and its skew share is
    // then taken out of x. For the pixel (420.4, 440) with scale 1000, skew 2 and translation
    // (320, 240), qy = 0.2 and qx = (420.4 - 320 - 0.4) / 1000 = 0.1.
    const double qy = (pixel.y() - record_.translation[1]) / fy;
    const double qx = (pixel.x() - record_.translation[0] - record_.skew * qy) / fx;
    return ccVector<2>(qx, qy);
}

void ccCalib2ParamsIntrinsic::requireParams() const {
    // The count needed depends on the model. Surplus parameters are accepted; a shortage is
    // reported here, before the kernel is called with the record.
    const int32_t needed = ccal_xformCalib2_paramArraySize(record_.model);
    if (record_.nParams < needed) {
        throw ccInvariantFailure(L"distortionParams().size() < " + std::to_wstring(needed) +
                                 L" for distortion model " + std::to_wstring(record_.model));
    }
}

ccVector<2> ccCalib2ParamsIntrinsic::imageFromZ1(const ccVector<2>& z) const {
    requireParams();
    const cmath_vect in = cfToKernel(z);
    cmath_vect pixel{};
    cfThrowExceptionOnFailure(ccal_xformCalib2Intrinsic_z1ToImage(&record_, &in, &pixel));
    return cfFromKernel(pixel);
}

ccVector<2> ccCalib2ParamsIntrinsic::z1FromImage(const ccVector<2>& pixel) const {
    requireParams();
    // Tested ahead of the kernel call so that a scale without an inverse raises the same Singular
    // error as invMapPoint.
    if (record_.scale[0] * record_.scale[1] == 0.0) {
        throw ccMathError::Singular(L"intrinsic scale.x() * scale.y() == 0");
    }
    const cmath_vect in = cfToKernel(pixel);
    cmath_vect z{};
    cfThrowExceptionOnFailure(ccal_xformCalib2Intrinsic_imageToZ1(&record_, &in, &z));
    return cfFromKernel(z);
}

// Takes the whole camera-space point, depth included, whereas imageFromZ1 starts from a point
// already reduced to two coordinates.
ccVector<2> ccCalib2ParamsIntrinsic::imageFromCamera(const ccVector<3>& camera) const {
    requireParams();
    const cmath_vect3 in = cfToKernel(camera);
    cmath_vect pixel{};
    cfThrowExceptionOnFailure(ccal_xformCalib2Intrinsic_cameraToImage(&record_, &in, &pixel));
    return cfFromKernel(pixel);
}

bool ccCalib2ParamsIntrinsic::operator==(const ccCalib2ParamsIntrinsic& other) const {
    const ccal_xformCalib2Intrinsic& a = record_;
    const ccal_xformCalib2Intrinsic& b = other.record_;
    // Values are compared exactly, without a tolerance, and a NaN makes two records unequal, even
    // a record and its own copy.
    if (a.model != b.model || a.nParams != b.nParams || a.scale[0] != b.scale[0] ||
        a.scale[1] != b.scale[1] || a.skew != b.skew || a.translation[0] != b.translation[0] ||
        a.translation[1] != b.translation[1]) {
        return false;
    }
    // The counts were found equal above, so one bound serves both arrays; entries past it hold no
    // parameters and are not compared.
    for (int32_t i = 0; i < a.nParams; ++i) {
        if (a.params[i] != b.params[i]) {
            return false;
        }
    }
    return true;
}

// ccCalib2ParamsExtrinsic

ccCalib2ParamsExtrinsic::ccCalib2ParamsExtrinsic(const ccXform<3>& worldToCamera)
    : translation_(worldToCamera.translation()) {
    // The pose keeps an orientation and a translation, not the matrix, so the input must be rigid:
    // a scale or shear has no place in it. The matrix that xform() rebuilds can differ from the
    // input in its last bits.
    orientation_.matrix(worldToCamera.matrix());
}

ccXform<3> ccCalib2ParamsExtrinsic::xform() const {
    // Takes the same route as a calibration's stored transform, so both give the same matrix for
    // the same pose.
    return rigidXform(toKernel(*this));
}

bool ccCalib2ParamsExtrinsic::operator==(const ccCalib2ParamsExtrinsic& other) const {
    // Angle vectors are compared, not rotations: two vectors that differ by a full turn about
    // their axis describe the same rotation but are unequal.
    return orientation_.vector() == other.orientation_.vector() &&
           translation_ == other.translation_;
}

// The projection

ccVector<2> cfCalib2Project(const ccCalib2ParamsIntrinsic& intrinsic,
                            const ccXform<3>& worldToCamera, const ccVector<3>& world) {
    // The transform is applied as given, without a passage through an angle vector, so no rounding
    // from that conversion enters the projection.
    return intrinsic.imageFromCamera(worldToCamera * world);
}

// cc2XformCalib2

namespace {

// The image -> client direction of a calibration, as its own transform object.
class cc2XformCalib2Inverse : public cc2XformBase {
  public:
    explicit cc2XformCalib2Inverse(const cc2XformCalib2& calibration) : calibration_(calibration) {}

    ccVector<2> mapPoint(const ccVector<2>& pixel) const override {
        return calibration_.invMapPoint(pixel);
    }
    // The inverse of an affine map is affine, so the answer is the same in both directions.
    bool isLinear() const override { return calibration_.isLinear(); }
    cc2XformLinear linearXform(const ccVector<2>& pixel) const override {
        // The inverse of the forward linearisation at the client point that maps to pixel.
        return calibration_.linearXform(calibration_.invMapPoint(pixel)).inverse();
    }
    // Inverting the inverse gives back a copy of the forward calibration, not a second wrapper
    // around this object.
    ccPtrHandle<cc2XformBase> inverseBase() const override { return calibration_.clone(); }
    ccPtrHandle<cc2XformBase> clone() const override {
        return ccPtrHandle<cc2XformBase>(new cc2XformCalib2Inverse(calibration_));
    }

  private:
    // Held by value: later changes to the calibration it was made from, or its destruction, do not
    // reach this object.
    cc2XformCalib2 calibration_;
};

}  // namespace

cc2XformCalib2::cc2XformCalib2() : record_{} {
    // The kernel must construct the record before its fields are read or copied over, and the pose
    // transform is then derived from the pose it set.
    ccal_xformCalib2_construct(&record_);
    worldToCamera_ = rigidXform(record_.extrinsic);
}

cc2XformCalib2::cc2XformCalib2(const ccCalib2ParamsIntrinsic& intrinsic,
                               const ccCalib2ParamsExtrinsic& extrinsic)
    : cc2XformCalib2() {
    // The default constructor has completed by now, so the object counts as constructed: if init
    // throws, the destructor still runs and the record is destructed.
    init(intrinsic, extrinsic);
}

cc2XformCalib2::cc2XformCalib2(const ccal_xformCalib2& record) : record_{} {
    if (record.intrinsic.nParams < 0 || record.intrinsic.nParams > CCAL_XFORMCALIB2_MAX_PARAMS) {
        throw ccInvariantFailure(L"intrinsic nParams outside 0..8");
    }
    cfThrowExceptionOnFailure(ccal_xformCalib2_constructCopy(&record_, &record));
    const double* w = record.extrinsic.rotation;
    const double* t = record.extrinsic.translation;
    // The parameter form is derived from the record here, not the other way round as in
    // setExtrinsic, so the record's pose is not rewritten.
    extrinsic_ = ccCalib2ParamsExtrinsic(cc3AngleVect(ccVector<3>(w[0], w[1], w[2])),
                                         ccVector<3>(t[0], t[1], t[2]));
    worldToCamera_ = rigidXform(record_.extrinsic);
}

cc2XformCalib2::cc2XformCalib2(const cc2XformCalib2& other)
    : cc2XformBase(other),
      record_{},
      extrinsic_(other.extrinsic_),
      worldToCamera_(other.worldToCamera_) {
    // The kernel makes the copy because the record holds a pointer to its line-scan transform:
    // with a plain struct copy, two destructors would hand the same pointer to the kernel.
    cfThrowExceptionOnFailure(ccal_xformCalib2_constructCopy(&record_, &other.record_));
}

cc2XformCalib2& cc2XformCalib2::operator=(const cc2XformCalib2& other) {
    // Keeps the kernel from being given one record as both source and target.
    if (this != &other) {
        // The copy that can fail comes first; if it throws, the pose members below still have
        // their old values.
        cfThrowExceptionOnFailure(ccal_xformCalib2_copy(&record_, &other.record_));
        extrinsic_ = other.extrinsic_;
        worldToCamera_ = other.worldToCamera_;
    }
    return *this;
}

cc2XformCalib2::~cc2XformCalib2() {
    ccal_xformCalib2_destruct(&record_);
}

void cc2XformCalib2::init(const ccCalib2ParamsIntrinsic& intrinsic,
                          const ccCalib2ParamsExtrinsic& extrinsic) {
    // An area camera's records: a line-scan transform held so far no longer applies.
    cfThrowExceptionOnFailure(ccal_setFromLineScanTransform(&record_, nullptr));
    // Reached only once the line-scan transform has been dropped, so a failure there leaves
    // intrinsics and pose as they were.
    record_.intrinsic = intrinsic.kernelRecord();
    setExtrinsic(extrinsic);
}

void cc2XformCalib2::setExtrinsic(const ccCalib2ParamsExtrinsic& extrinsic) {
    extrinsic_ = extrinsic;
    // The record is written before the transform, which is computed from it; in the other order
    // the transform would belong to the previous pose.
    record_.extrinsic = toKernel(extrinsic);
    worldToCamera_ = rigidXform(record_.extrinsic);
}

cmath_xformLinear cc2XformCalib2::intrinsicLinearXform() const {
    const ccal_xformCalib2Intrinsic& in = record_.intrinsic;
    cmath_xformLinear x{};
    x.t[0] = in.translation[0];
    x.t[1] = in.translation[1];
    // m is stored by rows, so pixel x = m[0] * qx + m[1] * qy + t[0]. Lens distortion is not part
    // of this transform.
    x.m[0] = in.scale[0];
    x.m[1] = in.skew;
    x.m[2] = 0.0;
    x.m[3] = in.scale[1];
    return x;
}

void cc2XformCalib2::extrinsicXform(const ccXform<3>& worldToCamera) {
    setExtrinsic(ccCalib2ParamsExtrinsic(worldToCamera));
}

ccVector<2> cc2XformCalib2::imageFromWorld(const ccVector<3>& world) const {
    // The line-scan camera takes the world point directly, since its parameters carry their own
    // pose; worldToCamera_ is not applied.
    if (const auto* camera = lineScanCamera(record_)) {
        const cmath_vect3 in = cfToKernel(world);
        cmath_vect pixel{};
        cfThrowExceptionOnFailure(
            clnsc_lineScanCameraUnconstrainedCalibrationParams_worldToImage(camera, &in, &pixel));
        return cfFromKernel(pixel);
    }
    return intrinsicParams().imageFromCamera(worldToCamera_ * world);
}

ccVector<2> cc2XformCalib2::mapPoint(const ccVector<2>& client) const {
    // Client coordinates are the x and y of the world plane z = 0, the plane that invMapPoint
    // intersects.
    return imageFromWorld(ccVector<3>(client.x(), client.y(), 0.0));
}

ccVector<2> cc2XformCalib2::invMapPoint(const ccVector<2>& pixel) const {
    if (const auto* camera = lineScanCamera(record_)) {
        const cmath_vect in = cfToKernel(pixel);
        cmath_vect client{};
        cfThrowExceptionOnFailure(
            clnsc_lineScanCameraUnconstrainedCalibrationParams_imageToClient(camera, &in, &client));
        return cfFromKernel(client);
    }
    // The lens model is undone first, so that the rest is plain geometry of straight rays.
    const ccVector<2> z = intrinsicParams().z1FromImage(pixel);
    const ccXform<3> cameraToWorld = worldToCamera_.inverse();
    // The viewing ray in world coordinates: a point on it and its direction. A perspective ray
    // leaves the camera centre through (zx, zy, 1); a telecentric ray runs along the axis
    // through (Kx, Ky, 0).
    const bool telecentric = isTelecentric(record_.intrinsic);
    const ccVector<3> origin =
        telecentric ? cameraToWorld * ccVector<3>(z.x(), z.y(), 0.0) : cameraToWorld.translation();
    // A direction is only rotated; adding the translation would tilt the ray.
    const ccVector<3> direction =
        cameraToWorld.matrix() *
        (telecentric ? ccVector<3>(0.0, 0.0, 1.0) : ccVector<3>(z.x(), z.y(), 1.0));
    // Solves origin.z + lambda * direction.z = 0. For an unrotated perspective camera with
    // translation (0, 0, 10) and z = (0.1, 0.2), the origin is (0, 0, -10) and the direction (0.1,
    // 0.2, 1), so lambda = 10 and the client point is (1, 2).
    const double lambda = -origin.z() / direction.z();
    return ccVector<2>(origin.x() + lambda * direction.x(), origin.y() + lambda * direction.y());
}

bool cc2XformCalib2::isLinear() const {
    if (const auto* camera = lineScanCamera(record_)) {
        int32_t affine = 0;
        cfThrowExceptionOnFailure(
            clnsc_lineScanCameraUnconstrainedCalibrationParams_getIsAffine(camera, &affine));
        return affine == 1;
    }
    // Decided by the model alone, not by the pose: a distortion-free perspective camera square to
    // the plane also maps it affinely, yet the answer is false.
    return isTelecentric(record_.intrinsic);
}

cc2XformLinear cc2XformCalib2::linearXform(const ccVector<2>& p) const {
    if (const auto* camera = lineScanCamera(record_)) {
        // The line-scan camera has exact derivatives.
        const cmath_vect at = cfToKernel(p);
        cmath_xformLinear linear{};
        cfThrowExceptionOnFailure(
            clnsc_lineScanCameraUnconstrainedCalibrationParams_clientToImageLinear(camera, &at,
                                                                                   &linear));
        return cfFromKernel(linear);
    }
    const ccVector<2> centre = mapPoint(p);
    if (isLinear()) {
        // Affine: the columns are the images of the unit steps.
        const ccVector<2> ex = mapPoint(ccVector<2>(p.x() + 1.0, p.y())) - centre;
        const ccVector<2> ey = mapPoint(ccVector<2>(p.x(), p.y() + 1.0)) - centre;
        // The matrix takes its values by rows, so the image of the x step fills the first column
        // and that of the y step the second.
        const ccMatrix<2> m(ex.x(), ey.x(), ex.y(), ey.y());
        return cc2XformLinear(m, centre - m * p);
    }
    // Central differences with a step relative to the point's size: the truncation error is
    // second order in the step, the rounding error first order in its reciprocal.
    const double h = 1e-5 * std::max(1.0, std::max(std::fabs(p.x()), std::fabs(p.y())));
    // The points lie h to either side of p, hence the division by 2h.
    const ccVector<2> dx =
        (mapPoint(ccVector<2>(p.x() + h, p.y())) - mapPoint(ccVector<2>(p.x() - h, p.y()))) /
        (2.0 * h);
    const ccVector<2> dy =
        (mapPoint(ccVector<2>(p.x(), p.y() + h)) - mapPoint(ccVector<2>(p.x(), p.y() - h))) /
        (2.0 * h);
    const ccMatrix<2> m(dx.x(), dy.x(), dx.y(), dy.y());
    // The translation is chosen so that m * p + t gives centre: the linear map agrees with the
    // calibration at p and departs from it with distance.
    return cc2XformLinear(m, centre - m * p);
}

ccPtrHandle<cc2XformBase> cc2XformCalib2::inverseBase() const {
    return ccPtrHandle<cc2XformBase>(new cc2XformCalib2Inverse(*this));
}

ccPtrHandle<cc2XformBase> cc2XformCalib2::clone() const {
    return ccPtrHandle<cc2XformBase>(new cc2XformCalib2(*this));
}

bool cc2XformCalib2::operator==(const cc2XformCalib2& other) const {
    const clnsc_xformLineScan* a = record_.lineScan;
    const clnsc_xformLineScan* b = other.record_.lineScan;
    // A line-scan calibration never equals an area one, whatever their other parameters.
    if ((a == nullptr) != (b == nullptr)) {
        return false;
    }
    if (a != nullptr) {
        int32_t equal = 0;
        cfThrowExceptionOnFailure(clnsc_xformLineScan_compareEqual(a, b, &equal));
        if (equal != 1) {
            return false;
        }
    }
    // Applies to line-scan calibrations too, whose area records must also agree. worldToCamera_ is
    // not compared because it follows from the pose.
    return intrinsicParams() == other.intrinsicParams() && extrinsic_ == other.extrinsic_;
}

// Gives the archive a default calibration to load into; the registration at the end of the file
// passes this function on.
ccPersistent* cc2XformCalib2::make() {
    return new cc2XformCalib2();
}

void cc2XformCalib2::dispatchSerialize(ccArchive& ar) {
    if (haveVisited(this, sizeof(cc2XformCalib2))) {
        return;
    }
    // Version 1 adds a line-scan camera after the area camera's records; a calibration without
    // one is still written as version 0.
    unsigned char version = record_.lineScan == nullptr ? 0 : 1;
    // When loading, the archive's value replaces the one computed above, so from here on version
    // describes the data being read.
    ar || version;
    if (version > 1) {
        throw ccArchive::UnknownVersion("cc2XformCalib2", 0);
    }
    cc2XformBase::dispatchSerialize(ar);
    // Loading reads into a copy, which replaces this calibration only once it is complete.
    ccal_xformCalib2Intrinsic in = record_.intrinsic;
    // The count goes before the parameters because the loader needs it to know how many follow.
    ar || in.model || in.nParams;
    // Must precede the loop below: an unchecked count from an archive would index past the end of
    // the parameter array.
    if (in.nParams < 0 || in.nParams > CCAL_XFORMCALIB2_MAX_PARAMS) {
        throw ccArchive::FormatError(L"cc2XformCalib2: parameter count outside 0..8");
    }
    ar || in.scale[0] || in.scale[1] || in.skew || in.translation[0] || in.translation[1];
    for (int32_t i = 0; i < in.nParams; ++i) {
        ar || in.params[i];
    }
    // The pose is archived as angle vector and translation; the matrix is rebuilt on loading.
    ccVector<3> rotation = extrinsic_.orientation().vector();
    ccVector<3> translation = extrinsic_.translation();
    ar || rotation || translation;
    clnsc_xformLineScan lineScan{};
    clnsc_xformLineScan_construct(&lineScan);
    if (record_.lineScan != nullptr) {
        // A working copy: serializeLineScan fills it when loading, so this calibration's own
        // transform stays untouched meanwhile.
        lineScan = *record_.lineScan;
    }
    if (version == 1) {
        serializeLineScan(ar, lineScan);
    }
    if (ar.isLoading()) {
        init(ccCalib2ParamsIntrinsic(in),
             ccCalib2ParamsExtrinsic(cc3AngleVect(rotation), translation));
        // Has to follow init, which drops any line-scan transform. Loading version 0 therefore
        // leaves an area calibration, even if this object was a line-scan one before.
        if (version == 1) {
            cfThrowExceptionOnFailure(ccal_setFromLineScanTransform(&record_, &lineScan));
        }
    }
    // Pairs with the haveVisited test at the top, which returns early for an object already
    // marked.
    setVisited(this, sizeof(cc2XformCalib2));
}

namespace {

// Nothing refers to this object by name: its constructor, run during static initialisation,
// receives the type and the function that creates it.
const cc_Instantiator kCalib2Registration(typeid(cc2XformCalib2), &cc2XformCalib2::make);

}  // namespace
