// The run kept as JSON (--json FILE), and a run compared with a kept one
// (--compare OLD.json). The format, version kKeptVersion, is in tqcheck(1).
#pragma once

#include "figures.h"
#include "report.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tqcheck {

inline constexpr int kKeptVersion = 1;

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
    unsigned long reads = 0;
    std::vector<KeptCase> cases;
    std::string clock;
    double resolution_ns = 0;
    std::vector<KeptFigure> calls;
    std::vector<KeptFigure> figures;
};

// The run as kept: its rows, the timed row's figures and a second timing
// of the reads case, which gives the spread.
Kept kept_run(const std::string &library, unsigned long reads, const std::vector<Row> &rows,
              const Figures *timed, const Figures *again);

std::string kept_json(const Kept &kept);

// Reads a kept report; false, with one line naming the problem, when it
// cannot be read or is no report of this format.
bool read_kept(const std::string &path, Kept &kept, std::string &problem);

// Lists on `out` what differs from `old`; true when a contract case that
// held does not any more.
bool compare(std::FILE *out, const Kept &old, const Kept &now, const std::string &old_name,
             bool tap);

} // namespace tqcheck
