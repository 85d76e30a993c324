#pragma once

#include <cstdint>

// Every kernel function returns a 32-bit status: 0 or positive on success, negative on failure.
// A status is always an int32_t; where it is widened (to long, say) it is sign-extended, so that
// 0x80000000 stays negative on LP64 platforms.
//
// The platform's own failure statuses. cfThrowExceptionOnFailure maps them to exceptions
// (platform/base/exception.h); every other negative status is offered to the registered
// converters and otherwise becomes ccUnknownError carrying the status.
inline constexpr int32_t CSYS_STATUS_OK = 0;
inline constexpr int32_t CSYS_STATUS_FAILURE = INT32_MIN;                   // 0x80000000
inline constexpr int32_t CSYS_STATUS_INVALID_ARGUMENT = INT32_MIN + 0x01;   // 0x80000001
inline constexpr int32_t CSYS_STATUS_SINGULAR = INT32_MIN + 0x02;           // 0x80000002
inline constexpr int32_t CSYS_STATUS_CANCELLED = INT32_MIN + 0x03;          // 0x80000003
inline constexpr int32_t CSYS_STATUS_UNSTABLE = INT32_MIN + 0x04;           // 0x80000004
inline constexpr int32_t CSYS_STATUS_PLATE_POSE_FAILED = INT32_MIN + 0x05;  // 0x80000005
inline constexpr int32_t CSYS_STATUS_OUT_OF_MEMORY = INT32_MIN + 0x06;      // 0x80000006
inline constexpr int32_t CSYS_STATUS_NON_FINITE = INT32_MIN + 0x07;         // 0x80000007
inline constexpr int32_t CSYS_STATUS_NOT_SET = INT32_MIN + 0x08;            // 0x80000008
inline constexpr int32_t CSYS_STATUS_NO_CONVERGENCE = INT32_MIN + 0x09;     // 0x80000009

// A status as the 32-bit value it is, whatever integer type carried it.
constexpr int32_t csys_status_from(long value) {
    return static_cast<int32_t>(value);
}
