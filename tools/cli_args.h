#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model_names.h"

// The command line of one command, taken apart option by option. Each accessor removes what it
// reads; finish() then rejects whatever is left that looks like an option, so a misspelt option
// is an error and not a file name. Every fault is a ccToolInputError (exit status 2).
class ccCommandLine {
  public:
    ccCommandLine(std::string command, std::vector<std::string> args);

    // "--name" present.
    bool flag(const std::string& name);
    // "--name VALUE" or "--name=VALUE" (also the short alias, "-o FILE").
    std::optional<std::string> value(const std::string& name, const std::string& alias = "");
    // "--name X Y [Z]": between min and max numbers after the option (negative numbers
    // included); nothing when the option is absent.
    std::optional<std::vector<double>> numbers(const std::string& name, size_t min, size_t max);
    // Typed values of value(): a non-negative whole number, a finite number.
    std::optional<size_t> count(const std::string& name);
    std::optional<double> number(const std::string& name);

    // The remaining arguments, which must be exactly `expected` non-option words.
    std::vector<std::string> finish(size_t expected, const std::string& usage);

    [[noreturn]] void fail(const std::string& what) const;

  private:
    std::string command_;
    std::vector<std::string> args_;
};

// A whole-string number ("1e-3", "-2"); nothing for anything else.
std::optional<double> cfParseNumber(const std::string& text);

// The model named by --model, if given (ccToolInputError for an unknown name).
std::optional<ccToolModel> cfModelOption(ccCommandLine& args);
