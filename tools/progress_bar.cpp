/*
 * Draws and erases one status line on standard error from two threads: the caller through update,
 * and a clock thread that is started only on a terminal. Both reach draw with mutex_ held, which
 * guards the fraction, the last shown values and finished_. Either way of ending goes through
 * stopClock, which erases the line, sets finished_ and joins the thread; finish alone adds a log
 * line, and only off a terminal.
 */
#include "progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace {

// Below this a stage counts as instant and shows no bar.
constexpr double kQuietSeconds = 0.3;
// draw cuts the filled part from a literal of 40 # characters, so a larger width needs a longer
// literal or the bar comes up short.
constexpr int kWidth = 40;
// The clock redraws the line this often while the fraction stands still.
constexpr std::chrono::milliseconds kTick(250);
// The time left is shown from this fraction on: before it the rate says little.
constexpr double kMinFractionForEstimate = 0.1;

}  // namespace

ccProgressBar::ccProgressBar(std::string stage)
    : stage_(std::move(stage)),
      start_(std::chrono::steady_clock::now()),
      terminal_(cfStderrIsTerminal()) {
    if (terminal_) {
        clock_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!finished_) {
                if (stop_.wait_for(lock, kTick, [this] { return finished_; })) {
                    break;
                }
                draw(fraction_);
            }
        });
    }
}

ccProgressBar::~ccProgressBar() {
    if (std::uncaught_exceptions() > 0) {
        abandon();
    } else {
        finish();
    }
}

double ccProgressBar::elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void ccProgressBar::draw(double fraction) {
    const double seconds = elapsed();
    const int percent = fraction < 0.0 ? -1 : static_cast<int>(fraction * 100.0);
    const int tenths = static_cast<int>(seconds * 10.0);
    // An unchanged percent and tenth print nothing, so frequent updates cost little output.
    if (finished_ || seconds < kQuietSeconds ||
        (percent == shownPercent_ && tenths == shownTenths_)) {
        return;
    }
    shownPercent_ = percent;
    shownTenths_ = tenths;
    if (percent < 0) {
        std::fprintf(stderr, "\r%s %8.1f s", stage_.c_str(), seconds);
    } else {
        // At 25% after 30 s, filled is 25 * 40 / 100 = 10 and the time left is 30 * 0.75 / 0.25 =
        // 90 s.
        const int filled = percent * kWidth / 100;
        char left[32] = "";
        if (fraction >= kMinFractionForEstimate && fraction < 1.0) {
            std::snprintf(left, sizeof left, ", ~%.0f s left",
                          seconds * (1.0 - fraction) / fraction);
        }
        std::fprintf(stderr, "\r%s [%.*s%*s] %3d%% %8.1f s%-16s", stage_.c_str(), filled,
                     "########################################", kWidth - filled, "", percent,
                     seconds, left);
    }
    std::fflush(stderr);
    drawn_ = true;
}

void ccProgressBar::update(double fraction) {
    if (!terminal_) {
        return;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    fraction_ = std::clamp(fraction, 0.0, 1.0);
    draw(fraction_);
}

void ccProgressBar::stopClock() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (drawn_) {
            std::fprintf(stderr, "\r%*s\r", static_cast<int>(stage_.size()) + kWidth + 40, "");
            std::fflush(stderr);
            drawn_ = false;
        }
        finished_ = true;
    }
    stop_.notify_all();
    // The mutex is released before the join, because the clock thread must retake it to see
    // finished_ and leave its loop.
    if (clock_.joinable()) {
        clock_.join();
    }
}

void ccProgressBar::abandon() {
    stopClock();
}

void ccProgressBar::finish() {
    bool already = false;
    {
        // A second call, or one after abandon, stops here and writes no line.
        const std::lock_guard<std::mutex> lock(mutex_);
        already = finished_;
    }
    if (already) {
        return;
    }
    const double seconds = elapsed();
    stopClock();
    if (!terminal_) {
        std::fprintf(stderr, "ccal: %s: %.3g s\n", stage_.c_str(), seconds);
        std::fflush(stderr);
    }
}

bool cfStderrIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}
