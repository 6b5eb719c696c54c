// The committed console/generated/ files and samples/testpattern.dol are exactly what
// tools/gen-console makes from the sources today.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs tools/gen-console into a scratch directory and compares what it makes with the committed
// files, byte for byte. The sets of file names are compared first, then the content of each fresh
// file, and last the sample DOL. A file that cannot be opened reads as an empty vector, so it
// differs from any fresh file with content.
std::vector<char> slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> namesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(ConsoleBlobs, CommittedFilesMatchTheGenerator) {
    // Without the PowerPC assembler and compiler nothing can be regenerated, so the test is
    // skipped, not failed.
    if (std::system("command -v powerpc-linux-gnu-as >/dev/null 2>&1 && "
                    "command -v powerpc-linux-gnu-gcc >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "binutils-powerpc-linux-gnu or gcc-powerpc-linux-gnu is not installed";
    const fs::path source = ZIMLO_SOURCE_DIR;
    // The process id keeps test runs that overlap out of each other's directory.
    const fs::path temp = fs::temp_directory_path() / ("zimlo-gen-" + std::to_string(::getpid()));
    fs::remove_all(temp);
    const std::string command =
        "'" + (source / "tools" / "gen-console").string() + "' '" + temp.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const fs::path committed = source / "console" / "generated";
    const fs::path fresh = temp / "console" / "generated";
    EXPECT_EQ(namesIn(committed), namesIn(fresh));
    // Walking the fresh names is enough: a name that is only in the committed directory has
    // already failed the set comparison.
    for (const std::string& name : namesIn(fresh))
        EXPECT_TRUE(slurp(committed / name) == slurp(fresh / name))
            << "console/generated/" << name << " differs: run tools/gen-console";
    EXPECT_TRUE(slurp(source / "samples" / "testpattern.dol") ==
                slurp(temp / "samples" / "testpattern.dol"))
        << "samples/testpattern.dol differs: run tools/gen-console";
    fs::remove_all(temp);
}

}  // namespace
