/*
 * Finds embedded files by name and pages by number. A page number is first turned into a file name
 * through a fixed table, and that name is then looked up among the embedded files. A miss at
 * either stage comes back as an empty result.
 */
#include "res/resources.h"

#include <array>
#include <utility>

#include "res/ids.h"

namespace zimlo::res {

namespace {

constexpr std::array<std::pair<int, std::string_view>, 12> kPages{{
    {ids::kMainPage, "main.html"},
    {ids::kSendingPage, "sending.html"},
    {ids::kErrorPage, "error.html"},
    {ids::kAboutPage, "about.html"},
    {ids::kIpPage, "ipconfig.html"},
    {ids::kCompressPage, "compressing.html"},
    {ids::kConvertPage, "converting.html"},
    {ids::kHelpOverview, "over.html"},
    {ids::kHelpIntro, "intro.html"},
    {ids::kHelpCompress, "compress.html"},
    {ids::kHelpPictures, "pictra.html"},
    {ids::kHelpSending, "flingo.html"},
}};

}  // namespace

std::optional<ui::Resource> findResource(std::string_view name) {
    for (const ui::Resource& file : embeddedFiles()) {
        if (file.name == name)
            return file;
    }
    return std::nullopt;
}

std::string_view pageName(int page) {
    for (const auto& [number, name] : kPages) {
        if (number == page)
            return name;
    }
    return {};
}

std::optional<std::string> pageHtml(int page) {
    const std::string_view name = pageName(page);
    // An unknown number ends here, so no empty name reaches the file search.
    if (name.empty())
        return std::nullopt;
    const auto file = findResource(name);
    if (!file)
        return std::nullopt;
    // The length is passed, so the bytes need no ending zero and zeros within them are kept.
    return std::string(reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size());
}

}  // namespace zimlo::res
