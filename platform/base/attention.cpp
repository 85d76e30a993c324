#include "platform/base/attention.h"

#include <atomic>

#include "platform/base/status.h"

namespace {
// Lock-free so that a signal handler may set them.
std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The innermost token scope open on this thread; each links to the one it was opened in.
thread_local const ccStopTokenScope* tInnermostScope = nullptr;
}  // namespace

int32_t csys_attention_check(void) {
    if (stopRequested.load(std::memory_order_relaxed)) {
        return CSYS_STATUS_CANCELLED;
    }
    for (const ccStopTokenScope* scope = tInnermostScope; scope != nullptr; scope = scope->outer_) {
        if (scope->flag_->load(std::memory_order_relaxed)) {
            return CSYS_STATUS_CANCELLED;
        }
    }
    return CSYS_STATUS_OK;
}

void csys_attention_request(void) {
    stopRequested.store(true, std::memory_order_relaxed);
}

void csys_attention_clear(void) {
    stopRequested.store(false, std::memory_order_relaxed);
}

ccStopToken::ccStopToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

ccStopTokenScope::ccStopTokenScope(const ccStopToken& token)
    : flag_(token.flag_), outer_(tInnermostScope) {
    tInnermostScope = this;
}

ccStopTokenScope::~ccStopTokenScope() {
    tInnermostScope = outer_;
}
