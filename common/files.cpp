/*
 * Puts bytes on disk so that a reader of a path finds the old file or the finished new one.
 * replaceFile builds a temporary neighbour through writeAll and renames it over the target.
 */
#include "common/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace zimlo {

bool writeAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero return counts as failure too, or the loop could spin without progress.
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool replaceFile(const std::string& path, const std::vector<Bytes>& pieces,
                 const ReplaceRules& rules) {
    std::filesystem::path target = path;
    std::error_code error;
    // Resolved before the temporary name is formed, so the rename stays inside the real file's
    // folder.
    if (rules.followLink && std::filesystem::is_symlink(target, error)) {
        target = std::filesystem::weakly_canonical(target, error);
        if (error)
            return false;
    }
    struct stat old {};
    const bool keep = rules.keepMode && ::stat(target.c_str(), &old) == 0;
    std::string temp = target.string() + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    mode_t mode = 0;
    if (keep) {
        mode = old.st_mode & 07777;
    } else {
        // The mask can only be read by setting it, so it is put straight back.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    bool ok = ::fchmod(fd, mode) == 0;
    for (Bytes piece : pieces)
        ok = ok && writeAll(fd, piece.data(), piece.size());
    // The descriptor is closed even after a failed write.
    ok = (::close(fd) == 0) && ok;
    ok = ok && std::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok)
        std::remove(temp.c_str());
    return ok;
}

}  // namespace zimlo
