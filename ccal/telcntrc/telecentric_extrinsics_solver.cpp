/*
 * Describes a telecentric pose by five numbers and refines them against observations in the camera
 * plane. The start function turns a fitted affine map into a first pose, which the caller writes
 * as the solver's vector. At each evaluation Func rebuilds poses from that vector and sums their
 * squared plane errors. The same unit index must serve for writing the vector, for the solver and
 * for reading the answer back.
 */
#include "ccal/telcntrc/telecentric_extrinsics_solver.h"

#include <utility>

#include "platform/base/attention.h"
#include "platform/base/exception.h"
#include "platform/base/quaternion.h"
#include "platform/core/telecentric_fit.h"

ccXform<3> cfTelecentricPoseFromVector(const ccNMMatrix& x, long unitValIndex) {
    cc3Quaternion q;
    q.computeUnitValIndex();
    q.setUsingUnitValIndex(unitValIndex, x(0, 0), x(1, 0), x(2, 0));
    return ccXform<3>(q.matrix(), ccVector<3>(x(3, 0), x(4, 0), 0.0));
}

double cfTelecentricPlaneSquaredError(const std::vector<ccTelecentricPlaneCorrespondence>& data,
                                      const ccXform<3>& T) {
    double sum = 0.0;
    for (const ccTelecentricPlaneCorrespondence& c : data) {
        const ccVector<3> K = T * c.world;
        // Only x and y enter: q = (3, 4) against K = (0, 0, 7) adds 25.
        const ccVector<2> r = c.q - ccVector<2>(K.x(), K.y());
        sum += r.squaredLength();
    }
    return sum;
}

ccXform<3> cfTelecentricKnownIntrinsicsStart(const ccXform<3>& T,
                                             const ccCalib2ParamsIntrinsic& intrinsic) {
    const ccMatrix<3> R = cfTelecentricRotation(T.matrix());
    const ccXform<3> Tprime(R, T.translation());
    const ccVector<2> scale = intrinsic.scale();
    const ccVector<2> offset = intrinsic.translation();
    const ccXform<3> K3(
        ccMatrix<3>(scale.x(), intrinsic.skew(), 0.0, 0.0, scale.y(), 0.0, 0.0, 0.0, 1.0),
        ccVector<3>(offset.x(), offset.y(), 0.0));
    // With zero skew, offset 100 and scale 2, a fitted x translation of 140 becomes (140 - 100) /
    // 2 = 20.
    const ccXform<3> E0 = K3.inverse() * Tprime;
    const ccMatrix<3> N = E0.matrix().inverse();
    // With zero skew and positive scales, column 0 of N is scale.x() times row 0 of R, so unit()
    // recovers that row.
    const ccMatrix<3> R0 =
        ccMatrix<3>::fromRows(N.column(0).unit(), N.column(1).unit(), N.column(2).unit());
    return ccXform<3>(R0, E0.translation());
}

namespace {

// The pose of one telecentric view: the common settings but for the scaling, which this
// five-unknown problem does without.
constexpr ccLevMarSettings kPoseRun{.marquardtScaling = false};

}  // namespace

cc3DTelecentricExtrinsicsSolver::cc3DTelecentricExtrinsicsSolver(
    std::vector<ccTelecentricPlaneCorrespondence> data, int32_t unitValIndex)
    : ccLevMarSolve(5, 5, kPoseRun), data_(std::move(data)), unitValIndex_(unitValIndex) {}

cc3DTelecentricExtrinsicsSolver::~cc3DTelecentricExtrinsicsSolver() = default;

long cc3DTelecentricExtrinsicsSolver::Func(const ccNMMatrix& x, ccNMMatrix& y) const {
    cfThrowExceptionOnFailure(csys_attention_check());
    constexpr double h = 1e-8;
    ccNMMatrix xm = x;
    for (long k = 0; k < 5; ++k) {
        xm(k, 0) = x(k, 0) - h;
        const double E1 =
            cfTelecentricPlaneSquaredError(data_, cfTelecentricPoseFromVector(xm, unitValIndex_));
        xm(k, 0) = x(k, 0) + h;
        const double E2 =
            cfTelecentricPlaneSquaredError(data_, cfTelecentricPoseFromVector(xm, unitValIndex_));
        // Restoring the entry from x keeps the next pass a change of one parameter alone.
        xm(k, 0) = x(k, 0);
        // (E2 - E1) / h: the central difference over 2h, doubled.
        y(k, 0) = (E2 - E1) * 1e8;
    }
    return 0;
}
