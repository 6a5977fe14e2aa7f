// The run kept as JSON (--json FILE), and a run compared with a kept one
// (--compare OLD.json). The format, version kKeptVersion, is in tqcheck(1).
#pragma once

#include "figures.h"
#include "report.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

namespace tqcheck {

inline constexpr int kKeptVersion = 1;

// A kept report nests three deep; a document that nests deeper than this
// is refused before it can take the reader's memory.
inline constexpr int kDeepestKept = 64;

struct KeptCase {
    std::string name;
    std::string kind;
    std::string verdict;
    std::string seen;
};

// A figure of the reads: its value, and how far two runs of the reads case
// in one run of tqcheck gave it apart.
struct KeptFigure {
    std::string name;
    double ns = 0;
    double spread_ns = 0;
};

struct Kept {
    std::string platform;
    std::string library;
    std::uint64_t size = 0;
    std::string sha256;
    std::uint64_t reads = 0;
    std::vector<KeptCase> cases;
    std::string clock;
    double resolution_ns = 0;
    std::vector<KeptFigure> calls;
    std::vector<KeptFigure> figures;
    // Written for other readers: read_kept leaves them, which a comparison
    // does not look at.
    std::vector<Section> sections;
};

// The run as kept: its rows and sections, the timed row's figures and a
// second timing of the reads case, which gives the spread.
Kept kept_run(const std::string &library, unsigned long reads, const std::vector<Row> &rows,
              const std::vector<Section> &sections, const Figures *timed, const Figures *again);

// The report as JSON, UTF-8 throughout: a byte of a path or of a row that is
// not UTF-8 is written as U+FFFD.
std::string kept_json(const Kept &kept);

// Reads the kept report `text`; false, with one line naming the problem
// (and the byte, where the text is no JSON), when it is no report of this
// format.
bool parse_kept(const std::string &text, Kept &kept, std::string &problem);

// parse_kept on the file at `path`, whose reading fails with the system's
// reason.
bool read_kept(const std::string &path, Kept &kept, std::string &problem);

// Lists on `out` what differs from `old`; true when a contract case that
// held does not any more.
bool compare(std::FILE *out, const Kept &old, const Kept &now, const std::string &old_name,
             bool tap);

} // namespace tqcheck
