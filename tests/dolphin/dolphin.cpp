#include "dolphin/dolphin.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

extern char** environ;

namespace zimlo::dolphin {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path emulatorPath() {
    for (const char* candidate : {"/usr/games/dolphin-emu-nogui", "/usr/bin/dolphin-emu-nogui"}) {
        if (::access(candidate, X_OK) == 0)
            return candidate;
    }
    return {};
}

namespace {

std::string hex8(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", v);
    return text;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

Session::Session(const fs::path& dol) {
    const fs::path emulator = emulatorPath();
    if (emulator.empty()) {
        failure_ = "emulator not installed";
        return;
    }
    std::random_device random;
    folder_ = fs::temp_directory_path() /
              ("zimlo-dolphin-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    fs::create_directories(folder_ / "user");
    const fs::path socketPath = folder_ / "gdb.sock";
    const std::string user = (folder_ / "user").string();
    const std::string gdb = "Dolphin.General.GDBSocket=" + socketPath.string();
    const std::string log = (folder_ / "emulator.log").string();
    std::vector<std::string> args = {emulator.string(),
                                     "-u",
                                     user,
                                     "-p",
                                     "headless",
                                     "-v",
                                     "Null",
                                     "-a",
                                     "HLE",
                                     "-C",
                                     "Dolphin.Interface.DebugModeEnabled=True",
                                     "-C",
                                     gdb,
                                     "-e",
                                     dol.string()};
    // The CPU core can be chosen for experiments (0 interpreter, 1 JIT, 5 cached interpreter).
    if (const char* core = std::getenv("ZIMLO_DOLPHIN_CORE")) {
        args.insert(args.end() - 2, {"-C", std::string("Dolphin.Core.CPUCore=") + core});
    }
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        pid_ = -1;
        failure_ = "cannot start the emulator";
        return;
    }

    // The stub creates its socket once the game has loaded.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        if (fs::exists(socketPath)) {
            fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                return;
            ::close(fd_);
            fd_ = -1;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            failure_ = "the emulator ended before its debugger socket appeared";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    failure_ = "no debugger socket within 30 s";
}

Session::~Session() {
    if (fd_ >= 0)
        ::close(fd_);
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    if (!folder_.empty())
        fs::remove_all(folder_, ignored);
}

bool Session::sendPacket(const std::string& body) {
    unsigned sum = 0;
    for (char c : body)
        sum += static_cast<unsigned char>(c);
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
    const std::string packet = "$" + body + tail;
    return ::send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(packet.size());
}

std::optional<std::string> Session::receivePacket(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // A whole packet is "$...#xx"; acknowledgements ('+') before it are dropped.
        const size_t start = pending_.find('$');
        if (start != std::string::npos) {
            const size_t hash = pending_.find('#', start);
            if (hash != std::string::npos && pending_.size() >= hash + 3) {
                std::string body = pending_.substr(start + 1, hash - start - 1);
                pending_.erase(0, hash + 3);
                ::send(fd_, "+", 1, MSG_NOSIGNAL);
                return body;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return std::nullopt;
        char buffer[8192];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0)
            return std::nullopt;
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

std::optional<std::string> Session::request(const std::string& body,
                                            std::chrono::milliseconds limit) {
    if (fd_ < 0 || !sendPacket(body))
        return std::nullopt;
    return receivePacket(limit);
}

std::optional<uint32_t> Session::programCounter() {
    // Register 64 is the program counter in the stub's numbering.
    std::optional<std::string> reply = request("p40");
    if (!reply || reply->size() < 8)
        return std::nullopt;
    uint32_t pc = 0;
    for (size_t i = 0; i < 8; ++i) {
        const int d = hexDigit((*reply)[i]);
        if (d < 0)
            return std::nullopt;
        pc = (pc << 4) | static_cast<uint32_t>(d);
    }
    return pc;
}

std::optional<uint32_t> Session::stoppedAt() {
    std::optional<std::string> status = request("?");
    if (!status)
        return std::nullopt;
    return programCounter();
}

std::optional<uint32_t> Session::runTo(uint32_t address, std::chrono::seconds limit) {
    if (fd_ < 0)
        return std::nullopt;
    const std::string where = hex8(address) + ",4";
    std::optional<std::string> set = request("Z0," + where);
    if (!set || *set != "OK")
        return std::nullopt;
    std::optional<uint32_t> pc = continueUntilStop(limit);
    // One breakpoint at a time: the next run must not stop here again.
    if (pc)
        request("z0," + where);
    return pc;
}

std::optional<uint32_t> Session::runToWrite(uint32_t address, std::chrono::seconds limit) {
    if (fd_ < 0)
        return std::nullopt;
    const std::string where = hex8(address) + ",4";
    std::optional<std::string> set = request("Z2," + where);
    if (!set || *set != "OK")
        return std::nullopt;
    std::optional<uint32_t> pc = continueUntilStop(limit);
    if (pc)
        request("z2," + where);
    return pc;
}

std::optional<uint32_t> Session::continueUntilStop(std::chrono::seconds limit) {
    if (fd_ < 0 || !sendPacket("c"))
        return std::nullopt;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        std::optional<std::string> stop =
            receivePacket(std::max(left, std::chrono::milliseconds(1)));
        if (!stop)
            return std::nullopt;
        if (!stop->empty() && ((*stop)[0] == 'T' || (*stop)[0] == 'S'))
            break;
    }
    return programCounter();
}

std::optional<std::vector<uint8_t>> Session::read(uint32_t address, uint32_t length) {
    constexpr uint32_t kPiece = 2048;
    std::vector<uint8_t> bytes;
    bytes.reserve(length);
    while (bytes.size() < length) {
        const uint32_t at = address + static_cast<uint32_t>(bytes.size());
        const uint32_t n = std::min<uint32_t>(kPiece, length - static_cast<uint32_t>(bytes.size()));
        std::optional<std::string> reply = request("m" + hex8(at) + "," + hex8(n));
        if (!reply || reply->size() != 2 * size_t{n})
            return std::nullopt;
        for (size_t i = 0; i < reply->size(); i += 2) {
            const int hi = hexDigit((*reply)[i]);
            const int lo = hexDigit((*reply)[i + 1]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
        }
    }
    return bytes;
}

}  // namespace zimlo::dolphin
