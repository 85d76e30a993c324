#pragma once

#include <functional>
#include <string>

// Runs one calibration the way every command does: with the Ctrl-C handler in place, as the
// stage `label` of the command (ccProgressBar: on a terminal a bar fed by the platform's progress
// tracking, with the elapsed time; elsewhere a line with the stage's time when it ends). The bar
// needs an estimation pass of the operation before the real pass; the operation must therefore
// be safe to call twice and write only its own outputs. Throws ccOperationCancelled when a stop was
// requested, even one that arrived after the library's last poll; exceptions of the operation
// propagate.
void cfRunCalibration(const std::string& label, const std::function<void()>& operation);
