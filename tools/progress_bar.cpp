/*
 * Draws a text progress bar on standard error and wipes it again. update redraws once the quiet
 * time is over and the whole percentage has changed; finish, which the destructor also calls,
 * blanks the line.
 */
#include "progress_bar.h"

#include <unistd.h>
#include <algorithm>
#include <cstdio>

namespace {

// Below this a calibration counts as instant and shows no bar.
constexpr double kQuietSeconds = 0.3;
// update cuts the filled part from a literal row of # signs, which has to be at least this long.
constexpr int kWidth = 40;

}  // namespace

ccProgressBar::ccProgressBar(std::string label)
    : label_(std::move(label)), start_(std::chrono::steady_clock::now()) {}

ccProgressBar::~ccProgressBar() {
    finish();
}

void ccProgressBar::update(double fraction) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0);
    if (elapsed < kQuietSeconds || percent == shownPercent_) {
        return;
    }
    shownPercent_ = percent;
    // Integer division rounds down: 37 percent fills 14 of the 40 cells, and 99 percent still
    // leaves one open.
    const int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", label_.c_str(), filled,
                 "########################################", kWidth - filled, "", percent);
    std::fflush(stderr);
    drawn_ = true;
}

void ccProgressBar::finish() {
    if (drawn_) {
        // The 8 covers what surrounds the cells: " [", "] " and the four characters of the
        // percentage.
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(label_.size()) + kWidth + 8, "");
        std::fflush(stderr);
        drawn_ = false;
    }
}

bool cfStderrIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}
