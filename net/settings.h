// The settings file: the console's IP address and the pause between streamed pieces, kept in
// an INI file in the start directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/streamer.h"

namespace zimlo::net {

inline constexpr std::string_view kSettingsFileName = "Zimlo.ini";
inline constexpr std::string_view kSettingsSection = "IPCONFIG";
inline constexpr std::string_view kAddressKey = "GCIP";
inline constexpr std::string_view kDefaultAddress = "192.168.1.32";
inline constexpr std::string_view kPauseKey = "Delayms";
inline constexpr int kDefaultPause = 0;
// How long the streamer waits for the console to answer its connection request (the default and
// the upper limit of the pause are the streamer's).
inline constexpr std::string_view kConnectTimeoutKey = "Connectms";
inline constexpr int kMinConnectTimeoutMs = 100;
inline constexpr int kMaxConnectTimeoutMs = 120000;

// The main page's "Smallest output (slower)" box, kept between runs in a section of its own.
inline constexpr std::string_view kOptionsSection = "OPTIONS";
inline constexpr std::string_view kSmallestKey = "Smallest";

// The address is read into a buffer of this many bytes, terminator included; a longer value is
// cut to fit.
inline constexpr size_t kAddressBufferSize = 260;

// startDirectory + "/Zimlo.ini".
std::string settingsPathFor(const std::string& startDirectory);

// "GCIP" as text (default "192.168.1.32"), at most kAddressBufferSize - 1 characters.
std::string readConsoleAddress(const std::string& settingsPath);

// "Delayms" in milliseconds (default 0), held to 0 ... kMaxPause (10 000): a negative value
// counts as 0, a larger one as kMaxPause.
int readPause(const std::string& settingsPath);

// "Connectms" in milliseconds (default 5000), held to kMinConnectTimeoutMs ...
// kMaxConnectTimeoutMs.
int readConnectTimeout(const std::string& settingsPath);

// Shows a message when the settings file exists but is not read (not a regular file, or larger
// than 64 KiB), so that the defaults in use do not come as a surprise. False in that case.
bool checkSettingsFile(const std::string& settingsPath);

// "Smallest" in section "OPTIONS": true when its value is a number other than 0 (default 0).
bool readSmallestOutput(const std::string& settingsPath);

// Write one key each; false when the file could not be written.
bool writeConsoleAddress(const std::string& settingsPath, uint32_t address);
bool writePause(const std::string& settingsPath, int pause);
bool writeSmallestOutput(const std::string& settingsPath, bool smallest);

// The window-free halves of the IP page. ipPageAddress: the address the page's field starts
// with, "GCIP" when it parses and 192.168.1.32 otherwise. saveIpSettings: what leaving the page
// writes, "GCIP" from the field and "Delayms" from pause. Failed writes are not reported.
uint32_t ipPageAddress(const std::string& settingsPath);
void saveIpSettings(const std::string& settingsPath, uint32_t address, int pause);

}  // namespace zimlo::net
