// The line-scan 2D transform: a value class over the kernel's line-scan record.
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>

#include "ccal/line_scan.h"
#include "ccal/lnsc/lnsccal3.h"
#include "ccal/lnsc/lnscdist.h"
#include "platform/core/kernel_conversions.h"
#include "platform/core/kernel_vector.h"

namespace {

// The version that storing writes. Loading also accepts 0, whose block holds a motion of two
// components instead of three.
constexpr unsigned char kVersion = 1;

// A constructed record on the heap, zero-filled first as the kernel expects.
clnsc_xformLineScan* newRecord() {
    // Memory from calloc has to go back through std::free, as the destructor does; delete would be
    // wrong here.
    auto* record = static_cast<clnsc_xformLineScan*>(std::calloc(1, sizeof(clnsc_xformLineScan)));
    if (record == nullptr) {
        throw std::bad_alloc();
    }
    const int32_t status = clnsc_xformLineScan_construct(record);
    if (status < 0) {
        // The record was not constructed, so its memory is released without a call to destruct,
        // and this must happen before the throw.
        std::free(record);
        cfThrowExceptionOnFailure(status);
    }
    return record;
}

void requireSameSize(const std::vector<ccVector<2>>& to, const std::vector<ccVector<2>>& from) {
    // Points correspond by index, so lists of unequal length have no meaning. Two empty lists
    // pass; callers that need a minimum count test it themselves.
    if (to.size() != from.size()) {
        throw cc2XformLineScanDefs::BadParams(L"toImagePoints.size() != fromPhysicalPoints.size()");
    }
}

bool allFinite(const std::vector<ccVector<2>>& points) {
    for (const ccVector<2>& p : points) {
        if (!std::isfinite(p.x()) || !std::isfinite(p.y())) {
            return false;
        }
    }
    return true;
}

ccKernelVector<cstd_vector_cmath_vect> kernelPoints(const std::vector<ccVector<2>>& points) {
    // The argument is taken as the expected count; the points themselves are appended one by one
    // in order, which keeps the indexes of both kernel lists matched.
    ccKernelVector<cstd_vector_cmath_vect> v(points.size());
    for (const ccVector<2>& p : points) {
        v.pushBack(cfToKernel(p));
    }
    return v;
}

// Takes first as the image point and second as the physical point. It appends, so callers pass
// empty vectors.
void split(const std::vector<ccPair<ccVector<2>>>& pairs, std::vector<ccVector<2>>& to,
           std::vector<ccVector<2>>& from) {
    to.reserve(pairs.size());
    from.reserve(pairs.size());
    for (const ccPair<ccVector<2>>& p : pairs) {
        to.push_back(p.first());
        from.push_back(p.second());
    }
}

}  // namespace

cc2XformLineScan::cc2XformLineScan() : record_(newRecord()) {}

// Delegating to the default constructor means the object counts as constructed before init runs.
// If init throws, the destructor still runs and frees the record.
cc2XformLineScan::cc2XformLineScan(const std::vector<ccVector<2>>& toImagePoints,
                                   const std::vector<ccVector<2>>& fromPhysicalPoints)
    : cc2XformLineScan() {
    init(toImagePoints, fromPhysicalPoints);
}

cc2XformLineScan::cc2XformLineScan(const std::vector<ccVector<2>>& toImagePoints,
                                   const std::vector<ccVector<2>>& fromPhysicalPoints, double value)
    : cc2XformLineScan() {
    init(toImagePoints, fromPhysicalPoints, value);
}

cc2XformLineScan::cc2XformLineScan(const cc2XformLineScan& other)
    : cc2XformBase(other), record_(newRecord()), archivedRotation_(other.archivedRotation_) {
    if (&other != this) {
        cfThrowExceptionOnFailure(clnsc_xformLineScan_assign(record_, other.record_));
    }
}

cc2XformLineScan& cc2XformLineScan::operator=(const cc2XformLineScan& other) {
    if (&other != this) {
        // The kernel record is assigned first; if that throws, the remembered matrix still belongs
        // to the old pose. Copying archivedRotation_ too lets the copy store the same matrix as
        // its source.
        cfThrowExceptionOnFailure(clnsc_xformLineScan_assign(record_, other.record_));
        archivedRotation_ = other.archivedRotation_;
    }
    return *this;
}

