/*
 * Reads JSON and a subset of YAML into one kind of tree: maps, lists and scalars, the scalars kept
 * as text. JsonReader walks the characters by recursive descent. YAML goes in two stages:
 * yamlLines() strips comments and joins flow values split over lines, then YamlReader nests the
 * lines by indentation and hands what stands on one line to flowDocument(). Each reader moves one
 * position, at_, forward through all its recursive calls, so a nested call leaves it just after
 * the value it read. Malformed input that is detected ends in fail(), which throws with a line
 * number.
 */
#include "ccal/interop/text_tree.h"

#include <cctype>
#include <string>

#include "ccal/camera_formats.h"

namespace {

[[noreturn]] void fail(std::size_t line, const std::string& what) {
    throw ccCameraFormatError("line " + std::to_string(line) + ": " + what);
}

std::string trim(const std::string& s) {
    std::size_t a = 0, b = s.size();
    // The cast matters: std::isspace is undefined for a negative char, which bytes above 127 can
    // be.
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) {
        ++a;
    }
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) {
        --b;
    }
    return s.substr(a, b - a);
}

// --- JSON ---

class JsonReader {
  public:
    // Keeps a reference, so the text must outlive the reader.
    explicit JsonReader(const std::string& text) : text_(text) {}

    ccTextNode document() {
        ccTextNode node = value(0);
        skipSpace();
        if (at_ < text_.size()) {
            fail(line(), "unexpected text after the end of the document");
        }
        return node;
    }

  private:
    // Counts the newlines before at_ from the start of the text. That is slow for a long file, but
    // it runs only to build an error message.
    std::size_t line() const {
        std::size_t n = 1;
        for (std::size_t i = 0; i < at_ && i < text_.size(); ++i) {
            n += text_[i] == '\n' ? 1 : 0;
        }
        return n;
    }
    void skipSpace() {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) {
            ++at_;
        }
    }
    // Skips white space first and leaves at_ on the character returned, so a caller can test it
    // and then step over it with ++at_. The end of the text is an error here, which is why
    // document() checks for it by itself.
    char peek() {
        skipSpace();
        if (at_ >= text_.size()) {
            fail(line(), "unexpected end of the file");
        }
        return text_[at_];
    }
    void expect(char c) {
        if (peek() != c) {
            fail(line(), std::string("expected '") + c + "'");
        }
        ++at_;
    }
    std::string string() {
        expect('"');
        std::string out;
        while (at_ < text_.size() && text_[at_] != '"') {
            // The backslash is dropped and the character after it taken as it stands, so an
            // escaped quote doesn't end the string.
            if (text_[at_] == '\\' && at_ + 1 < text_.size()) {
                ++at_;
            }
            out += text_[at_++];
        }
        if (at_ >= text_.size()) {
            fail(line(), "unterminated string");
        }
        ++at_;
        return out;
    }
    // Reads one value of any kind and leaves at_ just behind it. The first character that isn't
    // white space decides the kind.
    ccTextNode value(int depth) {
        // Bounds the recursion, so deeply nested input ends in an error and not in a stack
        // overflow. The outermost value has depth 0.
        if (depth > 64) {
            fail(line(), "nesting deeper than 64 levels");
        }
        ccTextNode node;
        const char c = peek();
        if (c == '{') {
            node.kind = ccTextNode::Kind::Map;
            ++at_;
            // The empty map needs its own test, because the loop below starts by demanding a key.
            // The same holds for the empty list further down.
            if (peek() == '}') {
                ++at_;
                return node;
            }
            while (true) {
                std::string key = string();
                expect(':');
                // Members keep the order of the file, and a repeated key is stored again; find()
                // then returns the first.
                node.members.push_back(ccTextMember{std::move(key), value(depth + 1)});
                // After a comma the loop demands another key, so a comma before the closing brace
                // is an error.
                if (peek() == ',') {
                    ++at_;
                    continue;
                }
                expect('}');
                return node;
            }
        }
        if (c == '[') {
            node.kind = ccTextNode::Kind::List;
            ++at_;
            if (peek() == ']') {
                ++at_;
                return node;
            }
            while (true) {
                node.items.push_back(value(depth + 1));
                if (peek() == ',') {
                    ++at_;
                    continue;
                }
                expect(']');
                return node;
            }
        }
        if (c == '"') {
            node.scalar = string();
            return node;
        }
        // Numbers, true, false and null all come through here and are kept as written; whether the
        // text is a valid number is not checked at this point.
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != ']' && text_[at_] != '}' &&
               !std::isspace(static_cast<unsigned char>(text_[at_]))) {
            ++at_;
        }
        // Nothing was consumed, so c is a stray comma or closing bracket, as in [1, ].
        if (at_ == start) {
            fail(line(), std::string("unexpected '") + c + "'");
        }
        node.scalar = text_.substr(start, at_ - start);
        return node;
    }

    const std::string& text_;
    std::size_t at_ = 0;
};

// --- YAML ---

struct Line {
    // Counted from 1. A line joined from several keeps the number and the indent of its first.
    std::size_t number;
    std::size_t indent;
    std::string text;  // without indentation, comment and trailing space
};

