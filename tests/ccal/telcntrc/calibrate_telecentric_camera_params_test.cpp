/*
 * Pins how the parameter record guards its camera height and how it is archived. One helper
 * captures the bytes that saving writes, and the other builds such bytes by hand, so that tests
 * can compare the two and can also load records that saving a valid object would not give.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "ccal/telecentric.h"

namespace {

using Params = ccCalibrateTelecentricCameraParams;

// An archive built empty stores through `||`; one built from bytes, as in the tests below, loads
// through the same operator.
std::vector<unsigned char> stored(Params params) {
    ccArchive ar;
    ar || params;
    return ar.bytes();
}

// The bytes of an archived record, written out: version, flag, the height's bit pattern.
std::vector<unsigned char> bytesOf(unsigned char version, bool use, double height) {
    // One version byte, one flag byte and eight bytes for the double make 10.
    std::vector<unsigned char> bytes(10);
    bytes[0] = version;
    bytes[1] = use ? 1 : 0;
    std::memcpy(bytes.data() + 2, &height, 8);  // little-endian host, as the archive's layout
    return bytes;
}

TEST(CalibrateTelecentricCameraParams, DefaultsAndHeightSetter) {
    Params params;
    EXPECT_FALSE(params.useCameraHeight());
    EXPECT_EQ(params.cameraHeight(), 0.0);

    params.cameraHeight(-5.0);
    EXPECT_EQ(params.cameraHeight(), -5.0);
    EXPECT_FALSE(params.useCameraHeight());  // the height alone does not switch its use on

    const double inf = std::numeric_limits<double>::infinity();
    // NaN equals neither infinity, yet it must be refused with the same message.
    for (const double bad : {inf, -inf, std::nan("")}) {
        SCOPED_TRACE(bad);
        try {
            params.cameraHeight(bad);
            FAIL() << "no exception";
        } catch (const ccCalibrateTelecentricCameraDefs::BadParams& e) {
            EXPECT_EQ(e.message(), L"cameraHeight == -HUGE_VAL || cameraHeight == HUGE_VAL");
        }
        // A refused value leaves the earlier height in place.
        EXPECT_EQ(params.cameraHeight(), -5.0);
    }
}

TEST(CalibrateTelecentricCameraParams, EqualityCountsTheHeightEvenWhenUnused) {
    Params a;
    Params b;
    EXPECT_EQ(a, b);
    b.cameraHeight(3.0);
    EXPECT_NE(a, b);  // both flags false, heights differ
    a.cameraHeight(3.0);
    a.useCameraHeight(true);
    EXPECT_NE(a, b);
    b.useCameraHeight(true);
    EXPECT_EQ(a, b);
}

TEST(CalibrateTelecentricCameraParams, ArchiveLayoutAndRoundTrip) {
    Params params;
    params.useCameraHeight(true);
    params.cameraHeight(-12.75);
    const std::vector<unsigned char> bytes = stored(params);
    EXPECT_EQ(bytes, bytesOf(0, true, -12.75));

    Params loaded;
    ccArchive in(bytes);
    in || loaded;
    EXPECT_EQ(loaded, params);
    // Nothing left over means that loading consumed all ten bytes.
    EXPECT_EQ(in.remaining(), 0u);
}

TEST(CalibrateTelecentricCameraParams, UnknownVersionNamesItsSource) {
    Params loaded;
    loaded.cameraHeight(4.0);
    // Saving writes version 0, so 1 is a layout the loader does not know. The flag and height
    // differ from those in `loaded`, so a partial load would show below.
    ccArchive in(bytesOf(1, true, 2.0));
    try {
        in || loaded;
        FAIL() << "no exception";
    } catch (const ccArchive::UnknownVersion& e) {
        EXPECT_EQ(e.name(), "ccal/telcntrc/ccalibtl");
        EXPECT_EQ(e.number(), 49);
    }
    EXPECT_EQ(loaded.cameraHeight(), 4.0);
    EXPECT_FALSE(loaded.useCameraHeight());
}

// A stored height the setter would refuse must not reach a calibration through an archive.
TEST(CalibrateTelecentricCameraParams, LoadingANonFiniteHeightIsRejectedAndChangesNothing) {
    for (const double bad : {std::numeric_limits<double>::infinity(), std::nan("")}) {
        SCOPED_TRACE(bad);
        Params loaded;
        loaded.cameraHeight(4.0);
        // The flag is stored as true while `loaded` has false, so a load that set the flag before
        // checking the height would fail the comparison below.
        ccArchive in(bytesOf(0, true, bad));
        EXPECT_THROW(in || loaded, ccCalibrateTelecentricCameraDefs::BadParams);
        EXPECT_EQ(loaded, [] {
            Params p;
            p.cameraHeight(4.0);
            return p;
        }());
    }
}

}  // namespace
