/*
 * Pins down how a signed 32-bit status becomes an exception: zero and positive values return
 * normally, while failure codes raise either a dedicated class or the unknown-error class, which
 * carries the code in its text.
 */
#include "platform/base/exception.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/status.h"

namespace {

TEST(ThrowExceptionOnFailure, NonNegativeStatusReturns) {
    EXPECT_NO_THROW(cfThrowExceptionOnFailure(0));
    EXPECT_NO_THROW(cfThrowExceptionOnFailure(1));
    EXPECT_NO_THROW(cfThrowExceptionOnFailure(INT32_MAX));
}

TEST(ThrowExceptionOnFailure, UnmappedStatusBecomesUnknownErrorWithItsCode) {
    try {
        // The top bit of 0x80000584 is set, so the cast yields a negative status.
        cfThrowExceptionOnFailure(static_cast<int32_t>(0x80000584u));
        FAIL() << "no exception";
    } catch (const ccUnknownError& e) {
        EXPECT_EQ(e.message(), L"ccUnknownError: Internal error code: 0x80000584");
        EXPECT_STREQ(e.what(), "ccUnknownError: Internal error code: 0x80000584");
        EXPECT_EQ(e.errorNumber(), ccUnknownErrorNumber);
    }
}

TEST(ThrowExceptionOnFailure, PlatformStatusesMapToTheirClasses) {
    EXPECT_THROW(cfThrowExceptionOnFailure(CSYS_STATUS_SINGULAR), ccMathError::Singular);
    EXPECT_THROW(cfThrowExceptionOnFailure(CSYS_STATUS_CANCELLED), ccOperationCancelled);
    try {
        // Caught through the base class, so the error number is checked here, not the class.
        cfThrowExceptionOnFailure(CSYS_STATUS_PLATE_POSE_FAILED);
        FAIL() << "no exception";
    } catch (const ccException& e) {
        EXPECT_EQ(e.errorNumber(), 0x1000AD28);
    }
}

}  // namespace