cc2XformLineScan::~cc2XformLineScan() {
    // Destruct needs the memory it works on, so it comes before free.
    clnsc_xformLineScan_destruct(record_);
    std::free(record_);
}

bool cc2XformLineScan::operator==(const cc2XformLineScan& other) const {
    int32_t equal = 0;
    // Compares the kernel records only; the remembered archive matrix does not count, so two equal
    // transforms may store slightly different matrices.
    cfThrowExceptionOnFailure(clnsc_xformLineScan_compareEqual(record_, other.record_, &equal));
    return equal == 1;
}

// Fitting

void cc2XformLineScan::fit(const std::vector<ccVector<2>>& toImagePoints,
                           const std::vector<ccVector<2>>& fromPhysicalPoints, bool useValue,
                           double value) {
    // The init overloads all end here. The checks run before the kernel is called, so bad input
    // leaves the current transform unchanged: first equal sizes, then at least 4 points, then
    // finite coordinates, then the value.
    requireSameSize(toImagePoints, fromPhysicalPoints);
    if (toImagePoints.size() < 4) {
        throw cc2XformLineScanDefs::InsufficientPoints(L"toImagePoints.size() < 4");
    }
    if (!allFinite(toImagePoints) || !allFinite(fromPhysicalPoints)) {
        throw cc2XformLineScanDefs::BadParams(
            L"toImagePoints or fromPhysicalPoints holds a non-finite value");
    }
    // Tested only when the value is in use, so the 0.0 passed by the overload without a value is
    // accepted. The negated form also refuses NaN.
    if (useValue && !(value > 0.0 && value < HUGE_VAL)) {
        throw cc2XformLineScanDefs::BadParams(L"!(value > 0) || value == HUGE_VAL");
    }
    const ccKernelVector<cstd_vector_cmath_vect> to = kernelPoints(toImagePoints);
    const ccKernelVector<cstd_vector_cmath_vect> from = kernelPoints(fromPhysicalPoints);
    // archivedRotation_ is left alone by a refit: cfArchivedPoseMatrix compares quaternions, so a
    // new rotation makes it fall back to the computed matrix.
    cfThrowExceptionOnFailure(
        clnsc_xformLineScan_initPoints(record_, to.get(), from.get(), useValue ? 1 : 0, value));
}

void cc2XformLineScan::init(const std::vector<ccVector<2>>& toImagePoints,
                            const std::vector<ccVector<2>>& fromPhysicalPoints) {
    fit(toImagePoints, fromPhysicalPoints, false, 0.0);
}

void cc2XformLineScan::init(const std::vector<ccVector<2>>& toImagePoints,
                            const std::vector<ccVector<2>>& fromPhysicalPoints, double value) {
    fit(toImagePoints, fromPhysicalPoints, true, value);
}

void cc2XformLineScan::init(const std::vector<ccVector<2>>& toImagePoints,
                            const std::vector<ccVector<2>>& fromPhysicalPoints, double& rms,
                            double& maxError) {
    // The fit has to come first, because the residuals are measured through mapPoint on the new
    // transform. If the fit throws, rms and maxError are not written.
    init(toImagePoints, fromPhysicalPoints);
    cfLineScanFitResiduals(*this, toImagePoints, fromPhysicalPoints, rms, maxError);
}

void cc2XformLineScan::init(const std::vector<ccVector<2>>& toImagePoints,
                            const std::vector<ccVector<2>>& fromPhysicalPoints, double value,
                            double& rms, double& maxError) {
    init(toImagePoints, fromPhysicalPoints, value);
    cfLineScanFitResiduals(*this, toImagePoints, fromPhysicalPoints, rms, maxError);
}

void cc2XformLineScan::init(const std::vector<ccPair<ccVector<2>>>& pairs) {
    std::vector<ccVector<2>> to;
    std::vector<ccVector<2>> from;
    // After the split both lists have the same length, so the size check in fit cannot fail for
    // pairs.
    split(pairs, to, from);
    init(to, from);
}

void cc2XformLineScan::init(const std::vector<ccPair<ccVector<2>>>& pairs, double value) {
    std::vector<ccVector<2>> to;
    std::vector<ccVector<2>> from;
    split(pairs, to, from);
    init(to, from, value);
}

