/*
 * Turns a run's results into a JSON report and reads such a report back to set a later run against
 * it. kept_run gathers rows, sections and timings into a Kept, and kept_json writes that out as
 * text. On the way back, read_kept loads the bytes and parse_kept has parse_document check the
 * JSON as a whole before the *_of readers take it apart member by member. Those readers share one
 * `problem` string and stop at the first failure, so the message is that of the first thing wrong.
 * compare then works on two Kept values, matching their entries by name.
 */
#include "keep.h"

#include "cases.h"
#include "figures.h"
#include "files.h"
#include "platform.h"
#include "report.h"
#include "sha256.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <ios>
#include <set>
#include <sstream>
#include <utility>
#include <variant>

namespace tqcheck {
namespace {

// Written in the order tqcheck(1) lists the members; read in any order.
using Written = nlohmann::ordered_json;
using Json = nlohmann::json;

// Seventeen significant digits are enough for a double to come back unchanged, and a whole value
// prints without a decimal point: 120.0 gives "120" and 2.5 gives "2.5".
std::string number_text(double value)
{
    std::ostringstream text;
    text.precision(17);
    text << value;
    return text.str();
}

// A figure that is a whole number of ns is written as one.
Written number(double value)
{
    // The bound also makes the cast sound: an infinity equals its own trunc, but fails the
    // comparison and so never reaches the conversion to an integer. 120.0 is written as 120, while
    // 120.5 stays a double.
    constexpr double kWholeBelow = 9007199254740992.0; // 2^53: every integer below is exact
    if (std::trunc(value) == value && std::fabs(value) < kWholeBelow)
        return static_cast<std::int64_t>(value);
    return value;
}

// An empty list gives [], not null, because the value starts out as an array; figures_of refuses
// anything but a list. The member names here must stay those that figures_of asks for.
Written figures_json(const std::vector<KeptFigure> &figures)
{
    Written out = Written::array();
    for (const KeptFigure &figure : figures) {
        Written item = Written::object();
        item["name"] = figure.name;
        item["ns"] = number(figure.ns);
        item["spread_ns"] = number(figure.spread_ns);
        out.push_back(std::move(item));
    }
    return out;
}

// Writes each section in full, though sections_of takes back just its name and whether it held.
// Facts become members of one object, so their names must differ within a section: a second fact
// of the same name would overwrite the first.
Written sections_json(const std::vector<Section> &sections)
{
    Written out = Written::array();
    for (const Section &section : sections) {
        Written facts = Written::object();
        // A fact's value is a variant, and std::visit needs one return type for every alternative,
        // so the lambda wraps whichever is held in a Written.
        for (const Fact &fact : section.facts)
            facts[fact.name] =
                std::visit([](const auto &value) { return Written(value); }, fact.value);
        Written item = Written::object();
        item["name"] = section.name;
        item["held"] = section.held;
        item["facts"] = std::move(facts);
        item["lines"] = section.lines;
        out.push_back(std::move(item));
    }
    return out;
}

// Makes four kept figures from the summary of the reads. The spread of each is the absolute
// difference between the two runs, so a median of 120 ns and then 150 ns is kept with a spread of
// 30; without a second run it is 0. compare looks two of these up by their exact names, so a name
// changed here must change there too.
std::vector<KeptFigure> read_figures(const Figures &figures, const Figures *again)
{
    const ReadFigures &reads = figures.reads;
    // The pointer to member picks the same field from the second run as `now` came from in the
    // first, so the two arguments of each call below must name one field.
    const auto apart = [&](std::int64_t now, std::int64_t ReadFigures::*which) {
        return again == nullptr ? 0.0 : std::fabs(static_cast<double>(now - again->reads.*which));
    };
    return {{"tq_get_serial least", static_cast<double>(reads.least),
             apart(reads.least, &ReadFigures::least)},
            {"tq_get_serial median", static_cast<double>(reads.median),
             apart(reads.median, &ReadFigures::median)},
            {"tq_get_serial 99th percentile", static_cast<double>(reads.p99),
             apart(reads.p99, &ReadFigures::p99)},
            {"tq_get_serial most", static_cast<double>(reads.most),
             apart(reads.most, &ReadFigures::most)}};
}

// The words of one of the library's exceptions, such as "invalid number;
// expected digit after '.'": without its name, the line and column, which
// the byte replaces, the part of the grammar, and the text last read, which
// may run over lines and hold any byte.
std::string words(const std::string &what)
{
    const auto starts = [](const std::string &text, const std::string &start) {
        return text.compare(0, start.size(), start) == 0;
    };
    // The steps rely on their order, each cutting the front that the one before has exposed: first
    // the bracketed name, then "parse error at line ..., column ...: ", then "syntax error while
    // parsing ... - ".
    std::string text = what.substr(what.find("] ") + 2);
    if (starts(text, "parse error"))
        text.erase(0, text.find(": ") + 2);
    if (starts(text, "syntax error"))
        text.erase(0, text.find(" - ") + 3);
    const std::size_t read = text.find("; last read: '");
    if (read != std::string::npos) {
        // The search starts at the text last read, so an earlier "; expected" that belongs to the
        // message is kept. When one follows the quoted text, the cut ends just after the closing
        // quote: "A; last read: 'x'; expected B" becomes "A; expected B". With none, everything
        // from "; last read" on goes.
        const std::size_t expected = text.find("'; expected ", read);
        text.erase(read, expected == std::string::npos ? std::string::npos : expected + 1 - read);
    }
    return text;
}

// A document that is JSON, but not as a kept report may be.
struct Refused {
    std::string what;
};

// Reads `text` as one JSON document, refusing an object that names a member
// twice (which value is meant would be a guess) and nesting deeper than
// kDeepestKept. Every refusal names the byte where it was found.
bool parse_document(const std::string &text, Json &root, std::string &problem)
{
    // Said in words of its own: the library's words for a document of
    // nothing but blanks differ between its versions.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        // Bytes count from 1, so the place named is the one just past the end: three blanks give
        // "byte 4", and an empty text "byte 1".
        problem = "byte " + std::to_string(text.size() + 1) + ": no value, the document is empty";
        return false;
    }
    // Parsed from a stream rather than from the string, so that `at` can ask how far the reader
    // had come when an exception carries no byte of its own.
    std::istringstream in(text);
    // A stack with one set of names for each object now open, the innermost last. A name may
    // therefore recur in a nested or a neighbouring object, but not twice in the same one.
    std::vector<std::set<std::string>> names;
    const Json::parser_callback_t check = [&names](int depth, Json::parse_event_t event,
                                                   const Json &parsed) {
        if (event == Json::parse_event_t::object_start ||
            event == Json::parse_event_t::array_start) {
            // The depth passed at a start event counts the containers already open, 0 for the
            // outermost, so exactly kDeepestKept levels are let through. Throwing here stops the
            // parse before the deeper value is built.
            if (depth >= kDeepestKept)
                throw Refused{"nested deeper than " + std::to_string(kDeepestKept)};
            if (event == Json::parse_event_t::object_start)
                names.emplace_back();
        } else if (event == Json::parse_event_t::object_end) {
            names.pop_back();
        } else if (event == Json::parse_event_t::key &&
                   !names.back().insert(parsed.get<std::string>()).second) {
            throw Refused{"the name " + parsed.dump() + " twice in one object"};
        }
        // True keeps the value; false would make the parser drop it silently from the result.
        return true;
    };
    // The byte the reader came to, counted from 1 as the library counts.
    const auto at = [&in] {
        // The buffer is asked, not the stream, since tellg would give -1 once a failed or finished
        // read had set the stream's flags. After n bytes are taken the offset is n, which is also
        // the number of the last byte read, counting from 1.
        return std::to_string(
            static_cast<long long>(in.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in)));
    };
    try {
        root = Json::parse(in, check);
        return true;
    } catch (const Refused &refused) {
        // A Refused comes from the callback in our own words, so it has no library prefix for
        // words() to strip.
        problem = "byte " + at() + ": " + refused.what;
    } catch (const Json::parse_error &error) {
        // This handler must stand before the one for Json::exception, its base class, which would
        // otherwise catch it first and lose the exact byte that a parse error carries.
        problem = "byte " + std::to_string(error.byte) + ": " + words(error.what());
    } catch (const Json::exception &error) {
        // Other exceptions of the library, such as that for a number too large for a double
        // (1e999), carry no byte, so the stream's position stands in.
        problem = "byte " + at() + ": " + words(error.what());
    }
    return false;
}

