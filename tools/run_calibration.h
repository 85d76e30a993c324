#pragma once

#include <functional>
#include <string>

// Runs one calibration the way every command does: with the Ctrl-C handler in place, and, when
// standard error is a terminal, with a progress bar fed by the platform's progress tracking
// (an estimation pass of the operation, then the real pass; the operation must therefore be
// safe to call twice and write only its own outputs). Throws ccOperationCancelled when a stop was
// requested, even one that arrived after the library's last poll; exceptions of the operation
// propagate.
void cfRunCalibration(const std::string& label, const std::function<void()>& operation);
