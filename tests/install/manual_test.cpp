// The manual page of zimlo-cli against the program's own --help: the same commands, and for the
// program and each command the same options.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

using Names = std::set<std::string>;

std::string helpOf(const std::string& command) {
    const std::string line = "'" ZIMLO_CLI "' " + command + " --help 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(line.c_str(), "r"), pclose);
    std::string text;
    if (!pipe)
        return text;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        text.append(buffer, n);
    return text;
}

// The first words of the lines in one section ("Options:", "Subcommands:") of CLI11's help;
// an option line "  -o,--output TEXT" gives both of its names.
Names helpSection(const std::string& help, const std::string& section) {
    Names names;
    std::istringstream in(help);
    std::string line;
    bool inside = false;
    static const std::regex heading(R"(^[A-Za-z][A-Za-z ]*:$)");
    static const std::regex entry(R"(^  ([^ ]+))");
    while (std::getline(in, line)) {
        if (std::regex_match(line, heading)) {
            inside = line == section;
            continue;
        }
        std::smatch m;
        if (!inside || !std::regex_search(line, m, entry))
            continue;
        std::stringstream first(m[1].str());
        std::string name;
        while (std::getline(first, name, ','))
            names.insert(name);
    }
    return names;
}

// The manual page's options: "" for those of the OPTIONS section, else the command named by the
// first word of a .SS heading in COMMANDS. An option is a word starting with "-" on the line
// after .TP.
std::map<std::string, Names> manualOptions(const std::string& path) {
    std::map<std::string, Names> options;
    std::ifstream in(path);
    std::string line;
    std::string section;
    std::string key;
    bool collect = false;
    bool afterTp = false;
    while (std::getline(in, line)) {
        if (line.starts_with(".SH ")) {
            section = line.substr(4);
            collect = section == "OPTIONS";
            key.clear();
            if (collect)
                options[key];
            continue;
        }
        if (line.starts_with(".SS ") && section == "COMMANDS") {
            std::string title = line.substr(4);
            std::erase(title, '"');
            key = title.substr(0, title.find(' '));
            options[key];
            collect = true;
            continue;
        }
        if (line == ".TP") {
            afterTp = true;
            continue;
        }
        if (!afterTp)
            continue;
        afterTp = false;
        if (!collect)
            continue;
        std::string text = std::regex_replace(line, std::regex(R"(\\-)"), "-");
        std::erase(text, '"');
        std::istringstream words(text);
        std::string word;
        while (words >> word) {
            while (!word.empty() && word.back() == ',')
                word.pop_back();
            if (word.size() > 1 && word[0] == '-')
                options[key].insert(word);
        }
    }
    return options;
}

std::string listed(const Names& names) {
    std::string text;
    for (const std::string& n : names)
        text += " " + n;
    return text;
}

