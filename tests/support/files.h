// Whole files in and out, for tests: bytes or text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zimlo::test {

// The file's bytes, or nothing when it cannot be opened.
inline std::optional<std::vector<uint8_t>> readFileIfAny(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

// The file's bytes; none when it cannot be opened (a comparison with what was expected fails).
inline std::vector<uint8_t> readFile(const std::filesystem::path& path) {
    return readFileIfAny(path).value_or(std::vector<uint8_t>{});
}

// The file as text, or nothing when it cannot be opened.
inline std::optional<std::string> readText(const std::filesystem::path& path) {
    const std::optional<std::vector<uint8_t>> bytes = readFileIfAny(path);
    if (!bytes)
        return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

// Writes the file whole; a file that cannot be written stops the test with an exception.
inline void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace zimlo::test
