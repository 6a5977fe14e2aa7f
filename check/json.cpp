/*
 * Reads a whole JSON document into a tree of Json values, and escapes strings for writing one.
 * Reader is a recursive descent parser over a single position, at_: value looks at the next byte
 * and hands over to the method for that kind, and array and object call value again for what they
 * hold. Each method returns false on failure, which passes straight up to parse_json with the
 * first problem noted. Values are filled in place, so a failed parse can leave the tree half
 * built.
 */
#include "json.h"

#include <cstdio>
#include <cstdlib>

namespace tqcheck {
namespace {

// Holds a reference to the text, which must outlive it, and serves for one document, as the
// position and the problem are never reset.
class Reader {
public:
    explicit Reader(const std::string &text) : text_(text) {}

    bool document(Json &out)
    {
        if (!value(out, 0))
            return false;
        // Only blanks may follow the value, so "1 2" is refused here.
        blanks();
        if (at_ != text_.size())
            return fail("more after the document");
        return true;
    }

    [[nodiscard]] const std::string &problem() const { return problem_; }

private:
    static constexpr int kDeepest = 64;

    bool fail(const char *what)
    {
        // The first problem is kept, being the one nearest the cause. Positions count from 1. The
        // result is false so that callers can fail and return in one statement.
        if (problem_.empty())
            problem_ = "byte " + std::to_string(at_ + 1) + ": " + what;
        return false;
    }

    // Steps over `c` where it comes next.
    bool eat(char c)
    {
        if (at_ >= text_.size() || text_[at_] != c)
            return false;
        ++at_;
        return true;
    }

    void blanks()
    {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' ||
                                      text_[at_] == '\r' || text_[at_] == '\t'))
            ++at_;
    }

    bool word(const char *expected)
    {
        const std::string wanted = expected;
        if (text_.compare(at_, wanted.size(), wanted) != 0)
            return fail("not a JSON value");
        at_ += wanted.size();
        return true;
    }

    bool value(Json &out, int depth)
    {
        // Bounds the recursion, so that a long run of opening brackets cannot exhaust the stack.
        // The outermost value has depth 0 and depth 64 is still read.
        if (depth > kDeepest)
            return fail("nested too deep");
        blanks();
        if (at_ == text_.size())
            return fail("ends where a value was expected");
        const char c = text_[at_];
        if (c == '{')
            return object(out, depth);
        if (c == '[')
            return array(out, depth);
        if (c == '"') {
            out.kind = Json::Kind::string;
            return string(out.text);
        }
        if (c == 't' || c == 'f') {
            out.kind = Json::Kind::boolean;
            out.boolean = c == 't';
            return word(c == 't' ? "true" : "false");
        }
        // The kind is not set, since a fresh Json is already null; callers must pass one that is
        // unused.
        if (c == 'n')
            return word("null");
        return number(out);
    }

    bool number(Json &out)
    {
        const char *start = text_.c_str() + at_;
        char *end = nullptr;
        out.number = std::strtod(start, &end);
        // strtod also takes forms that JSON does not have, such as "+1", ".5" or "inf"; the test
        // of the first byte turns these away.
        if (end == start || (*start != '-' && (*start < '0' || *start > '9')))
            return fail("not a JSON value");
        out.kind = Json::Kind::number;
        at_ += static_cast<std::size_t>(end - start);
        return true;
    }

    bool string(std::string &out)
    {
        // Steps over the opening quote without looking, so the caller must have seen it there.
        ++at_;
        for (;;) {
            if (at_ >= text_.size())
                return fail("a string that does not end");
            const char c = text_[at_++];
            if (c == '"')
                return true;
            // Through unsigned char, because where char is signed the bytes of UTF-8 text from
            // 0x80 up would be negative and pass for control bytes.
            if (static_cast<unsigned char>(c) < 0x20)
                return fail("a control byte in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size())
                return fail("a string that does not end");
            const char escaped = text_[at_++];
            // The two strings run in parallel: the letter at one index stands for the byte at the
            // same index of the other, so n, at 5, gives a newline. An entry added to one needs
            // its partner in the other.
            const std::string plain = "\"\\/bfnrt";
            const std::string meant = "\"\\/\b\f\n\r\t";
            const std::size_t which = plain.find(escaped);
            if (which != std::string::npos) {
                out += meant[which];
            } else if (escaped == 'u' && at_ + 4 <= text_.size()) {
                char *end = nullptr;
                const std::string hex = text_.substr(at_, 4);
                const unsigned long code = std::strtoul(hex.c_str(), &end, 16);
                // strtoul stops at the first byte that is no hex digit, so an end short of the
                // terminator means a bad digit, as in "12G4".
                if (*end != '\0')
                    return fail("a bad \\u escape");
                at_ += 4;
                utf8(code, out);
            } else {
                return fail("a bad escape in a string");
            }
        }
    }

    static void utf8(unsigned long code, std::string &out)
    {
        // Four hex digits give 0xFFFF at most, so three bytes are enough. For 0xE9 the middle
        // branch gives 0xC3 and 0xA9.
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    bool array(Json &out, int depth)
    {
        out.kind = Json::Kind::array;
        ++at_;
        blanks();
        // An empty array is accepted only here. After a comma a value must follow, so "[1,]"
        // fails.
        if (eat(']'))
            return true;
        for (;;) {
            out.items.emplace_back();
            if (!value(out.items.back(), depth + 1))
                return false;
            blanks();
            if (eat(','))
                continue;
            if (eat(']'))
                return true;
            return fail("expected ',' or ']'");
        }
    }

    bool object(Json &out, int depth)
    {
        out.kind = Json::Kind::object;
        ++at_;
        blanks();
        if (eat('}'))
            return true;
        for (;;) {
            blanks();
            if (at_ >= text_.size() || text_[at_] != '"')
                return fail("expected a name in quotes");
            std::string name;
            if (!string(name))
                return false;
            blanks();
            if (at_ >= text_.size() || text_[at_] != ':')
                return fail("expected ':'");
            ++at_;
            // A name that comes twice is kept twice, and get returns the first.
            out.members.emplace_back(name, Json{});
            if (!value(out.members.back().second, depth + 1))
                return false;
            blanks();
            if (eat(','))
                continue;
            if (eat('}'))
                return true;
            return fail("expected ',' or '}'");
        }
    }

    const std::string &text_;
    std::size_t at_ = 0;
    std::string problem_;
};

} // namespace

std::string json_string(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c) & 0xFFU);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

const Json *Json::get(const std::string &name) const
{
    for (const auto &member : members)
        // cppcheck-suppress useStlAlgorithm ; returns a pointer, or null, which a loop says plainer
        if (member.first == name)
            return &member.second;
    return nullptr;
}

bool parse_json(const std::string &text, Json &out, std::string &problem)
{
    Reader reader(text);
    if (reader.document(out))
        return true;
    problem = reader.problem();
    return false;
}

} // namespace tqcheck