using Is = bool (Json::*)() const noexcept;

// The member `name` of `object` when it is of the kind `is` tests; null,
// with `problem` naming the member, its place (`of`) and `kind`, when it is
// missing or of another kind.
const Json *need(const Json &object, const char *name, Is is, const char *kind,
                 const std::string &of, std::string &problem)
{
    // The pointer returned points into `object` and lasts no longer than that document does.
    const auto found = object.find(name);
    if (found != object.end() && ((*found).*is)())
        return &*found;
    problem = "\"" + std::string(name) + "\"" + of + " is missing or not " + kind;
    return nullptr;
}

// Copies a string member into `out`; when it is missing or of another kind, `out` keeps its value
// and `problem` says why. number_of and count_of work the same way.
bool text_of(const Json &object, const char *name, const std::string &of, std::string &out,
             std::string &problem)
{
    const Json *value = need(object, name, &Json::is_string, "a string", of, problem);
    if (value != nullptr)
        out = value->get<std::string>();
    return value != nullptr;
}

bool number_of(const Json &object, const char *name, const std::string &of, double &out,
               std::string &problem)
{
    const Json *value = need(object, name, &Json::is_number, "a number", of, problem);
    if (value != nullptr)
        out = value->get<double>();
    return value != nullptr;
}

// The unsigned test turns away -1, and also 1.0, which the parser holds as a floating-point
// number, so the conversion can neither wrap nor truncate.
bool count_of(const Json &object, const char *name, const std::string &of, std::uint64_t &out,
              std::string &problem)
{
    const Json *value =
        need(object, name, &Json::is_number_unsigned, "a whole number", of, problem);
    if (value != nullptr)
        out = value->get<std::uint64_t>();
    return value != nullptr;
}

