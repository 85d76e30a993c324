// The named parameters of a rig calibration and the chain rule from the solvers' variables.

#include "ccal/uncertainty/rig_parameters.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>

#include "ccal/camera/distortion_traits.h"
#include "platform/base/exception.h"

namespace {

using Defs = cc2XformCalib2Defs;

// Defines the named parameters of a rig and converts derivatives from the solver's layout
// variables to them. The constructor appends values and blocks camera by camera, then for the
// Z-rotation plates after the first, then for the arbitrary plates, and stores the conversion
// factors for each. Afterwards imagePointDerivatives extracts the layout derivatives of one image
// point and passes them through addCamera and, when a plate has parameters, addZPlate or
// addAPlate. Those functions add into a row, so the row has to be cleared first. Column positions
// come from the length of the value list at the time of appending, which makes the order of
// insertion part of the contract.
Eigen::Matrix3d toEigen(const ccMatrix<3>& M) {
    Eigen::Matrix3d E;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            E(r, c) = M(r, c);
        }
    }
    return E;
}

// The rotation vector of R (angle times unit axis).
Eigen::Vector3d rotationVector(const ccMatrix<3>& R) {
    const Eigen::AngleAxisd axisAngle(toEigen(R));
    return axisAngle.angle() * axisAngle.axis();
}

// Appends rotation before translation, the order of kPoseNames and of the chain columns. It
// lengthens values by six, so a block's start has to be taken before the call.
void appendPose(const ccMatrix<3>& R, const ccVector<3>& t, std::vector<double>& values) {
    const Eigen::Vector3d r = rotationVector(R);
    values.insert(values.end(), {r.x(), r.y(), r.z(), t.x(), t.y(), t.z()});
}

const std::vector<std::string> kPoseNames{"rx", "ry", "rz", "tx", "ty", "tz"};

// Layout camera block offsets with full scales and skew (plate_rig_layout.h).
constexpr long kTranslation = 0;  // tx, ty, sx, sy, skew of the linear part
constexpr long kPose = 5;         // three quaternion variables, then the translation
// Follows the five linear-part variables and the six of the pose: 5 + 3 + 3 = 11. Coefficients
// start here when the layout has no centre, and at 13 when it has one.
constexpr long kCentre = 11;

}  // namespace

// The position in the list is the coefficient's index in the model's parameters. A model outside
// these cases gives an empty list, and the constructor then numbers its coefficients instead.
std::vector<std::string> cfDistortionCoefficientNames(Defs::ccCalib2DistortionModel model) {
    switch (model) {
        case Defs::eSinTan:
            return {"a", "b", "c", "d"};
        case Defs::eLensDistData:
            return {"p1", "p2", "k1", "k2", "k3"};
        case Defs::eRadial1Param:
            return {"k"};
        case Defs::eRadialXY2Param:
            return {"kx", "ky"};
        case Defs::eRadial2ParamProjection:
        case Defs::eRadial2Param:
            return {"k1", "k2"};
        default:
            return {};
    }
}

std::vector<double> cfChartPerRotationVector(const ccRotationDerivatives& rotation) {
    // A move dv of the chart turns R by dR = sum_j dR_j dv_j = [A dv]x R, column j of A the axis
    // of the skew matrix dR_j R^T; so dv / dr = A^-1.
    const Eigen::Matrix3d R = toEigen(rotation.R);
    Eigen::Matrix3d A;
    for (int j = 0; j < 3; ++j) {
        const Eigen::Matrix3d S = toEigen(rotation.dR[static_cast<size_t>(j)]) * R.transpose();
        // The axis of a skew matrix appears twice with opposite signs, so half the difference
        // averages both copies and cancels any symmetric rounding error. With S(2, 1) = 0.5 and
        // S(1, 2) = -0.5 the x component is 0.5.
        A.col(j) = Eigen::Vector3d(S(2, 1) - S(1, 2), S(0, 2) - S(2, 0), S(1, 0) - S(0, 1)) * 0.5;
    }
    const Eigen::FullPivLU<Eigen::Matrix3d> lu(A);
    // Here some small rotation cannot be produced by moving the chart variables, so dv / dr does
    // not exist.
    if (!lu.isInvertible()) {
        throw ccMathError::Singular(L"the rotation's chart is singular");
    }
    const Eigen::Matrix3d inverse = lu.inverse();
    std::vector<double> out(9);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out[static_cast<size_t>(3 * r + c)] = inverse(r, c);
        }
    }
    return out;
}

