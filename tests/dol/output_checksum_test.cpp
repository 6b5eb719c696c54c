// Every byte the program writes, pinned: the compressed DOLs of the samples and of the test
// programs (each format, and the one the job picks), the picture DOLs of the sample picture, and
// the raw streams of both encoders over the codec test patterns, compared with checksums taken
// when the outputs were last known to be right. A change that moves any output byte fails here;
// a change that means to must say so by updating the table.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "codec/bucket_lz.h"
#include "codec/window_lz.h"
#include "common/messages.h"
#include "dol/job.h"
#include "dol/writer.h"
#include "picture/picture_library.h"
#include "picture/viewer_dol.h"
#include "tests/codec/sample_data.h"
#include "tests/dol/boot_fixtures.h"
#include "tests/dol/dol_builder.h"

namespace zimlo {
namespace {

namespace fs = std::filesystem;
using codec::testing::makeData;
using codec::testing::Pattern;
using codec::testing::patternName;
using test::readFile;
using test::TempDir;

// FNV-1a, 64 bits: enough to tell any changed byte from the pinned output.
uint64_t checksum(Bytes bytes) {
    uint64_t h = 0xCBF29CE484222325u;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001B3u;
    }
    return h;
}

std::string describe(Bytes bytes) {
    return formatMessage("%zu:%016llx", bytes.size(),
                         static_cast<unsigned long long>(checksum(bytes)));
}

// The pinned outputs: name, then bytes and checksum.
const std::map<std::string, std::string> kPinned = {
    {"big-program/dolfix/format1", "651135:cb624e44c4654d2c"},
    {"big-program/dolfix/format2", "646946:4f890e1240d1acfe"},
    {"big-program/dolfix/job", "646946:4f890e1240d1acfe"},
    {"big-program/drive-on/format1", "651135:7b6ee2eccf50c04e"},
    {"big-program/drive-on/format2", "646946:0fdbfe12a176f508"},
    {"big-program/drive-on/job", "646946:0fdbfe12a176f508"},
    {"big-program/plain/format1", "651135:cb624e44c4654d2c"},
    {"big-program/plain/format2", "646946:4f890e1240d1acfe"},
    {"big-program/plain/job", "646946:4f890e1240d1acfe"},
    {"big-program/viper-dolfix/format1", "652970:fd74d77160b7ac04"},
    {"big-program/viper-dolfix/format2", "664292:ca19e156b744f279"},
    {"big-program/viper-dolfix/job", "652970:fd74d77160b7ac04"},
    {"big-program/viper/format1", "652778:6357c829075ee4d4"},
    {"big-program/viper/format2", "648820:3bed722f2d6a46ed"},
    {"big-program/viper/job", "648820:3bed722f2d6a46ed"},
    {"high-program/dolfix/format1", "33781:a6b9266acf043ca0"},
    {"high-program/dolfix/format2", "56668:263d1f729ea8defc"},
    {"high-program/dolfix/job", "33781:a6b9266acf043ca0"},
    {"high-program/drive-on/format1", "33781:00601b2bf38539e6"},
    {"high-program/drive-on/format2", "56668:498e2c343b47397a"},
    {"high-program/drive-on/job", "33781:00601b2bf38539e6"},
    {"high-program/plain/format1", "33781:a6b9266acf043ca0"},
    {"high-program/plain/format2", "56668:263d1f729ea8defc"},
    {"high-program/plain/job", "33781:a6b9266acf043ca0"},
    {"high-program/viper-dolfix/format1", "35623:61e8613cd4a21358"},
    {"high-program/viper-dolfix/format2", "73999:0faa7326a3056bb0"},
    {"high-program/viper-dolfix/job", "35623:61e8613cd4a21358"},
    {"high-program/viper/format1", "35433:e1643f1c9fedb031"},
    {"high-program/viper/format2", "58519:3d8d6c42402fee51"},
    {"high-program/viper/job", "35433:e1643f1c9fedb031"},
    {"low-program/dolfix/format1", "20588:f30dd36b59919b0e"},
    {"low-program/dolfix/format2", "20559:358da6c6d8985261"},
    {"low-program/dolfix/job", "20559:358da6c6d8985261"},
    {"low-program/drive-on/format1", "20588:5c7cf29a3aeabbf8"},
    {"low-program/drive-on/format2", "20559:0e53589295320877"},
    {"low-program/drive-on/job", "20559:0e53589295320877"},
    {"low-program/plain/format1", "20588:f30dd36b59919b0e"},
    {"low-program/plain/format2", "20559:358da6c6d8985261"},
    {"low-program/plain/job", "20559:358da6c6d8985261"},
    {"low-program/viper-dolfix/format1", "22420:10ae85bb65fce4aa"},
    {"low-program/viper-dolfix/format2", "37912:617a13dfa0d1d1c8"},
    {"low-program/viper-dolfix/job", "22420:10ae85bb65fce4aa"},
    {"low-program/viper/format1", "22224:010a3c2cb0503681"},
    {"low-program/viper/format2", "22429:4c3f79992f9085fa"},
    {"low-program/viper/job", "22429:4c3f79992f9085fa"},
    {"stream1/code-like-0-t1", "3:d0a317186726578c"},
    {"stream1/code-like-0-t4", "3:d0a317186726578c"},
    {"stream1/code-like-1-t1", "4:8ecdce904bab2197"},
    {"stream1/code-like-1-t4", "4:8ecdce904bab2197"},
    {"stream1/code-like-100000-t1", "64650:4d58f71d815e9871"},
    {"stream1/code-like-100000-t4", "64650:4d58f71d815e9871"},
    {"stream1/code-like-1200000-t1", "789551:eeeea9ec3f7ba86c"},
    {"stream1/code-like-1200000-t4", "789551:eeeea9ec3f7ba86c"},
    {"stream1/code-like-16384-t1", "10709:d810592253000404"},
    {"stream1/code-like-16384-t4", "10709:d810592253000404"},
    {"stream1/code-like-16385-t1", "10845:d566fdca5436a9a8"},
    {"stream1/code-like-16385-t4", "10845:d566fdca5436a9a8"},
    {"stream1/code-like-524288-t1", "335816:a43d4cb1a091c9b7"},
    {"stream1/code-like-524288-t4", "335816:a43d4cb1a091c9b7"},
    {"stream1/few-symbols-0-t1", "3:d0a317186726578c"},
    {"stream1/few-symbols-0-t4", "3:d0a317186726578c"},
    {"stream1/few-symbols-1-t1", "4:8ece0d904bab8ca4"},
    {"stream1/few-symbols-1-t4", "4:8ece0d904bab8ca4"},
    {"stream1/few-symbols-100000-t1", "64041:fa8241b5a447b068"},
    {"stream1/few-symbols-100000-t4", "64041:fa8241b5a447b068"},
    {"stream1/few-symbols-1200000-t1", "767613:c139806fa069beec"},
    {"stream1/few-symbols-1200000-t4", "767613:c139806fa069beec"},
    {"stream1/few-symbols-16384-t1", "10553:8921451d96ef54df"},
    {"stream1/few-symbols-16384-t4", "10553:8921451d96ef54df"},
    {"stream1/few-symbols-16385-t1", "10494:14459ca48ea8617b"},
    {"stream1/few-symbols-16385-t4", "10494:14459ca48ea8617b"},
    {"stream1/few-symbols-524288-t1", "335523:64cca7220f71a61a"},
    {"stream1/few-symbols-524288-t4", "335523:64cca7220f71a61a"},
    {"stream1/mixed-0-t1", "3:d0a317186726578c"},
    {"stream1/mixed-0-t4", "3:d0a317186726578c"},
    {"stream1/mixed-1-t1", "4:8ecdb6904baaf8cf"},
    {"stream1/mixed-1-t4", "4:8ecdb6904baaf8cf"},
    {"stream1/mixed-100000-t1", "63993:cf1bca31be3f2cc5"},
    {"stream1/mixed-100000-t4", "63993:cf1bca31be3f2cc5"},
    {"stream1/mixed-1200000-t1", "788582:a568e1e778030aa5"},
    {"stream1/mixed-1200000-t4", "788582:a568e1e778030aa5"},
    {"stream1/mixed-16384-t1", "10272:f6e710a9328f57af"},
    {"stream1/mixed-16384-t4", "10272:f6e710a9328f57af"},
    {"stream1/mixed-16385-t1", "9095:15f4937e58f52337"},
    {"stream1/mixed-16385-t4", "9095:15f4937e58f52337"},
    {"stream1/mixed-524288-t1", "375707:b49175eb3ff3af02"},
    {"stream1/mixed-524288-t4", "375707:b49175eb3ff3af02"},
    {"stream1/random-0-t1", "3:d0a317186726578c"},
    {"stream1/random-0-t4", "3:d0a317186726578c"},
    {"stream1/random-1-t1", "4:8ecd66904baa70df"},
    {"stream1/random-1-t4", "4:8ecd66904baa70df"},
    {"stream1/random-100000-t1", "100021:c7681543d61f7e5b"},
    {"stream1/random-100000-t4", "100021:c7681543d61f7e5b"},
    {"stream1/random-1200000-t1", "1200222:37aafb61478a7b8c"},
    {"stream1/random-1200000-t4", "1200222:37aafb61478a7b8c"},
    {"stream1/random-16384-t1", "16390:dc6d7d57433383d7"},
    {"stream1/random-16384-t4", "16390:dc6d7d57433383d7"},
    {"stream1/random-16385-t1-stopped", "16387:2bdae7ff9ac7cfb7"},
    {"stream1/random-16385-t4-stopped", "16387:2bdae7ff9ac7cfb7"},
    {"stream1/random-524288-t1", "524387:0ea803a3179de1f9"},
    {"stream1/random-524288-t4", "524387:0ea803a3179de1f9"},
    {"stream1/repeats-0-t1", "3:d0a317186726578c"},
    {"stream1/repeats-0-t4", "3:d0a317186726578c"},
    {"stream1/repeats-1-t1", "4:8ecda1904baad520"},
    {"stream1/repeats-1-t4", "4:8ecda1904baad520"},
    {"stream1/repeats-100000-t1", "82523:317e41704b5b107a"},
    {"stream1/repeats-100000-t4", "82523:317e41704b5b107a"},
    {"stream1/repeats-1200000-t1", "991735:7602bc65a3d27e3b"},
    {"stream1/repeats-1200000-t4", "991735:7602bc65a3d27e3b"},
    {"stream1/repeats-16384-t1", "13889:c42830cfabc3f55c"},
    {"stream1/repeats-16384-t4", "13889:c42830cfabc3f55c"},
    {"stream1/repeats-16385-t1", "13732:4b2320e41ba85578"},
    {"stream1/repeats-16385-t4", "13732:4b2320e41ba85578"},
    {"stream1/repeats-524288-t1", "430637:5d1805ee7df5c7da"},
    {"stream1/repeats-524288-t4", "430637:5d1805ee7df5c7da"},
    {"stream1/zeros-0-t1", "3:d0a317186726578c"},
    {"stream1/zeros-0-t4", "3:d0a317186726578c"},
    {"stream1/zeros-1-t1", "4:8ecdce904bab2197"},
    {"stream1/zeros-1-t4", "4:8ecdce904bab2197"},
    {"stream1/zeros-100000-t1", "153:c8bfd427a722882c"},
    {"stream1/zeros-100000-t4", "153:c8bfd427a722882c"},
    {"stream1/zeros-1200000-t1", "1761:f60ddee7abc43545"},
    {"stream1/zeros-1200000-t4", "1761:f60ddee7abc43545"},
    {"stream1/zeros-16384-t1", "27:46b58d22b6187b12"},
    {"stream1/zeros-16384-t4", "27:46b58d22b6187b12"},
    {"stream1/zeros-16385-t1", "28:9b9937f312803a05"},
    {"stream1/zeros-16385-t4", "28:9b9937f312803a05"},
    {"stream1/zeros-524288-t1", "771:f4d553295451098c"},
    {"stream1/zeros-524288-t4", "771:f4d553295451098c"},
    {"stream2/code-like-0-t1", "8:d611bf7fdca6d3a8"},
    {"stream2/code-like-0-t4", "8:d611bf7fdca6d3a8"},
    {"stream2/code-like-1-t1", "9:a3c37065fc26b505"},
    {"stream2/code-like-1-t4", "9:a3c37065fc26b505"},
    {"stream2/code-like-100000-t1", "55097:9e8cddb40d768945"},
    {"stream2/code-like-100000-t4", "55097:9e8cddb40d768945"},
    {"stream2/code-like-1200000-t1", "651154:8deb9449d2a47af7"},
    {"stream2/code-like-1200000-t4", "651154:8deb9449d2a47af7"},
    {"stream2/code-like-16384-t1", "9370:2ebf477ef556c22f"},
    {"stream2/code-like-16384-t4", "9370:2ebf477ef556c22f"},
    {"stream2/code-like-16385-t1", "9417:c1c0bb0967e9f961"},
    {"stream2/code-like-16385-t4", "9417:c1c0bb0967e9f961"},
    {"stream2/code-like-524288-t1", "285463:b05452b228af929a"},
    {"stream2/code-like-524288-t4", "285463:b05452b228af929a"},
    {"stream2/few-symbols-0-t1", "8:d611bf7fdca6d3a8"},
    {"stream2/few-symbols-0-t4", "8:d611bf7fdca6d3a8"},
    {"stream2/few-symbols-1-t1", "9:a3c32f65fc264692"},
    {"stream2/few-symbols-1-t4", "9:a3c32f65fc264692"},
    {"stream2/few-symbols-100000-t1", "44077:f0220f684814c375"},
    {"stream2/few-symbols-100000-t4", "44077:f0220f684814c375"},
    {"stream2/few-symbols-1200000-t1", "524338:628c64cbbf871be5"},
    {"stream2/few-symbols-1200000-t4", "524338:628c64cbbf871be5"},
    {"stream2/few-symbols-16384-t1", "7598:cb02c71dd61dc687"},
    {"stream2/few-symbols-16384-t4", "7598:cb02c71dd61dc687"},
    {"stream2/few-symbols-16385-t1", "7622:7c042965f14e7812"},
    {"stream2/few-symbols-16385-t4", "7622:7c042965f14e7812"},
    {"stream2/few-symbols-524288-t1", "228976:560e1b918bb115b8"},
    {"stream2/few-symbols-524288-t4", "228976:560e1b918bb115b8"},
    {"stream2/mixed-0-t1", "8:d611bf7fdca6d3a8"},
    {"stream2/mixed-0-t4", "8:d611bf7fdca6d3a8"},
    {"stream2/mixed-1-t1", "9:a3c3a865fc27142d"},
    {"stream2/mixed-1-t4", "9:a3c3a865fc27142d"},
    {"stream2/mixed-100000-t1", "60752:a43368a2e671260c"},
    {"stream2/mixed-100000-t4", "60752:a43368a2e671260c"},
    {"stream2/mixed-1200000-t1", "766763:156e79d17f02ff15"},
    {"stream2/mixed-1200000-t4", "766763:156e79d17f02ff15"},
    {"stream2/mixed-16384-t1", "9930:46ef69be4c60aa5f"},
    {"stream2/mixed-16384-t4", "9930:46ef69be4c60aa5f"},
    {"stream2/mixed-16385-t1", "8308:51f3ffadfc92d33f"},
    {"stream2/mixed-16385-t4", "8308:51f3ffadfc92d33f"},
    {"stream2/mixed-524288-t1", "364526:711e17c64bb3fbc4"},
    {"stream2/mixed-524288-t4", "364526:711e17c64bb3fbc4"},
    {"stream2/random-0-t1", "8:d611bf7fdca6d3a8"},
    {"stream2/random-0-t4", "8:d611bf7fdca6d3a8"},
    {"stream2/random-1-t1", "9:a3c3d865fc2765bd"},
    {"stream2/random-1-t4", "9:a3c3d865fc2765bd"},
    {"stream2/random-100000-t1", "100008:aefd8f2f2aa9452a"},
    {"stream2/random-100000-t4", "100008:aefd8f2f2aa9452a"},
    {"stream2/random-1200000-t1", "1200024:1aa159de4b7e99dd"},
    {"stream2/random-1200000-t4", "1200024:1aa159de4b7e99dd"},
    {"stream2/random-16384-t1", "16392:dbb98618ba18c8f0"},
    {"stream2/random-16384-t4", "16392:dbb98618ba18c8f0"},
    {"stream2/random-16385-t1", "16393:05a6c810c7a589c7"},
    {"stream2/random-16385-t4", "16393:05a6c810c7a589c7"},
    {"stream2/random-524288-t1", "524304:be449a066ff36c5c"},
    {"stream2/random-524288-t4", "524304:be449a066ff36c5c"},
    {"stream2/repeats-0-t1", "8:d611bf7fdca6d3a8"},
    {"stream2/repeats-0-t4", "8:d611bf7fdca6d3a8"},
    {"stream2/repeats-1-t1", "9:a3c39365fc26f07e"},
    {"stream2/repeats-1-t4", "9:a3c39365fc26f07e"},
    {"stream2/repeats-100000-t1", "83956:eeec71901a322043"},
    {"stream2/repeats-100000-t4", "83956:eeec71901a322043"},
    {"stream2/repeats-1200000-t1", "1009358:3205416f7a3e64a8"},
    {"stream2/repeats-1200000-t4", "1009358:3205416f7a3e64a8"},
    {"stream2/repeats-16384-t1", "14168:cfd2352294faee26"},
    {"stream2/repeats-16384-t4", "14168:cfd2352294faee26"},
    {"stream2/repeats-16385-t1", "13958:4d686859c7b1c029"},
    {"stream2/repeats-16385-t4", "13958:4d686859c7b1c029"},
    {"stream2/repeats-524288-t1", "438197:60cf772182a2381d"},
    {"stream2/repeats-524288-t4", "438197:60cf772182a2381d"},
    {"stream2/zeros-0-t1", "8:d611bf7fdca6d3a8"},
    {"stream2/zeros-0-t4", "8:d611bf7fdca6d3a8"},
    {"stream2/zeros-1-t1", "9:a3c37065fc26b505"},
    {"stream2/zeros-1-t4", "9:a3c37065fc26b505"},
    {"stream2/zeros-100000-t1", "11824:34a9be9b5b2765aa"},
    {"stream2/zeros-100000-t4", "11824:34a9be9b5b2765aa"},
    {"stream2/zeros-1200000-t1", "141742:699acaa0125796dc"},
    {"stream2/zeros-1200000-t4", "141742:699acaa0125796dc"},
    {"stream2/zeros-16384-t1", "1948:43c0c460bdc27ecf"},
    {"stream2/zeros-16384-t4", "1948:43c0c460bdc27ecf"},
    {"stream2/zeros-16385-t1", "1949:3a60df8e046c0f78"},
    {"stream2/zeros-16385-t4", "1949:3a60df8e046c0f78"},
    {"stream2/zeros-524288-t1", "61932:cf4d8fa5392cbda2"},
    {"stream2/zeros-524288-t4", "61932:cf4d8fa5392cbda2"},
    {"testcard/plain/job", "85950:5d5b9213d91f9104"},
    {"testcard/resize/job", "85950:5d5b9213d91f9104"},
    {"testpattern/dolfix/format1", "1698:533a7b7682c3a421"},
    {"testpattern/dolfix/format2", "5521:0278273f8ebd00ad"},
    {"testpattern/dolfix/job", "1698:533a7b7682c3a421"},
    {"testpattern/drive-on/format1", "1698:ed3ac2eb81053033"},
    {"testpattern/drive-on/format2", "5521:c0bff1d7ad7eb62b"},
    {"testpattern/drive-on/job", "1698:ed3ac2eb81053033"},
    {"testpattern/plain/format1", "1698:533a7b7682c3a421"},
    {"testpattern/plain/format2", "5521:0278273f8ebd00ad"},
    {"testpattern/plain/job", "1698:533a7b7682c3a421"},
    {"testpattern/viper-dolfix/format1", "3540:d920529045fa533c"},
    {"testpattern/viper-dolfix/format2", "22746:18d83d47334c0a54"},
    {"testpattern/viper-dolfix/job", "3540:d920529045fa533c"},
    {"testpattern/viper/format1", "3341:2304251bc885e46c"},
    {"testpattern/viper/format2", "7256:291cac265180dc1b"},
    {"testpattern/viper/job", "3341:2304251bc885e46c"},
};

// Compares what was made with the table, and prints every line of a table that would pass, so
// that an intended change can be pinned by pasting them.
class Outputs {
public:
    void add(const std::string& name, Bytes bytes) { made_[name] = describe(bytes); }
    void expectPinned() const {
        std::string table;
        for (const auto& [name, made] : made_) {
            table += formatMessage("    {\"%s\", \"%s\"},\n", name.c_str(), made.c_str());
            const auto pinned = kPinned.find(name);
            EXPECT_TRUE(pinned != kPinned.end() && pinned->second == made)
                << name << " made " << made << ", pinned "
                << (pinned == kPinned.end() ? "nothing" : pinned->second);
        }
        EXPECT_EQ(made_.size(), kPinned.size()) << "outputs made and pinned differ in number";
        if (::testing::Test::HasFailure())
            std::printf("The outputs as made now:\n%s", table.c_str());
    }

private:
    std::map<std::string, std::string> made_;
};

struct NamedOptions {
    const char* name;
    JobOptions options;
};
const NamedOptions kOptionSets[] = {
    {"plain", {}},
    {"viper", {.addViperPatch = true}},
    {"dolfix", {.roomBeforePatch = true}},
    {"viper-dolfix", {.addViperPatch = true, .roomBeforePatch = true}},
    {"drive-on", {.keepDriveRunning = true}},
};

// Each format written on its own, then the job's pick, for one input DOL.
void addDolOutputs(Outputs& outputs, const TempDir& dir, const std::string& name,
                   const std::vector<uint8_t>& dol) {
    const fs::path input = dir.write(name + ".dol", dol);
    for (const NamedOptions& set : kOptionSets) {
        const std::pair<const char*, std::optional<StreamFormat>> formats[] = {
            {"format1", StreamFormat::WindowLz},
            {"format2", StreamFormat::BucketLz},
        };
        for (const auto& [formatName, format] : formats) {
            DolJob job;
            const fs::path out = test::compressAs(input, set.options, format, job);
            outputs.add(name + "/" + set.name + "/" + formatName, readFile(out));
            fs::remove(out);
        }
        const fs::path out = test::compressWithJob(input, set.options);
        outputs.add(name + "/" + set.name + "/job", readFile(out));
        fs::remove(out);
    }
}

TEST(Outputs, EveryOutputByteIsAsPinned) {
    ASSERT_EQ(startPictureLibrary(), 0);
    Outputs outputs;
    TempDir dir;

    addDolOutputs(outputs, dir, "testpattern",
                  readFile(fs::path(ZIMLO_SAMPLES_DIR) / "testpattern.dol"));
    addDolOutputs(outputs, dir, "low-program", test::lowProgram().bytes());
    addDolOutputs(outputs, dir, "high-program", test::highProgram().bytes());
    // Large enough for several blocks of format 1 and two of format 2.
    addDolOutputs(outputs, dir, "big-program",
                  test::DolBuilder()
                      .text(0, 0x80100000, test::codeLike(0x90000, 7))
                      .data(0, 0x80200000, makeData(Pattern::Mixed, 0x50000, 9))
                      .entry(0x80100000)
                      .bytes());

    const fs::path picture = dir.path() / "testcard.png";
    fs::copy_file(fs::path(ZIMLO_SAMPLES_DIR) / "testcard.png", picture);
    for (const NamedOptions& set :
         {NamedOptions{"plain", {}}, NamedOptions{"resize", {.resizeToScreen = true}}}) {
        MessageCapture capture;
        DolJob job;
        PictureRecord record;
        ASSERT_EQ(convertPictureFile(job, record, set.options, picture.string(), 4),
                  JobResult::Written);
        const fs::path out = picture.string() + kOutputSuffix;
        outputs.add(std::string("testcard/") + set.name + "/job", readFile(out));
        fs::remove(out);
    }
    stopPictureLibrary();

    // The streams alone, over sizes at and around both block sizes, one thread and several.
    const uint32_t sizes[] = {0, 1, 16384, 16385, 100000, 524288, 1200000};
    for (Pattern pattern : codec::testing::kAllPatterns) {
        for (uint32_t size : sizes) {
            const std::vector<uint8_t> image = makeData(pattern, size, size + 1);
            for (unsigned threads : {1u, 4u}) {
                const std::string name =
                    formatMessage("%s-%u-t%u", patternName(pattern).c_str(), size, threads);
                std::vector<uint8_t> out(codec::windowOutputCapacity(size));
                codec::StreamResult r = codec::windowCompressImage(image, out, threads);
                outputs.add("stream1/" + name + (r.complete ? "" : "-stopped"),
                            Bytes(out.data(), r.compressedSize));
                out.assign(codec::bucketOutputCapacity(size), 0);
                r = codec::bucketCompressImage(image, out, threads);
                outputs.add("stream2/" + name + (r.complete ? "" : "-stopped"),
                            Bytes(out.data(), r.compressedSize));
            }
        }
    }
    outputs.expectPinned();
}

}  // namespace
}  // namespace zimlo
