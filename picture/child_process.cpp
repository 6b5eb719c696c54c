#include "picture/child_process.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace zimlo {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// How often the parent looks at the child's resident size.
constexpr int64_t kWatchMs = 20;

// The exit code of a child whose setup or sandbox could not be made.
constexpr int kSetupFailed = 125;

uint64_t pageBytes() {
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<uint64_t>(size) : 4096;
}

// Field `index` (0: mapped, 1: resident) of a statm file, in pages; 0 when it cannot be read.
// Plain reads only: the child calls it before its work.
uint64_t pagesOf(const char* path, int index) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[256];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0)
        return 0;
    uint64_t value = 0;
    int field = 0;
    for (ssize_t i = 0; i < got; ++i) {
        if (text[i] == ' ') {
            if (field == index)
                return value;
            ++field;
            value = 0;
        } else if (text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        }
    }
    return field == index ? value : 0;
}

void setLimit(int resource, rlim_t soft, rlim_t hard) {
    const rlimit limit{soft, hard};
    setrlimit(resource, &limit);
}

// The highest descriptor open in this process (the child has only a handful).
int highestOpenDescriptor() {
    int highest = 2;
    for (int fd = 3; fd < 256; ++fd) {
        if (fcntl(fd, F_GETFD) != -1)
            highest = fd;
    }
    return highest;
}

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kAuditArch = 0;
#endif

// Sockets of any kind are refused (EPERM), and so is io_uring, which can make them too.
void refuseSockets() {
    if (kAuditArch == 0)
        return;
    constexpr uint32_t kRefuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, kRefuse),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
#if defined(__x86_64__)
        // The x32 numbers of the same calls.
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 3, 0),
#else
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0xFFFFFFFFu, 3, 0),
#endif
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socketpair, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_io_uring_setup, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, kRefuse),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]),
                            program};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter);
}

[[noreturn]] void runChild(const ChildLimits& limits, const ChildWork& work,
                           const ChildSetup& setup, int pipeEnd) {
    // Nothing of the parent's: its server socket, its clients, its files, its input. The pipe
    // becomes descriptor 3.
    const int out = 3;
    if (pipeEnd != out && (dup2(pipeEnd, out) != out))
        _exit(kSetupFailed);
    close_range(out + 1, ~0u, 0);
    const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nothing < 0 || dup2(nothing, 0) != 0)
        _exit(kSetupFailed);
    close(nothing);
    // A fault ends the child plainly, whatever handlers the parent has (a sanitizer's, a
    // fuzzer's); so do the CPU limit and a broken pipe.
    for (int fatal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGXCPU, SIGPIPE, SIGALRM})
        signal(fatal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (setup && !setup())
        _exit(kSetupFailed);
    setLimit(RLIMIT_CORE, 0, 0);
    setLimit(RLIMIT_CPU, limits.cpuSeconds, limits.cpuSeconds + 1);
    // On top of what the parent had mapped (its threads' stacks come along). The address
    // sanitizer reserves terabytes of shadow memory up front; under it the parent's watch of the
    // resident size is the memory limit.
    const uint64_t mapped = pagesOf("/proc/self/statm", 0) * pageBytes();
    if (limits.memoryBytes != 0 && !kAddressSanitizer && mapped != 0)
        setLimit(RLIMIT_AS, mapped + limits.memoryBytes, mapped + limits.memoryBytes);
    // No descriptor can be opened once every number below the limit is taken.
    const int highest = highestOpenDescriptor();
    for (int fd = 3; fd < highest; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && fcntl(0, F_DUPFD, fd) != fd)
            _exit(kSetupFailed);
    }
    setLimit(RLIMIT_NOFILE, static_cast<rlim_t>(highest + 1), static_cast<rlim_t>(highest + 1));
    refuseSockets();
    _exit(work(out));
}

int64_t millisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now())
        .count();
}

// Whether the child has ended by the deadline (it is not reaped here).
bool waitUntil(pid_t child, std::chrono::steady_clock::time_point deadline) {
    const int process = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    if (process < 0)
        return pollForChildEnd(child, deadline);
    bool ended = false;
    for (;;) {
        const int64_t left = millisecondsLeft(deadline);
        if (left <= 0)
            break;
        pollfd wait{process, POLLIN, 0};
        const int ready = poll(&wait, 1, static_cast<int>(left > 60000 ? 60000 : left));
        if (ready > 0) {
            ended = true;
            break;
        }
        if (ready < 0 && errno != EINTR)
            break;
    }
    close(process);
    return ended;
}

}  // namespace

bool pollForChildEnd(pid_t child, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR)
                continue;
            return true;  // no such child: nothing left to wait for
        }
        if (info.si_pid == child)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        const int64_t left = millisecondsLeft(deadline) + 1;  // whole milliseconds, rounded up
        poll(nullptr, 0, static_cast<int>(left > kWatchMs ? kWatchMs : left));
    }
}

ChildResult runInChild(const ChildLimits& limits, const ChildWork& work, const ChildSetup& setup) {
    ChildResult result;
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return result;
    // Room for the whole output where the system allows it: the child then writes it at once
    // instead of waking the parent for every 64 KiB.
    const size_t room = limits.maxOutput + 1 > (1u << 20) ? (1u << 20) : limits.maxOutput + 1;
    fcntl(pipeEnds[1], F_SETPIPE_SZ, static_cast<int>(room));
    const pid_t child = fork();
    if (child < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return result;
    }
    if (child == 0)
        runChild(limits, work, setup, pipeEnds[1]);
    close(pipeEnds[1]);
    const int in = pipeEnds[0];

    const auto deadline = std::chrono::steady_clock::now() + limits.wallTime;
    // The resident size is watched as well, against what the child started with.
    const std::string statm = "/proc/" + std::to_string(child) + "/statm";
    uint64_t residentAtStart = 0;
    bool killed = false;
    uint8_t buffer[65536];
    for (;;) {
        const int64_t left = millisecondsLeft(deadline);
        if (left <= 0) {
            result.end = ChildEnd::timedOut;
            killed = true;
            break;
        }
        if (limits.memoryBytes != 0) {
            const uint64_t resident = pagesOf(statm.c_str(), 1) * pageBytes();
            if (residentAtStart == 0)
                residentAtStart = resident;
            if (resident > residentAtStart + limits.memoryBytes) {
                result.end = ChildEnd::outOfMemory;
                killed = true;
                break;
            }
        }
        pollfd wait{in, POLLIN, 0};
        const int ready = poll(&wait, 1, static_cast<int>(left > kWatchMs ? kWatchMs : left));
        if (ready < 0 && errno != EINTR) {
            result.end = ChildEnd::notStarted;
            killed = true;
            break;
        }
        if (ready <= 0)
            continue;
        const ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;  // the child closed its end: it has ended or is about to
        if (result.output.size() + static_cast<size_t>(got) > limits.maxOutput) {
            result.end = ChildEnd::overflowed;
            killed = true;
            break;
        }
        result.output.insert(result.output.end(), buffer, buffer + got);
    }
    close(in);
    // A child that closed the pipe but goes on is still held to the wall time.
    if (!killed && !waitUntil(child, deadline)) {
        result.end = ChildEnd::timedOut;
        killed = true;
    }
    if (killed)
        kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (killed) {
        result.output.clear();
        return result;
    }
    if (WIFSIGNALED(status)) {
        result.end = ChildEnd::crashed;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        result.end = ChildEnd::finished;
    } else {
        result.end = ChildEnd::failed;
    }
    if (result.end != ChildEnd::finished)
        result.output.clear();
    return result;
}

}  // namespace zimlo