// An object of the list `name`, said as "of calls[2]".
std::string item_of(const char *name, std::size_t index)
{
    return " of " + std::string(name) + "[" + std::to_string(index) + "]";
}

// Reads what figures_json wrote. Entries go into `out` as they are read, so after a failure it may
// hold those before the bad one. The index counts from 0, as in "calls[2] is not an object" for
// the third.
bool figures_of(const Json &root, const char *name, std::vector<KeptFigure> &out,
                std::string &problem)
{
    const Json *list = need(root, name, &Json::is_array, "a list", "", problem);
    if (list == nullptr)
        return false;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const Json &item = (*list)[i];
        const std::string of = item_of(name, i);
        KeptFigure figure;
        if (!item.is_object()) {
            problem = name + std::string("[") + std::to_string(i) + "] is not an object";
            return false;
        }
        if (!text_of(item, "name", of, figure.name, problem) ||
            !number_of(item, "ns", of, figure.ns, problem) ||
            !number_of(item, "spread_ns", of, figure.spread_ns, problem))
            return false;
        out.push_back(figure);
    }
    return true;
}

// All four members must be strings, but their words are not checked against a list: an unknown
// kind or verdict is read as it stands, and compare just tests for the ones it knows.
bool cases_of(const Json &root, std::vector<KeptCase> &out, std::string &problem)
{
    const Json *list = need(root, "cases", &Json::is_array, "a list", "", problem);
    if (list == nullptr)
        return false;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const Json &item = (*list)[i];
        const std::string of = item_of("cases", i);
        KeptCase one;
        if (!item.is_object()) {
            problem = "cases[" + std::to_string(i) + "] is not an object";
            return false;
        }
        if (!text_of(item, "name", of, one.name, problem) ||
            !text_of(item, "kind", of, one.kind, problem) ||
            !text_of(item, "verdict", of, one.verdict, problem) ||
            !text_of(item, "seen", of, one.seen, problem))
            return false;
        out.push_back(one);
    }
    return true;
}

// The sections of a kept run, by name and whether each held; a report of a
// run without any may have none.
bool sections_of(const Json &root, std::vector<Section> &out, std::string &problem)
{
    if (root.find("sections") == root.end())
        return true;
    const Json *list = need(root, "sections", &Json::is_array, "a list", "", problem);
    if (list == nullptr)
        return false;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const Json &item = (*list)[i];
        const std::string of = item_of("sections", i);
        Section one;
        if (!item.is_object()) {
            problem = "sections[" + std::to_string(i) + "] is not an object";
            return false;
        }
        const Json *held = need(item, "held", &Json::is_boolean, "true or false", of, problem);
        // `held` was looked up first, but its message survives only if the name is good: text_of
        // writes to `problem` on failure alone, and then its own message replaces the other.
        if (!text_of(item, "name", of, one.name, problem) || held == nullptr)
            return false;
        one.held = held->get<bool>();
        out.push_back(one);
    }
    return true;
}

// The first figure of that name, as a pointer into `figures`, which must outlive it and not grow
// meanwhile; null when there is none.
const KeptFigure *named(const std::vector<KeptFigure> &figures, const std::string &name)
{
    for (const KeptFigure &figure : figures)
        // cppcheck-suppress useStlAlgorithm ; returns a pointer, or null, which a loop says plainer
        if (figure.name == name)
            return &figure;
    return nullptr;
}

// Gives text such as "1 byte, SHA-256 ..." or "2048 bytes, SHA-256 ...", used for both sides of
// compare's library line.
std::string library_text(const Kept &kept)
{
    return std::to_string(kept.size) + (kept.size == 1 ? " byte" : " bytes") + ", SHA-256 " +
           kept.sha256;
}

} // namespace