void cc2XformLineScan::init(const std::vector<ccPair<ccVector<2>>>& pairs, double& rms,
                            double& maxError) {
    std::vector<ccVector<2>> to;
    std::vector<ccVector<2>> from;
    split(pairs, to, from);
    init(to, from, rms, maxError);
}

void cc2XformLineScan::init(const std::vector<ccPair<ccVector<2>>>& pairs, double value,
                            double& rms, double& maxError) {
    std::vector<ccVector<2>> to;
    std::vector<ccVector<2>> from;
    split(pairs, to, from);
    init(to, from, value, rms, maxError);
}

// Queries

ccVector<2> cc2XformLineScan::mapPoint(const ccVector<2>& p) const {
    const cmath_vect in = cfToKernel(p);
    cmath_vect out{};
    cfThrowExceptionOnFailure(clnsc_xformLineScan_mapPoint(record_, &in, &out));
    return cfFromKernel(out);
}

bool cc2XformLineScan::isLinear() const {
    int32_t linear = 0;
    cfThrowExceptionOnFailure(clnsc_xformLineScan_getIsLinear(record_, &linear));
    return linear == 1;
}

cc2XformLinear cc2XformLineScan::linearXform(const ccVector<2>& p) const {
    // The kernel is given the point p as well, since a nonlinear transform has a different linear
    // approximation at each point.
    const cmath_vect at = cfToKernel(p);
    cmath_xformLinear linear{};
    cfThrowExceptionOnFailure(clnsc_xformLineScan_getLinearXform(record_, &at, &linear));
    return cfFromKernel(linear);
}

cc2XformLineScan cc2XformLineScan::inverse() const {
    // The kernel writes into a newly constructed record, so this object is not changed and the
    // result owns its own memory.
    cc2XformLineScan result;
    cfThrowExceptionOnFailure(clnsc_xformLineScan_getInverse(record_, result.record_));
    return result;
}

ccPtrHandle<cc2XformBase> cc2XformLineScan::inverseBase() const {
    // Moves the inverse to the heap so that it can be returned through the base class; the handle
    // takes the new object.
    return ccPtrHandle<cc2XformBase>(new cc2XformLineScan(inverse()));
}

ccPtrHandle<cc2XformBase> cc2XformLineScan::clone() const {
    return ccPtrHandle<cc2XformBase>(new cc2XformLineScan(*this));
}

bool cc2XformLineScan::w2i() const {
    return record_->w2i == 1;
}

void cc2XformLineScan::computeRmsResiduals(const std::vector<ccVector<2>>& toImagePoints,
                                           const std::vector<ccVector<2>>& fromPhysicalPoints,
                                           ccPair<double>& out) const {
    requireSameSize(toImagePoints, fromPhysicalPoints);
    // Without points there is nothing to average; returning early avoids 0 / 0, which would give
    // NaN.
    if (toImagePoints.empty()) {
        out = ccPair<double>(0.0, 0.0);
        return;
    }
    double sx = 0.0;
    double sy = 0.0;
    for (std::size_t i = 0; i < toImagePoints.size(); ++i) {
        // Image point minus mapped physical point, with x and y summed apart. Residuals (3, 0) and
        // (0, 4) give sx = 9 and sy = 16, so with n = 2 the result is about (2.12, 2.83).
        const ccVector<2> d = toImagePoints[i] - mapPoint(fromPhysicalPoints[i]);
        sx += d.x() * d.x();
        sy += d.y() * d.y();
    }
    const double n = static_cast<double>(toImagePoints.size());
    out = ccPair<double>(std::sqrt(sx / n), std::sqrt(sy / n));
}

// Unlike computeRmsResiduals, this joins both axes into one distance for each point. Residuals (3,
// 0) and (0, 4) give squared lengths 9 and 16, hence rms = sqrt(12.5), about 3.54, and maxError =
// 4. Empty lists give 0 for both.
void cfLineScanFitResiduals(const cc2XformLineScan& xform,
                            const std::vector<ccVector<2>>& toImagePoints,
                            const std::vector<ccVector<2>>& fromPhysicalPoints, double& rms,
                            double& maxError) {
    requireSameSize(toImagePoints, fromPhysicalPoints);
    double sum = 0.0;
    double largest = 0.0;
    for (std::size_t i = 0; i < toImagePoints.size(); ++i) {
        const double e = (toImagePoints[i] - xform.mapPoint(fromPhysicalPoints[i])).squaredLength();
        sum += e;
        // The maximum is kept as a squared length, so one square root after the loop is enough.
        largest = std::max(largest, e);
    }
    const std::size_t n = toImagePoints.size();
    maxError = largest > 0.0 ? std::sqrt(largest) : 0.0;
    rms = n > 0 ? std::sqrt(std::fabs(sum / static_cast<double>(n))) : 0.0;
}

