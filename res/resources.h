// The program's resources, embedded: pages by number, every file by name. The numbers of the
// dialogs, controls and pages are declared in res/ids.h.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ui/dialog.h"
#include "ui/server.h"

namespace zimlo::res {

// Every embedded file (pages, pictures, the desktop page), by file name.
const std::span<const ui::Resource> embeddedFiles();
std::optional<ui::Resource> findResource(std::string_view name);

// The file name of a page number (4000-4011), or empty.
std::string_view pageName(int page);
// The HTML of a page, as the views load it.
std::optional<std::string> pageHtml(int page);

// Dialog templates 100 (main window), 102 (error), 103 (about), 104 (help); null for others.
const ui::DialogTemplate* findDialogTemplate(int id);

}  // namespace zimlo::res
