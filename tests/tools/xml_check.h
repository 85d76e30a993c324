#pragma once

#include <string>

namespace cctool {

// "" when text is a well-formed XML document (an optional declaration, comments, one root
// element, every element closed in order, attributes quoted and not repeated, character
// references and the five predefined entities only, no '<' or stray '&' in text); otherwise a
// description of the first fault and where it is. No DTD support: the tool writes none.
std::string xmlWellFormedError(const std::string& text);

}  // namespace cctool
