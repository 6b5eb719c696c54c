/*
 * Hands an address to the user's browser by way of a small forwarding page on disk.
 * writeLaunchPage returns the page's path, openInBrowser starts the browser on it, and
 * removeLaunchPage takes it away, which must wait until the browser has read it. Nothing is kept
 * between the calls except that path, so the removal works out from the folder's name and the
 * environment whether the folder goes too.
 */
#include "ui/browser.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>

#include "common/files.h"

extern char** environ;

namespace zimlo::ui {

namespace {

namespace fs = std::filesystem;

constexpr char kPageFile[] = "zimlo-desktop.html";
constexpr char kPrivateFolderPrefix[] = "zimlo-";

// Owned by this user, entered by nobody else.
bool isPrivateFolder(const std::string& path) {
    struct stat status {};
    // lstat does not follow links, so a symbolic link to a folder is refused. The mask covers all
    // group and other bits: 0700 passes, 0750 does not.
    return !path.empty() && lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == geteuid() && (status.st_mode & 077) == 0;
}

// Leaves single quotes alone, so the result belongs inside double quotes only. An address ending
// in ?a=1&b=2 comes out with &amp;amp; between the two parts.
std::string htmlAttribute(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

std::string writeLaunchPage(const std::string& address) {
    std::string folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && isPrivateFolder(runtime)) {
        folder = runtime;
    } else {
        std::error_code error;
        std::string pattern =
            (fs::temp_directory_path(error) / (std::string(kPrivateFolderPrefix) + "XXXXXX"))
                .string();
        // The error is tested first, as without a temporary folder the pattern would be a relative
        // path. mkdtemp replaces the X's in place and creates the folder with mode 0700.
        if (error || !mkdtemp(pattern.data()))
            return {};
        folder = pattern;
    }
    // One page per process: a second program of the same user writes its own.
    const std::string path = folder + "/" + std::to_string(getpid()) + "-" + kPageFile;
    // O_EXCL makes an existing file or link of that name a failure, never something to write into.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return {};
    const std::string target = htmlAttribute(address);
    const std::string page =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
        "<meta name=\"referrer\" content=\"no-referrer\">"
        "<meta http-equiv=\"refresh\" content=\"0; url=" +
        target + "\"><title>Zimlo 2.0</title></head>\n<body><a href=\"" + target +
        "\">Zimlo 2.0</a></body></html>\n";
    // The mode is set before the first byte goes in, whatever the umask left of it.
    const bool written = fchmod(fd, 0600) == 0 && writeAll(fd, page.data(), page.size());
    close(fd);
    if (!written) {
        unlink(path.c_str());
        return {};
    }
    return path;
}

void removeLaunchPage(const std::string& path) {
    if (path.empty())
        return;
    unlink(path.c_str());
    // The folder, when it is the private one made for the page (the runtime folder stays).
    const fs::path folder = fs::path(path).parent_path();
    // A runtime folder whose own name starts with the prefix must stay, so the name alone does not
    // decide. rmdir removes empty folders only.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (folder.filename().string().rfind(kPrivateFolderPrefix, 0) == 0 &&
        (!runtime || folder != fs::path(runtime)))
        rmdir(folder.c_str());
}

bool openInBrowser(const std::string& page) {
    std::string program = "xdg-open";
    std::string argument = page;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    // True means only that the program was started, not that a browser came up.
    if (posix_spawnp(&child, "xdg-open", nullptr, nullptr, argv, environ) != 0)
        return false;
    // Waits on a thread of its own because the browser may run for long; unreaped, the child would
    // stay a zombie. The id is captured by value since this function returns first.
    std::thread([child] {
        int status = 0;
        waitpid(child, &status, 0);
    }).detach();
    return true;
}

}  // namespace zimlo::ui
