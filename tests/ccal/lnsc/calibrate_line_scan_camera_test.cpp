/*
 * Calibrates a simulated line-scan camera from matched client and image points and checks the
 * result against the camera that produced them. makeWorld supplies the camera and its points,
 * cfCalibrateLineScanCamera fills two error figures and a cc2XformCalib2, and the tests map points
 * through that in both directions. The parameter tests cover the rules of the setters and of the
 * archive that the calibration relies on. Failure cases start from known output values, so that a
 * partly written result would show. The last tests turn the client frame to the scanner's motion
 * and use the calibration as a general transform.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ccal/line_scan.h"
#include "platform/base/archive.h"
#include "platform/kernel/containers.h"
#include "support/gradient_check.h"
#include "support/line_scan_world.h"

namespace {

using cctest::LineScanData;
using cctest::LineScanSetup;
using cctest::SyntheticLineScanCamera;
using Defs = ccCalibrateLineScanCameraDefs;
using Params = ccCalibrateLineScanCameraParams;

// The message is compared in full, so its wording is part of what is tested. An exception of
// another type is not caught here and fails the test by itself.
template <class E, class F>
void expectThrowWithMessage(F&& f, const std::wstring& message) {
    try {
        f();
        ADD_FAILURE() << "no exception";
    } catch (const E& e) {
        EXPECT_EQ(e.message(), message);
    }
}

// The point lists in data run in parallel: client[i] is seen at image[i]. truth is kept so that
// tests can project further points or ask for the true distance.
struct World {
    SyntheticLineScanCamera truth;
    LineScanData data;
};

// Without noise the points fit the camera to rounding, which is why the tests that use the default
// can demand very small errors.
World makeWorld(double noisePx = 0.0, const LineScanSetup& setup = LineScanSetup{}) {
    World w;
    w.truth = cctest::makeLineScanCamera(setup);
    w.data = cctest::observeLineScanGrid(w.truth, 25.0, 3000.0, noisePx, 5);
    return w;
}

// The distance counts only when its flag is set, so both are set together.
Params withDistance(double distance) {
    Params p;
    p.useDistanceFromCameraToTarget(true);
    p.distanceFromCameraToTarget(distance);
    return p;
}

// The line-scan camera is taken out of the calibration's kernel record. Callers copy the motion
// from it at once and do not keep the reference.
const clnsc_xformLineScan& lineScanOf(const cc2XformCalib2& calibration) {
    const clnsc_xformLineScan* held = nullptr;
    EXPECT_EQ(ccal_getLineScanTransform(&calibration.kernelRecord(), &held), 0);
    return *held;
}

TEST(LineScanCameraParams, SettersValidate) {
    Params p;
    EXPECT_FALSE(p.useDistanceFromCameraToTarget());
    EXPECT_EQ(p.distanceFromCameraToTarget(), 0.0);
    EXPECT_EQ(p.calibrationYAxisAdjustmentMode(), Defs::eCalibrationYAxisAdjustmentNone);
    EXPECT_EQ(p, Params());

    p.distanceFromCameraToTarget(250.0);
    p.distanceFromCameraToTarget(0.0);  // 0 is a valid value
    EXPECT_EQ(p.distanceFromCameraToTarget(), 0.0);
    p.distanceFromCameraToTarget(250.0);
    // The first value shows that there is no tolerance below zero. NaN is refused with the same
    // message, although the text does not name it.
    for (const double bad : {-1e-300, -3.0, HUGE_VAL, std::numeric_limits<double>::quiet_NaN()}) {
        expectThrowWithMessage<Defs::BadParams>(
            [&] { p.distanceFromCameraToTarget(bad); },
            L"distanceFromCameraToTarget < 0 || distanceFromCameraToTarget == HUGE_VAL");
        // A refused value leaves the earlier one in place.
        EXPECT_EQ(p.distanceFromCameraToTarget(), 250.0);
    }
    p.calibrationYAxisAdjustmentMode(Defs::eCalibrationYAxisAdjustmentAlignToScannerMotion);
    // The setter refuses 2, while loading an archive with that mode accepts it, as the archive
    // test shows.
    for (const std::uint32_t bad : {2u, 0xFFFFFFFFu}) {
        expectThrowWithMessage<Defs::BadParams>(
            [&] { p.calibrationYAxisAdjustmentMode(static_cast<Params::Mode>(bad)); },
            L"invalid enum");
    }
    EXPECT_EQ(p.calibrationYAxisAdjustmentMode(),
              Defs::eCalibrationYAxisAdjustmentAlignToScannerMotion);

    // Each field is changed by itself and then restored from p, so every one of the three has to
    // take part in the comparison.
    Params q = p;
    EXPECT_EQ(q, p);
    q.useDistanceFromCameraToTarget(true);
    EXPECT_NE(q, p);
    q = p;
    q.distanceFromCameraToTarget(251.0);
    EXPECT_NE(q, p);
    q = p;
    q.calibrationYAxisAdjustmentMode(Defs::eCalibrationYAxisAdjustmentNone);
    EXPECT_NE(q, p);
}

TEST(LineScanCameraParams, Archive) {
    Params p = withDistance(612.5);
    p.calibrationYAxisAdjustmentMode(Defs::eCalibrationYAxisAdjustmentAlignToScannerMotion);
    ccArchive out;
    out || p;
    // The 14 bytes are the version, the flag, the distance as a double and the mode in four bytes.
    EXPECT_EQ(out.bytes().size(), 1u + 1u + 8u + 4u);
    ccArchive in(out.bytes());
    Params loaded;
    in || loaded;
    EXPECT_EQ(loaded, p);

    // Hand-built archives: a stored mode of 2 loads as it is; a stored negative distance raises
    // the setter's error; a later version raises UnknownVersion. A failed load changes nothing.
    auto archive = [](unsigned char version, double distance, unsigned long mode) {
        ccArchive ar;
        bool use = true;
        ar || version || use || distance || mode;
        return ar.bytes();
    };
    ccArchive modeTwo(archive(0, 10.0, 2));
    modeTwo || loaded;
    EXPECT_EQ(static_cast<std::uint32_t>(loaded.calibrationYAxisAdjustmentMode()), 2u);
    EXPECT_EQ(loaded.distanceFromCameraToTarget(), 10.0);

    // p still holds 612.5 and the alignment mode, so a distance or mode taken over from a failed
    // load would make it differ from this copy.
    const Params before = p;
    ccArchive negative(archive(0, -4.0, 1));
    expectThrowWithMessage<Defs::BadParams>(
        [&] { negative || p; },
        L"distanceFromCameraToTarget < 0 || distanceFromCameraToTarget == HUGE_VAL");
    EXPECT_EQ(p, before);
    // Version 0 loads above, so 1 is the first version the loader does not know.
    ccArchive later(archive(1, 10.0, 1));
    try {
        later || p;
        ADD_FAILURE() << "no exception";
    } catch (const ccArchive::UnknownVersion& e) {
        EXPECT_EQ(e.name(), "ccal/lnsc/ccalibls");
        EXPECT_EQ(e.number(), 107);
    }
    EXPECT_EQ(p, before);
}

TEST(LineScanCalibration, ReproducesAKnownCamera) {
    const World w = makeWorld();
    // The camera has to be found both when the distance is given and when the calibration works it
    // out from the points alone.
    for (const bool known : {false, true}) {
        SCOPED_TRACE(known);
        const Params params = known ? withDistance(w.truth.distanceToImagedLine()) : Params();
        double first = -1.0;
        double second = -1.0;
        cc2XformCalib2 calibration;
        cfCalibrateLineScanCamera(w.data.image, w.data.client, params, first, second, calibration);
        EXPECT_LT(first, 1e-9);
        EXPECT_LT(second, 1e-6);
        EXPECT_FALSE(calibration.isLinear());
        for (std::size_t i = 0; i < w.data.image.size(); ++i) {
            // The calibration maps client to image, so this error is in pixels and the next,
            // through the inverse, is in client units. Both directions are checked because each
            // could be wrong alone.
            EXPECT_LT((calibration.mapPoint(w.data.client[i]) - w.data.image[i]).length(), 1e-6);
            EXPECT_LT((calibration.invMapPoint(w.data.image[i]) - w.data.client[i]).length(), 1e-9);
        }
    }
}

TEST(LineScanCalibration, NoisyDataAndBothForms) {
    const double sigma = 0.1;
    const World w = makeWorld(sigma);
    double first = 0.0;
    double second = 0.0;
    cc2XformCalib2 lists;
    cfCalibrateLineScanCamera(w.data.image, w.data.client, Params(), first, second, lists);
    // Noise of 0.1 in each of two coordinates gives a root mean square distance of 0.1 times the
    // square root of 2, about 0.141. The first figure has to lie within a tenth of that, between
    // about 0.127 and 0.156.
    EXPECT_GT(first, 0.9 * std::sqrt(2.0) * sigma);
    EXPECT_LT(first, 1.1 * std::sqrt(2.0) * sigma);
    EXPECT_GT(second, first);
    // The second figure lies above the first but below 0.6, six times the noise, as the largest
    // single error would.
    EXPECT_LT(second, 6.0 * sigma);

    double pairFirst = 0.0;
    double pairSecond = 0.0;
    cc2XformCalib2 pairs;
    cfCalibrateLineScanCamera(w.data.pairs(), Params(), pairFirst, pairSecond, pairs);
    // Points given as pairs and as two lists must lead to the same calculation, so the results are
    // compared without tolerance.
    EXPECT_EQ(pairs, lists);
    EXPECT_EQ(pairFirst, first);
    EXPECT_EQ(pairSecond, second);
}

TEST(LineScanCalibration, BadInputRaisesBeforeWritingOutputs) {
    const World w = makeWorld();
    const std::vector<ccVector<2>> three(w.data.image.begin(), w.data.image.begin() + 3);
    const std::vector<ccVector<2>> threeClient(w.data.client.begin(), w.data.client.begin() + 3);
    std::vector<ccVector<2>> shorter = w.data.client;
    shorter.pop_back();
    std::vector<ccVector<2>> nonFinite = w.data.client;
    // One infinite coordinate in one point is enough to refuse the whole set.
    nonFinite[1] = ccVector<2>(0.0, HUGE_VAL);
    std::vector<ccVector<2>> collinear;
    std::vector<ccVector<2>> collinearImage;
    // The ten points lie on the line y = 40 - x / 4, from (0, 40) to (180, -5). The true camera
    // images them, so the data agree with a real camera and only their arrangement is at fault.
    for (int i = 0; i < 10; ++i) {
        collinear.emplace_back(20.0 * i, 40.0 - 5.0 * i);
        collinearImage.push_back(w.truth.project(collinear.back()));
    }
    Params zeroDistance;
    // The flag is set and the distance stays at its default of 0. The setter allows 0, so it is
    // the calibration that has to refuse the combination.
    zeroDistance.useDistanceFromCameraToTarget(true);

    // No real error is negative, so -1 shows later whether a failed call wrote to these.
    double first = -1.0;
    double second = -1.0;
    cc2XformCalib2 result;
    auto calibrate = [&](const std::vector<ccVector<2>>& image,
                         const std::vector<ccVector<2>>& physical, const Params& params) {
        cfCalibrateLineScanCamera(image, physical, params, first, second, result);
    };
    expectThrowWithMessage<Defs::BadParams>(
        [&] { calibrate(w.data.image, w.data.client, zeroDistance); },
        L"params.useDistanceFromCameraToTarget() && params.distanceFromCameraToTarget() == 0");
    // Not using the distance, 0 is fine (the calibration below succeeds).
    expectThrowWithMessage<Defs::BadParams>([&] { calibrate(w.data.image, shorter, Params()); },
                                            L"imagePoints.size() != physicalPoints.size()");
    expectThrowWithMessage<Defs::InsufficientPoints>(
        [&] { calibrate(three, threeClient, Params()); }, L"imagePoints.size() < 4");
    EXPECT_THROW(calibrate(w.data.image, nonFinite, Params()), Defs::BadParams);
    // Points on one line pass the checks on the input and fail in the mathematics, hence another
    // type of exception.
    EXPECT_THROW(calibrate(collinearImage, collinear, Params()), ccMathError::Singular);
    EXPECT_EQ(first, -1.0);
    EXPECT_EQ(second, -1.0);
    EXPECT_EQ(result, cc2XformCalib2());
    // The kernel's containers are released on every path.
    const int64_t live = cstd_vector_liveCount();
    EXPECT_THROW(calibrate(three, threeClient, Params()), Defs::InsufficientPoints);
    EXPECT_EQ(cstd_vector_liveCount(), live);

    Params unused;
    unused.distanceFromCameraToTarget(0.0);
    // This is the first call here that succeeds, after the checks for untouched outputs, because
    // it does write them.
    calibrate(w.data.image, w.data.client, unused);
    EXPECT_LT(second, 1e-6);
}

TEST(LineScanCalibration, AlignmentToTheScannerMotion) {
    // Aligning afterwards and aligning in the calibration give the same calibration: the motion
    // along +Y, and image -> client turned by one rotation about the origin.
    const World w = makeWorld();
    double first = 0.0;
    double second = 0.0;
    cc2XformCalib2 target;
    cfCalibrateLineScanCamera(w.data.image, w.data.client, Params(), first, second, target);
    Params alignParams;
    alignParams.calibrationYAxisAdjustmentMode(
        Defs::eCalibrationYAxisAdjustmentAlignToScannerMotion);
    cc2XformCalib2 aligned;
    cfCalibrateLineScanCamera(w.data.image, w.data.client, alignParams, first, second, aligned);

    cc2XformCalib2 alignedAfter = target;
    cfAlignClientCoordinatesToScannerMotion(alignedAfter);
    EXPECT_EQ(alignedAfter, aligned);

    const cmath_vect3 m = lineScanOf(aligned).cameraParams.scannerMotion;
    EXPECT_NEAR(m.x, 0.0, 1e-15);
    // Lying along the axis is not enough: the motion has to point towards +Y, not -Y.
    EXPECT_GT(m.y, 0.0);
    const cmath_vect3 m0 = lineScanOf(target).cameraParams.scannerMotion;
    // With x as the first argument the angle is measured from +Y. A motion of (3, 4) gives a
    // cosine of 0.8 and a sine of 0.6, and Q turns it to (2.4 - 2.4, 1.8 + 3.2) = (0, 5).
    const double phi = std::atan2(m0.x, m0.y);
    const ccMatrix<2> Q(std::cos(phi), -std::sin(phi), std::sin(phi), std::cos(phi));
    for (std::size_t i = 0; i < w.data.image.size(); ++i) {
        const ccVector<2> before = target.invMapPoint(w.data.image[i]);
        const ccVector<2> after = aligned.invMapPoint(w.data.image[i]);
        // Image to client is the old mapping followed by Q. The next check goes the other way: a
        // client point turned by Q must land on the pixel it had before.
        EXPECT_LT((after - Q * before).length(), 1e-9);
        EXPECT_LT((aligned.mapPoint(Q * w.data.client[i]) - w.data.image[i]).length(), 1e-6);
    }
    // In the truth's frame the motion was not along Y: the turn is real.
    EXPECT_GT(std::fabs(phi), 0.01);

    // A calibration without a line-scan transform.
    cc2XformCalib2 area;
    EXPECT_THROW(cfAlignClientCoordinatesToScannerMotion(area), ccException);
    // The refused calibration is left as it was.
    EXPECT_EQ(area, cc2XformCalib2());
}

TEST(LineScanCalibration, CalibrationTransformHoldsTheLineScanCamera) {
    // The platform's calibration transform, holding a line-scan camera: copies, comparison, its
    // linearisation, its inverse and its archive all go through the line-scan camera.
    const World w = makeWorld();
    double first = 0.0;
    double second = 0.0;
    cc2XformCalib2 calibration;
    cfCalibrateLineScanCamera(w.data.image, w.data.client, Params(), first, second, calibration);

    const cc2XformCalib2 copy(calibration);
    EXPECT_EQ(copy, calibration);
    EXPECT_NE(calibration, cc2XformCalib2());
    const ccVector<2> p = w.data.client[9];
    const cc2XformLinear L = calibration.linearXform(p);
    const double h = 1e-3;
    // The derivative of the mapping along x, from steps of 0.001 to either side of p, has to match
    // the first column of the linearisation. The bound scales with the length of the derivative.
    const ccVector<2> dx = cctest::centralDifference(
        [&](double step) { return calibration.mapPoint(p + ccVector<2>(step, 0)); }, 0.0, h);
    EXPECT_LT((ccVector<2>(L.matrix()(0, 0), L.matrix()(1, 0)) - dx).length(), 1e-6 * dx.length());
    // The calibration takes client to image, so its inverse has to take image[9] back to
    // client[9], which is p.
    const ccPtrHandle<cc2XformBase> inverse = calibration.inverseBase();
    EXPECT_LT((inverse->mapPoint(w.data.image[9]) - p).length(), 1e-9);
    const ccPtrHandle<cc2XformBase> clone = calibration.clone();
    EXPECT_EQ(clone->mapPoint(p), calibration.mapPoint(p));

    ccArchive out;
    out || calibration;
    ccArchive in(out.bytes());
    cc2XformCalib2 loaded;
    in || loaded;
    EXPECT_EQ(loaded, calibration);
    EXPECT_LT((loaded.mapPoint(p) - w.data.image[9]).length(), 1e-6);
    // Cut anywhere, the archive raises and the calibration loading it stays as it was.
    const std::vector<unsigned char>& bytes = out.bytes();
    // The cuts go from an empty archive upwards in steps of 9 bytes, and n stays below the full
    // size, so at least one byte is missing each time.
    for (std::size_t n = 0; n < bytes.size(); n += 9) {
        // A new target for each cut keeps one failed load from affecting the next.
        cc2XformCalib2 target;
        ccArchive truncated(std::vector<unsigned char>(bytes.begin(), bytes.begin() + n));
        EXPECT_THROW(truncated || target, ccArchive::FormatError);
        EXPECT_EQ(target, cc2XformCalib2());
    }

    // An area camera's init replaces the line-scan camera.
    cc2XformCalib2 reused = calibration;
    reused.init(ccCalib2ParamsIntrinsic(), ccCalib2ParamsExtrinsic());
    // Default parameters give the same object as the default constructor, so equality shows that
    // nothing of the line-scan camera is left.
    EXPECT_EQ(reused, cc2XformCalib2());
}

}  // namespace
