/*
 * Turns the argument list into an Options, refusing the first argument that is unknown, lacks its
 * value or has a bad one. parse_options walks the words once, converting numbers through three
 * strict helpers that write their output only on success. Checks that involve two options wait
 * until the walk is over, so the order of the arguments does not matter to them. On failure,
 * options may already hold the values of earlier arguments, so it is of use only when true is
 * returned.
 */
#include "options.h"

#include "common/quoted.h"
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string_view>

namespace tqcheck {
namespace {

bool whole_number(const char *text, unsigned long least, unsigned long most, unsigned long &value)
{
    // strtoull itself would skip leading blanks and accept a sign, turning "-1" into a huge
    // number. Asking for a digit first refuses those, and the empty text as well.
    if (*text < '0' || *text > '9')
        return false;
    // An overflow gives the largest number, which is out of range too.
    char *end = nullptr;
    const unsigned long long number = std::strtoull(text, &end, 10);
    // The end test refuses trailing text: "12x" stops at the x. As most is an unsigned long, a
    // number that passes fits the cast below.
    if (*end != '\0' || number < least || number > most)
        return false;
    value = static_cast<unsigned long>(number);
    return true;
}

bool seconds(const char *text, double &value)
{
    // A point may come first, so ".5" is taken. A lone "." gets past this too, but strtod then
    // converts nothing and leaves end at the point, which the next test refuses.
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

bool seed_number(const char *text, std::uint64_t &value)
{
    if (*text < '0' || *text > '9')
        return false;
    // Every 64-bit value is a valid seed, so no range test can reveal an overflow:
    // 18446744073709551616 comes back as the largest number, with ERANGE. strtoull does not clear
    // errno on success, hence the reset.
    errno = 0;
    char *end = nullptr;
    const unsigned long long number = std::strtoull(text, &end, 10);
    if (*end != '\0' || errno == ERANGE)
        return false;
    value = static_cast<std::uint64_t>(number);
    return true;
}

// What the explorer's options need of the others, or why they clash.
bool explorer_options_fit(const Options &options, std::string &problem)
{
    // The least that --explore accepts is 1, so 0 means it was not given. This also refuses --seed
    // beside --sequence: without --explore it fails here, and with it in the next branch.
    if (options.explore == 0 && (options.seeded || !options.explore_out.empty()))
        problem = std::string(options.seeded ? "--seed" : "--explore-out") + " needs --explore N";
    else if (!options.sequence.empty() && options.explore != 0)
        problem = "--sequence runs one sequence alone: it takes no --explore";
    else if (!options.sequence.empty() &&
             (!options.json.empty() || !options.compare.empty() || !options.junit.empty()))
        problem = "--sequence runs one sequence alone: it takes no --json, --junit or --compare";
    // The verdict is read from the message itself, so problem must be empty on entry; a text left
    // in it would count as a clash.
    return problem.empty();
}

bool is_option_with_value(std::string_view option)
{
    // Each entry needs a branch of its own in parse_options. One without it would fall through to
    // the last branches there and be read as the case number of kChildOption.
    static const char *const kKnown[] = {
        "--library",  "--reads",    "--timeout",          "--json",    "--compare",
        "--junit",    "--emulator", "--explore",          "--seed",    "--explore-out",
        "--sequence", kChildOption, kSequenceChildOption, kBoardOption};
    // option is a string_view, so == compares the characters, not the pointers.
    return std::any_of(std::begin(kKnown), std::end(kKnown),
                       [option](const char *known) { return option == known; });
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
        // Parsing goes on after --help, so a bad argument later in the line is still an error.
        if (option == "-h" || option == "--help") {
            options.help = true;
            continue;
        }
        if (!is_option_with_value(option)) {
            // substr gives an empty text for an empty argument, which is thus reported as
            // unexpected rather than read out of bounds.
            problem = (option.substr(0, 1) == "-" ? "unknown option " : "unexpected argument ") +
                      common::quoted(option);
            return false;
        }
        if (i + 1 == argc) {
            problem = std::string(option) + " needs a value";
            return false;
        }
        // The next word is the value whatever it looks like: in "--json --tap", "--tap" names the
        // file. When an option with a value is repeated, the last value stands.
        const char *value = argv[++i];
        unsigned long number = 0;
        if (option == "--library") {
            // An empty path has to be refused here, because in Options it means that no library
            // was named.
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
        } else if (option == "--explore") {
            if (!whole_number(value, 1, kMostSequences, options.explore)) {
                problem = "--explore: " + common::quoted(value) +
                          ": expected a number of sequences from 1 to " +
                          std::to_string(kMostSequences);
                return false;
            }
        } else if (option == "--seed") {
            if (!seed_number(value, options.seed)) {
                problem = "--seed: " + common::quoted(value) +
                          ": expected a number from 0 to 18446744073709551615";
                return false;
            }
            // The seed alone cannot tell "--seed 0" from no seed at all, since both leave 0.
            options.seeded = true;
        } else if (option == "--json" || option == "--compare" || option == "--junit" ||
                   option == "--explore-out" || option == "--sequence") {
            // Empty stands for "not given" in these five fields too, so an empty value would
            // silently switch the option off.
            if (*value == '\0') {
                problem = std::string(option) + ": empty: expected a file";
                return false;
            }
            (option == "--json"          ? options.json
             : option == "--compare"     ? options.compare
             : option == "--junit"       ? options.junit
             : option == "--explore-out" ? options.explore_out
                                         : options.sequence) = value;
        } else if (option == "--emulator") {
            if (*value == '\0') {
                problem = "--emulator: empty: expected the emulator's program";
                return false;
            }
            options.emulator = value;
        } else if (option == kSequenceChildOption) {
            options.child_sequence = value;
        } else if (option == kBoardOption) {
            // Only kChildOption is left by now. The value goes through number because child_case
            // is signed, with -1 for no case; a refused value leaves it untouched.
            options.board = value;
        } else if (whole_number(value, 0, 1000, number)) {
            options.child_case = static_cast<long>(number);
        } else {
            problem = std::string(kChildOption) + ": " + common::quoted(value) + ": not a case";
            return false;
        }
    }
    // One run writes both files, so a shared name would have one report replace the other. Two
    // empty names are equal as well, hence the first test.
    if (!options.junit.empty() && options.junit == options.json) {
        problem = "--junit: " + common::quoted(options.junit) + ": the file of --json too";
        return false;
    }
    return explorer_options_fit(options, problem);
}

} // namespace tqcheck
