#include <cmath>

#include "ccal/single_camera.h"
#include "platform/base/matrix.h"

// The image error of a calibration: the distance in pixels between each observed image point and
// the projection of its world point. The rotation is taken from the quaternion once, not per
// point; each point then goes through the intrinsic model's own invWarpPoint.

double cfWeightedSquaredImageError(const std::vector<ccWeightedCorrespondence2D3D>& V,
                                   const ccCameraCalibrationParams& params) {
    if (V.empty()) {
        return 0.0;
    }
    const ccPhysicalAtZEquals1FromImageParams& model = params.physicalAtZEquals1FromImageParams();
    const ccMatrix<3> R = params.cameraPoseInverse().quaternion().matrix();
    const ccVector<3>& t = params.cameraPoseInverse().translation();
    double sum = 0.0;
    for (const ccWeightedCorrespondence2D3D& c : V) {
        const ccVector<3> K = R * c.first.second + t;
        const ccVector<2> z(K.x() / K.z(), K.y() / K.z());
        const ccVector<2> e = c.first.first - model.invWarpPoint(z);
        sum += c.second * e.squaredLength();
    }
    return sum;
}

double cfWeightedRMSImageError(const std::vector<ccWeightedCorrespondence2D3D>& V,
                               const ccCameraCalibrationParams& params) {
    double weights = 0.0;
    for (const ccWeightedCorrespondence2D3D& c : V) {
        weights += c.second;
    }
    return std::sqrt(cfWeightedSquaredImageError(V, params) / weights);
}