// Everything is computed once at the given calibration, so the object describes the derivatives at
// that point and has to be rebuilt for another calibration.
ccRigParameters::ccRigParameters(const Params& calibration, bool intrinsicsEstimated,
                                 bool uniformScaleZeroSkew) {
    const std::vector<ccPhysicalAtZEquals1FromImageParams>& models =
        calibration.physicalAtZEquals1FromImageParams();
    const std::vector<cc3QuaternionXform>& poses = calibration.cameraPoseInverses();
    const std::vector<cc3ZRotationXform>& zPoses = calibration.calibrationPlatePoses();
    const std::vector<cc3QuaternionXform>& aPoses = calibration.arbitraryCalibrationPlatePoses();
    // Equal lengths let the camera loop index models and poses with the same i.
    if (models.empty() || models.size() != poses.size()) {
        throw ccInvariantFailure(L"the calibration has no camera, or models and poses differ");
    }
    // The first Z-rotation plate stays fixed as the reference for the other poses and gets no
    // parameters, but it must exist.
    if (zPoses.empty()) {
        throw ccInvariantFailure(L"the calibration has no Z-rotation plate pose");
    }
    const long nCameras = static_cast<long>(models.size());
    const long nZ = static_cast<long>(zPoses.size());
    const long nA = static_cast<long>(aPoses.size());

    for (size_t i = 0; i < models.size(); ++i) {
        const ccPhysicalAtZEquals1FromImageParams& m = models[i];
        // The layout depends on the distortion model, so cameras with different models can have
        // blocks of different width. That is why each camera keeps its own layout and chain.
        Camera camera{ccPlateRigLayout(m.distModel(), false, nCameras, nZ, nA), 0, 0, 0, {}};
        const ccPlateRigLayout& layout = camera.layout;
        // The loop over coefficients below reads this many entries from lensDistParams.
        if (m.lensDistParams().size() < static_cast<size_t>(layout.coefficients)) {
            throw ccInvariantFailure(L"a model has too few distortion parameters");
        }
        const long B = layout.B;
        // A uniform scale with a centre and two coefficients gives 3 + 2 + 2 = 7 intrinsics, and
        // so 13 columns with the pose. This count must equal the number of values appended below,
        // since poseStart is derived from it.
        const size_t nIntrinsics =
            !intrinsicsEstimated ? 0
                                 : (uniformScaleZeroSkew ? 3 : 5) + (layout.hasCentre ? 2 : 0) +
                                       static_cast<size_t>(layout.coefficients);
        const size_t columns = nIntrinsics + 6;
        camera.intrinsicsStart = values_.size();
        camera.intrinsicsCount = nIntrinsics;
        camera.poseStart = values_.size() + nIntrinsics;
        // Starting from zero matters: entries not set below mean no dependence, including the
        // whole linear part when the intrinsics are given.
        camera.chain.assign(static_cast<size_t>(B) * columns, 0.0);
        const auto chain = [&](long row, size_t column) -> double& {
            return camera.chain[static_cast<size_t>(row) * columns + column];
        };

        if (intrinsicsEstimated) {
            // Pixel side: x = K p with K = [[fx, s], [0, fy]], c = -A^-1 t; the layout holds the
            // linear part p = A x + t, A = K^-1: sx = 1 / fx, sy = 1 / fy, a = -s / (fx fy),
            // tx = -(sx cx + a cy), ty = -sy cy.
            const double sx = m.cameraScale().first();
            const double sy = m.cameraScale().second();
            const double a = m.cameraSkew();
            // For sx = 0.001, sy = 0.002, a = -0.00001 and t = (-0.32, -0.48): fx = 1000, fy =
            // 500, s = 0.00001 / 0.000002 = 5, cx = 320 + 2.4 = 322.4 and cy = 240. Both scales
            // must be nonzero.
            const double fx = 1.0 / sx;
            const double fy = 1.0 / sy;
            const double s = -a / (sx * sy);
            const double cx = -(fx * m.cameraTranslation().x() + s * m.cameraTranslation().y());
            const double cy = -fy * m.cameraTranslation().y();
            // Rows: d(tx, ty, sx, sy, a) / d(fx, fy, s, cx, cy).
            const double dA[5][5] = {
                {cx / (fx * fx) - cy * s / (fx * fx * fy), -cy * s / (fx * fy * fy), cy / (fx * fy),
                 -sx, -a},
                {0.0, cy / (fy * fy), 0.0, 0.0, -sy},
                {-1.0 / (fx * fx), 0.0, 0.0, 0.0, 0.0},
                {0.0, -1.0 / (fy * fy), 0.0, 0.0, 0.0},
                {s / (fx * fx * fy), s / (fx * fy * fy), -1.0 / (fx * fy), 0.0, 0.0}};
            // The start is fixed here, before this camera's values are appended; the names are
            // filled in alongside the values so that both keep one order.
            ccParameterBlock block{
                ccParameterBlockKind::eIntrinsics, i, std::nullopt, values_.size(), {}};
            if (uniformScaleZeroSkew) {
                // f moves fx and fy together; the skew stays 0.
                const double f = 0.5 * (fx + fy);
                for (long r = 0; r < 5; ++r) {
                    // Since fx and fy both equal f, the derivative with respect to f is the sum of
                    // their two columns. The skew column is left out, which moves cx and cy from
                    // columns 3 and 4 to 1 and 2.
                    chain(kTranslation + r, 0) = dA[r][0] + dA[r][1];
                    chain(kTranslation + r, 1) = dA[r][3];
                    chain(kTranslation + r, 2) = dA[r][4];
                }
                block.names = {"f", "cx", "cy"};
                values_.insert(values_.end(), {f, cx, cy});
            } else {
                for (long r = 0; r < 5; ++r) {
                    for (size_t c = 0; c < 5; ++c) {
                        chain(kTranslation + r, c) = dA[r][c];
                    }
                }
                block.names = {"fx", "fy", "skew", "cx", "cy"};
                values_.insert(values_.end(), {fx, fy, s, cx, cy});
            }
            // Continues after the 3 or 5 names of the linear part. The row and column counters
            // advance together through centre and coefficients, so the absence of a centre shifts
            // the coefficients in both.
            size_t column = block.names.size();
            long row = kCentre;
            if (layout.hasCentre) {
                // Centre and coefficients are the same variables in the layout and in the named
                // set, so their derivatives are carried over with factor 1.
                chain(row++, column++) = 1.0;
                chain(row++, column++) = 1.0;
                block.names.insert(block.names.end(), {"centerX", "centerY"});
                values_.insert(values_.end(),
                               {m.centerOfExpansion().x(), m.centerOfExpansion().y()});
            }
            const std::vector<std::string> names = cfDistortionCoefficientNames(m.distModel());
            for (int k = 0; k < layout.coefficients; ++k) {
                chain(row++, column++) = 1.0;
                // A coefficient beyond the known names still gets a label, such as "coefficient 2"
                // for k = 2.
                block.names.push_back(k < static_cast<int>(names.size())
                                          ? names[static_cast<size_t>(k)]
                                          : "coefficient " + std::to_string(k));
                values_.push_back(m.lensDistParams()[static_cast<size_t>(k)]);
            }
            blocks_.push_back(block);
        }

        const ccRotationDerivatives rotation(poses[i]);
        const std::vector<double> dv = cfChartPerRotationVector(rotation);
        for (long r = 0; r < 3; ++r) {
            for (size_t c = 0; c < 3; ++c) {
                // Couples the three chart variables of the rotation to all three rotation vector
                // components.
                chain(kPose + r, nIntrinsics + c) = dv[static_cast<size_t>(3 * r) + c];
            }
            // Translation passes through unchanged, with no entry linking it to the rotation: the
            // rotation vector acts on R alone and leaves t as it is.
            chain(kPose + 3 + r, nIntrinsics + 3 + static_cast<size_t>(r)) = 1.0;
        }
        // At this point values_.size() equals camera.poseStart, because exactly nIntrinsics values
        // have been appended for this camera.
        blocks_.push_back(
            {ccParameterBlockKind::eCameraPose, i, std::nullopt, values_.size(), kPoseNames});
        appendPose(rotation.R, poses[i].translation(), values_);
        cameras_.push_back(std::move(camera));
    }

    zStart_ = values_.size();
    // Entry 0 belongs to the fixed first plate and stays 0; keeping it lets the plate number index
    // the vector directly.
    zTangentPerAngle_.assign(zPoses.size(), 0.0);
    for (size_t k = 1; k < zPoses.size(); ++k) {
        const double theta = zPoses[k].angle();
        const double T = std::tan(0.5 * theta);
        // With T = tan(theta / 2), dT / dtheta = (1 + T^2) / 2: 0.5 at angle 0, and 1 at a quarter
        // turn, where T = 1.
        zTangentPerAngle_[k] = 0.5 * (1.0 + T * T);
        blocks_.push_back({ccParameterBlockKind::eZRotationPlatePose,
                           std::nullopt,
                           k,
                           values_.size(),
                           {"angle", "tx", "ty"}});
        values_.insert(values_.end(),
                       {theta, zPoses[k].translation().x(), zPoses[k].translation().y()});
    }
    aStart_ = values_.size();
    // Arbitrary plates have parameters from index 0 on, unlike the Z-rotation plates.
    for (size_t a = 0; a < aPoses.size(); ++a) {
        const ccRotationDerivatives rotation(aPoses[a]);
        aChain_.push_back(cfChartPerRotationVector(rotation));
        blocks_.push_back({ccParameterBlockKind::eArbitraryPlatePose, std::nullopt, a,
                           values_.size(), kPoseNames});
        appendPose(rotation.R, aPoses[a].translation(), values_);
    }
}

