/*
 * Decides in one pass, by recursive descent, whether a string is well-formed XML. The parsing
 * steps share one cursor: each leaves it just past what it accepted, or records a message with the
 * current offset and returns false, and callers pass that failure up without touching it. The
 * order is declaration, surrounding comments, one root element, then the end of the text. Elements
 * call themselves for their children, so the call stack holds the tags still open.
 */
#include "xml_check.h"

#include <cctype>
#include <set>
#include <vector>

namespace cctool {

namespace {

class Checker {
  public:
    explicit Checker(const std::string& text) : s_(text) {}

    std::string run() {
        if (s_.compare(0, 5, "<?xml") == 0 && !skipPast("?>")) {
            return fault("unterminated XML declaration");
        }
        if (!misc()) {
            return error_;
        }
        if (!peek('<')) {
            return fault("no root element");
        }
        if (!element()) {
            return error_;
        }
        if (!misc()) {
            return error_;
        }
        // Whatever misc could not consume is left over here: "<a/><b/>" stops at offset 4, in
        // front of the second root.
        if (i_ != s_.size()) {
            return fault("content after the root element");
        }
        return "";
    }

  private:
    // The offset is taken from the cursor at the time of the call, so a fault has to be reported
    // before the cursor moves on.
    std::string fault(const std::string& what) {
        error_ = what + " at offset " + std::to_string(i_);
        return error_;
    }
    bool fail(const std::string& what) {
        fault(what);
        return false;
    }
    bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }
    // compare clips at the end of the text, so a prefix cut short there does not match. The cursor
    // may equal the size but must not exceed it, or compare throws.
    bool startsWith(const char* p) const {
        return s_.compare(i_, std::char_traits<char>::length(p), p) == 0;
    }
    void spaces() {
        // The cast matters for bytes above 127: where char is signed they are negative, and
        // isspace is undefined for such values.
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) {
            ++i_;
        }
    }
    // On a miss the cursor stays put, so the caller's message points at the start of the
    // unterminated construct.
    bool skipPast(const char* end) {
        const size_t at = s_.find(end, i_);
        if (at == std::string::npos) {
            return false;
        }
        i_ = at + std::char_traits<char>::length(end);
        return true;
    }
    // Whitespace, comments and processing instructions between top-level items.
    bool misc() {
        for (;;) {
            spaces();
            if (startsWith("<!--")) {
                if (!skipPast("-->")) {
                    return fail("unterminated comment");
                }
            } else if (startsWith("<?")) {
                if (!skipPast("?>")) {
                    return fail("unterminated processing instruction");
                }
            } else {
                return true;
            }
        }
    }
    // Takes the longest run of name characters, then checks how it begins: a digit, '-' or '.' may
    // continue a name but not open one, so "h1" passes and "1h" fails. out is set only on success.
    bool name(std::string& out) {
        const size_t start = i_;
        while (i_ < s_.size() &&
               (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_' ||
                s_[i_] == ':' || s_[i_] == '-' || s_[i_] == '.')) {
            ++i_;
        }
        if (i_ == start || std::isdigit(static_cast<unsigned char>(s_[start])) ||
            s_[start] == '-' || s_[start] == '.') {
            return fail("expected a name");
        }
        out = s_.substr(start, i_ - start);
        return true;
    }
    // Expects the cursor on '&' and leaves it after the ';'. The distance limit keeps a bare '&'
    // from pairing with a semicolon much further on: "&amp;" spans 4 and "&#x1F600;" 9.
    bool reference() {
        const size_t end = s_.find(';', i_);
        if (end == std::string::npos || end - i_ > 12) {
            return fail("stray '&'");
        }
        const std::string ref = s_.substr(i_ + 1, end - i_ - 1);
        static const std::set<std::string> entities{"amp", "lt", "gt", "quot", "apos"};
        bool ok = entities.count(ref) > 0;
        if (!ok && ref.size() > 1 && ref[0] == '#') {
            const bool hex = ref[1] == 'x';
            // At least one digit must follow the '#' or "#x". For "&#x41;" ref is "#x41", its size
            // 4 exceeds 2, and the loop checks '4' and '1' as hexadecimal digits.
            ok = ref.size() > (hex ? 2u : 1u);
            for (size_t k = hex ? 2 : 1; k < ref.size(); ++k) {
                ok = ok && (hex ? std::isxdigit(static_cast<unsigned char>(ref[k]))
                                : std::isdigit(static_cast<unsigned char>(ref[k])));
            }
        }
        if (!ok) {
            return fail("unknown entity &" + ref + ";");
        }
        i_ = end + 1;
        return true;
    }
    // Expects the cursor on '<' and leaves it after the '>' that ends the element, whether that is
    // "/>" or the end tag.
    bool element() {
        ++i_;  // '<'
        std::string tag;
        if (!name(tag)) {
            return false;
        }
        // Local to this call, so a name may recur on another element but not twice on this one.
        std::set<std::string> attributes;
        for (;;) {
            const size_t before = i_;
            spaces();
            if (startsWith("/>")) {
                i_ += 2;
                return true;
            }
            if (peek('>')) {
                ++i_;
                break;
            }
            // Nothing was skipped and the tag does not end here, so the next attribute touches
            // what precedes it, as in a="1"b="2".
            if (i_ == before) {
                return fail("expected whitespace before an attribute");
            }
            std::string attribute;
            if (!name(attribute)) {
                return false;
            }
            if (!attributes.insert(attribute).second) {
                return fail("repeated attribute " + attribute);
            }
            spaces();
            if (!peek('=')) {
                return fail("expected '=' after " + attribute);
            }
            ++i_;
            spaces();
            if (!peek('"') && !peek('\'')) {
                return fail("unquoted value of " + attribute);
            }
            // The quote that opens the value must also close it; the other kind may appear inside.
            const char quote = s_[i_++];
            while (i_ < s_.size() && s_[i_] != quote) {
                if (s_[i_] == '<') {
                    return fail("'<' in the value of " + attribute);
                }
                if (s_[i_] == '&') {
                    if (!reference()) {
                        return false;
                    }
                } else {
                    ++i_;
                }
            }
            // The loop above ends either on the closing quote or at the end of the text; only the
            // latter is a fault.
            if (i_ == s_.size()) {
                return fail("unterminated value of " + attribute);
            }
            ++i_;
        }
        // Content up to the matching end tag.
        for (;;) {
            if (i_ >= s_.size()) {
                return fail("<" + tag + "> is not closed");
            }
            // The longer markers are tried before the plain '<', since all of them begin with it.
            // Otherwise a comment would be taken for a child element and fail for want of a name.
            if (startsWith("</")) {
                i_ += 2;
                std::string end;
                if (!name(end)) {
                    return false;
                }
                spaces();
                // The innermost open element reads the end tag, which enforces the closing order:
                // in "<a><b></a>" the call for b meets "</a>" and fails.
                if (end != tag || !peek('>')) {
                    return fail("</" + end + "> closes <" + tag + ">");
                }
                ++i_;
                return true;
            }
            if (startsWith("<!--")) {
                if (!skipPast("-->")) {
                    return fail("unterminated comment");
                }
            } else if (startsWith("<![CDATA[")) {
                if (!skipPast("]]>")) {
                    return fail("unterminated CDATA");
                }
            } else if (peek('<')) {
                if (!element()) {
                    return false;
                }
            } else if (peek('&')) {
                if (!reference()) {
                    return false;
                }
            } else {
                ++i_;
            }
        }
    }

    // A reference, not a copy: the text must outlive the Checker.
    const std::string& s_;
    size_t i_ = 0;
    std::string error_;
};

}  // namespace

std::string xmlWellFormedError(const std::string& text) {
    return Checker(text).run();
}

}  // namespace cctool
