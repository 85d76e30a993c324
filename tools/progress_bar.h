#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// One stage of a command ("reading the problem", "calibrating", "writing the outputs") reported
// on standard error while it runs. On a terminal: the stage's name, a proportional bar once
// fractions come (update), the elapsed time (kept running by a clock thread while the fraction
// stands still) and, past the first tenth, the time left at the rate so far; one line redrawn
// in place ("\r") and erased at the end. It stays silent for the first moment, so that quick
// stages print nothing. Elsewhere
// (a log file, a pipe): one plain line when the stage ends, "ccal: calibrating: 12.3 s", so a
// log shows where the time went and which stage a stopped run was in.
class ccProgressBar {
  public:
    explicit ccProgressBar(std::string stage);
    ~ccProgressBar();
    ccProgressBar(const ccProgressBar&) = delete;
    ccProgressBar& operator=(const ccProgressBar&) = delete;

    // fraction in [0, 1] of the stage's work.
    void update(double fraction);
    // Ends the stage: erases the bar, or writes the stage's line. Once; the destructor calls it.
    // A stage left by an exception (a failure, a cancellation) is not reported as done.
    void finish();
    // Ends the stage without its line (a stage that failed).
    void abandon();

  private:
    double elapsed() const;
    // With mutex_ held.
    void draw(double fraction);
    void stopClock();

    std::string stage_;
    std::chrono::steady_clock::time_point start_;
    bool terminal_;
    std::mutex mutex_;
    std::condition_variable stop_;
    std::thread clock_;
    double fraction_ = -1.0;  // none yet
    int shownPercent_ = -2;
    int shownTenths_ = -1;
    bool drawn_ = false;
    bool finished_ = false;
};

// Whether standard error is a terminal: the bar is drawn only there.
bool cfStderrIsTerminal();
