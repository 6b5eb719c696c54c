/*
 * Turns the INI file's text into bounded values and writes changes back. Each call takes the path
 * and goes to the file again, so no state is shared and a write shows in the next read. Readers
 * absorb bad input through defaults and clamping, while checkSettingsFile is the separate step
 * that tells the user about an unreadable file.
 */
#include "net/settings.h"

#include <algorithm>
#include <optional>

#include "common/messages.h"
#include "net/address.h"
#include "net/ini.h"

namespace zimlo::net {

std::string settingsPathFor(const std::string& startDirectory) {
    return startDirectory + "/" + std::string(kSettingsFileName);
}

std::string readConsoleAddress(const std::string& settingsPath) {
    std::string address =
        readProfileString(settingsPath, kSettingsSection, kAddressKey, kDefaultAddress);
    if (address.size() > kAddressBufferSize - 1)
        address.resize(kAddressBufferSize - 1);
    return address;
}

int readPause(const std::string& settingsPath) {
    const int pause = readProfileInt(settingsPath, kSettingsSection, kPauseKey, kDefaultPause);
    // Oversized digits saturate at INT_MAX before this clamp, so 99999999999 gives kMaxPause, not
    // a wrapped negative.
    return std::clamp(pause, 0, kMaxPause);
}

int readConnectTimeout(const std::string& settingsPath) {
    const int timeout = readProfileInt(settingsPath, kSettingsSection, kConnectTimeoutKey,
                                       kDefaultConnectTimeoutMs);
    // Text without leading digits parses as 0 and so becomes 100 here; only a missing or empty
    // value gets the default.
    return std::clamp(timeout, kMinConnectTimeoutMs, kMaxConnectTimeoutMs);
}

bool checkSettingsFile(const std::string& settingsPath) {
    const char* why = nullptr;
    switch (profileFileState(settingsPath)) {
        case ProfileFileState::kNotRegular:
            why = "is not a regular file";
            break;
        case ProfileFileState::kTooLarge:
            why = "is larger than 64 KiB";
            break;
        case ProfileFileState::kUnreadable:
            why = "cannot be read";
            break;
        // A missing file is normal and passes silently, like a usable one.
        default:
            return true;
    }
    showError(formatMessage("%s %s; the default settings are used",
                            htmlEscape(settingsPath).c_str(), why));
    return false;
}

bool writeConsoleAddress(const std::string& settingsPath, uint32_t address) {
    // The top byte comes first: 0xC0A80120 is stored as 192.168.1.32.
    return writeProfileString(settingsPath, kSettingsSection, kAddressKey, formatIpv4(address));
}

bool writePause(const std::string& settingsPath, int pause) {
    return writeProfileString(settingsPath, kSettingsSection, kPauseKey,
                              formatMessage("%d", pause));
}

bool readSmallestOutput(const std::string& settingsPath) {
    // "yes" reads as 0, hence false; "-1" is true.
    return readProfileInt(settingsPath, kOptionsSection, kSmallestKey, 0) != 0;
}

bool writeSmallestOutput(const std::string& settingsPath, bool smallest) {
    return writeProfileString(settingsPath, kOptionsSection, kSmallestKey, smallest ? "1" : "0");
}

uint32_t ipPageAddress(const std::string& settingsPath) {
    if (const std::optional<uint32_t> stored = parseIpv4(readConsoleAddress(settingsPath))) {
        return *stored;
    }
    // Dereferenced unchecked, so kDefaultAddress must stay parseable.
    return *parseIpv4(kDefaultAddress);
}

void saveIpSettings(const std::string& settingsPath, uint32_t address, int pause) {
    // Two independent file replacements: either can fail while the other takes effect.
    writeConsoleAddress(settingsPath, address);
    writePause(settingsPath, pause);
}

}  // namespace zimlo::net