ccCameraBlockOffsets ccRigParameters::blockOffsets(size_t i) const {
    const ccPlateRigLayout& layout = cameras_[i].layout;
    return {layout.cameraBlock(static_cast<long>(i)), false, layout.hasCentre, layout.coefficients};
}

// Multiplies the camera's layout derivatives by its chain. Intrinsics and pose are neighbours in
// the named order, so one contiguous run of columns starting at intrinsicsStart covers both. When
// the intrinsics are given, that run is the six pose columns and the zero chain rows drop the
// rest.
void ccRigParameters::addCamera(size_t i, const double* d, double* row) const {
    const Camera& camera = cameras_[i];
    const long B = camera.layout.B;
    const size_t columns = camera.intrinsicsCount + 6;
    const double* block = d + camera.layout.cameraBlock(static_cast<long>(i));
    double* out = row + camera.intrinsicsStart;
    for (long l = 0; l < B; ++l) {
        const double g = block[l];
        if (g == 0.0) {
            continue;
        }
        const double* chainRow = camera.chain.data() + static_cast<size_t>(l) * columns;
        for (size_t c = 0; c < columns; ++c) {
            out[c] += g * chainRow[c];
        }
    }
}

// Needs k >= 1, because zPlateStart subtracts one from an unsigned index. The layout block holds
// the half-angle tangent and then two translations, so the first entry alone needs a factor.
void ccRigParameters::addZPlate(size_t i, size_t k, const double* d, double* row) const {
    const double* block = d + cameras_[i].layout.zBlock(static_cast<long>(k));
    double* out = row + zPlateStart(k);
    out[0] += block[0] * zTangentPerAngle_[k];
    out[1] += block[1];
    out[2] += block[2];
}