// `timed` may be null for a run without timings, and `again`, a second timing of the same calls,
// may be null too; it serves only to work out the spreads.
Kept kept_run(const std::string &library, unsigned long reads, const std::vector<Row> &rows,
              const std::vector<Section> &sections, const Figures *timed, const Figures *again)
{
    Kept kept;
    kept.platform = platform_name();
    kept.library = library;
    std::string bytes;
    // A library that cannot be read does not stop the report: size and digest stay as Kept starts
    // them.
    if (read_whole_file(library, bytes)) {
        kept.size = bytes.size();
        kept.sha256 = sha256(bytes);
    }
    kept.reads = reads;
    // The kind is kept as a word, and compare tests for "contract" by that spelling when it
    // decides whether a changed verdict is a regression.
    for (const Row &row : rows)
        kept.cases.push_back({row.of->name, row.of->kind == Kind::contract ? "contract" : "misuse",
                              row.verdict, row.seen});
    kept.sections = sections;
    kept.clock = clock_name();
    // Without timings the resolution, calls and figures stay as Kept starts them, while the
    // clock's name, set above, is still there for parse_kept, which requires it.
    if (timed == nullptr)
        return kept;
    kept.resolution_ns = static_cast<double>(timed->resolution);
    for (std::size_t i = 0; i < timed->calls.size(); ++i) {
        const auto ns = static_cast<double>(timed->calls[i].ns);
        // Calls are paired by position, not by name, so both timings must make the same calls in
        // the same order. A call with no partner is set against itself and gets a spread of 0.
        const double other = again != nullptr && i < again->calls.size()
                                 ? static_cast<double>(again->calls[i].ns)
                                 : ns;
        kept.calls.push_back({timed->calls[i].call, ns, std::fabs(ns - other)});
    }
    // With no reads there is nothing to summarise, so no figures are kept, and compare then passes
    // over them.
    if (timed->reads.reads > 0)
        kept.figures = read_figures(*timed, again);
    return kept;
}

// Members come out in the order they are added here, as ordered_json keeps it. parse_kept requires
// nearly all of them, so a member renamed or dropped here has to change there as well.
std::string kept_json(const Kept &kept)
{
    Written root = Written::object();
    root["format"] = "tqcheck";
    root["version"] = kKeptVersion;
    root["platform"] = kept.platform;
    Written library = Written::object();
    library["path"] = kept.library;
    library["size"] = kept.size;
    library["sha256"] = kept.sha256;
    root["library"] = std::move(library);
    root["reads"] = kept.reads;
    Written case_items = Written::array();
    for (const KeptCase &one : kept.cases) {
        Written item = Written::object();
        item["name"] = one.name;
        item["kind"] = one.kind;
        item["verdict"] = one.verdict;
        item["seen"] = one.seen;
        case_items.push_back(std::move(item));
    }
    root["cases"] = std::move(case_items);
    Written clock = Written::object();
    clock["name"] = kept.clock;
    clock["resolution_ns"] = number(kept.resolution_ns);
    root["clock"] = std::move(clock);
    root["calls"] = figures_json(kept.calls);
    root["reads_figures"] = figures_json(kept.figures);
    root["sections"] = sections_json(kept.sections);
    // With the replace handler, bytes that are not UTF-8, as a path may hold, become U+FFFD; the
    // default handler would throw and no report would be written.
    return root.dump(2, ' ', false, Written::error_handler_t::replace) + "\n";
}

