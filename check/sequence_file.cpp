#include "sequence_file.h"

#include "cases.h"
#include "model.h"

#include <cstddef>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tqcheck {
namespace {

constexpr const char *kExpected =
    "expected tq_init(), key N = tq_open_first_key(), tq_get_serial(key N), "
    "tq_close_key(key N) or tq_release(), with N 1 or 2";

// The line without its comment, its blanks and a carriage return.
std::string bare(const std::string &line)
{
    std::string out;
    for (const char c : line.substr(0, line.find('#')))
        if (c != ' ' && c != '\t' && c != '\r')
            out += c;
    return out;
}

bool call_of(const std::string &words, Action &action)
{
    for (const Call call : {Call::init, Call::open, Call::read, Call::close, Call::release})
        for (int handle = 0; handle < 2; ++handle) {
            const Action candidate{call, handle};
            if (bare(file_line(candidate)) == words) {
                action = candidate;
                return true;
            }
        }
    return false;
}

std::string trimmed(const std::string &line)
{
    const std::size_t first = line.find_first_not_of(" \t");
    const std::size_t last = line.find_last_not_of(" \t\r");
    return first == std::string::npos ? "" : line.substr(first, last - first + 1);
}

// The letter of each call, in the order of Call, on the first handle and
// on the second, which tq_init and tq_release have not.
constexpr std::string_view kFirstLetters = "iorcx";
constexpr std::string_view kSecondLetters = " ORC ";

} // namespace

std::string call_text(const Action &action)
{
    const std::string key = "key " + std::to_string(action.handle + 1);
    switch (action.call) {
    case Call::init:
        return "tq_init()";
    case Call::open:
        return "tq_open_first_key()";
    case Call::read:
        return "tq_get_serial(" + key + ")";
    case Call::close:
        return "tq_close_key(" + key + ")";
    case Call::release:
        return "tq_release()";
    }
    return "?";
}

std::string file_line(const Action &action)
{
    if (action.call == Call::open)
        return "key " + std::to_string(action.handle + 1) + " = " + call_text(action);
    return call_text(action);
}

bool parse_sequence(const std::string &text, Sequence &sequence, std::string &problem)
{
    std::istringstream lines(text.rfind("\xEF\xBB\xBF", 0) == 0 ? text.substr(3) : text);
    sequence.clear();
    std::vector<unsigned long> numbers;
    unsigned long number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        const std::string words = bare(line);
        if (words.empty())
            continue;
        Action action;
        // tq_init and tq_release have no handle: only the first form counts.
        if (!call_of(words, action)) {
            problem = "line " + std::to_string(number) + ": '" + trimmed(line) +
                      "': not a call: " + kExpected;
            return false;
        }
        if (sequence.size() == kLongestSequence) {
            problem = "line " + std::to_string(number) + ": more than " +
                      std::to_string(kLongestSequence) + " calls";
            return false;
        }
        sequence.push_back(action);
        numbers.push_back(number);
    }
    if (sequence.empty()) {
        problem = "no call in it";
        return false;
    }
    std::string why;
    const long undefined = first_undefined(sequence, why);
    if (undefined >= 0) {
        const auto at = static_cast<std::size_t>(undefined);
        problem = "line " + std::to_string(numbers[at]) + ": " + file_line(sequence[at]) +
                  ": not a call the contract defines there: " + why;
        return false;
    }
    return true;
}

std::string sequence_file_text(const Sequence &sequence, const std::vector<std::string> &gave,
                               const std::string &heading)
{
    std::string text = "# " + heading + "\n# one call a line, run by tqcheck --sequence FILE\n";
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        std::string line = file_line(sequence[i]);
        if (i < gave.size())
            line += std::string(line.size() < 30 ? 30 - line.size() : 1, ' ') + "# -> " + gave[i];
        text += line + "\n";
    }
    return text;
}

std::string short_form(const Sequence &sequence)
{
    std::string text;
    for (const Action &action : sequence)
        text += (action.handle == 1 ? kSecondLetters
                                    : kFirstLetters)[static_cast<std::size_t>(action.call)];
    return text;
}

bool from_short_form(const std::string &text, Sequence &sequence)
{
    sequence.clear();
    for (const char c : text) {
        const std::size_t first = kFirstLetters.find(c);
        const std::size_t second = c == ' ' ? std::string_view::npos : kSecondLetters.find(c);
        if (first == std::string_view::npos && second == std::string_view::npos)
            return false;
        const bool on_second = first == std::string_view::npos;
        sequence.push_back({static_cast<Call>(on_second ? second : first), on_second ? 1 : 0});
    }
    return !sequence.empty() && sequence.size() <= kLongestSequence;
}

} // namespace tqcheck