TEST(Manual, ListsEveryCommandAndOptionOfTheHelp) {
    const std::map<std::string, Names> manual = manualOptions(ZIMLO_SOURCE_DIR "/man/zimlo-cli.1");
    const std::string help = helpOf("");
    const Names commands = helpSection(help, "Subcommands:");
    ASSERT_FALSE(commands.empty()) << help;
    Names manualCommands;
    for (const auto& [name, names] : manual) {
        if (!name.empty())
            manualCommands.insert(name);
    }
    EXPECT_EQ(manualCommands, commands) << "commands of the page:" << listed(manualCommands)
                                        << "\ncommands of --help:" << listed(commands);

    ASSERT_TRUE(manual.contains("")) << "no OPTIONS section";
    EXPECT_EQ(manual.at(""), helpSection(help, "Options:")) << "options of zimlo-cli itself";

    // Every command also takes -h and --help; the page says so once, under OPTIONS.
    for (const std::string& command : commands) {
        Names fromHelp = helpSection(helpOf(command), "Options:");
        ASSERT_TRUE(fromHelp.contains("--help")) << command << " --help shows no options";
        fromHelp.erase("-h");
        fromHelp.erase("--help");
        const Names fromPage = manual.contains(command) ? manual.at(command) : Names{};
        EXPECT_EQ(fromPage, fromHelp) << "zimlo-cli " << command << ": the page has"
                                      << listed(fromPage) << ", --help has" << listed(fromHelp);
    }
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of one .SH section of a page.
std::string manualSection(const std::string& page, const std::string& name) {
    const std::string heading = ".SH " + name + "\n";
    const size_t start = page.find(heading);
    if (start == std::string::npos)
        return {};
    const size_t end = page.find("\n.SH ", start + heading.size());
    return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Every number the streamer can end a send with is an exit code of zimlo-cli send, listed as
// ".B n" under EXIT STATUS.
TEST(Manual, ListsEveryExitCodeOfSend) {
    // The results are declared together, from kSendDone to the next blank line.
    const std::string header = readText(ZIMLO_SOURCE_DIR "/net/streamer.h");
    const size_t first = header.find("inline constexpr int kSendDone");
    ASSERT_NE(first, std::string::npos) << "no kSendDone in net/streamer.h";
    const std::string codes = header.substr(first, header.find("\n\n", first) - first);
    const std::string status =
        manualSection(readText(ZIMLO_SOURCE_DIR "/man/zimlo-cli.1"), "EXIT STATUS");
    ASSERT_FALSE(status.empty()) << "no EXIT STATUS section";
    static const std::regex code(R"(inline constexpr int (kSend[A-Za-z]+) = (\d+);)");
    int found = 0;
    for (std::sregex_iterator it(codes.begin(), codes.end(), code), end; it != end; ++it) {
        ++found;
        EXPECT_NE(status.find("\n.B " + (*it)[2].str() + "\n"), std::string::npos)
            << (*it)[1] << " = " << (*it)[2] << " is not listed";
    }
    EXPECT_GE(found, 5) << "the send results were not found in net/streamer.h";
}

// Every variable the application reads (but the hooks of its tests) is in the ENVIRONMENT
// section of zimlo(1).
TEST(Manual, ListsEveryVariableTheApplicationReads) {
    const std::string environment =
        manualSection(readText(ZIMLO_SOURCE_DIR "/man/zimlo.1"), "ENVIRONMENT");
    ASSERT_FALSE(environment.empty()) << "no ENVIRONMENT section";
    static const std::regex variable(R"re(getenv\("(ZIMLO_[A-Z_]+)"\))re");
    int found = 0;
    for (const char* file : {"/app/main.cpp", "/app/send_worker.cpp"}) {
        const std::string source = readText(std::string(ZIMLO_SOURCE_DIR) + file);
        for (std::sregex_iterator it(source.begin(), source.end(), variable), end; it != end;
             ++it) {
            const std::string name = (*it)[1];
            if (name == "ZIMLO_TEST_HOOKS")
                continue;
            ++found;
            EXPECT_NE(environment.find(".B " + name + "\n"), std::string::npos)
                << name << " is not listed";
        }
    }
    EXPECT_GE(found, 3) << "the variables were not found in app/";
}

// The exit codes --help names in its "Exit codes:" section: a number at the start of a line,
// or after "send:" or a comma.
std::set<int> helpExitCodes(const std::string& help) {
    std::set<int> codes;
    const size_t start = help.find("\nExit codes:\n");
    if (start == std::string::npos)
        return codes;
    std::istringstream in(help.substr(start + 13));
    std::string line;
    static const std::regex code(R"((?:^\s+|send:\s+|,\s+)(\d+)\s)");
    while (std::getline(in, line) && !line.empty()) {
        for (std::sregex_iterator it(line.begin(), line.end(), code), end; it != end; ++it)
            codes.insert(std::stoi((*it)[1]));
    }
    return codes;
}

TEST(Manual, ListsEveryExitCodeOfTheHelp) {
    const std::set<int> codes = helpExitCodes(helpOf(""));
    ASSERT_TRUE(codes.contains(0) && codes.contains(1)) << "no exit codes in --help";
    const std::string status =
        manualSection(readText(ZIMLO_SOURCE_DIR "/man/zimlo-cli.1"), "EXIT STATUS");
    for (const int c : codes) {
        EXPECT_NE(status.find("\n.B " + std::to_string(c) + "\n"), std::string::npos)
            << "exit code " << c << " of --help is not in the page";
    }
}

// The parser itself: a page with an option too many or too few must not look equal.
TEST(Manual, ReadsOptionsFromTheEntriesOfEachCommand) {
    const std::string path = ::testing::TempDir() + "/zimlo-manual-test.1";
    std::ofstream(path)
        << ".SH OPTIONS\n.TP\n.BR \\-h \", \" \\-\\-help\nShow help.\n"
           ".SH COMMANDS\n.SS \"pack [options] FILE\"\nText \\-\\-not-this.\n"
           ".TP\n.BI \\-o \", \" \\-\\-output \" FILE\"\nWhere.\n.TP\n.B \\-\\-fast\n"
           ".SS \"list\"\n.SH EXIT STATUS\n.TP\n.B \\-\\-ignored\n";
    const std::map<std::string, Names> manual = manualOptions(path);
    std::remove(path.c_str());
    const std::map<std::string, Names> expected = {
        {"", {"-h", "--help"}}, {"pack", {"-o", "--output", "--fast"}}, {"list", {}}};
    EXPECT_EQ(manual, expected);

    const Names options = helpSection(
        "Usage: x\n\nPositionals:\n  file TEXT\n\nOptions:\n  -h,--help    Print\n"
        "  --jobs UINT  threads\n                   continued\nSubcommands:\n  pack   Pack\n"
        "\nExit codes:\n  0   done\n  send: 2 file\n",
        "Options:");
    EXPECT_EQ(options, (Names{"-h", "--help", "--jobs"}));
    EXPECT_EQ(
        helpExitCodes("x\n\nExit codes:\n  0   done\n  64  usage, 3 things\n"
                      "  send: 2 file, 3 address,\n        4 no connection (a, b)\n\nafter 9 x\n"),
        (std::set<int>{0, 2, 3, 4, 64}));
}

}  // namespace
