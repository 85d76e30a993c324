#pragma once

#include <exception>
#include <string>

// A library failure in the user's terms: what it means for the data ("the views do not determine
// a calibration: ..."), then the library's class and message as a detail, so that a report to a
// developer still carries them. Never only a class name or an internal code.
std::string cfDescribeLibraryFailure(const std::exception& e);
