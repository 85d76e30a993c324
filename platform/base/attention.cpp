#include "platform/base/attention.h"

#include <atomic>

#include "platform/base/status.h"

namespace {
// Lock-free so that a signal handler may set it.
std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
}  // namespace

int32_t csys_attention_check(void) {
    return stopRequested.load(std::memory_order_relaxed) ? CSYS_STATUS_CANCELLED : CSYS_STATUS_OK;
}

void csys_attention_request(void) {
    stopRequested.store(true, std::memory_order_relaxed);
}

void csys_attention_clear(void) {
    stopRequested.store(false, std::memory_order_relaxed);
}
