// zimlo-cli ip: show or store the console's address in the settings file of the current folder.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cli/command.h"
#include "common/messages.h"
#include "net/address.h"
#include "net/settings.h"

namespace zimlo::cli {

namespace {

std::string currentSettingsPath() {
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    return net::settingsPathFor(error ? std::string(".") : here.string());
}

void showInvalid(const std::string& address) {
    showError(formatMessage("IP %s is invalid", htmlEscape(address).c_str()));
}

// Prints the stored address (the default when none is stored); 1 when it is not an address.
int showAddress(const std::string& settings) {
    const std::string stored = net::readConsoleAddress(settings);
    std::printf("%s\n", stored.c_str());
    std::fflush(stdout);
    if (!net::parseIpv4(stored)) {
        showInvalid(stored);
        return 1;
    }
    return 0;
}

// Stores the address in the four-part decimal form the IP page writes, and prints that form.
int storeAddress(const std::string& settings, const std::string& text) {
    const std::optional<uint32_t> address = net::parseIpv4(text);
    if (!address) {
        showInvalid(text);
        return 1;
    }
    if (!net::writeConsoleAddress(settings, *address)) {
        showError(formatMessage("Unable to write %s", htmlEscape(settings).c_str()));
        return 1;
    }
    std::printf("%s\n", net::formatIpv4(*address).c_str());
    std::fflush(stdout);
    return 0;
}

void setupIp(CLI::App& app, int& exitCode) {
    auto address = std::make_shared<std::string>();
    CLI::App* ip = app.add_subcommand(
        "ip", "Show the console's address (GCIP of ./Zimlo.ini), or store a new one");
    CLI::Option* given = ip->add_option("address", *address, "New address, e.g. 192.168.1.32");
    ip->callback([address, given, &exitCode] {
        const std::string settings = currentSettingsPath();
        exitCode = given->count() == 0 ? showAddress(settings) : storeAddress(settings, *address);
    });
}

const bool registered = registerCommand(setupIp);

}  // namespace

}  // namespace zimlo::cli
