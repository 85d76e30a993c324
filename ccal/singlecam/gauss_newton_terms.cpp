/*
 * Builds a Gauss-Newton Jacobian by turning one observation at a time into a short list of
 * entries: a parameter index, the error's derivative gamma and its weighted form rho. start or
 * startImage fixes the camera point and empties the list, addCamera and then a plate method append
 * to it, and addTo moves the result towards J. Under the ray objective addCamera must precede the
 * plate, because it computes the weight that addPose reads. Observations sharing indices and
 * weights wait as rows of a pending block, so J is complete only after flush. addObservations runs
 * this sequence over an array and leaves its last block pending.
 */
#include "ccal/singlecam/gauss_newton_terms.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ccal/singlecam/image_point_derivatives.h"
#include "ccal/singlecam/point_ray_terms.h"
#include "platform/base/exception.h"
#include "platform/core/gram.h"
#include "platform/core/quaternion_derivatives.h"

namespace {

// A pose entry of the analytic evaluation is the derivative of w |e|^2: its row weights are 2.
constexpr double kPoseWeight = 2.0;
// Every entry of the image-error evaluation is twice the derivative of w |u - image|^2.
constexpr double kImageWeight = 4.0;
// Observations closer than this to the camera's focal plane carry no usable ray.
constexpr double kMinDepth = 1e-15;

ccMatrix<3> rowMajor(const double m[9]) {
    return ccMatrix<3>(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
}

}  // namespace

// A kernel failure is raised before R and dR are assigned, so a constructed object holds a
// rotation and derivatives of the same pose.
ccRotationDerivatives::ccRotationDerivatives(const cc3QuaternionXform& pose) {
    double derivatives[3][9];
    cfThrowExceptionOnFailure(cfGetQuaternionRotationDerivatives(pose.quaternion(), derivatives));
    R = pose.quaternion().matrix();
    for (int k = 0; k < 3; ++k) {
        dR[static_cast<std::size_t>(k)] = rowMajor(derivatives[k]);
    }
}

// Clears the entry list but leaves the pending block alone, which lets a block grow across many
// observations.
void ccGaussNewtonObservation::start(const ccVector<3>& K) {
    K_ = K;
    count_ = 0;
    unscaled_ = false;
    image_ = false;
}

void ccGaussNewtonObservation::startImage(const ccVector<3>& K,
                                          const ccPhysicalAtZEquals1FromImageParams& model,
                                          const ccVector<2>& axisWeights) {
    // Axis weights (1, 1) give (4, 4); weights (0.5, 2) give (2, 8).
    imageWeight_ = kImageWeight * axisWeights;
    const int n = ccPhysicalAtZEquals1FromImageParams::lensDistParamsSize(model.distModel());
    // Checked before any derivative is written: dImage_ has room for the coefficients plus seven
    // more entries (centre, translation, scales, skew).
    if (n > kMaxCoefficients) {
        throw ccInvariantFailure(L"too many distortion parameters for the Gauss-Newton terms");
    }
    K_ = K;
    count_ = 0;
    unscaled_ = false;
    image_ = true;
    const ccVector<2> q(K.x() / K.z(), K.y() / K.z());
    const ccal_xformCalib2_radial2Inverse* radial = nullptr;
    if (model.distModel() == cc2XformCalib2Defs::eRadial2Param) {
        // The inverse prepared once per coefficient pair, for the run of observations.
        const double* k = model.lensDistParams().data();
        // A NaN k1 equals nothing, so an object without a prepared inverse takes the prepare call
        // here. Later observations with the same pair skip it.
        if (!(radial_.k1 == k[0] && radial_.k2 == k[1]) &&
            ccal_xformCalib2_radial2InversePrepare(k[0], k[1], &radial_) < 0) {
            // A failed preparation must not look like a cached one: NaN leaves the pointer below
            // null and makes the next observation try again.
            radial_.k1 = std::numeric_limits<double>::quiet_NaN();
        }
        radial = radial_.k1 == k[0] ? &radial_ : nullptr;
    }
    // The fallback has to supply the image point as well as the derivatives, since
    // addImageGradient's callers form their error from imagePoint().
    if (!cfImagePointDerivatives(model, q, imagePoint_, dImage_.data(), dImageDq_, radial)) {
        cfInvWarpPointDerivatives(model, q, dImage_.data(), dImageDq_);
        imagePoint_ = model.invWarpPoint(q);
    }
}

// Adds to y without clearing it, so the caller zeroes y before the first observation. It must run
// before the next start or startImage, which empties the list. With w = 2, rho = (4, 0) and e =
// (0.5, 0), the entry's parameter gains 2 * 4 * 0.5 = 4.
void ccGaussNewtonObservation::addImageGradient(double w, const ccVector<2>& e,
                                                ccNMMatrix& y) const {
    double* out = y.data();
    for (int k = 0; k < count_; ++k) {
        const std::size_t at = static_cast<std::size_t>(k);
        out[index_[at]] += w * (rhoX_[at] * e.x() + rhoY_[at] * e.y());
    }
}

// For K = (2, 0, 2), q is (1, 0). A move dK = (0, 0, 1) gives dq = ((0 - 1 * 1) / 2, 0) = (-0.5,
// 0), so the analytic error moves by (0.5, 0), while the image moves by dImageDq_ times dq.
ccVector<2> ccGaussNewtonObservation::errorAlong(const ccVector<3>& dK) const {
    // q = (Kx / Kz, Ky / Kz): dq = (dKx - qx dKz, dKy - qy dKz) / Kz. The analytic evaluation's
    // error e = warp - q moves by -dq, the image by its derivative along dq.
    const double qx = K_.x() / K_.z();
    const double qy = K_.y() / K_.z();
    const ccVector<2> dq((dK.x() - qx * dK.z()) / K_.z(), (dK.y() - qy * dK.z()) / K_.z());
    return image_ ? dImageDq_ * dq : -1.0 * dq;
}

// The image flag is tested first, so an image observation keeps its own weight even when
// rayObjective_ is on.
void ccGaussNewtonObservation::addPose(long index, const ccVector<2>& gamma) {
    add(index,
        image_          ? imageWeight_
        : rayObjective_ ? rayWeight_
                        : ccVector<2>(kPoseWeight, kPoseWeight),
        gamma);
}

// There is no bounds check here. The largest observation fits exactly: 5 linear parameters, 2 for
// the centre, 21 coefficients and 6 for the camera pose make 34, and an arbitrary plate's 6 bring
// it to kMaxEntries = 40. A new kind of entry needs that constant raised.
void ccGaussNewtonObservation::add(long index, const ccVector<2>& weight,
                                   const ccVector<2>& gamma) {
    const std::size_t k = static_cast<std::size_t>(count_);
    index_[k] = index;
    weightX_[k] = weight.x();
    weightY_[k] = weight.y();
    rhoX_[k] = weight.x() * gamma.x();
    rhoY_[k] = weight.y() * gamma.y();
    gammaX_[k] = gamma.x();
    gammaY_[k] = gamma.y();
    ++count_;
}

// The zero weights are placeholders: add derives a zero rho from them, which is then overwritten.
// The flag makes addTo use rho itself, since a block would rebuild it from the weights and lose
// it.
void ccGaussNewtonObservation::addUnscaled(long index, const ccVector<2>& rho,
                                           const ccVector<2>& gamma) {
    add(index, ccVector<2>(0.0, 0.0), gamma);
    const std::size_t k = static_cast<std::size_t>(count_ - 1);
    rhoX_[k] = rho.x();
    rhoY_[k] = rho.y();
    unscaled_ = true;
}

void ccGaussNewtonObservation::addCamera(const ccPhysicalAtZEquals1FromImageParams& model,
                                         const ccCameraBlockOffsets& block, const ccVector<2>& u,
                                         const ccVector<3>& Pw,
                                         const ccRotationDerivatives& camera) {
    const int n = block.coefficients;
    if (n > kMaxCoefficients) {
        throw ccInvariantFailure(L"too many distortion parameters for the Gauss-Newton terms");
    }
    // Set before any pose entry and also when the intrinsics are fixed, as the camera pose and the
    // plate entries that follow read it. Scales (2, 4) with axis weights (1, 1) give (2 / 4, 2 /
    // 16) = (0.5, 0.125).
    if (rayObjective_) {
        const ccPair<double>& s = model.cameraScale();
        rayWeight_ = ccVector<2>(kPoseWeight * rayAxisWeights_.x() / (s.first() * s.first()),
                                 kPoseWeight * rayAxisWeights_.y() / (s.second() * s.second()));
    }
    // Without intrinsics the pose begins at block.start itself, not behind the linear parameters.
    if (!block.freeIntrinsics) {
        addCameraPose(block.start, Pw, camera);
        return;
    }
    const ccVector<2> c = image_          ? imageWeight_
                          : rayObjective_ ? rayWeight_
                                          : cfIntrinsicErrorWeights(model);

    // Distortion parameters, then centre x, y, translation x, y, scale x, y, skew: of the warp
    // (the analytic evaluation's error moves with it) or of the image.
    // (The image's derivatives are read where startImage left them; the warp's go to a buffer
    // of the object, so that no observation pays for an array's construction or copy.)
    const ccVector<2>* dWarp = dImage_.data();
    if (!image_) {
        cfWarpPointDerivatives(model, u, dWarp_.data());
        dWarp = dWarp_.data();
    }
    // The coefficients come first in the derivative array, so with n = 2 the centre is at dWarp[2]
    // and dWarp[3], and linear[2] is dWarp[4], the x translation.
    const ccVector<2>* linear = dWarp + n;
    const long b = block.start;
    add(b, c, linear[2]);
    add(b + 1, c, linear[3]);
    long pose = b + 5;
    long centre = b + 11;
    if (block.uniformScale) {
        // x moves both scales; the analytic y holds half the sum of the two scale derivatives,
        // the difference quotient of the common scale the whole.
        const ccVector<2> both = linear[4] + linear[5];
        add(b + 2, (image_ || rayObjective_ ? 1.0 : 0.5) * c, both);
        pose = b + 3;
        centre = b + 9;
    } else {
        add(b + 2, c, linear[4]);
        add(b + 3, c, linear[5]);
        add(b + 4, c, linear[6]);
    }
    // Without a centre the coefficients move up into its place: they start at b + 11 in the full
    // layout, and at b + 13 with one.
    long coefficient = centre;
    if (block.hasCentre) {
        add(centre, c, linear[0]);
        add(centre + 1, c, linear[1]);
        coefficient = centre + 2;
    }
    for (int k = 0; k < n; ++k) {
        add(coefficient + k, c, dWarp[k]);
    }

    addCameraPose(pose, Pw, camera);
}

// Pw and t stay fixed while a quaternion variable moves, so dK = dR_k Pw. A translation component
// moves K along one camera axis, whatever Pw is.
void ccGaussNewtonObservation::addCameraPose(long pose, const ccVector<3>& Pw,
                                             const ccRotationDerivatives& camera) {
    // Camera pose K = R Pw + t.
    for (int k = 0; k < 3; ++k) {
        addPose(pose + k, errorAlong(camera.dR[static_cast<std::size_t>(k)] * Pw));
    }
    const ccVector<3> axes[3] = {ccVector<3>(1.0, 0.0, 0.0), ccVector<3>(0.0, 1.0, 0.0),
                                 ccVector<3>(0.0, 0.0, 1.0)};
    for (int k = 0; k < 3; ++k) {
        addPose(pose + 3 + k, errorAlong(axes[k]));
    }
}

void ccGaussNewtonObservation::addZRotationPlate(long start, double theta, const ccVector<3>& P,
                                                 const ccMatrix<3>& Rc) {
    // Pw = Rz(theta) P + t: dPw/dtheta = (-sin P_x - cos P_y, cos P_x - sin P_y, 0). x holds
    // the half-angle tangent T, dtheta/dT = 2 / (1 + T^2) = 1 + cos theta; the analytic y holds
    // d/dtheta, the finite differences differentiate T.
    const double cosT = std::cos(theta);
    const double sinT = std::sin(theta);
    const ccVector<3> dPw(-sinT * P.x() - cosT * P.y(), cosT * P.x() - sinT * P.y(), 0.0);
    const ccVector<2> dTheta = errorAlong(Rc * dPw);
    const ccVector<2> dT = (1.0 + cosT) * dTheta;
    if (image_ || rayObjective_) {
        addPose(start, dT);
    } else if (1.0 + cosT > 0.0) {
        // Dividing by 1 + cos theta cancels the factor in dT, so rho stays 2 dTheta, the
        // derivative by the angle that the analytic y holds. At theta = 0, dT is 2 dTheta and the
        // weight 2 / 2 = 1.
        const double weight = kPoseWeight / (1.0 + cosT);
        add(start, ccVector<2>(weight, weight), dT);
    } else {
        // Here the quotient above would divide by zero. gamma is zero, so this parameter's column
        // gets nothing, but its row still receives rho against the other entries.
        addUnscaled(start, kPoseWeight * dTheta, dT);
    }
    // The plate translation moves the world point along world x or y, which the camera sees as the
    // matching column of Rc.
    for (int k = 0; k < 2; ++k) {
        addPose(start + 1 + k, errorAlong(Rc.column(k)));
    }
}

// The plate rotation acts on P before the camera's does, so a quaternion variable moves K by Rc
// dR_k P, and a translation component by a column of Rc.
void ccGaussNewtonObservation::addArbitraryPlate(long start, const ccRotationDerivatives& plate,
                                                 const ccVector<3>& P, const ccMatrix<3>& Rc) {
    for (int k = 0; k < 3; ++k) {
        addPose(start + k, errorAlong(Rc * (plate.dR[static_cast<std::size_t>(k)] * P)));
    }
    for (int k = 0; k < 3; ++k) {
        addPose(start + 3 + k, errorAlong(Rc.column(k)));
    }
}

// Does not flush: the last block stays pending so that a following call can extend it, and the
// caller flushes J after the final call.
void ccGaussNewtonObservation::addObservations(
    bool image, const ccPhysicalAtZEquals1FromImageParams& model, const ccCameraBlockOffsets& block,
    const ccRotationDerivatives& camera, const ccVector<3>& t, const ccMatrix<3>& M,
    const ccVector<3>& T, const ccGaussNewtonPlate& plate, const ccal_crspPair2D3DWeighted* obs,
    std::size_t count, ccNMMatrix& J, const ccVector<2>& imageAxisWeights) {
    for (std::size_t j = 0; j < count; ++j) {
        const ccal_crspPair2D3DWeighted& o = obs[j];
        const ccVector<3> P(o.phys_x, o.phys_y, o.phys_z);
        const ccVector<3> Pw = M * P + T;
        const ccVector<3> K = camera.R * Pw + t;
        // Skipped before the start calls, because q and errorAlong divide by Kz.
        if (std::fabs(K.z()) <= kMinDepth) {
            continue;
        }
        if (image) {
            startImage(K, model, imageAxisWeights);
        } else {
            start(K);
        }
        addCamera(model, block, ccVector<2>(o.image_x, o.image_y), Pw, camera);
        if (plate.zBlock >= 0) {
            addZRotationPlate(plate.zBlock, plate.theta, P, camera.R);
        } else if (plate.rotation != nullptr) {
            addArbitraryPlate(plate.aBlock, *plate.rotation, P, camera.R);
        }
        addTo(o.weight, J);
    }
}

void ccGaussNewtonObservation::addTo(double w, ccNMMatrix& J) {
    const std::size_t m = static_cast<std::size_t>(count_);
    // A negative or NaN weight has no usable square root, and an unscaled entry has no weight to
    // share, so both are multiplied out directly. The pending block goes to J first, which keeps
    // the contributions in observation order.
    if (unscaled_ || !(w >= 0.0)) {
        flush(J);
        const long n = J.cols();
        double* jac = J.data();
        for (std::size_t r = 0; r < m; ++r) {
            double* row = jac + index_[r] * n;
            for (std::size_t c = 0; c < m; ++c) {
                row[index_[c]] += w * (rhoX_[r] * gammaX_[c] + rhoY_[r] * gammaY_[c]);
            }
        }
        return;
    }
    // flush applies one weight per parameter to the whole block, so any change of index, weight or
    // evaluation kind closes the block. Differing observation weights w do not, as they are folded
    // into the rows.
    if (count_ != blockCount_ || image_ != blockImage_ ||
        !std::equal(index_.begin(), index_.begin() + count_, blockIndex_.begin()) ||
        !std::equal(weightX_.begin(), weightX_.begin() + count_, blockWeightX_.begin()) ||
        !std::equal(weightY_.begin(), weightY_.begin() + count_, blockWeightY_.begin())) {
        flush(J);
        blockCount_ = count_;
        std::copy(index_.begin(), index_.begin() + count_, blockIndex_.begin());
        std::copy(weightX_.begin(), weightX_.begin() + count_, blockWeightX_.begin());
        std::copy(weightY_.begin(), weightY_.begin() + count_, blockWeightY_.begin());
        blockImage_ = image_;
    }
    const std::size_t at = static_cast<std::size_t>(blockRows_) * m;
    // Growing to twice the need keeps reallocation rare, and resize preserves the rows already
    // stored. With m = 11 the first row makes room for 22 values, the third for 66.
    if (rowsX_.size() < at + m) {
        rowsX_.resize(2 * (at + m));
        rowsY_.resize(2 * (at + m));
    }
    // The root enters both factors of a Gram product, which restores w: for w = 4 and gamma = 3
    // the row holds 6, and 6 * 6 = 36 = 4 * 3 * 3.
    const double root = std::sqrt(w);
    for (std::size_t c = 0; c < m; ++c) {
        rowsX_[at + c] = root * gammaX_[c];
        rowsY_[at + c] = root * gammaY_[c];
    }
    ++blockRows_;
}

void ccGaussNewtonObservation::flush(ccNMMatrix& J) {
    if (blockRows_ == 0) {
        blockCount_ = 0;
        return;
    }
    const std::size_t m = static_cast<std::size_t>(blockCount_);
    const long lm = static_cast<long>(m);
    const long n = J.cols();
    double* jac = J.data();
    // J(r, c) += weight_x(r) sumX(r, c) + weight_y(r) sumY(r, c), the sums symmetric (their
    // upper triangles formed).
    std::fill(sumX_.begin(), sumX_.begin() + lm * lm, 0.0);
    std::fill(sumY_.begin(), sumY_.begin() + lm * lm, 0.0);
    cfAddGram(rowsX_.data(), blockRows_, lm, sumX_.data());
    cfAddGram(rowsY_.data(), blockRows_, lm, sumY_.data());
    // The weight belongs to the row's parameter, so J need not be symmetric although both sums
    // are. An entry below the diagonal is read from its mirror: for m = 3, r = 2, c = 1 the sum is
    // at 1 * 3 + 2 = 5.
    for (std::size_t r = 0; r < m; ++r) {
        double* row = jac + blockIndex_[r] * n;
        for (std::size_t c = 0; c < m; ++c) {
            const std::size_t at = r <= c ? r * m + c : c * m + r;
            row[blockIndex_[c]] += blockWeightX_[r] * sumX_[at] + blockWeightY_[r] * sumY_[at];
        }
    }
    // A zero count makes the next non-empty observation open a new block, whose rows overwrite the
    // buffers from the start.
    blockRows_ = 0;
    blockCount_ = 0;
}
