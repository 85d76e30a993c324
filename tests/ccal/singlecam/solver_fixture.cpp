/*
 * Builds test problems for the single-camera solvers out of a synthetic world. normalisedProblem
 * moves the points and the true calibration into new coordinates together, so that the truth still
 * fits the moved points. perturbed then takes a calibration and returns a displaced copy to start
 * a solver from. Its offsets are fixed multiples of the amount, not random, so a failing case
 * repeats.
 */
#include "solver_fixture.h"

#include "ccal/singlecam/image_normalizing_xform.h"
#include "platform/base/quaternion.h"
#include "platform/core/quaternion_xform.h"

namespace cctest {

NormalisedProblem normalisedProblem(const SingleCameraWorld& world) {
    std::vector<ccVector<2>> image;
    for (const ccWeightedCorrespondence2D3D& c : world.V) {
        image.push_back(c.first.first);
    }
    const ccXform<2> N = cfImageNormalizingXform(image, ccImageNormalizationMode::ePerAxis);
    const cc3QuaternionXform& pose = world.truth.cameraPoseInverse();
    // Scaling the points and the translation by the same s keeps each viewing ray: R(sX) + st =
    // s(RX + t). The translation must not be zero, since its length is the divisor.
    const double s = 1.0 / pose.translation().length();

    NormalisedProblem problem;
    for (const ccWeightedCorrespondence2D3D& c : world.V) {
        problem.V.emplace_back(ccCorrespondence2D3D(N * c.first.first, s * c.first.second),
                               c.second);
    }
    // The model now receives normalised points, so N is undone on its input side before the old
    // model applies.
    problem.truth.physicalAtZEquals1FromImageParams(
        world.truth.physicalAtZEquals1FromImageParams().mapRight(N.inverse()));
    problem.truth.cameraPoseInverse(cc3QuaternionXform(pose.quaternion(), pose.translation() * s));
    return problem;
}

ccCameraCalibrationParams perturbed(const ccCameraCalibrationParams& params, double amount) {
    ccPhysicalAtZEquals1FromImageParams model = params.physicalAtZEquals1FromImageParams();
    // The scale before the change is kept because the skew and translation offsets below are sized
    // by it. Amount 0.01 turns a scale of (2, 1) into (2.02, 0.993).
    const ccPair<double> s = model.cameraScale();
    model.cameraScale(
        ccPair<double>(s.first() * (1.0 + amount), s.second() * (1.0 - 0.7 * amount)));
    model.cameraSkew(model.cameraSkew() + 0.3 * amount * s.first());
    model.cameraTranslation(model.cameraTranslation() +
                            ccVector<2>(0.5 * amount * s.first(), -0.4 * amount * s.second()));
    model.centerOfExpansion(model.centerOfExpansion() + ccVector<2>(0.2 * amount, 0.1 * amount));
    std::vector<double> P = model.lensDistParams();
    // The added 0.01 lets a zero coefficient move too: with amount 0.1, a P[0] of 0 becomes 0.001.
    for (std::size_t k = 0; k < P.size(); ++k) {
        // The sine-tangent b and d are divisors near 1; the others are coefficients near 0.
        P[k] += (k % 2 == 0 ? 1.0 : -1.0) * amount * (std::abs(P[k]) + 0.01);
    }
    model.lensDistParams(P);

    const cc3QuaternionXform& pose = params.cameraPoseInverse();
    const cc3Quaternion turn(1.0, 0.6 * amount, -0.4 * amount, 0.5 * amount);
    const ccVector<3> t = pose.translation();
    ccCameraCalibrationParams out = params;
    out.physicalAtZEquals1FromImageParams(model);
    out.cameraPoseInverse(cc3QuaternionXform(
        turn * pose.quaternion(),
        t + ccVector<3>(0.3 * amount, -0.2 * amount, 0.5 * amount) * t.length()));
    return out;
}

}  // namespace cctest
