/*
 * Holds the state of the intrinsic model: an upper-triangular linear part, a centre of expansion,
 * a distortion model and that model's coefficients. Each constructor that takes a transform splits
 * it with linearPart and then calls distModel, which sizes the coefficient vector, before
 * coefficients are stored. xform() puts the linear part together again, and the two map functions
 * build new models from it.
 */
#include <utility>

#include "ccal/camera/distortion_traits.h"
#include "ccal/camera_model.h"
#include "platform/base/matrix.h"

using Model = ccPhysicalAtZEquals1FromImageParams::Model;

ccPhysicalAtZEquals1FromImageParams::ccPhysicalAtZEquals1FromImageParams() = default;

ccPhysicalAtZEquals1FromImageParams::ccPhysicalAtZEquals1FromImageParams(
    const cc2XformLinear& xform, double k, const ccVector<2>& centerOfExpansion, Model model)
    : centerOfExpansion_(centerOfExpansion) {
    linearPart(xform);
    distModel(model);
    // The other models ignore the argument k and keep what distModel gave them. For
    // eRadialXY2Param the second coefficient stays 0.
    if (model == cc2XformCalib2Defs::eRadial1Param ||
        model == cc2XformCalib2Defs::eRadialXY2Param) {
        lensDistParams_[0] = k;
    }
}

ccPhysicalAtZEquals1FromImageParams::ccPhysicalAtZEquals1FromImageParams(
    const cc2XformLinear& xform, const ccVector<2>& centerOfExpansion, Model model,
    const std::vector<double>& params)
    : centerOfExpansion_(centerOfExpansion) {
    linearPart(xform);
    distModel(model);
    // Replaces the defaults from distModel without a length check; requireParams compares the
    // length when the coefficients are used.
    lensDistParams_ = params;
}

ccPhysicalAtZEquals1FromImageParams::ccPhysicalAtZEquals1FromImageParams(
    ccPhysicalAtZEquals1FromImageParams&& other) noexcept
    : centerOfExpansion_(other.centerOfExpansion_),
      cameraScale_(other.cameraScale_),
      cameraSkew_(other.cameraSkew_),
      cameraTranslation_(other.cameraTranslation_),
      distModel_(other.distModel_),
      lensDistParams_(std::move(other.lensDistParams_)) {
    // A moved-from vector in the assignment below has unspecified contents, so both moves clear it
    // explicitly. The source keeps its distModel_ but has no coefficients, a state that k() and
    // its setter handle.
    other.lensDistParams_.clear();
}

ccPhysicalAtZEquals1FromImageParams& ccPhysicalAtZEquals1FromImageParams::operator=(
    ccPhysicalAtZEquals1FromImageParams&& other) noexcept {
    if (this != &other) {
        centerOfExpansion_ = other.centerOfExpansion_;
        cameraScale_ = other.cameraScale_;
        cameraSkew_ = other.cameraSkew_;
        cameraTranslation_ = other.cameraTranslation_;
        distModel_ = other.distModel_;
        lensDistParams_ = std::move(other.lensDistParams_);
        other.lensDistParams_.clear();
    }
    return *this;
}

void ccPhysicalAtZEquals1FromImageParams::linearPart(const cc2XformLinear& xform) {
    // The lower-left element has no place in the model and is dropped.
    const ccMatrix<2>& m = xform.matrix();
    cameraScale_ = ccPair<double>(m(0, 0), m(1, 1));
    cameraSkew_ = m(0, 1);
    cameraTranslation_ = xform.translation();
}

void ccPhysicalAtZEquals1FromImageParams::distModel(Model m) {
    distModel_ = m;
    // Leading coefficients survive a change of model: going from two to one keeps the first, and
    // going from one to two appends 0. The two models below are instead reset to fixed values, and
    // their lengths 4 and 5 must agree with the traits table.
    lensDistParams_.resize(static_cast<std::size_t>(lensDistParamsSize(m)), 0.0);
    if (m == cc2XformCalib2Defs::eSinTan) {
        lensDistParams_.assign(4, 1.0);
    } else if (m == cc2XformCalib2Defs::eLensDistData) {
        lensDistParams_.assign(5, 0.0);
    }
}

namespace {

bool hasK(Model m) {
    return m == cc2XformCalib2Defs::eRadial1Param || m == cc2XformCalib2Defs::eRadialXY2Param;
}

}  // namespace

double ccPhysicalAtZEquals1FromImageParams::k() const {
    if (!hasK(distModel_) || lensDistParams_.empty()) {
        return 0.0;
    }
    return lensDistParams_[0];
}

void ccPhysicalAtZEquals1FromImageParams::k(double value) {
    if (!hasK(distModel_)) {
        return;
    }
    if (lensDistParams_.empty()) {
        // Restores the full length after a move emptied the vector, so that index 0 exists.
        lensDistParams_.resize(static_cast<std::size_t>(lensDistParamsSize(distModel_)), 0.0);
    }
    lensDistParams_[0] = value;
}

int ccPhysicalAtZEquals1FromImageParams::lensDistParamsSize(Model m) {
    return cfDistortionTraits(m).coefficients;
}

cc2XformLinear ccPhysicalAtZEquals1FromImageParams::xform() const {
    return cc2XformLinear(
        ccMatrix<2>(cameraScale_.first(), cameraSkew_, 0.0, cameraScale_.second()),
        cameraTranslation_);
}

ccPhysicalAtZEquals1FromImageParams ccPhysicalAtZEquals1FromImageParams::mapLeft(
    const cc2XformLinear& left) const {
    // Left acts after this linear part, on its output. The constructor passes the product through
    // linearPart, so the result stays upper triangular; centre and coefficients are copied
    // unchanged.
    return ccPhysicalAtZEquals1FromImageParams(left * xform(), centerOfExpansion_, distModel_,
                                               lensDistParams_);
}

ccPhysicalAtZEquals1FromImageParams ccPhysicalAtZEquals1FromImageParams::mapRight(
    const cc2XformLinear& right) const {
    return ccPhysicalAtZEquals1FromImageParams(xform() * right, centerOfExpansion_, distModel_,
                                               lensDistParams_);
}
