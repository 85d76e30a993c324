// The residual Jacobian of a rig calibration, from the exact image-point derivatives.

#include <cmath>
#include <map>
#include <utility>

#include "ccal/calibration_uncertainty.h"
#include "ccal/diagnostics/warning_checks.h"
#include "ccal/uncertainty/rig_parameters.h"
#include "ccal/uncertainty/view_compression.h"
#include "platform/base/exception.h"
#include "platform/base/nm_matrix.h"

namespace {

// Observations closer than this to the camera's focal plane carry no image point (as in the
// image-error evaluation).
constexpr double kMinDepth = 1e-15;

using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;

// Builds the weighted residuals of all usable observations and their dense Jacobian over the named
// rig parameters. The shape checks come before the walk over the correspondence lists because the
// walk indexes poses and precomputed derivatives by camera and plate number. For each observation
// the point goes from plate to world to camera, the derivative terms are assembled from the same
// intermediate points, and two rows are appended. Each list with at least one usable observation
// forms a view, whose rows may be compressed as soon as it is complete. Totals of the raw
// residuals are accumulated before that happens.
void checkShapes(const Params& calibration, const ccMulticameraZRotationGroupsWeighted& zGroups,
                 const ccMulticameraArbitraryPlatesWeighted& aPlates) {
    const size_t nCameras = calibration.physicalAtZEquals1FromImageParams().size();
    if (zGroups.size() != calibration.calibrationPlatePoses().size() ||
        aPlates.size() != calibration.arbitraryCalibrationPlatePoses().size()) {
        throw ccInvariantFailure(L"the calibration's plate poses do not match the data");
    }
    for (const auto& group : zGroups) {
        if (group.first.size() != nCameras) {
            throw ccInvariantFailure(
                L"a Z-rotation pose's per-camera vector does not match the "
                L"calibration's cameras");
        }
    }
    for (const auto& plate : aPlates) {
        if (plate.size() != nCameras) {
            throw ccInvariantFailure(
                L"an arbitrary pose's per-camera vector does not match the "
                L"calibration's cameras");
        }
    }
}

}  // namespace

