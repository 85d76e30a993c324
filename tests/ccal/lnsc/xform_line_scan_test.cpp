/*
 * Checks the line-scan transform cc2XformLineScan against a synthetic camera whose parameters are
 * known: fitting, inversion, residuals, copying, linearisation and archiving. A world supplies the
 * camera and the grid of points it images; a test either fits a transform to those points or
 * writes the camera straight into a transform's record, then compares mapped points, residuals or
 * archive bytes. Tests of failing calls start from a transform in the opposite direction, so that
 * a partial change would show. The archive tests build streams by hand in a fixed field order,
 * which has to match what the loader reads.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ccal/line_scan.h"
#include "platform/base/archive.h"
#include "support/gradient_check.h"
#include "support/line_scan_world.h"

namespace {

using cctest::LineScanData;
using cctest::LineScanSetup;
using cctest::SyntheticLineScanCamera;

// E needs a message() that compares with a wide string. An exception of another type is not caught
// here and fails the test through the framework, while ADD_FAILURE only records the missing throw
// and lets the test go on.
template <class E, class F>
void expectThrowWithMessage(F&& f, const std::wstring& message) {
    try {
        f();
        ADD_FAILURE() << "no exception";
    } catch (const E& e) {
        EXPECT_EQ(e.message(), message);
    }
}

// Expected values come from truth or from its observations, so a fit is never judged by its own
// output alone.
struct World {
    SyntheticLineScanCamera truth;
    LineScanData data;
};

// The seed is fixed, so worlds of one setup differ only by their noise. The noisy fit test relies
// on this when it compares against a second, exact world.
World makeWorld(const LineScanSetup& setup = LineScanSetup{}, double noisePx = 0.0) {
    World w;
    w.truth = cctest::makeLineScanCamera(setup);
    w.data = cctest::observeLineScanGrid(w.truth, 25.0, 3000.0, noisePx, 11);
    return w;
}

// A transform holding a known camera (the world's truth) in the given direction. The class offers
// no setter for its camera, so the test writes its record directly.
cc2XformLineScan transformOf(const SyntheticLineScanCamera& camera, bool w2i = true) {
    cc2XformLineScan x;
    // Casting const away is allowed because x itself is not const. The pointer leads to the record
    // held by x, so the writes below change x directly.
    clnsc_xformLineScan* record = const_cast<clnsc_xformLineScan*>(x.lineScan());
    record->cameraParams = camera.params();
    // The record keeps the direction as an integer flag: 1 maps client points to the image, 0 maps
    // image points to the client plane.
    record->w2i = w2i ? 1 : 0;
    return x;
}

// The parameter is not const because the same || operator stores and loads. An archive made
// without bytes stores; one made from bytes loads.
std::vector<unsigned char> store(cc2XformLineScan& x) {
    ccArchive ar;
    ar || x;
    return ar.bytes();
}

TEST(LineScanXform, FitReproducesAKnownCamera) {
    // Exact data: to the rounding floor in pixels and back in client units; the inverse composes
    // with the transform to the identity; the residual outputs are those of the fit.
    const World w = makeWorld();
    cc2XformLineScan x;
    double rms = -1.0;
    double maxError = -1.0;
    // No distance is given here, so the fit is free to choose it; only the map, not the camera,
    // can be compared with the truth.
    x.init(w.data.image, w.data.client, rms, maxError);
    EXPECT_TRUE(x.w2i());
    EXPECT_LT(rms, 1e-9);
    EXPECT_LT(maxError, 1e-6);
    const cc2XformLineScan inverse = x.inverse();
    EXPECT_FALSE(inverse.w2i());
    for (std::size_t i = 0; i < w.data.image.size(); ++i) {
        // This difference is in pixels and the next two are in client units, hence the different
        // tolerances.
        EXPECT_LT((x.mapPoint(w.data.client[i]) - w.data.image[i]).length(), 1e-6);
        EXPECT_LT((inverse.mapPoint(w.data.image[i]) - w.data.client[i]).length(), 1e-9);
        EXPECT_LT((inverse.mapPoint(x.mapPoint(w.data.client[i])) - w.data.client[i]).length(),
                  1e-9);
    }
    // Through the base-class handles as well.
    const ccPtrHandle<cc2XformBase> back = x.inverseBase();
    const ccPtrHandle<cc2XformBase> copy = x.clone();
    // The handle is the sole owner of a newly made inverse; a higher count would mean that
    // something else still holds it.
    EXPECT_EQ(back.useCount(), 1);
    const ccVector<2> p = w.data.client[7];
    // Here copy maps client to image and back undoes it, so the base-class calls must reach the
    // line-scan mapping in both directions.
    EXPECT_LT((back->mapPoint(copy->mapPoint(p)) - p).length(), 1e-9);
}

TEST(LineScanXform, NoisyFitReachesTheNoiseFloor) {
    const double sigma = 0.1;
    const World w = makeWorld(LineScanSetup{}, sigma);
    const World exact = makeWorld();
    double rms = 0.0;
    double maxError = 0.0;
    // The lambda lets x be const although init() has to fill it together with the two measures.
    const cc2XformLineScan x = [&] {
        cc2XformLineScan t;
        t.init(w.data.pairs(), rms, maxError);
        return t;
    }();
    // The RMS is that of the 2D distance. Noise of 0.1 on each axis gives sqrt(2) * 0.1 = 0.141,
    // so the accepted band runs from about 0.127 to 0.156.
    EXPECT_GT(rms, 0.9 * std::sqrt(2.0) * sigma);
    EXPECT_LT(rms, 1.1 * std::sqrt(2.0) * sigma);
    EXPECT_GT(maxError, rms);
    ccPair<double> perAxis;
    x.computeRmsResiduals(w.data.image, w.data.client, perAxis);
    // Squares per axis add up to the squared distance: 0.1 on both axes gives 0.01 + 0.01 = 0.02,
    // which is 0.141 squared.
    EXPECT_NEAR(perAxis.first() * perAxis.first() + perAxis.second() * perAxis.second(), rms * rms,
                1e-12);
    for (std::size_t i = 0; i < exact.data.image.size(); ++i) {
        // Compared with noise-free images, the fit has to come closer than the noise of a single
        // observation, since many points average it out.
        EXPECT_LT((x.mapPoint(exact.data.client[i]) - exact.data.image[i]).length(), sigma);
    }
}

TEST(LineScanXform, KnownDistanceAndPairForms) {
    const World w = makeWorld();
    const double distance = w.truth.distanceToImagedLine();
    const cc2XformLineScan lists(w.data.image, w.data.client, distance);
    cc2XformLineScan pairs;
    pairs.init(w.data.pairs(), distance);
    // The pair form and the list form must lead to the same transform, with or without residual
    // outputs.
    EXPECT_EQ(pairs, lists);
    double rms = -1.0;
    double maxError = -1.0;
    cc2XformLineScan withResiduals;
    withResiduals.init(w.data.pairs(), distance, rms, maxError);
    EXPECT_EQ(withResiduals, lists);
    EXPECT_LT(maxError, 1e-6);
    // The known distance fixes the camera: the centre lies that far from the target.
    const clnsc_xformLineScan* record = lists.lineScan();
    cmath_xform3Linear pose{};
    cmath_xform3Rigid_getXform3Linear(&record->cameraParams.cameraPoseInverse, &pose);
    // The centre of a pose x -> R x + t is -R^T t, and this is its Z component. With R the
    // identity and t = (0, 0, 500), cz is -500: the camera sits on the negative side of the target
    // plane, so the distance is -cz.
    const double cz = -(pose.m[2] * pose.t[0] + pose.m[5] * pose.t[1] + pose.m[8] * pose.t[2]);
    EXPECT_NEAR(-cz, distance, 1e-9 * distance);
    // Without it the transform is another member of the family with the same map.
    const cc2XformLineScan unknown(w.data.image, w.data.client);
    // The parameters differ while the mapped points agree, so equality of transforms means
    // equality of parameters and not of the map.
    EXPECT_NE(unknown, lists);
    EXPECT_LT((unknown.mapPoint(w.data.client[3]) - lists.mapPoint(w.data.client[3])).length(),
              1e-6);
}

TEST(LineScanXform, BadInputRaisesAndLeavesTheTransform) {
    const World w = makeWorld();
    // Points from image to client, whereas a fit gives client to image. A failed init() that had
    // changed anything, even just the direction, would break the final comparison.
    const cc2XformLineScan before = transformOf(w.truth, false);
    cc2XformLineScan x = before;
    std::vector<ccVector<2>> shorter = w.data.client;
    shorter.pop_back();
    // One point short of the minimum of four, with both lists equally long so that the size check
    // does not fire first.
    const std::vector<ccVector<2>> three(w.data.image.begin(), w.data.image.begin() + 3);
    const std::vector<ccVector<2>> threeClient(w.data.client.begin(), w.data.client.begin() + 3);
    std::vector<ccVector<2>> nonFinite = w.data.image;
    nonFinite[2] = ccVector<2>(std::numeric_limits<double>::quiet_NaN(), 0.0);
    std::vector<ccVector<2>> collinear;
    std::vector<ccVector<2>> collinearImage;
    for (int i = 0; i < 10; ++i) {
        // Points on one line, from (0, 40) by (20, 35) to (180, -5). Their images are exact,
        // finite and numerous enough, so what makes the fit singular is the geometry alone.
        collinear.emplace_back(20.0 * i, 40.0 - 5.0 * i);
        collinearImage.push_back(w.truth.project(collinear.back()));
    }

    double rms = -1.0;
    double maxError = -1.0;
    expectThrowWithMessage<cc2XformLineScanDefs::BadParams>(
        [&] { x.init(w.data.image, shorter, rms, maxError); },
        L"toImagePoints.size() != fromPhysicalPoints.size()");
    // The outputs keep their starting value as well when the sizes do not match.
    EXPECT_EQ(rms, -1.0);
    expectThrowWithMessage<cc2XformLineScanDefs::InsufficientPoints>(
        [&] { x.init(three, threeClient); }, L"toImagePoints.size() < 4");
    EXPECT_THROW(x.init(nonFinite, w.data.client), cc2XformLineScanDefs::BadParams);
    // A given distance has to be finite and above zero; each of these values breaks that.
    for (const double value : {0.0, -5.0, HUGE_VAL, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_THROW(x.init(w.data.image, w.data.client, value), cc2XformLineScanDefs::BadParams);
    }
    EXPECT_THROW(x.init(collinearImage, collinear), ccMathError::Singular);
    EXPECT_EQ(x, before);
}

TEST(LineScanXform, ResidualMeasures) {
    // Points the transform reproduces exactly give residuals of exactly 0; otherwise the RMS is
    // per axis for computeRmsResiduals and of the distance for cfLineScanFitResiduals.
    const World w = makeWorld();
    const cc2XformLineScan x = transformOf(w.truth);
    std::vector<ccVector<2>> images;
    for (const ccVector<2>& c : w.data.client) {
        // Mapped by x itself instead of taken from the world, whose projection may differ by
        // rounding, so that a residual of exactly 0 can be demanded.
        images.push_back(x.mapPoint(c));
    }
    double rms = -1.0;
    double maxError = -1.0;
    cfLineScanFitResiduals(x, images, w.data.client, rms, maxError);
    EXPECT_EQ(rms, 0.0);
    EXPECT_EQ(maxError, 0.0);

    const std::vector<ccVector<2>> from = {w.data.client[0], w.data.client[1]};
    // One image is off by 3 px in X, the other by 4 px in Y. By distance the RMS is sqrt(25 / 2) =
    // 3.54 and the maximum 4; per axis the RMS is 2.12 and 2.83. The minus sign shows that
    // magnitudes count.
    const std::vector<ccVector<2>> to = {images[0] + ccVector<2>(3.0, 0.0),
                                         images[1] + ccVector<2>(0.0, -4.0)};
    cfLineScanFitResiduals(x, to, from, rms, maxError);
    EXPECT_NEAR(rms, std::sqrt((9.0 + 16.0) / 2.0), 1e-6);
    EXPECT_NEAR(maxError, 4.0, 1e-6);
    ccPair<double> out;
    x.computeRmsResiduals(to, from, out);
    EXPECT_NEAR(out.first(), std::sqrt(9.0 / 2.0), 1e-6);
    EXPECT_NEAR(out.second(), std::sqrt(16.0 / 2.0), 1e-6);

    // Empty lists: no division by a count of 0.
    x.computeRmsResiduals({}, {}, out);
    EXPECT_EQ(out, ccPair<double>(0.0, 0.0));
    // The measures still hold the values of the previous call, so reading 0 afterwards proves that
    // the empty case writes them.
    cfLineScanFitResiduals(x, {}, {}, rms, maxError);
    EXPECT_EQ(rms, 0.0);
    EXPECT_EQ(maxError, 0.0);
    expectThrowWithMessage<cc2XformLineScanDefs::BadParams>(
        [&] { x.computeRmsResiduals(to, {from[0]}, out); },
        L"toImagePoints.size() != fromPhysicalPoints.size()");
    expectThrowWithMessage<cc2XformLineScanDefs::BadParams>(
        [&] { cfLineScanFitResiduals(x, to, {from[0]}, rms, maxError); },
        L"toImagePoints.size() != fromPhysicalPoints.size()");
}

TEST(LineScanXform, CopiesAreIndependentAndEqual) {
    const World w = makeWorld();
    // Made on the heap so that it can be destroyed before its copies are used again.
    cc2XformLineScan* source = new cc2XformLineScan(w.data.image, w.data.client);
    const cc2XformLineScan copy(*source);
    cc2XformLineScan assigned;
    // A default transform differs from a fitted one, so the equality after the assignment is not
    // there from the start.
    EXPECT_NE(assigned, *source);
    assigned = *source;
    const cc2XformLineScan& self = assigned;
    // Self-assignment must leave the transform as it was; releasing the old record before copying
    // from it would destroy the source.
    assigned = self;
    EXPECT_EQ(copy, *source);
    EXPECT_EQ(assigned, *source);
    // Each transform has a record of its own. With a shared one, mapping through the copy after
    // the delete would read freed memory.
    EXPECT_NE(copy.lineScan(), source->lineScan());
    const ccVector<2> p = w.data.client[5];
    const ccVector<2> image = source->mapPoint(p);
    delete source;
    EXPECT_EQ(copy.mapPoint(p), image);
    EXPECT_EQ(copy, assigned);
}

TEST(LineScanXform, LinearXformAndLinearity) {
    const World w = makeWorld();
    const cc2XformLineScan x = transformOf(w.truth);
    EXPECT_FALSE(x.isLinear());
    // A transform without a fit starts out as linear; it is the camera that makes it nonlinear.
    EXPECT_TRUE(cc2XformLineScan().isLinear());
    for (const cc2XformLineScan& t : {x, x.inverse()}) {
        // A transform can only be linearised in its own input space, so the client-to-image
        // direction is sampled at client points and the inverse at image points.
        const std::vector<ccVector<2>>& at = t.w2i() ? w.data.client : w.data.image;
        for (std::size_t i = 0; i < at.size(); i += 17) {
            const ccVector<2> p = at[i];
            const cc2XformLinear L = t.linearXform(p);
            // The linear approximation has to agree with the transform at the point where it is
            // taken. The tolerance is relative because the two directions yield values in
            // different units.
            EXPECT_LT((L.mapPoint(p) - t.mapPoint(p)).length(), 1e-9 * t.mapPoint(p).length());
            const double h = 1e-3;
            for (int axis = 0; axis < 2; ++axis) {
                const ccVector<2> e = axis == 0 ? ccVector<2>(1.0, 0.0) : ccVector<2>(0.0, 1.0);
                const ccVector<2> diff = cctest::centralDifference(
                    [&](double step) { return t.mapPoint(p + e * step); }, 0.0, h);
                // Column 0 holds the change of both outputs along input X, column 1 along input Y.
                // Each is checked against a symmetric difference, whose error falls with the
                // square of the step h.
                const ccVector<2> column(L.matrix()(0, axis), L.matrix()(1, axis));
                EXPECT_LT((column - diff).length(), 1e-6 * column.length());
            }
        }
    }
}

TEST(LineScanXform, ArchiveRoundTrip) {
    const World w = makeWorld();
    for (const bool w2i : {true, false}) {
        SCOPED_TRACE(w2i);
        cc2XformLineScan x = transformOf(w.truth, w2i);
        const std::vector<unsigned char> bytes = store(x);
        EXPECT_EQ(bytes[0], 1);  // the version written
        ccArchive in(bytes);
        cc2XformLineScan loaded;
        in || loaded;
        // Nothing may be left over: a loader that stops early would put whatever follows in the
        // same archive out of step.
        EXPECT_EQ(in.remaining(), 0u);
        EXPECT_EQ(loaded, x);
        EXPECT_EQ(loaded.w2i(), w2i);
    }
    // By pointer: the registered factory re-creates the class.
    EXPECT_TRUE(cc_Instantiator::isRegistered("cc2XformLineScan"));
    cc2XformLineScan fitted(w.data.image, w.data.client);
    ccArchive out;
    // Stored through a pointer to the base class, so the archive must record the class for the
    // loader to create the right object.
    ccPersistent* pointer = &fitted;
    out || pointer;
    ccArchive in(out.bytes());
    // Starts out null; loading allocates the object, and this test then owns it and deletes it at
    // the end.
    cc2XformLineScan* loaded = nullptr;
    in || loaded;
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(*loaded, fitted);
    // The rotation comes back from its matrix, equal to rounding.
    EXPECT_LT((loaded->mapPoint(w.data.client[0]) - fitted.mapPoint(w.data.client[0])).length(),
              1e-9);
    delete loaded;
}

TEST(LineScanXform, VersionZeroArchiveLoads) {
    // The older form, written by hand: the lens block, the pose as a 3D transform, the motion's
    // X and Y, the direction.
    const World w = makeWorld();
    const SyntheticLineScanCamera& c = w.truth;
    ccArchive ar;
    unsigned char version = 0;
    unsigned char baseVersion = 0;
    unsigned char lensVersion = 0;
    double k1 = c.k1;
    double k2 = c.k2;
    // Turns a pixel into a position at depth 1: (pixel - principal) / focal. With focal 1000 and
    // principal 500, pixel 1500 becomes 1.5 - 0.5 = 1.
    cc1Xform scaleOffset(1.0 / c.focalPx, -c.principalPx / c.focalPx);
    // A world point X goes to R (X - C) in the camera frame, hence the translation -(R C).
    ccXform<3> pose(c.rotation, -(c.rotation * c.centre));
    // This form holds no Z of the motion, yet the comparison with the whole camera below demands
    // that the loaded Z matches too.
    ccVector<2> motion(c.motion.x(), c.motion.y());
    bool w2i = true;
    // The order is the format. In contrast to version 1 there is no version byte for a camera
    // block between the base version and the lens version.
    ar || version || baseVersion || lensVersion || k1 || k2 || scaleOffset || pose || motion || w2i;
    ccArchive in(ar.bytes());
    cc2XformLineScan loaded;
    in || loaded;
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_EQ(loaded, transformOf(c));
    EXPECT_LT((loaded.mapPoint(w.data.client[4]) - w.data.image[4]).length(), 1e-8);
}

TEST(LineScanXform, BadArchivesRaiseAndLeaveTheTransform) {
    const World w = makeWorld();
    cc2XformLineScan x = transformOf(w.truth);
    const std::vector<unsigned char> good = store(x);
    // Same camera, opposite direction: if a failed load had copied so much as the flag, the
    // comparison in load would notice.
    const cc2XformLineScan before = transformOf(w.truth, false);

    // Every call gets a new target. Whatever is thrown, the target is checked first and the
    // exception then passes on, so that the caller can test its type.
    auto load = [&](const std::vector<unsigned char>& bytes) {
        cc2XformLineScan target = before;
        ccArchive in(bytes);
        try {
            in || target;
        } catch (...) {
            EXPECT_EQ(target, before);
            throw;
        }
    };
    auto expectUnknownVersion = [&](std::vector<unsigned char> bytes, const char* name,
                                    long number) {
        try {
            load(bytes);
            ADD_FAILURE() << "no exception";
        } catch (const ccArchive::UnknownVersion& e) {
            EXPECT_EQ(e.name(), name);
            EXPECT_EQ(e.number(), number);
        }
    };
    // Layout: [0] transform version, [1] base version, [2] camera block version, [3] lens block
    // version, then the lens values, pose, motion and direction.
    for (const unsigned char v : {2, 255}) {
        std::vector<unsigned char> bytes = good;
        bytes[0] = v;
        expectUnknownVersion(bytes, "ccal/lnsc/xflnsc", 34);
    }
    std::vector<unsigned char> bytes = good;
    // Only this byte differs from a good archive, so the reported name and number must come from
    // the check of the camera block.
    bytes[2] = 1;
    expectUnknownVersion(bytes, "ccal/lnsc/lnsccal3", 306);
    // Starts from the good bytes again; otherwise the bad camera version would be met before the
    // lens version.
    bytes = good;
    bytes[3] = 1;
    expectUnknownVersion(bytes, "ccal/lnsc/lnscdist", 96);

    // Truncated anywhere, or a hostile pose matrix (not a rotation) or value (NaN).
    for (std::size_t n = 0; n < good.size(); n += 7) {
        EXPECT_THROW(load(std::vector<unsigned char>(good.begin(), good.begin() + n)),
                     ccArchive::FormatError);
    }
    {
        ccArchive ar;
        unsigned char v1 = 1, v0 = 0;
        clnsc_physicalAtZEquals1FromLineScanImageParams lens = w.truth.params().distortion;
        double k1 = lens.firstCoefficient, k2 = lens.secondCoefficient;
        cc1Xform so(lens.scale, lens.offset);
        // Doubling a rotation gives a matrix of determinant 8 whose columns have length 2, which
        // cannot be a rotation.
        ccXform<3> pose(w.truth.rotation * 2.0, ccVector<3>(1, 2, 3));
        ccVector<3> motion = w.truth.motion;
        bool flag = true;
        // The fields of version 1 in order: four version bytes, then lens, pose, a motion of three
        // components and the direction.
        ar || v1 || v0 || v0 || v0 || k1 || k2 || so || pose || motion || flag;
        EXPECT_THROW(load(ar.bytes()), ccArchive::FormatError);
        ccArchive nanArchive;
        // A proper rotation again, so that the NaN in the motion is the one thing wrong with the
        // second archive.
        pose = ccXform<3>(w.truth.rotation, ccVector<3>(1, 2, 3));
        motion = ccVector<3>(std::numeric_limits<double>::quiet_NaN(), 0, 0);
        nanArchive || v1 || v0 || v0 || v0 || k1 || k2 || so || pose || motion || flag;
        EXPECT_THROW(load(nanArchive.bytes()), ccArchive::FormatError);
    }
}

}  // namespace

namespace {

// A rotation the archive accepts as nearly proper: a random unit quaternion's matrix, its
// entries moved by a relative 1e-12 or left as they are.
ccMatrix<3> nearlyProperRotation(uint64_t seed, bool perturb) {
    // A linear congruential generator: unsigned overflow wraps modulo 2^64 by definition, so a
    // seed gives the same matrix on every platform.
    uint64_t state = seed * 6364136223846793005ull + 1442695040888963407ull;
    const auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The upper 53 bits, as many as a double holds exactly, are divided by 2^53 to give [0, 1)
        // and then stretched to [-1, 1).
        return static_cast<double>(state >> 11) / 9007199254740992.0 * 2.0 - 1.0;
    };
    // Declarators are evaluated from left to right, so the four draws always land in the same
    // components.
    double w = next(), x = next(), y = next(), z = next();
    const double n = std::sqrt(w * w + x * x + y * y + z * z);
    w /= n, x /= n, y /= n, z /= n;
    // The usual matrix of a unit quaternion, row by row. For w = z = sqrt(0.5) and x = y = 0 it is
    // a quarter turn about Z: R(0, 1) = -1 and R(1, 0) = 1.
    ccMatrix<3> R(1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),
                  2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                  2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y));
    if (perturb) {
        for (int i = 0; i < 9; ++i) {
            // Index 5 is row 1, column 2. Every entry gets its own factor, so the result is no
            // longer exactly orthogonal.
            R(i / 3, i % 3) *= 1.0 + 1e-12 * next();
        }
    }
    return R;
}

// Load, store, load and store again: from the first load on, the bytes and the camera stay
// exactly as they are, for transforms whose pose rotation is archived as a nearly proper matrix
// (each cycle used to move it by an ulp or so, never settling), and for calibrations whose
// line-scan quaternion is unit only to rounding (loaded exactly as stored).
TEST(LineScanXform, ArchivesSettleAtTheFirstLoad) {
    const World w = makeWorld();
    for (uint64_t seed = 0; seed < 200; ++seed) {
        SCOPED_TRACE(seed);
        // A version-0 archive written by hand, its pose rotation a nearly proper matrix.
        unsigned char version = 0;
        unsigned char baseVersion = 0;
        unsigned char lensVersion = 0;
        const SyntheticLineScanCamera& c = w.truth;
        double k1 = c.k1;
        double k2 = c.k2;
        cc1Xform scaleOffset(1.0 / c.focalPx, -c.principalPx / c.focalPx);
        // Odd seeds perturb the entries; even seeds leave just the rounding of the quaternion
        // formula.
        const ccMatrix<3> R = nearlyProperRotation(seed, seed % 2 == 1);
        ccXform<3> pose(R, ccVector<3>(1.0, -2.0, 30.0));
        ccVector<2> motion(c.motion.x(), c.motion.y());
        bool w2i = true;
        ccArchive handMade;
        handMade || version || baseVersion || lensVersion || k1 || k2 || scaleOffset || pose ||
            motion || w2i;
        ccArchive in(handMade.bytes());
        cc2XformLineScan first;
        in || first;
        // The bytes of the first re-store are the reference, not the handmade ones, because those
        // are in the older form.
        const std::vector<unsigned char> once = store(first);
        ccArchive again(once);
        cc2XformLineScan second;
        again || second;
        EXPECT_EQ(second, first);
        EXPECT_TRUE(store(second) == once);
    }

    cc2XformCalib2 calibration;
    double rms = 0.0;
    double maxError = 0.0;
    cfCalibrateLineScanCamera(w.data.image, w.data.client, ccCalibrateLineScanCameraParams(), rms,
                              maxError, calibration);
    // The loop below writes through this pointer, so the calibration has to hold a line-scan
    // record.
    ASSERT_NE(calibration.kernelRecord().lineScan, nullptr);
    const auto storeCalibration = [](cc2XformCalib2& c) {
        ccArchive ar;
        ar || c;
        return ar.bytes();
    };
    // Exactly as fitted, one step of a double above 1, a few steps below 1, and a change far
    // beyond rounding.
    for (const double stretch : {1.0, 1.0 + 2.2e-16, 1.0 - 4.4e-16, 1.0 + 1e-9}) {
        SCOPED_TRACE(stretch);
        cc2XformCalib2 c = calibration;
        cmath_quaternion& q = const_cast<clnsc_xformLineScan*>(c.kernelRecord().lineScan)
                                  ->cameraParams.cameraPoseInverse.rotation.q;
        // All four components scale alike, so the rotation axis and angle stay and only the norm
        // changes. The braces build the new value completely before q is overwritten.
        q = {q.w * stretch, q.x * stretch, q.y * stretch, q.z * stretch};
        const std::vector<unsigned char> stored = storeCalibration(c);
        ccArchive in(stored);
        cc2XformCalib2 first;
        in || first;
        const std::vector<unsigned char> once = storeCalibration(first);
        // True for the first three factors. With 1 + 1e-9 the first load may alter the quaternion,
        // and only the later cycle has to reproduce its bytes.
        if (stretch < 1.0 + 1e-12) {
            EXPECT_EQ(once, stored);  // unit to rounding: loaded exactly
        }
        ccArchive again(once);
        cc2XformCalib2 second;
        again || second;
        EXPECT_EQ(storeCalibration(second), once);
    }
}

}  // namespace