// Persistence

ccPersistent* cc2XformLineScan::make() {
    // Only a lack of memory becomes nullptr; an exception raised for a failed kernel construct
    // passes through to the caller.
    try {
        return new cc2XformLineScan();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void cc2XformLineScan::dispatchSerialize(ccArchive& ar) {
    // An object that was already visited adds nothing to the archive, not even a version byte. The
    // mark is set after serialize_, so an exception there leaves the object unmarked.
    if (haveVisited(this, sizeof(cc2XformLineScan))) {
        return;
    }
    // Storing writes kVersion; loading replaces it with the stored byte, and serialize_ picks the
    // layout from that.
    unsigned char version = kVersion;
    ar || version;
    serialize_(ar, version);
    setVisited(this, sizeof(cc2XformLineScan));
}

void cc2XformLineScan::serialize_(ccArchive& ar, unsigned char version) {
    // Refused before the base class part is archived, because the layout of what follows is
    // unknown.
    if (version >= 2) {
        throw ccArchive::UnknownVersion("ccal/lnsc/xflnsc", 34);
    }
    cc2XformBase::dispatchSerialize(ar);
    // Everything is read into a copy of the camera, which replaces the record's only once the
    // whole transform has been read and checked.
    clnsc_lineScanCameraUnconstrainedCalibrationParams camera = record_->cameraParams;
    // Staged like the camera: the remembered matrix must change together with the pose it belongs
    // to, or not at all.
    cc_LineScanArchivedRotation archived = archivedRotation_;
    if (version == 1) {
        cfArchiveLineScanCameraParams(ar, camera, &archived);
    } else {
        // The version 0 layout: lens block, pose and a motion of x and y, without the version byte
        // that cfArchiveLineScanCameraParams puts in front.
        clnsc_physicalAtZEquals1FromLineScanImageParams lens{};
        cfThrowExceptionOnFailure(
            clnsc_lineScanCameraUnconstrainedCalibrationParams_getDistortion(&camera, &lens));
        ccXform<3> pose = cfLineScanPoseToXform(camera.cameraPoseInverse);
        ccVector<2> motion(camera.scannerMotion.x, camera.scannerMotion.y);
        cfArchiveLineScanDistortion(ar, lens);
        ar || pose || motion;
        if (ar.isLoading()) {
            const cmath_xform3Rigid loadedPose = cfLineScanPoseFromXform(pose);
            // Version 0 holds no z component, so the camera gets 0.0 for it.
            const cmath_vect3 loadedMotion{motion.x(), motion.y(), 0.0};
            if (clnsc_lineScanCameraUnconstrainedCalibrationParams_setDistortion(&camera, &lens) <
                    0 ||
                clnsc_lineScanCameraUnconstrainedCalibrationParams_setCameraPoseInverse(
                    &camera, &loadedPose) < 0 ||
                clnsc_lineScanCameraUnconstrainedCalibrationParams_setScannerMotion(
                    &camera, &loadedMotion) < 0) {
                throw ccArchive::FormatError(L"cc2XformLineScan: a non-finite value");
            }
            // The matrix of a version 0 file is remembered as well, so storing the transform in
            // the current version keeps it exact while the rotation is unchanged.
            cfRememberArchivedPose(archived, camera.cameraPoseInverse, pose);
        }
    }
    // Follows the camera in both layouts. The archive holds a bool while the record holds an
    // integer, so it is converted on the way out and back.
    bool w2i = record_->w2i == 1;
    ar || w2i;
    // From here on there are only plain assignments, after the last read and check, so the
    // record's camera, its w2i and the remembered matrix change together.
    if (ar.isLoading()) {
        record_->cameraParams = camera;
        record_->w2i = w2i ? 1 : 0;
        archivedRotation_ = archived;
    }
}
