#pragma once

#include <string>
#include <utility>
#include <vector>

// The values of a small configuration file (a camera file) as a tree: scalars (as their text,
// quotes removed), lists and maps in file order. Two readers: JSON, and the block-and-flow subset
// of YAML that camera files use (mappings by indentation, "- " sequences, [a, b] lists that may
// span lines, tags like !!opencv-matrix and comments ignored, %YAML and --- lines skipped).
// Both throw ccCameraFormatError with the line of the fault.
struct ccTextNode {
    enum class Kind { Scalar, List, Map };
    Kind kind = Kind::Scalar;
    std::string scalar;
    std::vector<ccTextNode> items;
    std::vector<std::pair<std::string, ccTextNode>> members;

    // The member of a map; nullptr when absent or when this is not a map.
    const ccTextNode* find(const std::string& key) const;
};

ccTextNode cfParseJsonText(const std::string& text);
ccTextNode cfParseYamlText(const std::string& text);
