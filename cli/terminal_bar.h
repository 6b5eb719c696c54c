// The progress bar that long commands (send, compress with format 3) draw on the terminal.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace zimlo::cli {

inline constexpr int kBarWidth = 40;

// The terminal's progress bar on standard error, drawn only when that is a terminal so that
// scripts and logs get nothing but the messages.
struct TerminalBar {
    bool visible = isatty(STDERR_FILENO) != 0;
    uint64_t high = 0;
    uint64_t step = 0;
    uint64_t position = 0;
    int lastDrawn = -1;  // the bar is redrawn only when its percentage changes

    void draw() {
        if (!visible)
            return;
        const int percent = high == 0 ? 100 : static_cast<int>(position * 100 / high);
        if (percent == lastDrawn)
            return;
        lastDrawn = percent;
        const int filled = percent * kBarWidth / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%%  %llu/%llu KiB", std::string(filled, '#').c_str(),
                     std::string(kBarWidth - filled, '.').c_str(), percent,
                     static_cast<unsigned long long>(position / 1024),
                     static_cast<unsigned long long>(high / 1024));
        std::fflush(stderr);
    }
    void end() {
        if (visible && lastDrawn >= 0)
            std::fputc('\n', stderr);
    }
};

}  // namespace zimlo::cli
