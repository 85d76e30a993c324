/*
 * Turns an exception from the calibration library into one sentence about the user's data,
 * followed by the library's class and message in brackets. The class name comes from the
 * exception's dynamic type and is demangled. Substrings of that name and of the message then
 * choose the sentence, and the first match decides. Nothing is kept between calls.
 */
#include "failure_messages.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace {

std::string className(const std::exception& e) {
    int status = 0;
    // __cxa_demangle allocates the name with malloc, so the pointer is released with free. On a
    // non-zero status the mangled name is returned instead, which still identifies the class.
    const std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? name.get() : typeid(e).name();
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// What a failure says about the data, by the library's class and message.
std::string meaning(const std::string& type, const std::string& message) {
    // Particular messages are tested before broad classes: "calib not set" from a class named
    // InvariantFailure gets the sentence about linking, where the class test further down would
    // give the general one.
    if (contains(message, "0x80000584")) {
        return "the views do not determine a calibration (a camera with no plate pose of 4 or "
               "more usable points, all points of a view on one line, or no plate pose in front "
               "of the camera)";
    }
    if (contains(type, "Singular") || contains(message, "non-finite")) {
        return "the data leave the solution undetermined (a singular system: points on one "
               "line or plane where depth is needed, repeated views, or coordinates so large "
               "that they overflow)";
    }
    if (contains(message, "calib not set")) {
        return "some camera or plate pose cannot be linked to the rest of the rig: a camera is "
               "placed through a plate pose it shares with an already placed camera, with at "
               "least 9 points seen by it";
    }
    if (contains(type, "InsufficientPoints") || contains(type, "InsufficientPoses") ||
        contains(message, "size() <")) {
        return "too few points or plate poses for this calibration";
    }
    if (contains(type, "PlatePoseFailure")) {
        return "a plate pose could not be estimated from its points";
    }
    if (contains(type, "BadParams")) {
        return "the calibration refused the input it was given";
    }
    if (contains(type, "InvariantFailure")) {
        return "the data cannot be calibrated as given";
    }
    return "the calibration stopped with an error";
}

}  // namespace

std::string cfDescribeLibraryFailure(const std::exception& e) {
    const std::string type = className(e);
    std::string message = e.what();
    // Some messages repeat their class name in front; the detail needs it once.
    if (message.rfind(type + ": ", 0) == 0) {
        // The 2 is the length of ": ".
        message = message.substr(type.size() + 2);
    }
    return meaning(type, message) + " [library: " + type + (message.empty() ? "" : ": ") + message +
           "]";
}
