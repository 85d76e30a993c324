#pragma once

#include <stdexcept>
#include <string>

// The tool's own failures, each with the exit status it ends the program with. A calibration
// failure is the library's exception and needs no class here (exit status 1).

// A fault in what the user gave: a missing or malformed file, a missing or mistyped field (the
// message names its JSON path), an unknown model name, inconsistent counts, a bad command line,
// an output that cannot be written. Exit status 2.
class ccToolInputError : public std::runtime_error {
  public:
    explicit ccToolInputError(const std::string& message) : std::runtime_error(message) {}
};

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitCalibrationFailure = 1;
inline constexpr int kExitInputError = 2;
// 128 + SIGINT, what a shell reports for a program ended by Ctrl-C.
inline constexpr int kExitCancelled = 130;
