#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/base/export.h"

// Progress tracking with a work-estimation pass.
//
// An operation that does significant work opens a ccProgressTrackerBlock over it; blocks nest
// as scopes do, one stack per thread. An application that wants a progress bar runs the
// operation twice through a ccProgressSession, on one thread:
//
//  1. estimate(op), the estimation pass. The calling thread's estimation state is set: every
//     block's estimateOnly() is true, and so is the kernel's cstd_progressGetThreadDoEstimateOnly
//     (platform/kernel/progress.h), which is the same per-thread state. Operations report the
//     work they would do (reportWork) and return a default-shaped result without computing.
//     The session records the blocks as a tree, in the order they open, with the work each one
//     reported. The total work is the sum of all reports.
//  2. run(op, callback), the real pass. The blocks open again, and the k-th block opened inside
//     a block is matched with the k-th block the estimation pass saw there. A matched block
//     advances progress when it reports work, up to its estimate, and when it closes, by what is
//     left of its estimate (its nested blocks' share included). The callback receives
//     done / total: 0.0 first, then each increase, then 1.0 when op returns normally.
//
// Weights: a block's weight multiplies the work reported in it and in the blocks nested in it,
// in both passes, so that nested amounts add up in one unit; a block of weight w counts w times
// its content. Clamping: the real pass never credits a block more than its estimate, nor more
// than any enclosing block has left, so the fraction is monotone and never exceeds 1. Work that
// the estimation pass did not see (blocks it never opened, reports beyond an estimate) adds
// nothing; progress is exact when both passes open the same blocks in the same order.
//
// Blocks opened with no session running on the thread keep only their estimateOnly() state;
// their reports go nowhere. Nothing here is shared between threads.

// What a block's estimate is to the work its real pass reports.
//  - eBound: the work it will report, at most; the real pass credits every report in full until
//    the estimate is reached.
//  - eExpected: the work it is expected to report, which the real pass may exceed (an iterative
//    solver, whose evaluation count is known only when it stops). Reports are credited in full
//    up to three quarters of the block's own estimate; beyond, the credit approaches the
//    estimate geometrically (each further quarter of the estimate reported covers 1 - 1/e of
//    what is left), so that a run longer than expected keeps moving and never runs out of room.
enum class ccProgressEstimateKind { eBound, eExpected };

// One unit of progress tracking; open it over the work, let it close at the end of the scope.
// Neither copyable nor movable: its lifetime is its scope.
class CC_PLATFORM_API ccProgressTrackerBlock {
  public:
    // weight >= 0 and finite, else ccInvariantFailure.
    explicit ccProgressTrackerBlock(double weight = 1.0,
                                    ccProgressEstimateKind kind = ccProgressEstimateKind::eBound);
    ~ccProgressTrackerBlock();

    ccProgressTrackerBlock(const ccProgressTrackerBlock&) = delete;
    ccProgressTrackerBlock& operator=(const ccProgressTrackerBlock&) = delete;

    // True in the estimation pass (the skip state): report the work and return a default
    // result. It is the thread's estimation state when the block was opened.
    bool estimateOnly() const { return estimateOnly_; }

    // Reports amount units of work done by this block (estimation pass: the work it would do).
    // amount >= 0 and finite, else ccInvariantFailure.
    void reportWork(double amount);

  private:
    bool estimateOnly_ = false;
    void* session_ = nullptr;  // the session that recorded this block, if one was running
    uint64_t pass_ = 0;
    size_t frame_ = 0;
};

// Reports work to the innermost block open on the calling thread (to the session itself when
// no block is open; nowhere when no session runs): for code such as an iterative solver that
// does the work without owning the block. amount >= 0 and finite, else ccInvariantFailure.
CC_PLATFORM_API void cfProgressReportWork(double amount);

// The application's side: an estimation pass, then the real pass with a progress callback.
// A session runs one pass at a time on the calling thread; starting a pass while one of the
// same session runs raises ccInvariantFailure. A session may run inside another session's
// operation; the blocks opened meanwhile belong to the inner one.
class CC_PLATFORM_API ccProgressSession {
  public:
    // Receives the fraction done, in [0, 1], never decreasing.
    using Callback = std::function<void(double fraction)>;

    ccProgressSession();
    ~ccProgressSession();
    ccProgressSession(const ccProgressSession&) = delete;
    ccProgressSession& operator=(const ccProgressSession&) = delete;

    // Runs operation as the estimation pass and returns its total work (also totalWork()). An
    // exception from operation propagates; the recorded estimate is then empty (total 0).
    double estimate(const std::function<void()>& operation);
    double totalWork() const;

    // Runs operation for real. callback (may be empty) is called with 0.0 at the start, with
    // each increase of the fraction, and with 1.0 when operation returns; when operation
    // throws, its exception propagates and 1.0 is not sent. Without an estimate (or with total
    // work 0) only 0.0 and 1.0 are sent. The callback should not throw: if it does, it is not
    // called again, operation runs on, and run() rethrows that exception afterwards.
    void run(const std::function<void()>& operation, const Callback& callback);

    // What the real pass does block by block, for diagnostics and tests: the observer is called
    // as each block that the estimation pass saw opens (fraction: the fraction done then) and
    // closes (fraction: the fraction done after its credit). depth is 1 for a block the
    // operation opens directly, 2 for one nested in it, and so on; share is the block's estimate
    // over the total work. Unmatched blocks are not reported. Like the callback, the observer
    // should not throw: if it does, neither it nor the callback is called again, and run()
    // rethrows afterwards. It stays installed for later runs; an empty observer removes it.
    struct BlockEvent {
        bool opened = false;
        size_t depth = 0;
        double share = 0.0;
        double fraction = 0.0;
    };
    using BlockObserver = std::function<void(const BlockEvent& event)>;
    void observeBlocks(BlockObserver observer);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// Test hook: sets (or clears) the calling thread's estimation state for its lifetime and
// restores the previous state on exit, so that an operation's estimation path can be called
// directly.
class CC_PLATFORM_API ccProgressEstimateScope {
  public:
    explicit ccProgressEstimateScope(bool estimateOnly = true);
    ~ccProgressEstimateScope();
    ccProgressEstimateScope(const ccProgressEstimateScope&) = delete;
    ccProgressEstimateScope& operator=(const ccProgressEstimateScope&) = delete;

  private:
    int32_t previous_ = 0;
};
