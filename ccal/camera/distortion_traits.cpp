/*
 * Supplies the fixed table of distortion model properties and the lookup into it. The camera model
 * sizes its coefficients from the records, and the warps and the intrinsic conversion use them to
 * decide whether a formula or a centre applies. The records are constants with static storage, so
 * a returned reference stays valid.
 */
#include "ccal/camera/distortion_traits.h"

namespace {

using Defs = cc2XformCalib2Defs;
using Weights = ccFirstOrderErrorWeights;

// clang-format off
constexpr ccDistortionTraits kUnknown{};
// Values are positional and must follow the member order of ccDistortionTraits: here 4
// coefficients, a centre, no analytic image error, a distortion formula.
constexpr ccDistortionTraits kSinTan{true, 4, true, false, true, Weights::eNone};
constexpr ccDistortionTraits kLensDistData{true, 5, true, false, true, Weights::eMinusOne};
constexpr ccDistortionTraits kNoDistortion{true, 0, false, true, false, Weights::eInverseSquaredScale};
constexpr ccDistortionTraits kRadial1Param{true, 1, true, true, true, Weights::eInverseSquaredScale};
constexpr ccDistortionTraits kRadialXY2Param{true, 2, true, true, true, Weights::eMinusOne};
// Has a distortion formula but no centre, so its D array holds 2 values where kRadial2Param has 2
// + 2 = 4.
constexpr ccDistortionTraits kRadial2ParamProjection{true, 2, false, false, true, Weights::eMinusOne};
constexpr ccDistortionTraits kRadial2Param{true, 2, true, false, true, Weights::eMinusOne};
// clang-format on

}  // namespace

const ccDistortionTraits& cfDistortionTraits(Defs::ccCalib2DistortionModel model) {
    switch (model) {
        case Defs::eSinTan:
            return kSinTan;
        case Defs::eLensDistData:
            return kLensDistData;
        case Defs::eNoDistortion:
            return kNoDistortion;
        case Defs::eRadial1Param:
            return kRadial1Param;
        case Defs::eRadialXY2Param:
            return kRadialXY2Param;
        case Defs::eRadial2ParamProjection:
            return kRadial2ParamProjection;
        case Defs::eRadial2Param:
            return kRadial2Param;
        default:
            return kUnknown;
    }
}
