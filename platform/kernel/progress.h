#pragma once

#include <cstdint>

#include "platform/base/export.h"

// The calling thread's work-estimation state, as kernel code sees it. It is the same per-thread
// state that the core's ccProgressTrackerBlock reads (platform/core/progress.h): while it is
// set, the thread is running an estimation pass, in which operations report the work they would
// do and return default results without computing.
extern "C" {

// *flag = 1 while the calling thread is in an estimation pass, else 0.
// CSYS_STATUS_INVALID_ARGUMENT for a null flag.
CC_PLATFORM_API int32_t cstd_progressGetThreadDoEstimateOnly(int32_t* flag);

// Sets (flag != 0) or clears the calling thread's estimation state. The core's progress session
// sets it for its estimation pass; tests set it to exercise an operation's estimation path
// (ccProgressEstimateScope in platform/core/progress.h restores it on scope exit).
CC_PLATFORM_API int32_t cstd_progressSetThreadDoEstimateOnly(int32_t flag);
}
