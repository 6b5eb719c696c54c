// The checker's view of an output file for a test: the file's CompressedDolInfo, or a failed
// expectation that names the file and the checker's reason.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dol/verify.h"
#include "tests/support/files.h"

namespace zimlo::test {

inline std::optional<CompressedDolInfo> inspectOutput(const std::filesystem::path& dol) {
    std::string why;
    const std::vector<uint8_t> file = readFile(dol);
    std::optional<CompressedDolInfo> info = inspectCompressedDol(file, why);
    EXPECT_TRUE(info) << dol << ": " << why;
    return info;
}

}  // namespace zimlo::test
