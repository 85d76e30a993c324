#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/base/export.h"

// The stop request. Long computations poll csys_attention_check and end with its status: 0 while
// no stop is requested, CSYS_STATUS_CANCELLED (platform/base/status.h) once one is. A stop is
// requested in one of two ways:
//
//  - For one call (or the calls of one job): the caller makes a ccStopToken, opens a
//    ccStopTokenScope with it on the thread that runs the calls, and calls request() on (a copy
//    of) the token from any thread. Only the computations running inside a scope of that token
//    see the request; other threads' calibrations run on, and a later call under a new token
//    starts unstopped.
//  - For the whole process: csys_attention_request (from any thread, a signal handler included:
//    it only stores an atomic flag) stops every computation on every thread, and stays until
//    csys_attention_clear. This is what a program's Ctrl-C handler wants; a library serving
//    several independent callers uses tokens.
extern "C" {
CC_PLATFORM_API int32_t csys_attention_check(void);
CC_PLATFORM_API void csys_attention_request(void);
CC_PLATFORM_API void csys_attention_clear(void);
}

// A stop request that belongs to the calls run under it (see ccStopTokenScope). Copies share one
// request: keep one to call request() from a controlling thread (or a signal handler), hand
// another to the worker. Safe to use from any number of threads at once.
class CC_PLATFORM_API ccStopToken {
  public:
    ccStopToken();

    // Asks the computations running under this token to stop; stays until clear().
    void request() noexcept { flag_->store(true, std::memory_order_relaxed); }
    void clear() noexcept { flag_->store(false, std::memory_order_relaxed); }
    bool requested() const noexcept { return flag_->load(std::memory_order_relaxed); }

  private:
    friend class ccStopTokenScope;
    std::shared_ptr<std::atomic<bool>> flag_;
};

// Binds a token to the calling thread for the scope's lifetime: csys_attention_check on this
// thread then reports the token's request as well as the process-wide one. Scopes nest: inside
// an inner scope the outer tokens still count, so stopping a job stops its nested calls. Open
// and close it on one thread, as a local variable.
class CC_PLATFORM_API ccStopTokenScope {
  public:
    explicit ccStopTokenScope(const ccStopToken& token);
    ~ccStopTokenScope();
    ccStopTokenScope(const ccStopTokenScope&) = delete;
    ccStopTokenScope& operator=(const ccStopTokenScope&) = delete;

  private:
    std::shared_ptr<std::atomic<bool>> flag_;
    const ccStopTokenScope* outer_;
    friend int32_t csys_attention_check(void);
};
