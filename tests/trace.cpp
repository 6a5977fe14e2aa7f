#include "trace.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace tqtest {
namespace {

// An address as the library traces it: plain hexadecimal, "0x" first.
std::string hex(const void *address)
{
    char text[2 + 2 * sizeof(void *) + 1];
    std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(address));
    return text;
}

// A call's line that ends at its closing parenthesis, with no result.
bool in_flight(std::string line)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return !line.empty() && line.back() == ')' && line.find(" -> ") == std::string::npos;
}

std::string without_comments(const std::string &trace)
{
    std::istringstream in(trace);
    std::string out;
    int number = 0;
    int unfinished = 0; // the line of a call in flight, once one is seen
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.rfind('#', 0) == 0)
            continue;
        const bool blank = line.empty() || line == "\r";
        if (!blank && unfinished != 0)
            throw std::runtime_error("trace line " + std::to_string(unfinished) +
                                     ": a call without a result before the last call");
        if (!blank && in_flight(line))
            unfinished = number;
        out += line + (in.eof() ? "" : "\n");
    }
    return out;
}

} // namespace

std::string normalize_trace(const std::string &trace, const std::vector<NamedAddress> &names)
{
    const std::string calls = without_comments(trace);
    std::map<std::string, std::string> name_of;
    for (const NamedAddress &named : names)
        name_of.emplace(hex(named.address), named.name);
    std::smatch match;
    if (std::regex_search(calls, match, std::regex(R"(tq_open_first_key\(\) -> (0x[0-9a-f]+)\n)")))
        name_of.emplace(match[1].str(), "KEY");
    if (std::regex_search(
            calls, match,
            std::regex(R"(tq_get_serial\([^,]*, [^,]*, [^,]*, (0x[1-9a-f][0-9a-f]*)\))")))
        name_of.emplace(match[1].str(), "&serial");
    name_of.erase("0x0");

    std::string out;
    const std::regex address("0x[0-9a-f]+");
    auto from = calls.cbegin();
    for (std::sregex_iterator it(calls.begin(), calls.end(), address), end; it != end; ++it) {
        out.append(from, calls.cbegin() + it->position());
        const auto named = name_of.find(it->str());
        out += named == name_of.end() ? it->str() : named->second;
        from = calls.cbegin() + it->position() + it->length();
    }
    out.append(from, calls.cend());
    return out;
}

} // namespace tqtest
