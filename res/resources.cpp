#include "res/resources.h"

#include <array>
#include <utility>

namespace zimlo::res {

namespace {

constexpr std::array<std::pair<int, std::string_view>, 12> kPages{{
    {4000, "main.html"},
    {4001, "sending.html"},
    {4002, "error.html"},
    {4003, "about.html"},
    {4004, "ipconfig.html"},
    {4005, "compressing.html"},
    {4006, "converting.html"},
    {4007, "over.html"},
    {4008, "intro.html"},
    {4009, "compress.html"},
    {4010, "pictra.html"},
    {4011, "flingo.html"},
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
    if (name.empty())
        return std::nullopt;
    const auto file = findResource(name);
    if (!file)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size());
}

}  // namespace zimlo::res
