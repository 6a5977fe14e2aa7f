#include "keep.h"

#include "cases.h"
#include "figures.h"
#include "json.h"
#include "platform.h"
#include "report.h"
#include "sha256.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace tqcheck {
namespace {

std::string number(double value)
{
    std::ostringstream text;
    text.precision(17);
    text << value;
    return text.str();
}

std::string figures_json(const std::vector<KeptFigure> &figures)
{
    std::string out = "[";
    for (const KeptFigure &figure : figures)
        out += std::string(out.size() > 1 ? ",\n    " : "\n    ") +
               "{\"name\": " + json_string(figure.name) + ", \"ns\": " + number(figure.ns) +
               ", \"spread_ns\": " + number(figure.spread_ns) + "}";
    return out + (figures.empty() ? "]" : "\n  ]");
}

std::vector<KeptFigure> read_figures(const Figures &figures, const Figures *again)
{
    const ReadFigures &reads = figures.reads;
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

bool text_of(const Json *value, std::string &out)
{
    if (value == nullptr || value->kind != Json::Kind::string)
        return false;
    out = value->text;
    return true;
}

bool number_of(const Json *value, double &out)
{
    if (value == nullptr || value->kind != Json::Kind::number)
        return false;
    out = value->number;
    return true;
}

bool figures_of(const Json *value, std::vector<KeptFigure> &out)
{
    if (value == nullptr || value->kind != Json::Kind::array)
        return false;
    for (const Json &item : value->items) {
        KeptFigure figure;
        if (!text_of(item.get("name"), figure.name) || !number_of(item.get("ns"), figure.ns) ||
            !number_of(item.get("spread_ns"), figure.spread_ns))
            return false;
        out.push_back(figure);
    }
    return true;
}

const KeptFigure *named(const std::vector<KeptFigure> &figures, const std::string &name)
{
    for (const KeptFigure &figure : figures)
        // cppcheck-suppress useStlAlgorithm ; returns a pointer, or null, which a loop says plainer
        if (figure.name == name)
            return &figure;
    return nullptr;
}

} // namespace

Kept kept_run(const std::string &library, unsigned long reads, const std::vector<Row> &rows,
              const Figures *timed, const Figures *again)
{
    Kept kept;
    kept.platform = platform_name();
    kept.library = library;
    std::string bytes;
    if (read_whole_file(library, bytes)) {
        kept.size = bytes.size();
        kept.sha256 = sha256(bytes);
    }
    kept.reads = reads;
    for (const Row &row : rows)
        kept.cases.push_back({row.of->name, row.of->kind == Kind::contract ? "contract" : "misuse",
                              row.verdict, row.seen});
    kept.clock = clock_name();
    if (timed == nullptr)
        return kept;
    kept.resolution_ns = static_cast<double>(timed->resolution);
    for (std::size_t i = 0; i < timed->calls.size(); ++i) {
        const auto ns = static_cast<double>(timed->calls[i].ns);
        const double other = again != nullptr && i < again->calls.size()
                                 ? static_cast<double>(again->calls[i].ns)
                                 : ns;
        kept.calls.push_back({timed->calls[i].call, ns, std::fabs(ns - other)});
    }
    if (timed->reads.reads > 0)
        kept.figures = read_figures(*timed, again);
    return kept;
}

std::string kept_json(const Kept &kept)
{
    std::string out =
        "{\n  \"format\": \"tqcheck\",\n  \"version\": " + std::to_string(kKeptVersion) +
        ",\n  \"platform\": " + json_string(kept.platform) +
        ",\n  \"library\": {\"path\": " + json_string(kept.library) +
        ", \"size\": " + std::to_string(kept.size) + ", \"sha256\": " + json_string(kept.sha256) +
        "},\n  \"reads\": " + std::to_string(kept.reads) + ",\n  \"cases\": [";
    for (std::size_t i = 0; i < kept.cases.size(); ++i) {
        const KeptCase &one = kept.cases[i];
        out += std::string(i == 0 ? "\n    " : ",\n    ") + "{\"name\": " + json_string(one.name) +
               ", \"kind\": " + json_string(one.kind) +
               ", \"verdict\": " + json_string(one.verdict) +
               ", \"seen\": " + json_string(one.seen) + "}";
    }
    out += "\n  ],\n  \"clock\": {\"name\": " + json_string(kept.clock) +
           ", \"resolution_ns\": " + number(kept.resolution_ns) +
           "},\n  \"calls\": " + figures_json(kept.calls) +
           ",\n  \"reads_figures\": " + figures_json(kept.figures) + "\n}\n";
    return out;
}

bool read_kept(const std::string &path, Kept &kept, std::string &problem)
{
    std::string text;
    if (!read_whole_file(path, text)) {
        problem = "cannot read it";
        return false;
    }
    Json root;
    if (!parse_json(text, root, problem))
        return false;
    std::string format;
    double version = 0;
    if (root.kind != Json::Kind::object || !text_of(root.get("format"), format) ||
        format != "tqcheck") {
        problem = R"(not a report of tqcheck (no "format": "tqcheck"))";
        return false;
    }
    if (!number_of(root.get("version"), version)) {
        problem = "no version";
        return false;
    }
    if (version != kKeptVersion) {
        problem = "version " + number(version) + ", where this tqcheck reads version " +
                  std::to_string(kKeptVersion);
        return false;
    }
    const Json *library = root.get("library");
    const Json *case_items = root.get("cases");
    const Json *clock = root.get("clock");
    double reads = 0;
    double size = 0;
    if (!text_of(root.get("platform"), kept.platform) || library == nullptr ||
        !text_of(library->get("path"), kept.library) || !number_of(library->get("size"), size) ||
        !text_of(library->get("sha256"), kept.sha256) || !number_of(root.get("reads"), reads) ||
        case_items == nullptr || case_items->kind != Json::Kind::array || clock == nullptr ||
        !text_of(clock->get("name"), kept.clock) ||
        !number_of(clock->get("resolution_ns"), kept.resolution_ns) ||
        !figures_of(root.get("calls"), kept.calls) ||
        !figures_of(root.get("reads_figures"), kept.figures)) {
        problem = "a member is missing or of the wrong kind";
        return false;
    }
    kept.size = static_cast<std::uint64_t>(size);
    kept.reads = static_cast<unsigned long>(reads);
    for (const Json &item : case_items->items) {
        KeptCase one;
        if (!text_of(item.get("name"), one.name) || !text_of(item.get("kind"), one.kind) ||
            !text_of(item.get("verdict"), one.verdict) || !text_of(item.get("seen"), one.seen)) {
            problem = "a case is missing a member";
            return false;
        }
        kept.cases.push_back(one);
    }
    return true;
}

bool compare(std::FILE *out, const Kept &old, const Kept &now, const std::string &old_name,
             bool tap)
{
    const char *lead = tap ? "# " : "";
    std::fprintf(out, "%s\n%scompared with %s:\n", tap ? "#" : "", lead, old_name.c_str());
    bool regressed = false;
    bool changed = false;
    for (const KeptCase &then : old.cases) {
        for (const KeptCase &case_now : now.cases) {
            if (case_now.name != then.name || case_now.verdict == then.verdict)
                continue;
            changed = true;
            std::fprintf(out, "%s  %s: %s, was %s\n", lead, then.name.c_str(),
                         case_now.verdict.c_str(), then.verdict.c_str());
            regressed = regressed || (then.kind == "contract" && then.verdict == "holds");
        }
    }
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
        if (std::fabs(figure->ns - then->ns) <= spread)
            continue;
        changed = true;
        std::fprintf(out, "%s  %s: ns=%s, was ns=%s, beyond the run-to-run spread of ns=%s\n", lead,
                     name, number(figure->ns).c_str(), number(then->ns).c_str(),
                     number(spread).c_str());
    }
    if (!changed)
        std::fprintf(out, "%s  no change\n", lead);
    return regressed;
}

} // namespace tqcheck
