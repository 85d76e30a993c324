// The pinhole camera of an intrinsic model (exact where the model is one, a reported fit
// elsewhere) and its text forms, against cameras with known parameters.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ccal/camera_formats.h"
#include "support/synthetic_camera.h"

#ifdef CCAL_TEST_WITH_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core/persistence.hpp>
#endif

namespace {

using Defs = cc2XformCalib2Defs;

// Camera points spread over the field of view of a 1280 x 1024 image.
std::vector<ccVector<3>> fieldPoints(const ccPhysicalAtZEquals1FromImageParams& model) {
    // The grid has 9 x 9 points, 81 in all. warpPoint takes a pixel to the plane z = 1, and
    // scaling that by a depth gives a camera point that images back at the same pixel.
    std::vector<ccVector<3>> out;
    for (int i = 0; i <= 8; ++i) {
        for (int j = 0; j <= 8; ++j) {
            const ccVector<2> z = model.warpPoint(ccVector<2>(1280.0 * i / 8, 1024.0 * j / 8));
            // The depth runs from 300 in the first row to 700 in the last, so a projection that
            // failed to divide by z would miss the expected pixels.
            const double depth = 300.0 + 50.0 * j;
            out.emplace_back(z.x() * depth, z.y() * depth, depth);
        }
    }
    return out;
}

// The three models that are pinhole models, without skew.
ccPhysicalAtZEquals1FromImageParams pinholeModel(Defs::ccCalib2DistortionModel m) {
    // A skew or a shifted centre of expansion would turn the exact conversion into a fit, so both
    // are cleared before the model is built.
    cctest::SyntheticCamera camera = cctest::makeCamera(m);
    camera.skew = 0.0;
    camera.centreOfExpansion = ccVector<2>();
    // The library keeps the tangential terms first, while the pinhole camera keeps k1, k2, p1, p2,
    // k3. Distinct values in all five places make a wrong reordering show up in the projected
    // points.
    if (m == Defs::eLensDistData) {
        camera.coefficients = {0.0012, -0.0007, -0.21, 0.09, -0.015};  // p1, p2, k1, k2, k3
    }
    return camera.libraryModel();
}

// Five coefficients are the default here. The tests also ask for four, which is accepted, and for
// three, which is refused.
ccPinholeConversionOptions imageOf1280x1024(std::size_t coefficients = 5) {
    ccPinholeConversionOptions options;
    options.imageWidth = 1280;
    options.imageHeight = 1024;
    options.coefficients = coefficients;
    return options;
}

// Each model goes to a camera and back. The first half checks what the camera does to points, the
// second that the parameters survive the return trip.
TEST(PinholeCamera, PinholeModelsConvertExactlyBothWays) {
    for (const auto m : {Defs::eNoDistortion, Defs::eRadial2ParamProjection, Defs::eLensDistData}) {
        SCOPED_TRACE("model " + std::to_string(m));
        const ccPhysicalAtZEquals1FromImageParams model = pinholeModel(m);
        const ccPinholeConversion conversion = cfPinholeCameraFromModel(model, imageOf1280x1024());
        EXPECT_TRUE(conversion.exact);
        // The comparison is exact because nothing is fitted for these models: the error is
        // reported as plain zero, not as a small residual.
        EXPECT_EQ(conversion.rmsPx, 0.0);
        EXPECT_EQ(conversion.camera.imageWidth, 1280u);
        // Five coefficients are expected for eNoDistortion too, so a model with fewer terms still
        // fills the requested length.
        ASSERT_EQ(conversion.camera.distortion.size(), 5u);

        // The camera images every point of the field as the model does.
        for (const ccVector<3>& p : fieldPoints(model)) {
            // invWarpPoint starts from the plane z = 1, so the point is divided by its depth
            // first; project takes the camera point as it is.
            const ccVector<2> expected =
                model.invWarpPoint(ccVector<2>(p.x() / p.z(), p.y() / p.z()));
            EXPECT_LT((conversion.camera.project(p) - expected).length(), 1e-9);
        }
        // And back to the same model, to rounding.
        const ccPhysicalAtZEquals1FromImageParams back =
            cfModelFromPinholeCamera(conversion.camera);
        // The way back sees only the camera, so it has to choose the model from the coefficients.
        // Five coefficients without distortion must give eNoDistortion again, not a radial model
        // whose terms are zero.
        EXPECT_EQ(back.distModel(), m);
        EXPECT_NEAR(back.cameraScale().first(), model.cameraScale().first(), 1e-15);
        EXPECT_NEAR(back.cameraScale().second(), model.cameraScale().second(), 1e-15);
        EXPECT_NEAR(back.cameraTranslation().x(), model.cameraTranslation().x(), 1e-12);
        EXPECT_NEAR(back.cameraTranslation().y(), model.cameraTranslation().y(), 1e-12);
        // The loop below indexes both lists with one counter, so a difference in length has to
        // stop the test here.
        ASSERT_EQ(back.lensDistParams().size(), model.lensDistParams().size());
        for (std::size_t i = 0; i < back.lensDistParams().size(); ++i) {
            EXPECT_NEAR(back.lensDistParams()[i], model.lensDistParams()[i], 1e-12);
        }
    }
}

TEST(PinholeCamera, AnOpenCvCameraWithSkewBecomesAModelThatKeepsIt) {
    ccPinholeCamera camera;
    // K is stored row by row: K[0] and K[4] are the focal lengths, K[1] the skew, K[2] and K[5]
    // the principal point.
    camera.K = {800.0, 0.5, 320.0, 0.0, 790.0, 240.0, 0.0, 0.0, 1.0};
    // Four coefficients in the order k1, k2, p1, p2. With both tangential terms zero, the
    // two-parameter radial projection is enough, and that is the model expected below.
    camera.distortion = {-0.1, 0.01, 0.0, 0.0};
    const ccPhysicalAtZEquals1FromImageParams model = cfModelFromPinholeCamera(camera);
    EXPECT_EQ(model.distModel(), Defs::eRadial2ParamProjection);
    // The intrinsic parameters are in pixels again, so each of them can be held against the entry
    // of K it came from.
    const ccCalib2ParamsIntrinsic k = model.computeParamsIntrinsic();
    EXPECT_NEAR(k.scale().x(), 800.0, 1e-9);
    EXPECT_NEAR(k.scale().y(), 790.0, 1e-9);
    EXPECT_NEAR(k.skew(), 0.5, 1e-9);
    EXPECT_NEAR(k.translation().x(), 320.0, 1e-9);
    EXPECT_NEAR(k.translation().y(), 240.0, 1e-9);
    // A skew is not exact for the projection that ignores it: the way back fits.
    EXPECT_FALSE(cfPinholeCameraFromModel(model, imageOf1280x1024()).exact);
}

// eLensDistData is in this list as well as among the exact models, because makeCamera is used here
// without the clearing of skew and centre of expansion that pinholeModel does.
TEST(PinholeCamera, OtherModelsAreFittedOverTheImageAndTheFitIsReported) {
    for (const auto m : {Defs::eRadial1Param, Defs::eRadial2Param, Defs::eRadialXY2Param,
                         Defs::eSinTan, Defs::eLensDistData}) {
        SCOPED_TRACE("model " + std::to_string(m));
        const ccPhysicalAtZEquals1FromImageParams model = cctest::makeCamera(m).libraryModel();
        // A request for four coefficients leaves out k3, so the fit has one radial term less to
        // work with. The length of the result must follow the request.
        for (const std::size_t n : {5u, 4u}) {
            const ccPinholeConversion fit = cfPinholeCameraFromModel(model, imageOf1280x1024(n));
            EXPECT_FALSE(fit.exact);
            EXPECT_EQ(fit.camera.distortion.size(), n);
            // The fit samples a grid of 40 x 40, 1600 pixels, which the options made here do not
            // set.
            EXPECT_EQ(fit.samples, 40u * 40u);
            EXPECT_GT(fit.maxPx, 0.0);
            EXPECT_LE(fit.rmsPx, fit.maxPx);
            // The figures are what the camera does: the distance from each grid pixel to the
            // camera's image of the pixel's viewing ray, here on a grid of its own.
            double worst = 0.0;
            // The grid has 11 x 11 pixels and ends on the last pixel, 1279 and 1023, so the
            // corners, where distortion is usually largest, are included. The steps are 127.9 and
            // 102.3 pixels.
            for (int i = 0; i <= 10; ++i) {
                for (int j = 0; j <= 10; ++j) {
                    const ccVector<2> pixel(1279.0 * i / 10, 1023.0 * j / 10);
                    // The model gives the viewing ray of the pixel as (z.x, z.y, 1). A perfect
                    // camera would project that ray back onto the pixel, so the distance left over
                    // is the error of the fit.
                    const ccVector<2> z = model.warpPoint(pixel);
                    worst = std::max(
                        worst,
                        (fit.camera.project(ccVector<3>(z.x(), z.y(), 1.0)) - pixel).length());
                }
            }
            // This grid's points lie mostly between the fit's own samples, so the worst error here
            // may be somewhat above the reported one. Half as much again is allowed for that, and
            // 1e-9 for rounding.
            EXPECT_LE(worst, fit.maxPx * 1.5 + 1e-9);
            // A radially symmetric lens is close to a pinhole camera: within a pixel everywhere
            // (the x-y radial model and sin-tan are further off, which the figures say).
            if (m == Defs::eRadial1Param || m == Defs::eRadial2Param || m == Defs::eLensDistData) {
                EXPECT_LT(fit.maxPx, 1.0);
            }
        }
    }
}

// Each case spoils one thing in an otherwise valid request, so the exception can only come from
// that one thing.
TEST(PinholeCamera, BadRequestsAreRefusedWithTheirReason) {
    const ccPhysicalAtZEquals1FromImageParams model = pinholeModel(Defs::eNoDistortion);
    ccPinholeConversionOptions options = imageOf1280x1024();
    // This model converts exactly and needs no fit, yet an image without width is still refused.
    options.imageWidth = 0;
    EXPECT_THROW(cfPinholeCameraFromModel(model, options), ccCameraFormatError);
    // The options are made anew so that the width is valid again and the count of three is the
    // only cause.
    options = imageOf1280x1024(3);
    EXPECT_THROW(cfPinholeCameraFromModel(model, options), ccCameraFormatError);

    ccPinholeCamera camera;
    // A focal length of zero along x leaves K without an inverse, so no model can be made from it.
    camera.K = {0.0, 0.0, 320.0, 0.0, 800.0, 240.0, 0.0, 0.0, 1.0};
    EXPECT_THROW(cfModelFromPinholeCamera(camera), ccCameraFormatError);
    // The last row of K has to be 0, 0, 1. Here K[7] is 0.1.
    camera.K = {800.0, 0.0, 320.0, 0.0, 800.0, 240.0, 0.0, 0.1, 1.0};
    EXPECT_THROW(cfModelFromPinholeCamera(camera), ccCameraFormatError);
    // K is valid again, which leaves the three distortion coefficients as the reason for refusal.
    camera.K = {800.0, 0.0, 320.0, 0.0, 800.0, 240.0, 0.0, 0.0, 1.0};
    camera.distortion = {0.1, 0.2, 0.3};
    EXPECT_THROW(cfModelFromPinholeCamera(camera), ccCameraFormatError);
}

// The long decimal fractions are there to test the writers: a number printed with too few digits
// would read back as a different double.
ccPinholeCamera sampleCamera() {
    ccPinholeCamera camera;
    camera.K = {
        1199.3494632515253, 0.0, 651.890410121338, 0.0, 1201.7795694153656, 473.98, 0.0, 0.0, 1.0};
    camera.distortion = {-0.21886627925356616, 0.0875, 1.25e-4, -3.0e-5, 0.0};
    camera.imageWidth = 1280;
    camera.imageHeight = 960;
    return camera;
}

// The comparison is exact, without tolerance, so a text form has to carry each double in full.
// Comparing the vectors also compares their lengths, so a trailing zero coefficient may not be
// dropped.
void expectSameCamera(const ccPinholeCamera& a, const ccPinholeCamera& b) {
    EXPECT_EQ(a.K, b.K);
    EXPECT_EQ(a.distortion, b.distortion);
    EXPECT_EQ(a.imageWidth, b.imageWidth);
    EXPECT_EQ(a.imageHeight, b.imageHeight);
}

TEST(CameraFiles, EveryFormatReadsBackWhatItWrote) {
    const ccPinholeCamera camera = sampleCamera();
    expectSameCamera(cfReadOpenCvCamera(cfOpenCvYaml(camera)), camera);
    expectSameCamera(cfReadOpenCvCamera(cfOpenCvJson(camera)), camera);
    expectSameCamera(cfReadRosCameraInfo(cfRosCameraInfoYaml(camera, "left")), camera);

    // A chain of three: the relative poses read back as poses in camera 0's frame.
    ccPinholeCamera four = camera;
    // Only the last coefficient, k3, is cut off, and it is zero in the sample, so the lens stays
    // the same.
    four.distortion.resize(4);
    const std::vector<ccXform<3>> poses = {
        cctest::makeRigid(ccVector<3>(0.1, -0.2, 0.05), ccVector<3>(10.0, -5.0, 600.0)),
        cctest::makeRigid(ccVector<3>(0.12, -0.1, 0.0), ccVector<3>(-90.0, -5.0, 610.0)),
        cctest::makeRigid(ccVector<3>(0.0, 0.3, -0.1), ccVector<3>(40.0, 95.0, 590.0))};
    const ccCameraChain chain = cfReadCameraChain(cfCameraChainYaml({four, four, four}, poses));
    ASSERT_EQ(chain.cameras.size(), 3u);
    for (std::size_t n = 0; n < 3; ++n) {
        expectSameCamera(chain.cameras[n], four);
        // Each pose takes the common frame to one camera. Going back through camera 0 first gives
        // the pose relative to camera 0, which for n = 0 is the identity.
        const ccXform<3> expected = poses[n] * poses[0].inverse();
        // If the two poses agree, this product is the identity, so one comparison covers rotation
        // and translation. The translation gets the looser bound because its values run to several
        // hundred.
        const ccXform<3> difference = chain.worldToCamera[n] * expected.inverse();
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(difference.matrix().element(r, c), r == c ? 1.0 : 0.0, 1e-12);
            }
            EXPECT_NEAR(difference.translation()[r], 0.0, 1e-9);
        }
    }
}

