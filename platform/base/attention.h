#pragma once

#include <cstdint>

#include "platform/base/export.h"

// The stop request. An application asks the running operation to stop with
// csys_attention_request (from any thread, a signal handler included: it only stores an atomic
// flag); long computations poll csys_attention_check and end with its status.
//
// csys_attention_check returns 0 while no stop is requested and CSYS_STATUS_CANCELLED
// (platform/base/status.h) while one is; the request stays until csys_attention_clear.
extern "C" {
CC_PLATFORM_API int32_t csys_attention_check(void);
CC_PLATFORM_API void csys_attention_request(void);
CC_PLATFORM_API void csys_attention_clear(void);
}
