/*
 * Takes a command line apart by removal: each accessor finds its option in args_, erases it with
 * its value and returns what it read, so finish sees only the leftovers. Options therefore have to
 * be read before finish is called. The typed accessors build on value and cfParseNumber, and
 * faults leave through fail, which puts the command's name in front of the message.
 */
#include "cli_args.h"

#include <cmath>
#include <cstdlib>

#include "tool_errors.h"

std::optional<double> cfParseNumber(const std::string& text) {
    // strtod reads nothing from an empty string and leaves end at its start, which is also its
    // end, so the test below would accept it as 0.
    if (text.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double x = std::strtod(text.c_str(), &end);
    // The whole text has to be used up: "12px" stops at the p and is refused. "nan", "inf" and an
    // overflow such as "1e999" do parse, and isfinite turns them away.
    if (end != text.c_str() + text.size() || !std::isfinite(x)) {
        return std::nullopt;
    }
    return x;
}

ccCommandLine::ccCommandLine(std::string command, std::vector<std::string> args)
    : command_(std::move(command)), args_(std::move(args)) {}

void ccCommandLine::fail(const std::string& what) const {
    throw ccToolInputError(command_ + ": " + what);
}

bool ccCommandLine::flag(const std::string& name) {
    bool found = false;
    for (size_t i = 0; i < args_.size();) {
        if (args_[i] == name) {
            // After an erase the next word has moved to position i, so i stays put.
            args_.erase(args_.begin() + static_cast<long>(i));
            found = true;
        } else {
            ++i;
        }
    }
    return found;
}

std::optional<std::string> ccCommandLine::value(const std::string& name, const std::string& alias) {
    std::optional<std::string> out;
    for (size_t i = 0; i < args_.size();) {
        const std::string& a = args_[i];
        if (a == name || (!alias.empty() && a == alias)) {
            if (i + 1 >= args_.size()) {
                fail(name + " needs a value");
            }
            if (out) {
                fail(name + " is given twice");
            }
            out = args_[i + 1];
            args_.erase(args_.begin() + static_cast<long>(i),
                        args_.begin() + static_cast<long>(i) + 2);
        } else if (a.rfind(name + "=", 0) == 0) {
            if (out) {
                fail(name + " is given twice");
            }
            // The text is copied out before the erase, because a refers to the element that goes
            // away. "--noise=" gives an empty string, not an absent value.
            out = a.substr(name.size() + 1);
            args_.erase(args_.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
    return out;
}

std::optional<std::vector<double>> ccCommandLine::numbers(const std::string& name, size_t min,
                                                          size_t max) {
    for (size_t i = 0; i < args_.size(); ++i) {
        if (args_[i] != name) {
            continue;
        }
        std::vector<double> out;
        size_t j = i + 1;
        // Words are taken while they parse as numbers and max is not reached. With min 2 and max
        // 3, "10 -5 out.svg" yields 10 and -5 and leaves the file name in place.
        while (j < args_.size() && out.size() < max) {
            const std::optional<double> x = cfParseNumber(args_[j]);
            if (!x) {
                break;
            }
            out.push_back(*x);
            ++j;
        }
        if (out.size() < min) {
            fail(name + " needs " + std::to_string(min) +
                 (max > min ? " or " + std::to_string(max) : "") + " numbers");
        }
        args_.erase(args_.begin() + static_cast<long>(i), args_.begin() + static_cast<long>(j));
        return out;
    }
    return std::nullopt;
}

std::optional<size_t> ccCommandLine::count(const std::string& name) {
    const std::optional<std::string> text = value(name);
    if (!text) {
        return std::nullopt;
    }
    const std::optional<double> x = cfParseNumber(*text);
    // "2.5" and "-1" fail, while "1e3" gives 1000. The upper limit keeps the cast below within
    // range.
    if (!x || *x < 0 || *x != std::floor(*x) || *x > 1e9) {
        fail(name + " needs a non-negative whole number, found \"" + *text + "\"");
    }
    return static_cast<size_t>(*x);
}

std::optional<double> ccCommandLine::number(const std::string& name) {
    const std::optional<std::string> text = value(name);
    if (!text) {
        return std::nullopt;
    }
    const std::optional<double> x = cfParseNumber(*text);
    if (!x) {
        fail(name + " needs a number, found \"" + *text + "\"");
    }
    return *x;
}

std::vector<std::string> ccCommandLine::finish(size_t expected, const std::string& usage) {
    for (const std::string& a : args_) {
        // A lone "-" has size 1 and passes as an ordinary word.
        if (a.size() > 1 && a[0] == '-') {
            fail("unknown option \"" + a + "\"; usage: " + usage);
        }
    }
    if (args_.size() != expected) {
        fail((args_.size() < expected ? std::string("missing argument")
                                      : "unexpected argument \"" + args_[expected] + "\"") +
             "; usage: " + usage);
    }
    return args_;
}

std::optional<ccToolModel> cfModelOption(ccCommandLine& args) {
    const std::optional<std::string> name = args.value("--model");
    if (!name) {
        return std::nullopt;
    }
    const std::optional<ccToolModel> model = cfModelFromName(*name);
    if (!model) {
        args.fail("unknown model \"" + *name + "\" (expected one of: " + cfModelNameList() + ")");
    }
    return model;
}