TEST(CameraFiles, ReadersAcceptFilesAsOtherToolsWriteThem) {
    // FileStorage YAML: a tag, data wrapped over lines, integral values as "320.".
    const ccPinholeCamera a = cfReadOpenCvCamera(
        "%YAML:1.0\n---\nimage_width: 640\nimage_height: 480\n"
        "camera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
        "   data: [ 8.0000000000000000e+02, 0., 320., 0.,\n       8.0500000000000000e+02, 240., 0.,"
        " 0., 1. ]\n"
        "distortion_coefficients: !!opencv-matrix\n   rows: 5\n   cols: 1\n   dt: d\n"
        "   data: [ -0.25, 0.1, 0., 0., 0. ]\n");
    // Equality is exact here: 8.05e+02 and 805 are the same double however they are spelled.
    EXPECT_EQ(a.K, (std::array<double, 9>{800, 0, 320, 0, 805, 240, 0, 0, 1}));
    EXPECT_EQ(a.distortion, (std::vector<double>{-0.25, 0.1, 0, 0, 0}));
    EXPECT_EQ(a.imageWidth, 640u);
    // Eight coefficients whose rational terms are zero are the five-coefficient model.
    const ccPinholeCamera b = cfReadOpenCvCamera(
        "{\"camera_matrix\": {\"type_id\": \"opencv-matrix\", \"rows\": 3, \"cols\": 3, \"dt\": "
        "\"d\", \"data\": [800, 0, 320, 0, 800, 240, 0, 0, 1]}, \"distortion_coefficients\": "
        "{\"type_id\": \"opencv-matrix\", \"rows\": 1, \"cols\": 8, \"dt\": \"d\", \"data\": "
        "[-0.25, 0.1, 0, 0, 0.01, 0, 0, 0]}}");
    EXPECT_EQ(b.distortion, (std::vector<double>{-0.25, 0.1, 0, 0, 0.01}));
    // A file that gives no image size is accepted, and the size stays 0.
    EXPECT_EQ(b.imageWidth, 0u);
    // camera_info with comments and quoted strings.
    const ccPinholeCamera c = cfReadRosCameraInfo(
        "# calibrated\nimage_width: 752\nimage_height: 480\ncamera_name: \"narrow\"\n"
        "camera_matrix:\n  rows: 3\n  cols: 3\n  data: [460.1, 0, 371.2, 0, 459.5, 250.3, 0, 0, "
        "1]\n"
        "distortion_model: plumb_bob  # five coefficients\n"
        "distortion_coefficients:\n  rows: 1\n  cols: 5\n  data: [-0.28, 0.07, 0.0002, 1.8e-05, "
        "0]\n");
    EXPECT_EQ(c.imageHeight, 480u);
    // K[4] is the middle of the matrix, the focal length along y.
    EXPECT_EQ(c.K[4], 459.5);
    EXPECT_EQ(c.distortion[3], 1.8e-05);
}

