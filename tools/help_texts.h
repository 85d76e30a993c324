#pragma once

#include <string>
#include <vector>

// The help of every command, as one table: `ccal --help` lists the commands from it, `ccal
// COMMAND --help` prints one entry, and each command takes its usage line from it, so that a
// new command is one more entry.
struct ccCommandHelp {
    const char* name;      // "calibrate"
    const char* synopsis;  // the usage line, options in brackets
    const char* summary;   // one sentence: what the command does
    const char* options;   // one option per line, "  --name VALUE  what it does"
    const char* example;   // one or more command lines
};

const std::vector<ccCommandHelp>& cfCommandHelps();
// The entry of a command; nullptr for an unknown name.
const ccCommandHelp* cfFindCommandHelp(const std::string& name);
// The usage line of a known command.
std::string cfUsage(const std::string& name);

// `ccal COMMAND --help`.
std::string cfFormatCommandHelp(const ccCommandHelp& help);
// `ccal --help`: every command's synopsis and summary, the models, where the file formats are
// described, the exit statuses.
std::string cfFormatToolHelp(const std::string& version);
// "demo, calibrate, map or synth": the command names for messages.
std::string cfCommandNameList();
