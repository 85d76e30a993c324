#pragma once

#include <chrono>
#include <string>

// A one-line progress bar on standard error, redrawn in place ("\r"). It stays silent for the
// first moment of a run, so that quick calibrations print nothing, and draws only when the shown
// percentage changes.
class ccProgressBar {
  public:
    explicit ccProgressBar(std::string label);
    ~ccProgressBar();
    ccProgressBar(const ccProgressBar&) = delete;
    ccProgressBar& operator=(const ccProgressBar&) = delete;

    // fraction in [0, 1].
    void update(double fraction);
    // Erases the bar if one was drawn.
    void finish();

  private:
    std::string label_;
    std::chrono::steady_clock::time_point start_;
    int shownPercent_ = -1;
    bool drawn_ = false;
};

// Whether standard error is a terminal: the bar is drawn only there.
bool cfStderrIsTerminal();