ccResidualJacobian cfRigResidualJacobian(const Params& calibration,
                                         const ccMulticameraZRotationGroupsWeighted& zGroups,
                                         const ccMulticameraArbitraryPlatesWeighted& aPlates,
                                         const ccRigCovarianceSettings& settings) {
    // Constructing this first also establishes that there is a camera, that models and poses match
    // in number and that a first Z-rotation plate exists; checkShapes compares the data with the
    // models alone.
    const ccRigParameters parameters(calibration, settings.intrinsicsEstimated,
                                     settings.uniformScaleZeroSkew);
    checkShapes(calibration, zGroups, aPlates);
    const std::vector<ccPhysicalAtZEquals1FromImageParams>& models =
        calibration.physicalAtZEquals1FromImageParams();
    const std::vector<cc3QuaternionXform>& poses = calibration.cameraPoseInverses();
    const std::vector<cc3ZRotationXform>& zPoses = calibration.calibrationPlatePoses();
    const std::vector<cc3QuaternionXform>& aPoses = calibration.arbitraryCalibrationPlatePoses();

    std::vector<ccRotationDerivatives> cameras;
    std::vector<ccNMMatrix> derivatives;  // per camera: its layout's n, the terms' output
    // Rotation derivatives depend on the pose and not on the observation, so they are computed
    // once here. The scratch vectors are kept per camera because layouts can differ in size.
    for (size_t i = 0; i < poses.size(); ++i) {
        cameras.emplace_back(poses[i]);
        derivatives.emplace_back(parameters.layout(i).n, 1);
    }
    std::vector<ccRotationDerivatives> arbitrary;
    for (const cc3QuaternionXform& pose : aPoses) {
        arbitrary.emplace_back(pose);
    }

    ccResidualJacobian out;
    out.cols = parameters.count();
    out.parameters = parameters.values();
    out.blocks = parameters.blocks();
    const size_t n = out.cols;
    ccGaussNewtonObservation terms;
    std::vector<double> rowX(n), rowY(n);
    size_t residualCount = 0;
    double sumOfSquares = 0.0;

    cfForEachCorrespondenceList(
        zGroups, aPlates,
        [&](size_t i, const ccWarningPlatePose& pose, const std::vector<ccCrspPairWeighted>& list) {
            const ccPhysicalAtZEquals1FromImageParams& model = models[i];
            const ccRotationDerivatives& camera = cameras[i];
            const ccVector<3>& t = poses[i].translation();
            const ccCameraBlockOffsets block = parameters.blockOffsets(i);
            const ccPlateRigLayout& layout = parameters.layout(i);
            ccNMMatrix& d = derivatives[i];
            // Plate -> world, P_w = M P + T.
            const ccMatrix<3> M =
                pose.arbitrary ? arbitrary[pose.index].R : zPoses[pose.index].matrix();
            const ccVector<3> T = pose.arbitrary ? aPoses[pose.index].translation()
                                                 : zPoses[pose.index].translation();
            // The angle is used for Z-rotation plates only; 0 merely fills the variable for an
            // arbitrary plate.
            const double theta = pose.arbitrary ? 0.0 : zPoses[pose.index].angle();
            // This is the index the view will have if it is added. A list without usable
            // observations adds neither rows nor a view, so the next list takes the same index and
            // rowViews stays consistent with views.
            const size_t view = out.views.size();
            const size_t firstRow = out.residuals.size();
            bool viewHasRows = false;
            for (const ccCrspPairWeighted& o : list) {
                // Written as a negation so that a NaN weight is skipped along with zero and
                // negative ones.
                if (!(o.weight() > 0.0)) {
                    continue;
                }
                const ccVector<3>& P = o.physical3D();
                const ccVector<3> Pw = M * P + T;
                const ccVector<3> K = camera.R * Pw + t;
                // Projection divides by the depth, so points on or next to the focal plane are
                // left out. The test is on the magnitude and does not exclude negative depths.
                if (std::fabs(K.z()) <= kMinDepth) {
                    continue;
                }
                // startImage resets the terms for this point, so it goes before the camera and
                // plate entries, and all of them must be in place before the derivatives are read.
                terms.startImage(K, model);
                terms.addCamera(model, block, o.image(), Pw, camera);
                if (pose.arbitrary) {
                    terms.addArbitraryPlate(layout.aBlock(static_cast<long>(pose.index)),
                                            arbitrary[pose.index], P, camera.R);
                } else if (pose.index > 0) {
                    terms.addZRotationPlate(layout.zBlock(static_cast<long>(pose.index)), theta, P,
                                            camera.R);
                }
                // Scaling by the root makes the plain sum of squares equal the weighted one:
                // weight 4 and error (0.5, -1) give residuals 1 and -2, whose squares add up to 5
                // = 4 * 1.25.
                const double sqrtW = std::sqrt(o.weight());
                // Model minus measurement, so the derivative of the residual is that of the image
                // point with no change of sign.
                const ccVector<2> e = terms.imagePoint() - o.image();
                double* const rows[2] = {rowX.data(), rowY.data()};
                parameters.imagePointDerivatives(i, terms, &pose, d, rows);
                for (int axis = 0; axis < 2; ++axis) {
                    for (size_t c = 0; c < n; ++c) {
                        // The same root weight scales row and residual. Each axis appends n
                        // Jacobian entries, one residual and one view index; these three lists
                        // must grow together for a row number to mean the same in each.
                        out.jacobian.push_back(sqrtW * rows[axis][c]);
                    }
                    out.residuals.push_back(sqrtW * (axis == 0 ? e.x() : e.y()));
                    out.rowViews.push_back(view);
                }
                viewHasRows = true;
            }
            if (viewHasRows) {
                out.views.push_back({i, pose});
                // Count and sum of squares are taken here because cfCompressViewRows is given
                // these rows next, and the statistics have to describe the observations
                // themselves.
                residualCount += out.residuals.size() - firstRow;
                for (size_t r = firstRow; r < out.residuals.size(); ++r) {
                    sumOfSquares += out.residuals[r] * out.residuals[r];
                }
                if (settings.compressViews) {
                    cfCompressViewRows(out, firstRow);
                }
            }
        });
    // Read after the walk, so it counts the rows actually kept, compressed or not.
    out.rows = out.residuals.size();
    // The raw totals are passed on only with compression, where rows and residuals no longer need
    // to match the number of observations; otherwise these fields keep their initial state.
    if (settings.compressViews) {
        out.residualCount = residualCount;
        out.residualSumOfSquares = sumOfSquares;
    }
    return out;
}
