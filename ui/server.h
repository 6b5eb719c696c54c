// The desktop server: serves the page that draws every window to the user's browser, streams
// window changes to it (Server-Sent Events) and takes its user actions back.
//
// It listens on 127.0.0.1 only. Every request must carry the token made at start (query "t" or
// header "X-Zimlo-Token"), a Host naming this server, and, when it has one, an Origin naming this
// server. Only resources from the provider are served, and request bodies are bounded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zimlo::ui {

struct Resource {
    std::string_view name;
    std::string_view mime;
    std::span<const unsigned char> bytes;
};

using ResourceLookup = std::function<std::optional<Resource>(std::string_view name)>;
// A test hook: takes the posted JSON and answers with JSON; empty when hooks are off.
using TestHook = std::function<nlohmann::json(const nlohmann::json& request)>;

struct ServerOptions {
    uint16_t port = 0;  // 0: any free port
    ResourceLookup resources;
    std::string pageName = "desktop.html";  // the resource served at /
    size_t maxBody = 16 * 1024;
    TestHook testHook;
};

struct DesktopServer;
// Stops the server (as stopDesktopServer) and frees it.
struct DesktopServerDeleter {
    void operator()(DesktopServer* server) const;
};
using DesktopServerPtr = std::unique_ptr<DesktopServer, DesktopServerDeleter>;

// Starts listening and serving on a thread of its own; null when the port cannot be bound.
DesktopServerPtr startDesktopServer(ServerOptions options);

uint16_t serverPort(const DesktopServer& server);
const std::string& serverToken(const DesktopServer& server);
// http://127.0.0.1:<port>/?t=<token>
std::string serverAddress(const DesktopServer& server);
// Tells every open page that the program has ended, then stops serving.
void stopDesktopServer(DesktopServer& server);

// A random token of 32 hexadecimal digits.
std::string makeToken();

}  // namespace zimlo::ui
