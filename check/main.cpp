// tqcheck: checks a key library against the contract of tqcore/tqcore.h,
// each case in a process of its own, and times its calls.
#include "cases.h"
#include "common/quoted.h"
#include "options.h"
#include "platform.h"
#include "report.h"
#include "session.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

using namespace tqcheck;

int usage_error(const std::string &problem)
{
    std::fprintf(stderr, "tqcheck: %s\n%s\n", problem.c_str(), kUsage);
    return 2;
}

bool load(const Options &options, Setup &setup)
{
    std::string problem;
    const bool loaded =
        options.library.empty()
            ? tqspy::load_installed_key_library(setup.calls, setup.library, problem)
            : tqspy::load_key_library(options.library.c_str(), setup.calls, setup.library, problem);
    if (!loaded) {
        std::fprintf(stderr, "tqcheck: %s%s\n", problem.c_str(),
                     options.library.empty() ? ": name the key library with --library FILE" : "");
        return false;
    }
    if (options.library.empty())
        std::fprintf(stderr, "tqcheck: checking %s\n", common::one_line(setup.library).c_str());
    return true;
}

int check(const Options &options, const Setup &setup)
{
    const std::vector<Case> &table = cases();
    print_warning(stdout, options.tap, table.size());
    bool failed = false;
    const Row *timed = nullptr;
    std::vector<Row> rows;
    rows.reserve(table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (!options.tap && (i == 0 || table[i].kind != table[i - 1].kind))
            print_heading(stdout, table[i].kind);
        rows.push_back(make_row(table[i], run_child(setup, i), options.timeout));
        print_row(stdout, rows.back(), i + 1, options.tap);
        std::fflush(stdout);
        failed = failed || fails_run(rows.back());
        if (rows.back().timed)
            timed = &rows.back();
    }
    if (timed != nullptr) {
        std::fprintf(stdout, options.tap ? "#\n" : "\n");
        print_figures(stdout, timed->figures, clock_name(), !options.tap && is_terminal(stdout),
                      options.tap);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "tqcheck: cannot write the report: %s\n", std::strerror(errno));
        return 1;
    }
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    std::string problem;
    if (!parse_options(argc, argv, options, problem))
        return usage_error(problem);
    if (options.help) {
        std::printf("%s\n", kUsage);
        return 0;
    }
    Setup setup;
    setup.reads = options.reads;
    setup.timeout = options.timeout;
    if (options.child_case >= 0) {
        // A new process of tqcheck for one case (Windows): it loads the
        // library the parent named, by its path, and runs the case.
        if (options.library.empty() ||
            static_cast<std::size_t>(options.child_case) >= cases().size())
            return usage_error(std::string(kChildOption) + " needs --library and a case");
        become_child();
        if (!tqspy::load_key_library(options.library.c_str(), setup.calls, setup.library,
                                     problem)) {
            std::fprintf(stderr, "tqcheck: %s\n", problem.c_str());
            return 1;
        }
        run_case(setup.calls, cases()[static_cast<std::size_t>(options.child_case)], options.reads,
                 is_terminal(stderr));
        return 0;
    }
    if (!load(options, setup))
        return 1;
    return check(options, setup);
}
