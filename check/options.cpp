#include "options.h"

#include "common/quoted.h"
#include "platform.h"

#include <cstdlib>
#include <string_view>

namespace tqcheck {
namespace {

bool whole_number(const char *text, unsigned long least, unsigned long most, unsigned long &value)
{
    if (*text < '0' || *text > '9')
        return false;
    // An overflow gives the largest number, which is out of range too.
    char *end = nullptr;
    const unsigned long long number = std::strtoull(text, &end, 10);
    if (*end != '\0' || number < least || number > most)
        return false;
    value = static_cast<unsigned long>(number);
    return true;
}

bool seconds(const char *text, double &value)
{
    if ((*text < '0' || *text > '9') && *text != '.')
        return false;
    // "inf" and "nan" start with a letter; an overflow gives infinity and an
    // underflow next to nothing, both out of range.
    char *end = nullptr;
    const double number = std::strtod(text, &end);
    if (*end != '\0' || number < kShortestTimeout || number > kLongestTimeout)
        return false;
    value = number;
    return true;
}

} // namespace

bool parse_options(int argc, char **argv, Options &options, std::string &problem)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--tap") {
            options.tap = true;
            continue;
        }
        if (option == "-h" || option == "--help") {
            options.help = true;
            continue;
        }
        if (option != "--library" && option != "--reads" && option != "--timeout" &&
            option != "--json" && option != "--compare" && option != "--emulator" &&
            option != kChildOption && option != kBoardOption) {
            problem = (option.substr(0, 1) == "-" ? "unknown option " : "unexpected argument ") +
                      common::quoted(option);
            return false;
        }
        if (i + 1 == argc) {
            problem = std::string(option) + " needs a value";
            return false;
        }
        const char *value = argv[++i];
        unsigned long number = 0;
        if (option == "--library") {
            if (*value == '\0') {
                problem = "--library: empty: expected the path of a key library";
                return false;
            }
            options.library = value;
        } else if (option == "--reads") {
            if (!whole_number(value, 1, kMostReads, options.reads)) {
                problem = "--reads: " + common::quoted(value) + ": expected a number from 1 to " +
                          std::to_string(kMostReads);
                return false;
            }
        } else if (option == "--timeout") {
            if (!seconds(value, options.timeout)) {
                problem = "--timeout: " + common::quoted(value) +
                          ": expected seconds from 0.001 to " +
                          std::to_string(static_cast<long>(kLongestTimeout));
                return false;
            }
            options.timeout_text = value;
        } else if (option == "--json" || option == "--compare") {
            if (*value == '\0') {
                problem = std::string(option) + ": empty: expected a file";
                return false;
            }
            (option == "--json" ? options.json : options.compare) = value;
        } else if (option == "--emulator") {
            if (*value == '\0') {
                problem = "--emulator: empty: expected the emulator's program";
                return false;
            }
            options.emulator = value;
        } else if (option == kBoardOption) {
            options.board = value;
        } else if (whole_number(value, 0, 1000, number)) {
            options.child_case = static_cast<long>(number);
        } else {
            problem = std::string(kChildOption) + ": " + common::quoted(value) + ": not a case";
            return false;
        }
    }
    return true;
}

} // namespace tqcheck