// On false `kept` may be partly filled, since members are stored as they are read, so it is to be
// used only on true.
bool parse_kept(const std::string &text, Kept &kept, std::string &problem)
{
    Json root;
    if (!parse_document(text, root, problem))
        return false;
    // find is asked of an object only; a list or a bare number takes the end iterator and is
    // refused as no report of tqcheck.
    const auto format = root.is_object() ? root.find("format") : root.end();
    if (format == root.end() || *format != "tqcheck") {
        problem = R"(not a report of tqcheck (no "format": "tqcheck"))";
        return false;
    }
    const auto version = root.find("version");
    if (version == root.end()) {
        problem = "no version";
        return false;
    }
    // Checked before the other members, so that a report of another version is named as such and
    // not blamed for a member that its layout lacks. A version that is not a number compares
    // unequal and is not quoted in the message.
    if (*version != kKeptVersion) {
        problem = "version " + (version->is_number() ? version->dump() : "that is no number") +
                  ", where this tqcheck reads version " + std::to_string(kKeptVersion);
        return false;
    }
    const Json *library = need(root, "library", &Json::is_object, "an object", "", problem);
    // The clock is not looked up when the library is missing, as a second failure would overwrite
    // the first one's message.
    const Json *clock = library == nullptr
                            ? nullptr
                            : need(root, "clock", &Json::is_object, "an object", "", problem);
    // The && chain stops at the first reader that fails, leaving `problem` as that reader set it.
    return clock != nullptr && text_of(root, "platform", "", kept.platform, problem) &&
           text_of(*library, "path", " of library", kept.library, problem) &&
           count_of(*library, "size", " of library", kept.size, problem) &&
           text_of(*library, "sha256", " of library", kept.sha256, problem) &&
           count_of(root, "reads", "", kept.reads, problem) &&
           cases_of(root, kept.cases, problem) && sections_of(root, kept.sections, problem) &&
           text_of(*clock, "name", " of clock", kept.clock, problem) &&
           number_of(*clock, "resolution_ns", " of clock", kept.resolution_ns, problem) &&
           figures_of(root, "calls", kept.calls, problem) &&
           figures_of(root, "reads_figures", kept.figures, problem);
}

// Only a failure to read the file gets the "cannot read it" lead; a fault in the contents is told
// by parse_kept with its byte or member.
bool read_kept(const std::string &path, Kept &kept, std::string &problem)
{
    std::string text;
    if (!read_file(path, text, problem)) {
        problem = "cannot read it: " + problem;
        return false;
    }
    return parse_kept(text, kept, problem);
}

// Prints the differences and returns whether a contract case that held no longer does. Changes of
// library, section or timing are printed but never make it true.
bool compare(std::FILE *out, const Kept &old, const Kept &now, const std::string &old_name,
             bool tap)
{
    const char *lead = tap ? "# " : "";
    std::fprintf(out, "%s\n%scompared with %s:\n", tap ? "#" : "", lead, old_name.c_str());
    bool regressed = false;
    bool changed = false;
    // The library is known by its size and digest, wherever it lies.
    if (now.size != old.size || now.sha256 != old.sha256) {
        changed = true;
        std::fprintf(out, "%s  library: %s, was %s\n", lead, library_text(now).c_str(),
                     library_text(old).c_str());
    }
    for (const KeptCase &then : old.cases) {
        for (const KeptCase &case_now : now.cases) {
            // Only cases of the same name in both reports are compared; one that was added or
            // removed since counts as no change.
            if (case_now.name != then.name || case_now.verdict == then.verdict)
                continue;
            changed = true;
            std::fprintf(out, "%s  %s: %s, was %s\n", lead, then.name.c_str(),
                         case_now.verdict.c_str(), then.verdict.c_str());
            // Reached only when the verdict differs, so a contract case going from "holds" to
            // anything else counts, "not seen" included. A misuse case, or a case that comes to
            // hold, does not.
            regressed = regressed || (then.kind == "contract" && then.verdict == "holds");
        }
    }
    // A section that held and now does not, such as the explorer's, is
    // named; it fails this run itself. One that this run has not is no
    // change.
    for (const Section &then : old.sections) {
        for (const Section &section_now : now.sections) {
            if (section_now.name != then.name || section_now.held == then.held)
                continue;
            changed = true;
            std::fprintf(out, "%s  %s: %s, was %s\n", lead, then.name.c_str(),
                         section_now.held ? "holds" : "breaks", then.held ? "holds" : "breaks");
        }
    }
    // The least and the most are kept in the report but not compared here.
    for (const char *name : {"tq_get_serial median", "tq_get_serial 99th percentile"}) {
        const KeptFigure *then = named(old.figures, name);
        const KeptFigure *figure = named(now.figures, name);
        if (then == nullptr || figure == nullptr)
            continue;
        // Twice the spread of two runs, in either report, and never finer
        // than a quarter of the figure or two steps of the clock.
        const double spread =
            std::round(std::max({2 * then->spread_ns, 2 * figure->spread_ns, then->ns / 4,
                                 2 * std::max(old.resolution_ns, now.resolution_ns)}));
        // The absolute difference is tested, so a figure that fell by more than the margin is
        // printed as well as one that rose.
        if (std::fabs(figure->ns - then->ns) <= spread)
            continue;
        changed = true;
        std::fprintf(out, "%s  %s: ns=%s, was ns=%s, beyond the run-to-run spread of ns=%s\n", lead,
                     name, number_text(figure->ns).c_str(), number_text(then->ns).c_str(),
                     number_text(spread).c_str());
    }
    if (!changed)
        std::fprintf(out, "%s  no change\n", lead);
    return regressed;
}

} // namespace tqcheck
