#include <cmath>
#include <limits>

#include "ccal/single_camera.h"
#include "ccal/singlecam/image_normalizing_xform.h"
#include "platform/base/matrix.h"
#include "platform/base/nm_matrix.h"
#include "platform/base/quaternion.h"
#include "platform/core/angle_vect.h"
#include "platform/core/quaternion_xform.h"

// The closed-form estimate: the 3x4 projection P = [A | t'] of the direct linear transform is the
// eigenvector of the smallest eigenvalue of the normal matrix of the equations u (g . W) = a . W
// and v (g . W) = b . W. Its rows, scaled to unit length, give the rotation; the ratios of their
// lengths give the scales of the linear part.

namespace {

using Model = cc2XformCalib2Defs::ccCalib2DistortionModel;

bool allFinite(const ccMatrix<3>& R) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            if (!std::isfinite(R(r, c))) {
                return false;
            }
        }
    }
    return true;
}

ccCameraCalibrationParams directLinearTransform(Model m,
                                                const std::vector<ccCorrespondence2D3D>& crsp) {
    ccNMMatrix M(12, 12);
    double* normal = M.data();
    for (const ccCorrespondence2D3D& c : crsp) {
        const double u = c.first.x();
        const double v = c.first.y();
        const double X = c.second.x();
        const double Y = c.second.y();
        const double Z = c.second.z();
        const double r1[12] = {X, Y, Z, 1, 0, 0, 0, 0, -u * X, -u * Y, -u * Z, -u};
        const double r2[12] = {0, 0, 0, 0, X, Y, Z, 1, -v * X, -v * Y, -v * Z, -v};
        for (int i = 0; i < 12; ++i) {
            for (int j = i; j < 12; ++j) {
                normal[i * 12 + j] += r1[i] * r1[j] + r2[i] * r2[j];
            }
        }
    }
    for (int i = 0; i < 12; ++i) {
        for (int j = 0; j < i; ++j) {
            normal[i * 12 + j] = normal[j * 12 + i];
        }
    }

    ccNMMatrix values;
    const ccNMMatrix vectors = M.eigenvalues(true, values);
    long smallest = 0;
    for (long k = 1; k < values.rows(); ++k) {
        if (std::fabs(values(k, 0)) < std::fabs(values(smallest, 0))) {
            smallest = k;
        }
    }
    double h[12];
    for (int k = 0; k < 12; ++k) {
        h[k] = vectors(k, smallest);
    }

    const ccVector<3> a(h[0], h[1], h[2]);
    const ccVector<3> b(h[4], h[5], h[6]);
    const ccVector<3> g(h[8], h[9], h[10]);
    const ccPair<double> scale(g.length() / a.length(), g.length() / b.length());
    ccMatrix<3> R = ccMatrix<3>::fromRows(a / a.length(), b / b.length(), g / g.length());
    ccVector<3> t(h[3] / a.length(), h[7] / b.length(), h[11] / g.length());
    if (R.determinant() < 0.0) {
        R = -R;
        t = -t;
    }

    // Degenerate data (planar world points, too few points) can leave a row of zeros: the
    // estimate is then not finite, and passing it on lets the callers' comparisons discard it.
    cc3Quaternion q(
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN());
    if (allFinite(R)) {
        const cc3AngleVect proper(R);
        q = cc3Quaternion(proper.matrix());
    }

    ccPhysicalAtZEquals1FromImageParams intrinsic;
    intrinsic.cameraScale(scale);
    intrinsic.cameraSkew(0.0);
    intrinsic.cameraTranslation(ccVector<2>(0.0, 0.0));
    intrinsic.centerOfExpansion(ccVector<2>(0.0, 0.0));
    intrinsic.distModel(m);
    if (m == cc2XformCalib2Defs::eSinTan) {
        intrinsic.lensDistParams({0.0, 1.0, 0.0, 1.0});
    } else if (m == cc2XformCalib2Defs::eLensDistData) {
        intrinsic.lensDistParams({0.0, 0.0, 0.0, 0.0, 0.0});
    }

    ccCameraCalibrationParams result;
    result.physicalAtZEquals1FromImageParams(intrinsic);
    result.cameraPoseInverse(cc3QuaternionXform(q, t));
    return result;
}

}  // namespace

void cfCameraCalibrationParamsCoarse(Model m, const std::vector<ccCorrespondence2D3D>& crsp,
                                     ccCameraCalibrationParams& out) {
    // The raw pass only measures the scene: the distance of the world origin from the camera.
    const ccCameraCalibrationParams raw = directLinearTransform(m, crsp);
    const double d = raw.cameraPoseInverse().translation().length();
    const double s = (d > 0.0 && std::isfinite(d)) ? 1.0 / d : 1.0;

    std::vector<ccVector<2>> image;
    image.reserve(crsp.size());
    for (const ccCorrespondence2D3D& c : crsp) {
        image.push_back(c.first);
    }
    const ccXform<2> N = cfImageNormalizingXform(image, ccImageNormalizationMode::ePerAxis);

    std::vector<ccCorrespondence2D3D> normalised;
    normalised.reserve(crsp.size());
    for (const ccCorrespondence2D3D& c : crsp) {
        normalised.emplace_back(N * c.first, s * c.second);
    }
    const ccCameraCalibrationParams Q = directLinearTransform(m, normalised);

    ccCameraCalibrationParams result;
    result.physicalAtZEquals1FromImageParams(Q.physicalAtZEquals1FromImageParams().mapRight(N));
    result.cameraPoseInverse(cc3QuaternionXform(Q.cameraPoseInverse().quaternion(),
                                                Q.cameraPoseInverse().translation() * (1.0 / s)));
    out = result;
}
