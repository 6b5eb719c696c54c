// Opening the desktop in the user's browser without putting its address on a command line:
// every local user can read the command lines of every process, and the address holds the
// token. The browser is given a small page instead, readable only by the user, that forwards
// to the address.
#pragma once

#include <string>

namespace zimlo::ui {

// The forwarding page for address, written as a new file of mode 0600 into the user's runtime
// folder ($XDG_RUNTIME_DIR when it is a folder of the user's own that nobody else may enter,
// else a new private folder in the temporary folder). Empty when it cannot be written.
std::string writeLaunchPage(const std::string& address);

// Removes the page (and the private folder made for it); nothing for an empty path.
void removeLaunchPage(const std::string& path);

// Runs xdg-open on the page, without a shell, and reaps it when it ends. False when it could
// not be started.
bool openInBrowser(const std::string& page);

}  // namespace zimlo::ui
