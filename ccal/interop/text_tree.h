#pragma once

#include <string>
#include <utility>
#include <vector>

// The values of a small configuration file (a camera file) as a tree: scalars (as their text,
// quotes removed), lists and maps in file order. Two readers: JSON, and the block-and-flow subset
// of YAML that camera files use (mappings by indentation, "- " sequences, [a, b] lists that may
// span lines, tags like !!opencv-matrix and comments ignored, %YAML and --- lines skipped).
// Both throw ccCameraFormatError with the line of the fault.
struct ccTextMember;

struct ccTextNode {
    enum class Kind { Scalar, List, Map };
    Kind kind = Kind::Scalar;
    std::string scalar;
    std::vector<ccTextNode> items;
    std::vector<ccTextMember> members;  // a map's members, in the file's order

    // The member of a map; nullptr when absent or when this is not a map.
    const ccTextNode* find(const std::string& key) const;
};

// One member of a map: its key and its value.
struct ccTextMember {
    std::string key;
    ccTextNode value;
};

ccTextNode cfParseJsonText(const std::string& text);
ccTextNode cfParseYamlText(const std::string& text);