void ccRigParameters::addAPlate(size_t i, size_t a, const double* d, double* row) const {
    const double* block = d + cameras_[i].layout.aBlock(static_cast<long>(a));
    double* out = row + aPlateStart(a);
    const std::vector<double>& dv = aChain_[a];
    for (size_t c = 0; c < 3; ++c) {
        // A row vector times the row-major 3 x 3 dv / dr: component c gathers entries c, 3 + c and
        // 6 + c, one for each chart variable.
        out[c] += block[0] * dv[c] + block[1] * dv[3 + c] + block[2] * dv[6 + c];
        out[3 + c] += block[3 + c];
    }
}

void ccRigParameters::imagePointDerivatives(size_t i, const ccGaussNewtonObservation& terms,
                                            const ccWarningPlatePose* plate, ccNMMatrix& scratch,
                                            double* const rows[2]) const {
    // The terms give y(r) += w 4 gamma_r . e (the gradient of the image error): with w = 1/4
    // and e a unit axis they give gamma_r along that axis, d imagePoint / dx_r in the layout.
    const ccVector<2> axes[2] = {ccVector<2>(1.0, 0.0), ccVector<2>(0.0, 1.0)};
    for (int axis = 0; axis < 2; ++axis) {
        // addImageGradient adds to its target, so what the previous axis or observation left
        // behind has to go first.
        scratch.fill(0.0);
        terms.addImageGradient(0.25, axes[axis], scratch);
        double* row = rows[axis];
        // The whole row is cleared, not just the columns written below, so parameters of other
        // cameras and plates read as zero.
        std::fill(row, row + count(), 0.0);
        addCamera(i, scratch.data(), row);
        // A Z-rotation plate with index 0 falls through both branches: it is the fixed reference
        // and has no columns.
        if (plate != nullptr && plate->arbitrary) {
            addAPlate(i, plate->index, scratch.data(), row);
        } else if (plate != nullptr && plate->index > 0) {
            addZPlate(i, plate->index, scratch.data(), row);
        }
    }
}
