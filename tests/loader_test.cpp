// The spy's loader of a key library on its own, as any program that loads
// one by its path uses it: what it refuses, in what words, and that a
// library it cannot use is not left loaded.
//
// Settings: TQ_TEST_FIELD_KEY (spy_field_key.c) and TQ_TEST_FOUR_CALL_KEY
// (spy_fixture_key.c without tq_close_key).
#include "process.h"

#include "spy/loader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include <dlfcn.h>

namespace {

namespace fs = std::filesystem;

struct Refusal {
    // cppcheck-suppress unusedStructMember ; names the case, in INSTANTIATE_TEST_SUITE_P
    const char *name;
    // Null for unset; "{four}" is the four-call key, "{notes}" a file of
    // text, and "{said}" what the system's loader says of that file, without
    // the path it starts with.
    const char *setting;
    const char *problem; // with the same words
};

const Refusal kRefusals[] = {
    {"Unset", nullptr, "not set: expected the path of the key library to forward to"},
    {"Empty", "", "empty: expected the path of the key library to forward to"},
    {"Missing", "missing/libkey.so", "cannot load 'missing/libkey.so': {ENOENT}"},
    {"CallMissing", "{four}", "cannot use '{four}': it has no tq_close_key"},
    // The loader's own words, quoted, and the path once.
    {"NotALibrary", "{notes}", "cannot load '{notes}': the loader says '{said}'"},
};

class LoaderRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(LoaderRefuses, SaysWhyAndLeavesNothingLoaded)
{
    const Refusal &c = GetParam();
    tqtest::ScratchDir dir;
    const std::string notes = fs::canonical(dir.path()).string() + "/notes.txt";
    std::ofstream(notes) << "not a library\n";
    dlerror();
    std::string said = dlopen(notes.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr ? dlerror() : "";
    if (said.rfind(notes + ": ", 0) == 0)
        said.erase(0, notes.size() + 2);
    const std::pair<std::string, std::string> tokens[] = {
        {"{four}", tqtest::setting("TQ_TEST_FOUR_CALL_KEY")}, {"{notes}", notes}, {"{said}", said}};
    auto with_files = [&](std::string text) {
        for (const auto &[token, value] : tokens)
            if (const auto at = text.find(token); at != std::string::npos)
                text.replace(at, token.size(), value);
        return text;
    };
    const std::string setting = c.setting == nullptr ? "" : with_files(c.setting);
    tqspy::KeyCalls calls{};
    std::string loaded;
    std::string problem;
    EXPECT_FALSE(tqspy::load_key_library(c.setting == nullptr ? nullptr : setting.c_str(), calls,
                                         loaded, problem));
    EXPECT_EQ(problem, with_files(tqtest::libc_says(c.problem)));
    EXPECT_EQ(calls.init, nullptr);
    if (!setting.empty() && fs::exists(setting)) {
        // Whether it was left loaded shows only where dlclose unloads.
        static const bool unloads = tqtest::dlclose_unloads(tqtest::setting("TQ_TEST_FIELD_KEY"));
        if (!unloads)
            GTEST_SKIP() << "this C library never unloads a library at dlclose: whether the "
                            "refused one was left loaded cannot be told";
        EXPECT_EQ(dlopen(setting.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr)
            << "the library was left loaded";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LoaderRefuses, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal> &p) {
                             return std::string(p.param.name);
                         });

TEST(LoaderLoads, TheFileByItsFullPathWithItsFiveCalls)
{
    const std::string key = tqtest::setting("TQ_TEST_FIELD_KEY");
    std::string full;
    std::string problem;
    ASSERT_TRUE(tqspy::find_key_library(key.c_str(), full, problem)) << problem;
    EXPECT_EQ(full, fs::canonical(key).string());
    tqspy::KeyCalls calls{};
    std::string loaded;
    ASSERT_TRUE(tqspy::load_key_library(key.c_str(), calls, loaded, problem)) << problem;
    EXPECT_EQ(loaded, full);
    EXPECT_EQ(calls.init(), 2);
    EXPECT_EQ(calls.release(), -1);
}

} // namespace
