// The uncertainty of where a world point lands in a camera's image, from the parameter
// covariance.

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>

#include "ccal/calibration_uncertainty.h"
#include "ccal/uncertainty/rig_parameters.h"
#include "platform/base/exception.h"
#include "platform/base/nm_matrix.h"

namespace {

using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;

// Carries a parameter covariance over to the image, as one error ellipse for each point of a
// regular pixel grid. Validation comes first, because later steps index the calibration and the
// covariance by camera number and column. The entry point then picks the camera's own columns,
// cuts their block out of the full covariance, and rebuilds the same named parameters with
// ccRigParameters so that derivatives and covariance share one column order. For each grid pixel
// it places a world point on the viewing ray, differentiates that point's image position, and
// turns the resulting 2 x 2 covariance into semi-axes and an angle.
bool positiveFinite(double v) {
    return std::isfinite(v) && v > 0.0;
}

}  // namespace

ccProjectionUncertainty cfProjectionUncertainty(const Params& calibration,
                                                const ccParameterCovariance& covariance,
                                                size_t camera, const ccVector<2>& imageSize,
                                                double step, double distance) {
    if (!covariance.available) {
        throw ccInvariantFailure(L"the covariance is not available");
    }
    // The grid loops advance by step up to imageSize, so a zero, negative or NaN step would keep
    // them from ending. The finiteness test also rejects NaN.
    if (!positiveFinite(imageSize.x()) || !positiveFinite(imageSize.y()) || !positiveFinite(step) ||
        !positiveFinite(distance)) {
        throw ccInvariantFailure(L"imageSize, step and distance must be positive and finite");
    }
    // A null result means the intrinsics were held fixed when the covariance was made; the
    // ellipses then come from the pose alone.
    const ccParameterBlock* intrinsics =
        covariance.findBlock(ccParameterBlockKind::eIntrinsics, camera);
    const ccParameterBlock* pose = covariance.findBlock(ccParameterBlockKind::eCameraPose, camera);
    // This must precede any use of pose and any indexing by camera. The numbers of models and
    // poses are compared later, in the ccRigParameters constructor.
    if (pose == nullptr || camera >= calibration.cameraPoseInverses().size()) {
        throw ccInvariantFailure(L"camera is not a camera of the calibration and its covariance");
    }
    // The parameterisation is read back from the first name that ccRigParameters wrote: "f" for
    // the uniform scale without skew, "fx" for the full set.
    const bool uniform = intrinsics != nullptr && intrinsics->names.front() == "f";
    const ccRigParameters parameters(calibration, intrinsics != nullptr, uniform);
    // The columns taken from the covariance index derivative rows of parameters.count() values, so
    // the two sizes have to agree.
    if (parameters.count() != covariance.parameterCount) {
        throw ccInvariantFailure(L"the covariance is not of this calibration");
    }

    // The columns of the camera's intrinsics and pose, and their block of Sigma.
    std::vector<size_t> columns;
    if (intrinsics != nullptr) {
        for (size_t c = 0; c < intrinsics->size(); ++c) {
            columns.push_back(intrinsics->start + c);
        }
    }
    // Intrinsics go before the pose, and Sigma and Jp both follow this order. With a uniform scale
    // and neither centre nor coefficients, k = 3 + 6 = 9.
    for (size_t c = 0; c < pose->size(); ++c) {
        columns.push_back(pose->start + c);
    }
    const Eigen::Index k = static_cast<Eigen::Index>(columns.size());
    const std::vector<double> sub = covariance.subCovariance(columns);
    // The map reads the storage of sub without copying it, so sub must outlive Sigma and keep its
    // size.
    const Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>
        Sigma(sub.data(), k, k);

    const ccPhysicalAtZEquals1FromImageParams& model =
        calibration.physicalAtZEquals1FromImageParams()[camera];
    const cc3QuaternionXform& worldToCamera = calibration.cameraPoseInverses()[camera];
    const ccRotationDerivatives rotation(worldToCamera);
    const ccMatrix<3> Rt = rotation.R.transpose();
    const ccCameraBlockOffsets block = parameters.blockOffsets(camera);
    ccNMMatrix d(parameters.layout(camera).n, 1);
    std::vector<double> rowX(parameters.count()), rowY(parameters.count());
    ccGaussNewtonObservation terms;

    ccProjectionUncertainty out;
    out.camera = camera;
    out.distance = distance;
    // Samples sit at the middle of each cell: a height of 100 with step 40 gives y = 20 and 60,
    // since 100 is not below 100. A step of twice the size or more gives no sample.
    for (double y = 0.5 * step; y < imageSize.y(); y += step) {
        ++out.gridRows;
        size_t columnsInRow = 0;
        for (double x = 0.5 * step; x < imageSize.x(); x += step) {
            ++columnsInRow;
            // The world point at depth `distance` on the pixel's ray through the estimate.
            const ccVector<2> pixel(x, y);
            const ccVector<2> z = model.warpPoint(pixel);
            // The model returns a point on the plane z = 1, so scaling by the depth keeps it on
            // the ray: (0.1, -0.2) at distance 500 becomes (50, -100, 500).
            const ccVector<3> K(distance * z.x(), distance * z.y(), distance);
            // Inverts K = R W + t; the transpose serves as the inverse of a rotation.
            const ccVector<3> W = Rt * (K - worldToCamera.translation());
            terms.startImage(K, model);
            terms.addCamera(model, block, pixel, W, rotation);
            double* const rows[2] = {rowX.data(), rowY.data()};
            // Without a plate the point is fixed in the world, so columns outside this camera are
            // zero and leaving them out of Jp loses nothing. Both rows are cleared inside the
            // call, which lets the buffers be reused.
            parameters.imagePointDerivatives(camera, terms, nullptr, d, rows);
            Eigen::MatrixXd Jp(2, k);
            for (int axis = 0; axis < 2; ++axis) {
                for (Eigen::Index c = 0; c < k; ++c) {
                    Jp(axis, c) = rows[axis][columns[static_cast<size_t>(c)]];
                }
            }
            const Eigen::Matrix2d C = Jp * Sigma * Jp.transpose();
            // The solver sorts eigenvalues in increasing order, so index 1 is the major axis.
            const Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d> eigen(C);
            ccUncertaintyEllipse e;
            e.pixel = pixel;
            e.covariance[0] = C(0, 0);
            e.covariance[1] = C(0, 1);
            e.covariance[2] = C(1, 1);
            // Rounding can push a zero eigenvalue slightly below zero, and the clamp keeps the
            // root from being NaN. Eigenvalues 0.04 and 0.01 give semi-axes 0.2 and 0.1, one
            // standard deviation each.
            e.semiMajor = std::sqrt(std::max(0.0, eigen.eigenvalues()[1]));
            e.semiMinor = std::sqrt(std::max(0.0, eigen.eigenvalues()[0]));
            const Eigen::Vector2d major = eigen.eigenvectors().col(1);
            // An eigenvector's sign is arbitrary, so the angle identifies the axis only up to half
            // a turn.
            e.angle = std::atan2(major.y(), major.x());
            out.maxSemiMajor = std::max(out.maxSemiMajor, e.semiMajor);
            out.ellipses.push_back(e);
        }
        out.columns = columnsInRow;
    }
    return out;
}