TEST(CameraFiles, MalformedFilesNameTheirFault) {
    // The text "no error" stands for a reader that accepted the input, so such a case fails on the
    // comparison and shows what happened.
    const auto messageOf = [](const std::string& text) {
        try {
            cfReadOpenCvCamera(text);
        } catch (const ccCameraFormatError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(messageOf("image_width: 640\n"), "missing field \"camera_matrix\"");
    // The six values agree with 2 x 3, so it is the shape that is refused and not the number of
    // values.
    EXPECT_EQ(messageOf("camera_matrix:\n  rows: 2\n  cols: 3\n  data: [1, 2, 3, 4, 5, 6]\n"),
              "camera_matrix: expected a 3 x 3 matrix, found 2 x 3");
    EXPECT_EQ(messageOf("camera_matrix:\n  rows: 3\n  cols: 3\n  data: [1, 2, 3]\n"),
              "camera_matrix.data: expected 9 values, found 3");
    // Values are counted from 0, so the third one, x, is data[2]. Lines, in the next case, are
    // counted from 1.
    EXPECT_EQ(
        messageOf("camera_matrix:\n  rows: 3\n  cols: 3\n  data: [1, 0, x, 0, 1, 0, 0, 0, 1]\n"),
        "camera_matrix.data[2]: expected a finite number, found \"x\"");
    EXPECT_EQ(
        messageOf("camera_matrix:\n  rows: 3\n  cols: 3\n  data: [1, 0, 0, 0, 1, 0, 0, 0, 1\n"),
        "line 4: unbalanced brackets");
    EXPECT_EQ(messageOf("{\"camera_matrix\": [1, 2}"), "line 1: expected ']'");
    // The sixth coefficient is 0.1, a rational term the camera cannot hold. Eight coefficients are
    // accepted only when the last three are zero.
    EXPECT_NE(
        messageOf("camera_matrix:\n  rows: 3\n  cols: 3\n  data: [1, 0, 0, 0, 1, 0, 0, 0, 1]\n"
                  "distortion_coefficients:\n  rows: 1\n  cols: 8\n"
                  "  data: [0, 0, 0, 0, 0, 0.1, 0, 0]\n")
            .find("only k1, k2, p1, p2, k3"),
        std::string::npos);
    EXPECT_THROW(cfReadCameraChain("cam0:\n  intrinsics: [1, 2, 3]\n"), ccCameraFormatError);
    EXPECT_THROW(cfReadCameraChain("other: 1\n"), ccCameraFormatError);
}

#ifdef CCAL_TEST_WITH_OPENCV
// The exported camera images points as OpenCV's projectPoints does, exact models and fits alike.
TEST(PinholeCamera, ProjectsAsOpenCvDoes) {
    for (const auto m : {Defs::eRadial2ParamProjection, Defs::eLensDistData, Defs::eRadial1Param}) {
        SCOPED_TRACE("model " + std::to_string(m));
        // The first two models are exact and the third needs a fit, so both ways of making a
        // camera are compared with OpenCV.
        const ccPhysicalAtZEquals1FromImageParams model =
            m == Defs::eRadial1Param ? cctest::makeCamera(m).libraryModel() : pinholeModel(m);
        const ccPinholeConversion conversion = cfPinholeCameraFromModel(model, imageOf1280x1024());
        const ccPinholeCamera camera =
            cfReadOpenCvCamera(cfOpenCvYaml(conversion.camera));  // through the file
        std::vector<cv::Point3d> points;
        for (const ccVector<3>& p : fieldPoints(model)) {
            points.emplace_back(p.x(), p.y(), p.z());
        }
        // cv::Mat wraps the camera's own memory without a copy, so the camera has to outlive K and
        // d. The constructor takes a non-const pointer, hence the cast; projectPoints only reads
        // them.
        const cv::Mat K(3, 3, CV_64F, const_cast<double*>(camera.K.data()));
        const cv::Mat d(1, 5, CV_64F, const_cast<double*>(camera.distortion.data()));
        std::vector<cv::Point2d> projected;
        // Rotation and translation are zero, so the points are taken as camera coordinates, just
        // as project takes them.
        cv::projectPoints(points, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K, d, projected);
        for (std::size_t i = 0; i < points.size(); ++i) {
            const ccVector<2> ours =
                camera.project(ccVector<3>(points[i].x, points[i].y, points[i].z));
            EXPECT_LT(std::hypot(ours.x() - projected[i].x, ours.y() - projected[i].y), 1e-6);
            // A fitted camera differs from its model by the error of the fit, so the model itself
            // is compared only when the conversion was exact.
            if (conversion.exact) {
                const ccVector<2> model_ = model.invWarpPoint(
                    ccVector<2>(points[i].x / points[i].z, points[i].y / points[i].z));
                EXPECT_LT(std::hypot(model_.x() - projected[i].x, model_.y() - projected[i].y),
                          1e-6);
            }
        }
    }
}

// OpenCV's FileStorage reads the files written here, and the files it writes read back here.
TEST(CameraFiles, OpenCvFileStorageReadsAndWritesTheSameFiles) {
    const ccPinholeCamera camera = sampleCamera();
    const std::string directory = testing::TempDir();
    // FileStorage picks its format from the file's extension, so the extension has to match the
    // text written.
    for (const std::string extension : {".yaml", ".json"}) {
        SCOPED_TRACE(extension);
        const std::string ours = directory + "/ccal_camera" + extension;
        {
            std::FILE* f = std::fopen(ours.c_str(), "w");
            ASSERT_NE(f, nullptr);
            const std::string text =
                extension == ".yaml" ? cfOpenCvYaml(camera) : cfOpenCvJson(camera);
            std::fputs(text.c_str(), f);
            std::fclose(f);
        }
        cv::FileStorage in(ours, cv::FileStorage::READ);
        ASSERT_TRUE(in.isOpened());
        cv::Mat K, d;
        int width = 0, height = 0;
        in["camera_matrix"] >> K;
        in["distortion_coefficients"] >> d;
        in["image_width"] >> width;
        in["image_height"] >> height;
        ASSERT_EQ(K.rows, 3);
        // Only the number of elements is checked, so a row and a column of five are both accepted.
        ASSERT_EQ(d.total(), 5u);
        for (int i = 0; i < 9; ++i) {
            // The flat index becomes row i / 3 and column i % 3; for i = 5 that is row 1, column
            // 2, the principal point's y.
            EXPECT_EQ(K.at<double>(i / 3, i % 3), camera.K[static_cast<std::size_t>(i)]);
        }
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(d.at<double>(i), camera.distortion[static_cast<std::size_t>(i)]);
        }
        EXPECT_EQ(static_cast<std::size_t>(width), camera.imageWidth);
        EXPECT_EQ(static_cast<std::size_t>(height), camera.imageHeight);

        const std::string theirs = directory + "/opencv_camera" + extension;
        {
            // The block ends the life of the storage, which completes and closes the file before
            // it is read below.
            cv::FileStorage out(theirs, cv::FileStorage::WRITE);
            out << "image_width" << width << "image_height" << height << "camera_matrix" << K
                << "distortion_coefficients" << d;
        }
        std::FILE* f = std::fopen(theirs.c_str(), "r");
        ASSERT_NE(f, nullptr);
        std::string text;
        char buffer[512];
        // fgets returns at most 511 characters at a time. A longer line comes in pieces, and
        // appending them restores it unchanged.
        while (std::fgets(buffer, sizeof buffer, f)) {
            text += buffer;
        }
        std::fclose(f);
        expectSameCamera(cfReadOpenCvCamera(text), camera);
    }
}
#else
// It has the same suite and name as the comparison above, so a build without OpenCV reports the
// test as skipped instead of leaving it out.
TEST(PinholeCamera, ProjectsAsOpenCvDoes) {
    GTEST_SKIP() << "OpenCV was not found: the comparison with projectPoints is not built";
}
#endif

}  // namespace
