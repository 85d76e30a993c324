/*
 * Linearises the reprojection of one calibrated camera so that the covariance of its parameters
 * can be estimated. The Jacobian routine checks the calibration, lays out the intrinsics and then
 * the pose, and adds two weighted rows for each correspondence of positive weight. Names, values
 * and derivative columns are filled in separately, so they agree only while all three keep one
 * order: linear part, centre, coefficients, rotation, translation. The covariance function passes
 * that Jacobian on to cfParameterCovariance, and the last function wraps the same calibration as a
 * rig.
 */
#include <cmath>
#include <string>

#include "ccal/camera/distortion_traits.h"
#include "ccal/flow_uncertainty.h"
#include "ccal/singlecam/image_point_derivatives.h"
#include "ccal/singlecam/point_ray_terms.h"
#include "ccal/uncertainty/camera_block.h"
#include "ccal/uncertainty/rig_parameters.h"
#include "platform/base/exception.h"
#include "platform/base/matrix.h"

// The residual Jacobian of a single-camera calibration. The image point of a world point W is
//     K = R W + t,  q = (Kx/Kz, Ky/Kz),  p = D^-1(q),  i = A p + c,
// D the distortion (coefficients and centre), A = [[fx, skew], [0, fy]] and c the pixel-side
// linear part: the inverse of the model's linear part, which maps pixels to the distorted Z = 1
// point p. In these terms di/dfx = (px, 0), di/dskew = (py, 0), di/dfy = (0, py), di/dc = I,
// the distortion's entries are those of the image-point derivatives, and a pose entry goes
// through di/dq and dq/dK.

