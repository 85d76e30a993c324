/*
 * Keeps one flag per thread behind a status-returning getter and setter.
 */
#include "platform/kernel/progress.h"

#include "platform/base/status.h"

namespace {
// A new thread starts at false, inheriting nothing.
thread_local bool estimateOnly = false;
}  // namespace

int32_t cstd_progressGetThreadDoEstimateOnly(int32_t* flag) {
    if (flag == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    *flag = estimateOnly ? 1 : 0;
    return CSYS_STATUS_OK;
}

int32_t cstd_progressSetThreadDoEstimateOnly(int32_t flag) {
    // Normalised: setting -3 reads back as 1.
    estimateOnly = flag != 0;
    return CSYS_STATUS_OK;
}
