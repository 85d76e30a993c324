#pragma once

#include <cstdint>

#include "platform/base/matrix.h"
#include "platform/base/vector.h"
#include "platform/kernel/line_scan.h"

// The line-scan camera's geometry as the kernel computes with it (platform/kernel/line_scan.h
// gives the model): the record's values unpacked once, so that mapping many points costs no
// quaternion conversions. Internal to the kernel; nothing here throws.

// The lens: x = g(x~), g(x~) = x~ (1 + k1 x~^2 + k2 x~^4), x~ = scale u + offset, restricted to
// the branch |x~| < limit around 0 on which g increases (limit is infinite when g increases
// everywhere).
class ccLineScanLens {
  public:
    ccLineScanLens() : ccLineScanLens(0.0, 1.0, 0.0, 0.0) {}
    ccLineScanLens(double offset, double scale, double k1, double k2);
    explicit ccLineScanLens(const clnsc_physicalAtZEquals1FromLineScanImageParams& d)
        : ccLineScanLens(d.offset, d.scale, d.firstCoefficient, d.secondCoefficient) {}

    double offset() const { return offset_; }
    double scale() const { return scale_; }
    double k1() const { return k1_; }
    double k2() const { return k2_; }
    bool isLinear() const { return k1_ == 0.0 && k2_ == 0.0; }

    // Pixel -> position at Z = 1; NaN beyond the branch.
    double physicalFromImage(double u) const;
    // Position at Z = 1 -> pixel; NaN beyond the range of the branch.
    double imageFromPhysical(double x) const;
    // dx/du at pixel u (NaN beyond the branch).
    double derivative(double u) const;

  private:
    double g(double xt) const { return xt * (1.0 + xt * xt * (k1_ + k2_ * xt * xt)); }
    double gPrime(double xt) const {
        const double z = xt * xt;
        return 1.0 + z * (3.0 * k1_ + 5.0 * k2_ * z);
    }
    // The x~ of a position x, on the branch.
    double gInverse(double x) const;

    double offset_;
    double scale_;
    double k1_;
    double k2_;
    double limit_;  // |x~| bound of the increasing branch
    double range_;  // g(limit_): the largest |x| the branch reaches
};

class ccLineScanCamera {
  public:
    // The default camera of a constructed record.
    ccLineScanCamera();
    ccLineScanCamera(const ccMatrix<3>& R, const ccVector<3>& t, const ccVector<3>& m,
                     const ccLineScanLens& lens);
    // Unpacks a record: CSYS_STATUS_SINGULAR or CSYS_STATUS_NON_FINITE for a pose whose
    // quaternion cannot be normalised; *camera is then unchanged.
    static int32_t fromParams(const clnsc_lineScanCameraUnconstrainedCalibrationParams& p,
                              ccLineScanCamera* camera);

    const ccMatrix<3>& rotation() const { return R_; }
    const ccVector<3>& translation() const { return t_; }
    const ccVector<3>& motion() const { return m_; }
    const ccLineScanLens& lens() const { return lens_; }

    // The scan line on which a world point is imaged.
    double scanLine(const ccVector<3>& world) const;
    ccVector<2> worldToImage(const ccVector<3>& world) const;
    ccVector<2> clientToImage(const ccVector<2>& client) const {
        return worldToImage(ccVector<3>(client.x(), client.y(), 0.0));
    }
    ccVector<2> imageToClient(const ccVector<2>& image) const;

    // The derivative of each direction at a point: J(r, c) = d out_r / d in_c.
    ccMatrix<2> clientToImageJacobian(const ccVector<2>& client) const;
    ccMatrix<2> imageToClientJacobian(const ccVector<2>& image) const;

    bool isAffine() const;

  private:
    ccMatrix<3> R_;
    ccVector<3> t_;
    ccVector<3> m_;
    ccLineScanLens lens_;
    ccVector<3> centre_;  // the camera centre at scan line 0, -R^T t
};
