// What the unpack tests share: the programs and option sets a compressed DOL is made from, and
// the step that compresses one and unpacks it again.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "boot_fixtures.h"
#include "common/messages.h"
#include "dol/formats.h"
#include "dol/unpack.h"

namespace zimlo::test {

// A program whose last section ends in zero bytes (and BSS behind them): the unpacked text
// stops at the last non-zero byte.
inline DolBuilder zeroTail() {
    std::vector<uint8_t> data = pattern(0x3000, 9);
    std::fill(data.begin() + 0x1F00, data.end(), 0);
    return DolBuilder()
        .text(0, 0x80003100, textWithEntry(0x2000, 7, 0))
        .data(0, 0x80010000, std::move(data))
        .bss(0x80013000, 0x800)
        .entry(0x80003100);
}

struct UnpackProgram {
    const char* name;
    DolBuilder (*build)();
};
inline const UnpackProgram kUnpackPrograms[] = {
    {"low", lowProgram}, {"high", highProgram}, {"zero_tail", zeroTail}};

struct OptionSet {
    const char* name;
    JobOptions options;
};
inline JobOptions jobOptions(uint32_t driveSaveOff, uint32_t viper, uint32_t dolFix) {
    JobOptions o;
    o.keepDriveRunning = driveSaveOff;
    o.addViperPatch = viper;
    o.roomBeforePatch = dolFix;
    return o;
}
inline const OptionSet kOptionSets[] = {
    {"plain", jobOptions(0, 0, 0)}, {"drivesave_off", jobOptions(1, 0, 0)},
    {"viper", jobOptions(0, 1, 0)}, {"viper_dolfix", jobOptions(0, 1, 1)},
    {"all", jobOptions(1, 1, 1)},
};

// Every stream format, and nothing for the one the job picks.
inline std::vector<std::optional<StreamFormat>> unpackFormats() {
    std::vector<std::optional<StreamFormat>> formats;
    for (const FormatRow& row : formatRows())
        formats.push_back(row.format);
    formats.push_back(std::nullopt);
    return formats;
}
inline std::string formatName(std::optional<StreamFormat> format) {
    return format ? "format " + std::to_string(static_cast<int>(*format)) : "picked by the job";
}

inline void PrintTo(const UnpackProgram& p, std::ostream* out) {
    *out << p.name;
}
inline void PrintTo(const OptionSet& o, std::ostream* out) {
    *out << o.name;
}

using UnpackCase = std::tuple<UnpackProgram, OptionSet>;
inline std::string unpackCaseName(const ::testing::TestParamInfo<UnpackCase>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

// Compresses input (with the format, or as the job does) and returns the output's path.
inline std::filesystem::path compressIn(const std::filesystem::path& input,
                                        const JobOptions& options,
                                        std::optional<StreamFormat> format) {
    if (!format)
        return compressWithJob(input, options);
    DolJob job;
    return compressAs(input, options, format, job);
}

// Unpacks compressed to plain as zimlo-cli unpack does; true when it was written.
inline bool unpackTo(const std::filesystem::path& compressed, const std::filesystem::path& plain,
                     const JobOptions& options) {
    MessageCapture capture;
    const int result =
        unpackCompressedDol(compressed.string(), plain.string(), options.roomBeforePatch);
    EXPECT_TRUE(capture.errors().empty()) << capture.errors().front();
    return result == 0;
}

}  // namespace zimlo::test
