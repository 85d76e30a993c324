/*
 * Moves line-scan camera parameters to and from an archive and converts the pose between the
 * kernel's quaternion form and the archive's matrix form. A matrix rebuilt from a quaternion can
 * differ in its last bits from the one that was read, so loading remembers the matrix with its
 * quaternion, and storing writes it back while the quaternion is unchanged. Loaded values are
 * checked and set on a copy, which replaces the caller's camera at the end.
 */
#include "ccal/lnsc/lnsccal3.h"

#include <algorithm>
#include <cmath>

#include "ccal/lnsc/lnscdist.h"
#include "platform/base/exception.h"
#include "platform/base/matrix.h"
#include "platform/base/vector.h"
#include "platform/core/kernel_conversions.h"

namespace {

// A stored rotation matrix is orthonormal to rounding; this admits files written in single
// precision arithmetic and nothing that is not a rotation.
constexpr double kRotationTolerance = 1e-9;

// Takes the largest entry of |R^T R - I| as the deviation; a rotation scaled by 1.001 gives about
// 0.002 and fails. The determinant test is needed as well, because the reflection diag(1, 1, -1)
// has deviation 0 but determinant -1. std::max drops a NaN given as its second argument, so the
// caller tests for finite entries first.
bool isProperRotation(const ccMatrix<3>& R) {
    const ccMatrix<3> gram = R.transpose() * R;
    double deviation = 0.0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            deviation = std::max(deviation, std::fabs(gram(r, c) - (r == c ? 1.0 : 0.0)));
        }
    }
    return deviation <= kRotationTolerance && R.determinant() > 0.0;
}

}  // namespace

cmath_xform3Rigid cfLineScanPoseFromXform(const ccXform<3>& pose) {
    const ccMatrix<3>& R = pose.matrix();
    const ccVector<3>& t = pose.translation();
    bool finite = std::isfinite(t.x()) && std::isfinite(t.y()) && std::isfinite(t.z());
    // Walks the matrix row by row: i = 5 is row 1, column 2.
    for (int i = 0; i < 9; ++i) {
        finite = finite && std::isfinite(R(i / 3, i % 3));
    }
    if (!finite || !isProperRotation(R)) {
        throw ccArchive::FormatError(L"line-scan camera pose: not a finite rigid transform");
    }
    cmath_xform3Rigid rigid{};
    cmath_xform3Rigid_construct(&rigid);
    const cmath_xform3Linear linear = cfToKernel(pose);
    // A refusal by the kernel is reported as FormatError, like the checks above, because the
    // values come from an archive.
    if (cmath_xform3Rigid_setXform3Linear(&rigid, &linear) < 0) {
        throw ccArchive::FormatError(L"line-scan camera pose: not a finite rigid transform");
    }
    return rigid;
}

ccXform<3> cfLineScanPoseToXform(const cmath_xform3Rigid& pose) {
    cmath_xform3Linear linear{};
    cfThrowExceptionOnFailure(cmath_xform3Rigid_getXform3Linear(&pose, &linear));
    return cfFromKernel(linear);
}

void cfArchiveLineScanCameraParams(ccArchive& ar,
                                   clnsc_lineScanCameraUnconstrainedCalibrationParams& camera,
                                   cc_LineScanArchivedRotation* archived) {
    unsigned char version = 0;
    ar || version;
    if (version != 0) {
        throw ccArchive::UnknownVersion("ccal/lnsc/lnsccal3", 306);
    }
    clnsc_physicalAtZEquals1FromLineScanImageParams lens{};
    cmath_xform3Rigid rigid{};
    cmath_vect3 m{};
    cfThrowExceptionOnFailure(
        clnsc_lineScanCameraUnconstrainedCalibrationParams_getDistortion(&camera, &lens));
    cfThrowExceptionOnFailure(
        clnsc_lineScanCameraUnconstrainedCalibrationParams_getCameraPoseInverse(&camera, &rigid));
    cfThrowExceptionOnFailure(
        clnsc_lineScanCameraUnconstrainedCalibrationParams_getScannerMotion(&camera, &m));
    // When loading, the pose starts as a default transform that the archive overwrites; when
    // storing, it is computed from the kernel's pose.
    ccXform<3> pose = ar.isStoring() ? cfLineScanPoseToXform(rigid) : ccXform<3>();
    if (ar.isStoring() && archived != nullptr) {
        pose = cfArchivedPoseMatrix(*archived, rigid, pose);
    }
    ccVector<3> motion = cfFromKernel(m);

    // The order of these two lines is the file layout: lens block with its own version byte, then
    // pose, then motion.
    cfArchiveLineScanDistortion(ar, lens);
    ar || pose || motion;
    if (ar.isLoading()) {
        const cmath_xform3Rigid loadedPose = cfLineScanPoseFromXform(pose);
        const cmath_vect3 loadedMotion = cfToKernel(motion);
        // The setters run on a copy, so if the second or third one fails, camera does not end up
        // with a new lens and an old pose.
        clnsc_lineScanCameraUnconstrainedCalibrationParams loaded = camera;
        if (clnsc_lineScanCameraUnconstrainedCalibrationParams_setDistortion(&loaded, &lens) < 0 ||
            clnsc_lineScanCameraUnconstrainedCalibrationParams_setCameraPoseInverse(
                &loaded, &loadedPose) < 0 ||
            clnsc_lineScanCameraUnconstrainedCalibrationParams_setScannerMotion(
                &loaded, &loadedMotion) < 0) {
            throw ccArchive::FormatError(L"line-scan camera: a non-finite value");
        }
        if (archived != nullptr) {
            // Remembers the quaternion as it stands in the camera after the setter, since that is
            // the value a later store compares.
            cfRememberArchivedPose(*archived, loaded.cameraPoseInverse, pose);
        }
        camera = loaded;
    }
}

ccXform<3> cfArchivedPoseMatrix(const cc_LineScanArchivedRotation& archived,
                                const cmath_xform3Rigid& pose, const ccXform<3>& computed) {
    const cmath_quaternion& q = pose.rotation.q;
    const cmath_quaternion& r = archived.quaternion;
    // The comparison is exact on purpose: any change to the rotation must drop the archived
    // matrix. A quaternion with all signs flipped means the same rotation but also falls back to
    // computed.
    if (!archived.valid || q.w != r.w || q.x != r.x || q.y != r.y || q.z != r.z) {
        return computed;
    }
    ccMatrix<3> m;
    for (int i = 0; i < 9; ++i) {
        m(i / 3, i % 3) = archived.matrix[i];
    }
    // The translation comes from the current pose, so a camera that was moved but not rotated
    // stores its new position with the old matrix.
    return ccXform<3>(m, computed.translation());
}

void cfRememberArchivedPose(cc_LineScanArchivedRotation& archived, const cmath_xform3Rigid& loaded,
                            const ccXform<3>& stored) {
    archived.quaternion = loaded.rotation.q;
    for (int i = 0; i < 9; ++i) {
        archived.matrix[i] = stored.matrix()(i / 3, i % 3);
    }
    archived.valid = true;
}
