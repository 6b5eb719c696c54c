// Work on hostile input, done apart from the program: a child process with bounded memory, CPU
// time and wall time, without the parent's files and sockets and unable to open new ones, that
// hands its result back as bytes over a pipe. A child that crashes, runs out of memory or time,
// or says more than it may, leaves the program untouched and counts as a failure.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/files.h"

namespace zimlo {

struct ChildLimits {
    // Memory the child may add to what it shares with the parent at its start: its address
    // space is limited to that much more, and it is killed when its resident size grows by more.
    // 0: no limit.
    uint64_t memoryBytes = 512ull << 20;
    unsigned cpuSeconds = 5;
    std::chrono::milliseconds wallTime{30000};  // for a child that waits rather than works
    size_t maxOutput = 1 << 20;                 // bytes the child may hand back
};

enum class ChildEnd {
    finished,     // exited with 0; output holds everything it wrote
    failed,       // exited with another code
    crashed,      // ended by a signal (a fault, or the CPU or memory limit)
    timedOut,     // still running at the wall time; killed
    outOfMemory,  // its resident size grew past memoryBytes over where it started; killed
    overflowed,   // wrote more than maxOutput; killed
    notStarted,   // no pipe or no process to be had
};

struct ChildResult {
    ChildEnd end = ChildEnd::notStarted;
    std::vector<uint8_t> output;
};

// What the child runs: it writes its result to `out` (writeAll helps) and returns its exit code.
// It must not touch the parent's windows, locks or message sink: only its own thread exists.
using ChildWork = std::function<int(int out)>;
// Runs in the child before the limits: opens what the work reads (a file it names). False ends
// the child as failed.
using ChildSetup = std::function<bool()>;

// Runs work in a forked child under limits and collects what it wrote. The child keeps standard
// input, output and error, the pipe and what setup opened, and nothing else of the parent's;
// after setup no new descriptor can be opened (so no socket either), and sockets are refused
// outright where the system allows it.
ChildResult runInChild(const ChildLimits& limits, const ChildWork& work,
                       const ChildSetup& setup = {});

// Whether the child has ended by the deadline, looked at every few milliseconds without reaping
// it: the wait where no process descriptor can be had (an older kernel, a filtered container).
bool pollForChildEnd(pid_t child, std::chrono::steady_clock::time_point deadline);

}  // namespace zimlo
