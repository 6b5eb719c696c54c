// Test DOL files built from readable descriptions: sections named by kind, index, load address
// and content, laid out one after the other behind the header.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dol/dol_image.h"
#include "tests/support/temp_dir.h"

namespace zimlo::test {

// size bytes that differ from section to section (seed) and from byte to byte.
inline std::vector<uint8_t> pattern(uint32_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (uint32_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

class DolBuilder {
public:
    enum Kind { kText, kData };

    // A section whose content is stored in the file right after the previous one.
    DolBuilder& text(int index, uint32_t address, std::vector<uint8_t> content) {
        return section(kText, index, address, std::move(content));
    }
    DolBuilder& data(int index, uint32_t address, std::vector<uint8_t> content) {
        return section(kData, index, address, std::move(content));
    }
    DolBuilder& bss(uint32_t address, uint32_t size) {
        bssAddress_ = address;
        bssSize_ = size;
        return *this;
    }
    DolBuilder& entry(uint32_t address) {
        entry_ = address;
        return *this;
    }
    // Changes the header after the layout is made: for headers that lie about the file.
    DolBuilder& edit(std::function<void(DolHeader&)> change) {
        edits_.push_back(std::move(change));
        return *this;
    }
    // Drops the last count bytes of the file.
    DolBuilder& cut(size_t count) {
        cut_ = count;
        return *this;
    }

    DolHeader header() const {
        DolHeader h;
        uint32_t offset = static_cast<uint32_t>(kDolHeaderSize);
        for (const Section& s : sections_) {
            const uint32_t size = static_cast<uint32_t>(s.content.size());
            const size_t i = static_cast<size_t>(s.index);
            if (s.kind == kText) {
                h.textOffset.at(i) = offset;
                h.textAddress.at(i) = s.address;
                h.textSize.at(i) = size;
            } else {
                h.dataOffset.at(i) = offset;
                h.dataAddress.at(i) = s.address;
                h.dataSize.at(i) = size;
            }
            offset += size;
        }
        h.bssAddress = bssAddress_;
        h.bssSize = bssSize_;
        h.entryPoint = entry_;
        for (const auto& change : edits_)
            change(h);
        return h;
    }

    std::vector<uint8_t> bytes() const {
        const auto head = serializeDolHeader(header());
        std::vector<uint8_t> file(head.begin(), head.end());
        for (const Section& s : sections_)
            file.insert(file.end(), s.content.begin(), s.content.end());
        file.resize(file.size() - std::min(cut_, file.size()));
        return file;
    }

private:
    struct Section {
        Kind kind;
        int index;
        uint32_t address;
        std::vector<uint8_t> content;
    };

    DolBuilder& section(Kind kind, int index, uint32_t address, std::vector<uint8_t> content) {
        sections_.push_back(Section{kind, index, address, std::move(content)});
        return *this;
    }

    std::vector<Section> sections_;
    uint32_t bssAddress_ = 0;
    uint32_t bssSize_ = 0;
    uint32_t entry_ = 0;
    size_t cut_ = 0;
    std::vector<std::function<void(DolHeader&)>> edits_;
};

}  // namespace zimlo::test