// Removes a comment: '#' at the start or after a space, outside quotes.
std::string withoutComment(const std::string& s) {
    // Holds the quote character that is open, or 0 outside quotes, so an apostrophe inside double
    // quotes doesn't end them.
    char quote = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (quote) {
            quote = s[i] == quote ? 0 : quote;
        } else if (s[i] == '"' || s[i] == '\'') {
            quote = s[i];
        } else if (s[i] == '#' && (i == 0 || std::isspace(static_cast<unsigned char>(s[i - 1])))) {
            return s.substr(0, i);
        }
    }
    return s;
}

// Counts the brackets left open, without those in quotes: "[1, [2, 3" gives 2. The two kinds
// aren't told apart, so "[1}" gives 0 and is left for flowValue() to refuse.
int bracketBalance(const std::string& s) {
    int depth = 0;
    char quote = 0;
    for (char c : s) {
        if (quote) {
            quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return depth;
}

// Turns the text into the lines that carry values. Blank lines, comments, directives and document
// markers are dropped, but still counted in the line numbers.
std::vector<Line> yamlLines(const std::string& text) {
    std::vector<Line> out;
    std::size_t number = 0, start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        ++number;
        std::string raw = text.substr(start, end - start);
        start = end + 1;
        // Splitting at the newline leaves the carriage return of a CRLF file at the end of the
        // line.
        if (!raw.empty() && raw.back() == '\r') {
            raw.pop_back();
        }
        if (!raw.empty() && raw[0] == '\t' && !trim(raw).empty()) {
            fail(number, "a tab in the indentation (YAML indents with spaces)");
        }
        const std::string body = trim(withoutComment(raw));
        if (body.empty() || body[0] == '%' || body == "---" || body == "...") {
            continue;
        }
        std::size_t indent = 0;
        while (indent < raw.size() && raw[indent] == ' ') {
            ++indent;
        }
        // A flow list continued on later lines joins its first line.
        if (!out.empty() && bracketBalance(out.back().text) > 0) {
            // The indent of a continuation line has no meaning: "data: [1, 2," followed by "3, 4]"
            // becomes "data: [1, 2, 3, 4]", and errors in it name the first line.
            out.back().text += " " + body;
            continue;
        }
        out.push_back({number, indent, body});
        if (end == text.size()) {
            break;
        }
    }
    // Positive when a bracket is never closed, negative when one is closed too often.
    if (!out.empty() && bracketBalance(out.back().text) != 0) {
        fail(out.back().number, "unbalanced brackets");
    }
    return out;
}

std::string unquote(const std::string& s) {
    // The size test keeps a lone quote character from being taken for both ends of a string.
    if (s.size() >= 2 && (s[0] == '"' || s[0] == '\'') && s.back() == s[0]) {
        return s.substr(1, s.size() - 2);
    }
    return s;
}

// Drops a leading tag (!!opencv-matrix, !<...>).
std::string withoutTag(const std::string& s) {
    if (s.empty() || s[0] != '!') {
        return s;
    }
    const std::size_t space = s.find(' ');
    // "!!float 1.5" gives "1.5". A tag alone gives an empty string, so block() treats "K:
    // !!opencv-matrix" like a bare key and looks for the value on the lines below.
    return space == std::string::npos ? "" : trim(s.substr(space + 1));
}

// A flow value: [a, [b, c]], {k: v} or a scalar.
ccTextNode flowValue(const std::string& text, std::size_t& at, std::size_t line) {
    // Starts at position at and moves it past the value, so that the caller goes on from there; a
    // nested list or mapping is read by a recursive call.
    while (at < text.size() && text[at] == ' ') {
        ++at;
    }
    ccTextNode node;
    if (at < text.size() && (text[at] == '[' || text[at] == '{')) {
        const bool list = text[at] == '[';
        const char close = list ? ']' : '}';
        node.kind = list ? ccTextNode::Kind::List : ccTextNode::Kind::Map;
        ++at;
        while (true) {
            while (at < text.size() && text[at] == ' ') {
                ++at;
            }
            // Tested before each element, which covers the empty list and lets a comma stand
            // before the closing bracket: [1, 2, ] has two items.
            if (at < text.size() && text[at] == close) {
                ++at;
                return node;
            }
            if (list) {
                node.items.push_back(flowValue(text, at, line));
            } else {
                const std::size_t colon = text.find(':', at);
                if (colon == std::string::npos) {
                    fail(line, "expected \"key: value\" in a flow mapping");
                }
                std::string key = unquote(trim(text.substr(at, colon - at)));
                at = colon + 1;
                node.members.push_back(ccTextMember{std::move(key), flowValue(text, at, line)});
            }
            while (at < text.size() && text[at] == ' ') {
                ++at;
            }
            if (at < text.size() && text[at] == ',') {
                ++at;
            } else if (at >= text.size() || text[at] != close) {
                fail(line, std::string("expected ',' or '") + close + "'");
            }
        }
    }
    const std::size_t start = at;
    char quote = 0;
    while (at < text.size()) {
        const char c = text[at];
        // Commas and brackets inside quotes belong to the scalar, so "a, b" in quotes stays one
        // item.
        if (quote) {
            quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ',' || c == ']' || c == '}') {
            break;
        }
        ++at;
    }
    node.scalar = unquote(trim(text.substr(start, at - start)));
    return node;
}

ccTextNode flowDocument(const std::string& text, std::size_t line) {
    std::size_t at = 0;
    ccTextNode node = flowValue(text, at, line);
    // A scalar ends at the first comma outside quotes, so an unquoted "1, 2" stops after 1 and the
    // rest is reported.
    if (!trim(text.substr(at)).empty()) {
        fail(line, "unexpected text after a value: \"" + trim(text.substr(at)) + "\"");
    }
    return node;
}

class YamlReader {
  public:
    explicit YamlReader(std::vector<Line> lines) : lines_(std::move(lines)) {}

    ccTextNode document() {
        // block() reads lines_[at_] without a test of its own, so there must be at least one line.
        if (lines_.empty()) {
            fail(1, "the file holds no values");
        }
        ccTextNode node = block(lines_[0].indent, 0);
        // block() stops at the first line whose indent isn't its own. If the outermost call leaves
        // lines over, their indentation fits no open block.
        if (at_ < lines_.size()) {
            fail(lines_[at_].number, "unexpected indentation");
        }
        return node;
    }

  private:
    // The space is required, so "-5" is a scalar and "- 5" an item.
    static bool isItem(const std::string& s) { return s == "-" || s.rfind("- ", 0) == 0; }

    // Reads the lines at exactly this indent as one list or one mapping; the first line decides
    // which. Deeper lines are taken only by the recursive calls below, and a shallower one ends
    // the block for the caller to continue. at_ must be on a valid line.
    ccTextNode block(std::size_t indent, int depth) {
        if (depth > 64) {
            fail(lines_[at_].number, "nesting deeper than 64 levels");
        }
        ccTextNode node;
        if (isItem(lines_[at_].text)) {
            node.kind = ccTextNode::Kind::List;
            while (at_ < lines_.size() && lines_[at_].indent == indent &&
                   isItem(lines_[at_].text)) {
                const Line line = lines_[at_++];
                const std::string rest = trim(line.text.substr(1));
                if (rest.empty()) {
                    // The value of a bare "-" has to stand deeper than the dash; a line at the
                    // same indent would be the next item.
                    if (at_ >= lines_.size() || lines_[at_].indent <= indent) {
                        fail(line.number, "an empty sequence item");
                    }
                    node.items.push_back(block(lines_[at_].indent, depth + 1));
                } else {
                    node.items.push_back(flowDocument(withoutTag(rest), line.number));
                }
            }
            return node;
        }
        node.kind = ccTextNode::Kind::Map;
        while (at_ < lines_.size() && lines_[at_].indent == indent) {
            const Line line = lines_[at_++];
            if (isItem(line.text)) {
                fail(line.number, "a sequence item among mapping keys");
            }
            std::size_t colon = std::string::npos;
            char quote = 0;
            for (std::size_t i = 0; i < line.text.size(); ++i) {
                const char c = line.text[i];
                if (quote) {
                    quote = c == quote ? 0 : quote;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == ':' && (i + 1 == line.text.size() || line.text[i + 1] == ' ')) {
                    colon = i;
                    break;
                }
            }
            if (colon == std::string::npos) {
                fail(line.number, "expected \"key: value\", found \"" + line.text + "\"");
            }
            std::string key = unquote(trim(line.text.substr(0, colon)));
            const std::string rest = withoutTag(trim(line.text.substr(colon + 1)));
            // Without a value on its own line, a key takes the block below it. That block must be
            // deeper, except that a sequence may start at the key's own indent, as YAML allows for
            // "data:" followed by "- 1".
            if (!rest.empty()) {
                node.members.push_back(
                    ccTextMember{std::move(key), flowDocument(rest, line.number)});
            } else if (at_ < lines_.size() &&
                       (lines_[at_].indent > indent ||
                        (lines_[at_].indent == indent && isItem(lines_[at_].text)))) {
                node.members.push_back(
                    ccTextMember{std::move(key), block(lines_[at_].indent, depth + 1)});
            } else {
                // A key with nothing after it is kept with a default node, so find() still reports
                // it as present.
                node.members.push_back(ccTextMember{std::move(key), ccTextNode{}});
            }
        }
        return node;
    }

    std::vector<Line> lines_;
    // Index of the next unread line, shared by all levels of block().
    std::size_t at_ = 0;
};

}  // namespace

// Searches in order and returns the first match. Null means either that the key is absent or that
// the node is no map. The pointer refers into members, so it's valid only while this node lives
// and its members stay unchanged.
const ccTextNode* ccTextNode::find(const std::string& key) const {
    if (kind != Kind::Map) {
        return nullptr;
    }
    for (const auto& [name, value] : members) {
        if (name == key) {
            return &value;
        }
    }
    return nullptr;
}

ccTextNode cfParseJsonText(const std::string& text) {
    return JsonReader(text).document();
}

ccTextNode cfParseYamlText(const std::string& text) {
    return YamlReader(yamlLines(text)).document();
}
