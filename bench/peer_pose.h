#pragma once

// The peer's poses in ccal's terms, for the benchmarks that compare with OpenCV.

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "platform/base/matrix.h"
#include "platform/base/vector.h"
#include "platform/base/xform.h"

namespace ccbench {

// The rigid transform x -> R x + t of a peer pose: R a 3 x 3 rotation matrix or a rotation vector
// (axis times angle), t a 3-vector, both of doubles.
inline ccXform<3> fromPeerPose(const cv::Mat& R, const cv::Mat& t) {
    cv::Mat Rm = R;
    if (R.rows * R.cols == 3) {
        cv::Rodrigues(R, Rm);
    }
    return ccXform<3>(ccMatrix<3>(Rm.at<double>(0, 0), Rm.at<double>(0, 1), Rm.at<double>(0, 2),
                                  Rm.at<double>(1, 0), Rm.at<double>(1, 1), Rm.at<double>(1, 2),
                                  Rm.at<double>(2, 0), Rm.at<double>(2, 1), Rm.at<double>(2, 2)),
                      ccVector<3>(t.at<double>(0), t.at<double>(1), t.at<double>(2)));
}

}  // namespace ccbench
