// zimlo-cli send: stream a file to the console's loader, with a progress bar on the terminal.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "cli/command.h"
#include "cli/terminal_bar.h"
#include "net/settings.h"
#include "net/streamer.h"

namespace zimlo::cli {

namespace {

// Streams one file to the console and shows the progress as a terminal bar. Option values are
// parsed into a shared struct; when the callback runs, address, pause and connect timeout that
// were not given are read from the settings file, while the port has a fixed default. The progress
// callbacks hold a reference to the bar, so it must outlive the transfer.
net::SendProgress progressOn(TerminalBar& bar) {
    return net::SendProgress{[&bar](uint64_t, uint64_t high) {
                                 bar.high = high;
                                 bar.draw();
                             },
                             [&bar](uint32_t step) { bar.step = step; },
                             [&bar](uint64_t position) {
                                 bar.position = position;
                                 bar.draw();
                             },
                             [&bar] {
                                 // The last piece may be shorter than a step: with high 2500, step
                                 // 1024 and position 2048 the sum 3072 is cut to 2500. Past 100
                                 // percent, draw() would compute a negative count of dots.
                                 bar.position = std::min(bar.position + bar.step, bar.high);
                                 bar.draw();
                             }};
}

std::string currentSettingsPath() {
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    // If the working directory cannot be determined, the relative path "." stands in for it and no
    // exception is thrown.
    return net::settingsPathFor(error ? std::string(".") : here.string());
}

void setupSend(CLI::App& app, int& exitCode) {
    struct Arguments {
        std::string file;
        std::string address;
        net::SendOptions options;
    };
    // Shared because the callback runs after setupSend has returned; its copy of the pointer keeps
    // the bound fields alive.
    auto arguments = std::make_shared<Arguments>();
    CLI::App* send =
        app.add_subcommand("send", "Stream a file unchanged over TCP to the loader on the console");
    send->add_option("file", arguments->file, "File to send (usually a DOL)")->required();
    CLI::Option* ip = send->add_option("--ip", arguments->address,
                                       "Console address (default: GCIP of ./Zimlo.ini)");
    CLI::Option* delay = send->add_option("--delay", arguments->options.pause,
                                          "Pause after each piece in milliseconds, 0 to 10000 "
                                          "(default: Delayms of ./Zimlo.ini)");
    delay->check(CLI::Range(0, net::kMaxPause));
    CLI::Option* timeout =
        send->add_option("--connect-timeout", arguments->options.connectTimeoutMs,
                         "Milliseconds to wait for the console to answer "
                         "(default: Connectms of ./Zimlo.ini, else 5000)");
    timeout->check(CLI::Range(net::kMinConnectTimeoutMs, net::kMaxConnectTimeoutMs));
    send->add_option("--port", arguments->options.port, "TCP port of the loader")
        ->default_val(net::kConsolePort)
        ->check(CLI::Range(1, 65535));
    send->callback([arguments, ip, delay, timeout, &exitCode] {
        const std::string settings = currentSettingsPath();
        // The settings file matters only when at least one value must come from it; with all three
        // options given it is neither checked nor read.
        if (ip->count() == 0 || delay->count() == 0 || timeout->count() == 0)
            net::checkSettingsFile(settings);
        if (ip->count() == 0)
            arguments->address = net::readConsoleAddress(settings);
        // Tests whether the option was given, not its value, because --delay 0 is a valid choice
        // that must not be replaced by the file's pause.
        if (delay->count() == 0)
            arguments->options.pause = net::readPause(settings);
        if (timeout->count() == 0)
            arguments->options.connectTimeoutMs = net::readConnectTimeout(settings);
        TerminalBar bar;
        const int result = net::sendFileToConsole(progressOn(bar), arguments->address,
                                                  arguments->file, arguments->options);
        // Ends the bar's line whether or not the transfer succeeded, so later terminal output
        // starts on a fresh line.
        bar.end();
        exitCode = result;
    });
}

const bool registered = registerCommand(setupSend);

}  // namespace

}  // namespace zimlo::cli
