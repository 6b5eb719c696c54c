/*
 * Starts the emulator as a child process and looks at the program in it from outside, either
 * through GDB remote packets on a Unix socket or by reading the emulator's process memory.
 * Emulator owns the process and its temporary folder. Session and Boot each hold one as their
 * first member, so it exists before they use it and is killed after they have closed their own
 * descriptor. A Session works strictly by request and reply, with leftover bytes kept between
 * calls, while a Boot finds the memory mapping once and then polls it. Failures come back as false
 * or an empty optional instead of exceptions from the protocol code.
 */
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
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

extern char** environ;

namespace zimlo::dolphin {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The first candidate that this user may execute wins. An empty path is a normal result, which the
// Emulator constructor turns into a failure text.
fs::path emulatorPath() {
    for (const char* candidate : {"/usr/games/dolphin-emu-nogui", "/usr/bin/dolphin-emu-nogui"}) {
        if (::access(candidate, X_OK) == 0)
            return candidate;
    }
    return {};
}

namespace {

constexpr uint32_t kMainMemoryBase = 0x80000000;
// 24 MiB is 0x1800000, so the last valid byte is at 0x817FFFFF.
constexpr uint32_t kMainMemorySize = 24 * 1024 * 1024;

// Gives plain digits without padding or prefix: 0x80003100 becomes "80003100", but 4 becomes "4".
std::string hex8(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", v);
    return text;
}

// Takes both letter cases. The -1 lets callers tell a malformed reply from the digit 0.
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

// A failed start does not throw: pid_ stays or becomes -1 and failure_ says why, so callers must
// look at running() or failure() first. Without a binary, folder_ also stays empty and the
// destructor has nothing to remove.
Emulator::Emulator(const fs::path& dol, const std::vector<std::string>& settings, bool gdbStub) {
    const fs::path emulator = emulatorPath();
    if (emulator.empty()) {
        failure_ = "emulator not installed";
        return;
    }
    // The process id separates test processes running in parallel; the random number separates
    // several emulators within one process.
    std::random_device random;
    folder_ = fs::temp_directory_path() /
              ("zimlo-dolphin-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    fs::create_directories(folder_ / "user");
    const std::string log = (folder_ / "emulator.log").string();
    std::vector<std::string> args = {emulator.string(),
                                     "-u",
                                     (folder_ / "user").string(),
                                     "-p",
                                     "headless",
                                     "-v",
                                     "Null",
                                     "-a",
                                     "HLE"};
    if (gdbStub) {
        // Without debug mode breakpoints never fire and a continue never returns.
        args.insert(args.end(), {"-C", "Dolphin.Interface.DebugModeEnabled=True", "-C",
                                 "Dolphin.General.GDBSocket=" + socketPath().string()});
    }
    for (const std::string& setting : settings)
        args.insert(args.end(), {"-C", setting});
    // Settings for experiments, separated by spaces (e.g. "Dolphin.Core.CPUCore=0").
    if (const char* extra = std::getenv("ZIMLO_DOLPHIN_SETTINGS")) {
        const std::string all = extra;
        // Splits at spaces and skips empty pieces. For "A=1  B=2", with two spaces, the first
        // piece ends at 3; then at and end are both 4, so nothing is added; the last search finds
        // no space and min clamps the end to the size, 8, giving "B=2".
        for (size_t at = 0; at < all.size();) {
            const size_t end = std::min(all.find(' ', at), all.size());
            if (end > at)
                args.insert(args.end(), {"-C", all.substr(at, end - at)});
            at = end + 1;
        }
    }
    args.insert(args.end(), {"-e", dol.string()});
    // argv points into the strings of args, so args must not change or go away before posix_spawn
    // has returned. The list must end with a null pointer.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // These actions run in the child in the order added. Descriptor 1 has to be the log before it
    // is duplicated to 2; sharing one open file then makes both streams advance the same position
    // instead of overwriting each other.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself. After a failure the content of pid_ cannot be
    // relied on, so it is reset to keep running() false and the destructor from signalling.
    if (spawned != 0) {
        pid_ = -1;
        failure_ = "cannot start the emulator";
    }
}

Emulator::~Emulator() {
    // The test matters, since kill with -1 would signal every process this user may signal.
    // Waiting after the kill reaps the child and makes sure it no longer writes into the folder
    // that is removed next.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // The overload with an error code keeps a failed removal from throwing out of a destructor.
    std::error_code ignored;
    // ZIMLO_DOLPHIN_KEEP keeps the folder (log, user settings) for a look afterwards.
    if (!folder_.empty() && std::getenv("ZIMLO_DOLPHIN_KEEP") == nullptr)
        fs::remove_all(folder_, ignored);
}

// Also the only place that notices an exit: running() stays true until this has been called.
// WNOHANG makes waitpid return 0 at once while the child lives.
bool Emulator::ended() {
    if (pid_ <= 0)
        return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_)
        return false;
    // The child is reaped now and the system may reuse its number, so the destructor must not
    // signal it any more.
    pid_ = -1;
    return true;
}

// Reads the whole log anew on each call, so the text grows while the emulator runs.
std::string Emulator::output() const {
    std::ifstream in(folder_ / "emulator.log", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Leaves the constructor in one of two states: fd_ is a connected socket, or fd_ is -1 and
// failure_ is set.
Session::Session(const fs::path& dol, const std::vector<std::string>& settings)
    : emulator_(dol, settings, true) {
    if (!emulator_.running()) {
        failure_ = emulator_.failure();
        return;
    }
    // The stub creates its socket once the game has loaded.
    const fs::path socketPath = emulator_.socketPath();
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        if (fs::exists(socketPath)) {
            // The socket file appears when the stub binds it, which is before it listens, so a
            // first connect can be refused. Each attempt therefore uses a fresh socket and a
            // failed one is closed before the next round.
            fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                return;
            ::close(fd_);
            fd_ = -1;
        }
        // Ends the wait early when the emulator has died, instead of using up the full 30 seconds.
        if (emulator_.ended()) {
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
}

// Frames body as "$body#xx", where xx is the sum of its bytes modulo 256. For "p40" that is 0x70 +
// 0x34 + 0x30 = 0xD4, so "$p40#d4" goes out. The acknowledgement is not awaited here;
// receivePacket drops it ahead of the reply.
bool Session::sendPacket(const std::string& body) {
    unsigned sum = 0;
    for (char c : body)
        sum += static_cast<unsigned char>(c);
    // Room for '#', two digits and the terminating null; the mask below keeps the sum to two
    // digits.
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
    const std::string packet = "$" + body + tail;
    // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that would
    // end the test program. A partial send counts as failure.
    return ::send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(packet.size());
}

// Takes one packet out of pending_, receiving more bytes until it is complete. On time-out, error
// or a closed connection it returns nothing, and bytes already received stay in pending_ for the
// next call.
std::optional<std::string> Session::receivePacket(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // A whole packet is "$...#xx"; acknowledgements ('+') before it are dropped.
        const size_t start = pending_.find('$');
        if (start != std::string::npos) {
            const size_t hash = pending_.find('#', start);
            // The packet is complete only with both checksum digits after '#'. For "+$OK#9a" the
            // '#' is at 4 and the size is 7, so the body is "OK" and all 7 bytes are erased,
            // including the '+'.
            if (hash != std::string::npos && pending_.size() >= hash + 3) {
                std::string body = pending_.substr(start + 1, hash - start - 1);
                pending_.erase(0, hash + 3);
                ::send(fd_, "+", 1, MSG_NOSIGNAL);
                return body;
            }
        }
        // Recomputed each round, so data arriving in small pieces cannot stretch the limit.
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

// Takes the next packet to arrive as the answer to body, so one exchange must be finished before
// another begins.
std::optional<std::string> Session::request(const std::string& body,
                                            std::chrono::milliseconds limit) {
    if (fd_ < 0 || !sendPacket(body))
        return std::nullopt;
    return receivePacket(limit);
}

std::optional<uint32_t> Session::programCounter() {
    // Register 64 is the program counter in the stub's numbering.
    std::optional<std::string> reply = request("p40");
    // Eight hex digits make the 32-bit register. An error reply such as "E01" is shorter and is
    // refused here.
    if (!reply || reply->size() < 8)
        return std::nullopt;
    uint32_t pc = 0;
    for (size_t i = 0; i < 8; ++i) {
        const int d = hexDigit((*reply)[i]);
        if (d < 0)
            return std::nullopt;
        // The most significant digit comes first, so "80003114" becomes 0x80003114.
        pc = (pc << 4) | static_cast<uint32_t>(d);
    }
    return pc;
}

// The text of the "?" reply is not used; it only shows that the stub answers before the register
// is asked for.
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
    // Z0 sets a software breakpoint on one 4-byte instruction, for example "Z0,80003114,4". An
    // empty reply would mean that the stub does not support the request.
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
    // Z2 is a write watchpoint, here over the 4 bytes of one word.
    std::optional<std::string> set = request("Z2," + where);
    if (!set || *set != "OK")
        return std::nullopt;
    std::optional<uint32_t> pc = continueUntilStop(limit);
    if (pc)
        request("z2," + where);
    return pc;
}

// "c" gets no immediate reply; the next stop report is its answer, however long the program runs
// within limit.
std::optional<uint32_t> Session::continueUntilStop(std::chrono::seconds limit) {
    if (fd_ < 0 || !sendPacket("c"))
        return std::nullopt;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Once the deadline has passed left is zero or negative; the 1 ms minimum still allows a
        // last short look at the socket.
        std::optional<std::string> stop =
            receivePacket(std::max(left, std::chrono::milliseconds(1)));
        if (!stop)
            return std::nullopt;
        // T and S packets report a stop. Other packets, such as console output, are skipped.
        if (!stop->empty() && ((*stop)[0] == 'T' || (*stop)[0] == 'S'))
            break;
    }
    return programCounter();
}

// Asks for at most 2048 bytes at a time, which come back as 4096 hex digits. A length of 5000
// becomes requests for 2048, 2048 and 904 bytes; a length of 0 sends nothing and gives an empty
// vector. If one piece fails, the whole read fails.
std::optional<std::vector<uint8_t>> Session::read(uint32_t address, uint32_t length) {
    constexpr uint32_t kPiece = 2048;
    std::vector<uint8_t> bytes;
    bytes.reserve(length);
    while (bytes.size() < length) {
        const uint32_t at = address + static_cast<uint32_t>(bytes.size());
        const uint32_t n = std::min<uint32_t>(kPiece, length - static_cast<uint32_t>(bytes.size()));
        std::optional<std::string> reply = request("m" + hex8(at) + "," + hex8(n));
        // Two digits per byte are required exactly, so an error reply such as "E01", with its odd
        // length, can never pass as data.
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

namespace zimlo::dolphin {

Boot::Boot(const fs::path& dol, const std::vector<std::string>& settings)
    : emulator_(dol, settings, false) {
    failure_ = emulator_.failure();
}

Boot::~Boot() {
    if (memory_ >= 0)
        ::close(memory_);
}

// Opens the memory file once; from then on memory_ >= 0 means that mainMemory_ is valid too. Each
// line of maps starts with "start-end permissions offset", and the fourth permission character is
// 's' for a shared mapping.
bool Boot::findMainMemory() {
    if (memory_ >= 0)
        return true;
    // The emulator backs console memory with one shared-memory file; main memory is at its
    // start. Any shared mapping of offset 0 that is at least 24 MiB long shows it.
    const std::string proc = "/proc/" + std::to_string(emulator_.pid());
    std::ifstream maps(proc + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, permissions, offset;
        fields >> range >> permissions >> offset;
        const size_t dash = range.find('-');
        if (dash == std::string::npos || permissions.size() < 4 || permissions[3] != 's' ||
            std::strtoull(offset.c_str(), nullptr, 16) != 0 ||
            line.find("dolphin-emu") == std::string::npos)
            continue;
        const uint64_t start = std::strtoull(range.substr(0, dash).c_str(), nullptr, 16);
        const uint64_t end = std::strtoull(range.substr(dash + 1).c_str(), nullptr, 16);
        // The end address is exclusive: 7f0000000000-7f0001800000 is exactly 24 MiB and is
        // accepted.
        if (end - start < kMainMemorySize)
            continue;
        memory_ = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
        if (memory_ < 0) {
            failure_ = "cannot open " + proc + "/mem: " + std::strerror(errno);
            return false;
        }
        mainMemory_ = start;
        return true;
    }
    // Not being mapped yet is no error here, so failure_ is left as it was, unlike after a failed
    // open.
    return false;
}

std::optional<std::vector<uint8_t>> Boot::read(uint32_t address, uint32_t length) {
    // Compares by subtraction because address + length could wrap around 32 bits. For 0x817FFFFC
    // and 8 bytes the offset is 0x17FFFFC, only 4 bytes remain, and the read is refused.
    if (address < kMainMemoryBase || address - kMainMemoryBase > kMainMemorySize ||
        length > kMainMemorySize - (address - kMainMemoryBase)) {
        failure_ = "read outside main memory";
        return std::nullopt;
    }
    if (!findMainMemory()) {
        if (failure_.empty())
            failure_ = "the emulator's main memory is not mapped (yet)";
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(length);
    size_t done = 0;
    // pread may return fewer bytes than asked for, so it continues at done. Console address
    // 0x80003100 is read at mainMemory_ + 0x3100. The program keeps running meanwhile, so a long
    // read is not a snapshot of one moment.
    while (done < length) {
        const ssize_t n =
            ::pread(memory_, bytes.data() + done, length - done,
                    static_cast<off_t>(mainMemory_ + (address - kMainMemoryBase) + done));
        if (n <= 0) {
            failure_ = std::string("cannot read the emulator's memory: ") +
                       (n < 0 ? std::strerror(errno) : "end of file");
            return std::nullopt;
        }
        done += static_cast<size_t>(n);
    }
    return bytes;
}

// Looks at the word about every 10 ms. The value is compared before the exit and deadline checks,
// so even a limit of 0 gets one look.
bool Boot::waitForWord(uint32_t address, uint32_t value, std::chrono::milliseconds limit) {
    if (!emulator_.running())
        return false;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (findMainMemory()) {
            const std::optional<std::vector<uint8_t>> word = read(address, 4);
            if (!word)
                return false;
            // The console stores the high byte first, so the word is put together by hand,
            // whatever the host's byte order.
            const uint32_t now = static_cast<uint32_t>((*word)[0]) << 24 |
                                 static_cast<uint32_t>((*word)[1]) << 16 |
                                 static_cast<uint32_t>((*word)[2]) << 8 | (*word)[3];
            if (now == value)
                return true;
        } else if (!failure_.empty()) {
            return false;
        }
        if (emulator_.ended()) {
            failure_ = "the emulator ended";
            return false;
        }
        if (Clock::now() >= deadline) {
            failure_ = "time-out waiting for the word at 0x" + hex8(address);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace zimlo::dolphin
