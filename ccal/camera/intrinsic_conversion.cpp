/*
 * Converts the intrinsic model to the calibration transform's intrinsic record and back. Both
 * directions invert the linear part and use the traits table to split or join the coefficients and
 * the centre, so the order within D must stay the same in both.
 */
#include <string>

#include "ccal/camera/distortion_traits.h"
#include "ccal/camera_model.h"
#include "platform/base/exception.h"
#include "platform/base/matrix.h"
#include "platform/base/xform.h"
#include "platform/kernel/cmath.h"

// The intrinsic model <-> the calibration transform's intrinsic record. The record's linear map
// runs the other way (distorted Z = 1 -> pixels) and its array D holds the model's parameters
// followed by the centre of expansion for the models that use one.

namespace {

using Model = ccPhysicalAtZEquals1FromImageParams::Model;

bool hasCentreInD(Model m) {
    return cfDistortionTraits(m).hasCentre;
}

}  // namespace

ccCalib2ParamsIntrinsic ccPhysicalAtZEquals1FromImageParams::computeParamsIntrinsic() const {
    // Must come first: the copy of count coefficients below would otherwise run past the end of a
    // short vector. Surplus coefficients are left out of D.
    requireParams();
    const ccXform<2> inverse =
        ccXform<2>(ccMatrix<2>(cameraScale_.first(), cameraSkew_, 0.0, cameraScale_.second()),
                   cameraTranslation_)
            .inverse();
    const std::size_t count = static_cast<std::size_t>(lensDistParamsSize(distModel_));
    std::vector<double> D(lensDistParams_.begin(), lensDistParams_.begin() + count);
    if (hasCentreInD(distModel_)) {
        D.push_back(centerOfExpansion_.x());
        D.push_back(centerOfExpansion_.y());
    }
    // The inverse of an upper-triangular matrix is upper triangular, so three elements carry all
    // of it. Scales 0.5 and 0.25 with skew 0.1 give 2, 4 and -0.1 / 0.125 = -0.8.
    const ccMatrix<2>& m = inverse.matrix();
    return ccCalib2ParamsIntrinsic(ccVector<2>(m(0, 0), m(1, 1)), m(0, 1), inverse.translation(),
                                   distModel_, D);
}

void cfConvert(const cc2XformCalib2& xform, ccPhysicalAtZEquals1FromImageParams& model) {
    // Everything is read and checked before the destination is touched.
    const cmath_xformLinear linear = xform.intrinsicLinearXform();
    cmath_xformLinear inverse{};
    cfThrowExceptionOnFailure(cmath_xformLinear_getInverse(&linear, &inverse));

    const ccCalib2ParamsIntrinsic intrinsic = xform.intrinsicParams();
    const Model m = intrinsic.distortionModel();
    const std::vector<double> D = intrinsic.distortionParams();
    const std::size_t count =
        static_cast<std::size_t>(ccPhysicalAtZEquals1FromImageParams::lensDistParamsSize(m));
    // For eSinTan this is 4 + 2 = 6, for eRadial2ParamProjection 2 + 0 = 2. A longer D is accepted
    // and its tail is not read.
    const std::size_t needed = count + (hasCentreInD(m) ? 2 : 0);
    if (D.size() < needed) {
        throw ccInvariantFailure(L"intrinsicParams().distortionParams().size() < " +
                                 std::to_wstring(needed));
    }

    model.cameraScale(ccPair<double>(inverse.m[0], inverse.m[3]));
    model.cameraSkew(inverse.m[1]);
    model.cameraTranslation(ccVector<2>(inverse.t[0], inverse.t[1]));
    // The model is set before its coefficients because distModel resizes or refills the
    // coefficient vector.
    model.distModel(m);
    model.lensDistParams(std::vector<double>(D.begin(), D.begin() + count));
    if (hasCentreInD(m)) {
        // The centre directly follows the coefficients, so with count = 2 it is D[2] and D[3].
        model.centerOfExpansion(ccVector<2>(D[count], D[count + 1]));
    } else if (m == cc2XformCalib2Defs::eRadial2ParamProjection) {
        // This model has a formula, and the warps pass the centre to it, so an old centre in the
        // destination must not remain. Other models without a centre keep the old value.
        model.centerOfExpansion(ccVector<2>(0.0, 0.0));
    }
}
