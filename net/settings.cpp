#include "net/settings.h"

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
    return pause < 0 ? 0 : pause;
}

bool writeConsoleAddress(const std::string& settingsPath, uint32_t address) {
    return writeProfileString(settingsPath, kSettingsSection, kAddressKey, formatIpv4(address));
}

bool writePause(const std::string& settingsPath, int pause) {
    return writeProfileString(settingsPath, kSettingsSection, kPauseKey,
                              formatMessage("%d", pause));
}

uint32_t ipPageAddress(const std::string& settingsPath) {
    if (const std::optional<uint32_t> stored = parseIpv4(readConsoleAddress(settingsPath))) {
        return *stored;
    }
    return *parseIpv4(kDefaultAddress);
}

void saveIpSettings(const std::string& settingsPath, uint32_t address, int pause) {
    writeConsoleAddress(settingsPath, address);
    writePause(settingsPath, pause);
}

}  // namespace zimlo::net