ccResidualJacobian cfSingleCameraResidualJacobian(
    const ccCameraCalibrationParams& calibration,
    const std::vector<ccWeightedCorrespondence2D3D>& V,
    const ccSingleCameraCovarianceSettings& settings) {
    const ccPhysicalAtZEquals1FromImageParams& model =
        calibration.physicalAtZEquals1FromImageParams();
    const ccDistortionTraits& traits = cfDistortionTraits(model.distModel());
    const int n = ccPhysicalAtZEquals1FromImageParams::lensDistParamsSize(model.distModel());
    if (static_cast<int>(model.lensDistParams().size()) < n) {
        throw ccInvariantFailure(L"lensDistParams shorter than the model needs");
    }
    for (int k = 0; k < n; ++k) {
        cfRequireFinite(model.lensDistParams()[static_cast<size_t>(k)], L"calibration not finite");
    }
    const double sx = model.cameraScale().first();
    const double sy = model.cameraScale().second();
    // One sum stands for many checks: a NaN or infinity in any term leaves the sum NaN or
    // infinite.
    cfRequireFinite(sx * sy * model.cameraSkew() + model.cameraTranslation().x() +
                        model.cameraTranslation().y() + model.centerOfExpansion().x() +
                        model.centerOfExpansion().y(),
                    L"calibration not finite");
    // Has to come before inverse(), since a zero scale leaves no pixel-side linear part to read fx
    // and fy from.
    if (sx * sy == 0.0) {
        throw ccInvariantFailure(L"singular linear part: no pixel-side intrinsics");
    }
    const cc2XformLinear linear = model.xform();  // pixels -> distorted Z = 1
    const cc2XformLinear pixelSide = linear.inverse();
    const ccMatrix<3> R = calibration.cameraPoseInverse().quaternion().matrix();
    const ccVector<3>& t = calibration.cameraPoseInverse().translation();
    for (int r = 0; r < 3; ++r) {
        cfRequireFinite(t[r] + R(r, 0) + R(r, 1) + R(r, 2), L"calibration not finite");
    }

    ccResidualJacobian out;
    ccParameterBlock intrinsics = cfCameraBlock(ccParameterBlockKind::eIntrinsics, 0, {});
    if (settings.uniformScaleZeroSkew) {
        intrinsics.names = {"f", "cx", "cy"};
    } else {
        intrinsics.names = {"fx", "fy", "skew", "cx", "cy"};
    }
    const ccMatrix<2> Kpx = pixelSide.matrix();
    const ccVector<2> c = pixelSide.translation();
    // With a uniform scale, f is the mean of the two diagonal entries, so 1000 and 1002 are
    // reported as 1001, and the skew gets no entry.
    out.parameters = settings.uniformScaleZeroSkew
                         ? std::vector<double>{0.5 * (Kpx(0, 0) + Kpx(1, 1)), c.x(), c.y()}
                         : std::vector<double>{Kpx(0, 0), Kpx(1, 1), Kpx(0, 1), c.x(), c.y()};
    if (traits.hasCentre) {
        intrinsics.names.insert(intrinsics.names.end(), {"centerX", "centerY"});
        out.parameters.push_back(model.centerOfExpansion().x());
        out.parameters.push_back(model.centerOfExpansion().y());
    }
    for (const std::string& name : cfDistortionCoefficientNames(model.distModel())) {
        intrinsics.names.push_back(name);
    }
    for (int k = 0; k < n; ++k) {
        out.parameters.push_back(model.lensDistParams()[static_cast<size_t>(k)]);
    }
    const size_t linearCount = settings.uniformScaleZeroSkew ? 3 : 5;
    const size_t centreStart = linearCount;
    // With five linear entries and a centre, the centre takes columns 5 and 6 and the coefficients
    // start at 7; two coefficients then put the pose at 9. The pose start is counted from the
    // names, so there must be exactly n coefficient names, or the columns overlap or leave a gap.
    const size_t coefficientStart = linearCount + (traits.hasCentre ? 2 : 0);
    const ccParameterBlock pose = cfCameraBlock(
        ccParameterBlockKind::eCameraPose, intrinsics.size(), {"rx", "ry", "rz", "tx", "ty", "tz"});
    const ccVector<3> r = cfRotationVectorOf(R);
    out.parameters.insert(out.parameters.end(), {r.x(), r.y(), r.z(), t.x(), t.y(), t.z()});
    const size_t cols = intrinsics.size() + pose.size();
    out.cols = cols;
    out.blocks = {intrinsics, pose};

    std::vector<ccVector<2>> dImage(static_cast<size_t>(n) + 7);
    std::vector<ccVector<2>> d(cols);  // d image / d theta
    for (const ccWeightedCorrespondence2D3D& observation : V) {
        const auto& [pair, w] = observation;
        const ccVector<2>& u = pair.first;
        const ccVector<3>& W = pair.second;
        cfRequireFinite(u.x() + u.y() + W.x() + W.y() + W.z() + w, L"correspondence not finite");
        if (w < 0.0) {
            throw ccInvariantFailure(L"negative weight");
        }
        // Skipped only after the finite check, so a NaN point throws even at weight zero.
        if (w == 0.0) {
            continue;
        }
        const ccVector<3> RW = R * W;
        const ccVector<3> K = RW + t;
        const ccVector<2> q(K.x() / K.z(), K.y() / K.z());
        ccVector<2> image;
        ccMatrix<2> dImageDq;
        if (!cfImagePointDerivatives(model, q, image, dImage.data(), dImageDq)) {
            image = model.invWarpPoint(q);
            cfInvWarpPointDerivatives(model, q, dImage.data(), dImageDq);
        }
        // Mapped back from the predicted image, not from the measured u, since the derivatives are
        // those of the prediction.
        const ccVector<2> p = linear.mapPoint(image);  // the distorted Z = 1 point
        const double sqrtW = std::sqrt(w);

        if (settings.uniformScaleZeroSkew) {
            // f scales both coordinates, so its column is the sum of the fx and fy columns: p =
            // (0.1, -0.2) gives (0.1, -0.2) here, against (0.1, 0) and (0, -0.2) in the other
            // branch.
            d[0] = p;
            d[1] = ccVector<2>(1.0, 0.0);
            d[2] = ccVector<2>(0.0, 1.0);
        } else {
            d[0] = ccVector<2>(p.x(), 0.0);
            d[1] = ccVector<2>(0.0, p.y());
            d[2] = ccVector<2>(p.y(), 0.0);
            d[3] = ccVector<2>(1.0, 0.0);
            d[4] = ccVector<2>(0.0, 1.0);
        }
        if (traits.hasCentre) {
            d[centreStart] = dImage[static_cast<size_t>(n)];
            d[centreStart + 1] = dImage[static_cast<size_t>(n) + 1];
        }
        for (int k = 0; k < n; ++k) {
            d[coefficientStart + static_cast<size_t>(k)] = dImage[static_cast<size_t>(k)];
        }
        // dq/dK, then a rotation increment r moves K by r x RW, a translation by itself.
        const double iz = 1.0 / K.z();
        // Quotient rule for K / Kz. With K = (1, 0, 2), q is (0.5, 0), and a step dK = (0, 0, 1)
        // gives dq = (-0.25, 0).
        const auto alongK = [&](const ccVector<3>& dK) {
            const ccVector<2> dq((dK.x() - q.x() * dK.z()) * iz, (dK.y() - q.y() * dK.z()) * iz);
            return dImageDq * dq;
        };
        for (int k = 0; k < 3; ++k) {
            ccVector<3> axis;
            axis[k] = 1.0;
            // Crossed with RW and not K, because the increment turns R and leaves t alone. For RW
            // = (0, 0, 2) the y axis gives dK = (2, 0, 0).
            d[pose.start + static_cast<size_t>(k)] = alongK(axis.cross(RW));
            d[pose.start + 3 + static_cast<size_t>(k)] = alongK(axis);
        }
        for (int axis = 0; axis < 2; ++axis) {
            for (size_t col = 0; col < cols; ++col) {
                // The square root makes a squared row carry the weight itself: w = 4 scales the
                // derivatives and the residual by 2, and both need the same factor.
                out.jacobian.push_back(sqrtW * d[col][axis]);
            }
            out.residuals.push_back(sqrtW * (image[axis] - u[axis]));
        }
        // rowViews and views are not filled here, which makes appendViewWarnings return at once
        // for this Jacobian.
        out.rows += 2;
    }
    return out;
}

ccParameterCovariance cfSingleCameraParameterCovariance(
    const ccCameraCalibrationParams& calibration,
    const std::vector<ccWeightedCorrespondence2D3D>& V,
    const ccSingleCameraCovarianceSettings& settings) {
    return cfParameterCovariance(cfSingleCameraResidualJacobian(calibration, V, settings),
                                 settings.decomposition);
}

ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams cfSingleCameraAsRig(
    const ccCameraCalibrationParams& calibration) {
    // Each list gets exactly one entry, so index 0 is the sole camera and the sole plate pose; the
    // plate pose is a default-constructed one.
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams rig;
    rig.physicalAtZEquals1FromImageParams({calibration.physicalAtZEquals1FromImageParams()});
    rig.cameraPoseInverses({calibration.cameraPoseInverse()});
    rig.calibrationPlatePoses({cc3ZRotationXform()});
    return rig;
}
