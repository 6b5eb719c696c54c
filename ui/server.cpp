// The desktop's HTTP side: routes, the token and origin checks, the event stream, and the bounds
// that keep hostile local clients from starving it (request time, head size, connection count).
// Longer than most files because those bounds sit in the library's hooks beside the routes they
// guard; split apart they would each need the server's whole state.
#include "ui/server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

#include "ui/window.h"

namespace zimlo::ui {

namespace {

constexpr char kLoopback[] = "127.0.0.1";
constexpr char kTokenHeader[] = "X-Zimlo-Token";
constexpr char kTokenPlaceholder[] = "@TOKEN@";
// Streams kept open at once; a newer page (a reload, a second tab) ends the oldest.
constexpr size_t kMaxStreams = 3;
constexpr auto kKeepAlive = std::chrono::seconds(2);

// Bounds on what a client may hold. Every connection carries one request, which must have
// arrived whole (head and body) within kRequestTime of the connection's opening, its head within
// kMaxHeadBytes; an idle or slow connection is closed then. Threads: enough that every
// connection the limit lets in is served at once, so slow clients never queue a valid request.
constexpr auto kRequestTime = std::chrono::seconds(2);
constexpr size_t kMaxHeadBytes = 64 * 1024;
constexpr size_t kMaxConnections = 96;
constexpr size_t kServerThreads = kMaxConnections + 4;
constexpr int kWriteTimeoutMs = 5000;
// How long, and how much, a refused client may go on sending before its connection is closed.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr size_t kLingerBytes = 4 << 20;

// The page's own rules: scripts and pictures only from here, nothing may frame it.
constexpr char kContentPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self'; "
    "connect-src 'self'; media-src 'self'; form-action 'none'; frame-ancestors 'none'; "
    "base-uri 'none'";

bool sameBytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

// A resource name: letters, digits, '_', '-', '.', not starting with a dot; no folders.
bool isResourceName(std::string_view name) {
    if (name.empty() || name.size() > 64 || name.front() == '.')
        return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        if (!ok)
            return false;
    }
    return name.find("..") == std::string_view::npos;
}

struct Stream {
    std::atomic<bool> cancelled{false};
    bool started = false;
    std::atomic<uint64_t> eventSerial{0};
    std::map<WindowHandle, uint64_t> versions;
};

// One connection's bytes, with the bounds above: reads end at the deadline and once the head
// has run past its limit (which is answered with 431 at once); the head's end is found in the
// bytes as they pass.
class BoundedStream : public httplib::Stream {
public:
    BoundedStream(int socket, std::chrono::steady_clock::time_point deadline)
        : socket_(socket), deadline_(deadline) {}

    bool is_readable() const override { return waitFor(POLLIN, readWaitMs()); }
    bool is_writable() const override { return !refused_ && waitFor(POLLOUT, kWriteTimeoutMs); }

    ssize_t read(char* ptr, size_t size) override {
        if (refused_ || size == 0)
            return -1;
        if (!headDone_ && headBytes_ >= kMaxHeadBytes) {
            refuse();
            return -1;
        }
        // The body too must come by the deadline; after the head, at most what the limit allows.
        if (!waitFor(POLLIN, readWaitMs()))
            return -1;
        if (!headDone_)
            size = std::min(size, kMaxHeadBytes - headBytes_);
        const ssize_t got = ::recv(socket_, ptr, size, 0);
        if (got > 0 && !headDone_)
            scanHead(ptr, static_cast<size_t>(got));
        return got;
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (refused_ || !waitFor(POLLOUT, kWriteTimeoutMs))
            return -1;
        return ::send(socket_, ptr, size, MSG_NOSIGNAL);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address(::getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address(::getsockname, ip, port);
    }
    int socket() const override { return socket_; }

    bool refused() const { return refused_; }

private:
    int readWaitMs() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline_ - std::chrono::steady_clock::now())
                              .count();
        return left <= 0 ? 0 : static_cast<int>(left);
    }

    bool waitFor(short events, int timeoutMs) const {
        pollfd wait{socket_, events, 0};
        for (;;) {
            const int ready = ::poll(&wait, 1, timeoutMs);
            if (ready < 0 && errno == EINTR)
                continue;
            return ready > 0 && (wait.revents & (events | POLLHUP)) != 0;
        }
    }

    void scanHead(const char* bytes, size_t size) {
        static constexpr char kEnd[] = "\r\n\r\n";
        for (size_t i = 0; i < size && !headDone_; ++i) {
            ++headBytes_;
            const char c = bytes[i];
            matched_ = c == kEnd[matched_] ? matched_ + 1 : (c == '\r' ? 1 : 0);
            headDone_ = matched_ == 4;
        }
    }

    void refuse() {
        static constexpr char kAnswer[] =
            "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n";
        refused_ = true;
        if (!waitFor(POLLOUT, kWriteTimeoutMs) ||
            ::send(socket_, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL) <= 0)
            return;
        // Closed with unread bytes, the connection would be reset and the answer lost with it:
        // the rest of what the client sends is read and dropped for a moment first.
        ::shutdown(socket_, SHUT_WR);
        const auto until = std::chrono::steady_clock::now() + kLingerTime;
        char scratch[16384];
        for (size_t dropped = 0; dropped < kLingerBytes;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  until - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0 || !waitFor(POLLIN, static_cast<int>(left)))
                break;
            const ssize_t got = ::recv(socket_, scratch, sizeof scratch, 0);
            if (got <= 0)
                break;
            dropped += static_cast<size_t>(got);
        }
    }

    template <typename Query>
    void address(Query query, std::string& ip, int& port) const {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        ip.clear();
        port = 0;
        if (query(socket_, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
            peer.sin_family != AF_INET)
            return;
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text))
            ip = text;
        port = ntohs(peer.sin_port);
    }

    int socket_;
    std::chrono::steady_clock::time_point deadline_;
    size_t headBytes_ = 0;
    int matched_ = 0;
    bool headDone_ = false;
    bool refused_ = false;
};

// The library's server with our connection handling: a bounded number of connections, one
// request each, read through a BoundedStream.
class BoundedServer : public httplib::Server {
public:
    BoundedServer() {
        new_task_queue = [] {
            return std::make_unique<httplib::ThreadPool>(kServerThreads).release();
        };
    }
    // The library listens with a backlog of 5: a burst of connections would wait for the
    // client's SYN retries, seconds each. Listening again only sets the backlog.
    bool widenBacklog() { return ::listen(svr_sock_, static_cast<int>(kMaxConnections)) == 0; }

private:
    bool process_and_close_socket(int socket) override {
        const auto deadline = std::chrono::steady_clock::now() + kRequestTime;
        bool served = false;
        if (connections_.fetch_add(1) < kMaxConnections) {
            BoundedStream stream(socket, deadline);
            bool closed = false;
            served = process_request(stream, true, closed, nullptr);
            // A refused head gives back what reading it took.
            if (stream.refused())
                malloc_trim(0);
        }
        --connections_;
        ::shutdown(socket, SHUT_RDWR);
        ::close(socket);
        return served;
    }

    std::atomic<size_t> connections_{0};
};

}  // namespace

struct DesktopServer {
    ServerOptions options;
    BoundedServer http;
    std::thread thread;
    uint16_t port = 0;
    std::string token;
    std::mutex streamsMutex;
    std::deque<std::shared_ptr<Stream>> streams;
    std::atomic<bool> stopping{false};
    bool stopped = false;
};

namespace {

std::string_view refusal(const DesktopServer& server, const httplib::Request& request) {
    const std::string port = std::to_string(server.port);
    const std::string host = request.get_header_value("Host");
    if (host != std::string(kLoopback) + ":" + port && host != "localhost:" + port) {
        return "foreign host";
    }
    if (request.has_header("Origin")) {
        const std::string origin = request.get_header_value("Origin");
        if (origin != std::string("http://") + kLoopback + ":" + port &&
            origin != "http://localhost:" + port) {
            return "foreign origin";
        }
    }
    std::string given = request.get_header_value(kTokenHeader);
    if (given.empty())
        given = request.get_param_value("t");
    if (!sameBytes(given, server.token))
        return "no valid token";
    return {};
}

nlohmann::json nextUpdate(Stream& stream) {
    nlohmann::json update = {{"windows", nlohmann::json::array()},
                             {"removed", nlohmann::json::array()},
                             {"events", nlohmann::json::array()},
                             {"full", !stream.started}};
    if (!stream.started) {
        stream.eventSerial = changeSerial();
        stream.started = true;
    }
    std::map<WindowHandle, uint64_t> seen;
    for (WindowState& state : windowStates()) {
        auto it = stream.versions.find(state.handle);
        if (it == stream.versions.end() || it->second != state.version) {
            update["windows"].push_back(std::move(state.json));
        }
        seen[state.handle] = state.version;
    }
    for (const auto& [handle, version] : stream.versions) {
        if (!seen.contains(handle))
            update["removed"].push_back(handle);
    }
    stream.versions = std::move(seen);
    for (DesktopEvent& event : eventsAfter(stream.eventSerial)) {
        stream.eventSerial = event.serial;
        update["events"].push_back(std::move(event.json));
    }
    return update;
}

// Window texts may hold names from the file system that are not UTF-8; they go out with
// replacement characters instead of ending the stream.
std::string updateText(const nlohmann::json& update) {
    return update.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool isEmptyUpdate(const nlohmann::json& update) {
    return !update["full"].get<bool>() && update["windows"].empty() && update["removed"].empty() &&
           update["events"].empty();
}

void serveStream(DesktopServer& server, httplib::Response& response) {
    auto stream = std::make_shared<Stream>();
    {
        std::lock_guard lock(server.streamsMutex);
        server.streams.push_back(stream);
        while (server.streams.size() > kMaxStreams) {
            server.streams.front()->cancelled = true;
            server.streams.pop_front();
        }
    }
    wakeWaiters();
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream",
        [&server, stream](size_t, httplib::DataSink& sink) {
            if (stream->cancelled || server.stopping) {
                sink.done();
                return true;
            }
            const uint64_t serialBefore = changeSerial();
            nlohmann::json update = nextUpdate(*stream);
            if (isEmptyUpdate(update)) {
                waitForChange(serialBefore, kKeepAlive);
                update = nextUpdate(*stream);
            }
            const std::string chunk = isEmptyUpdate(update)
                                          ? std::string(": still here\n\n")
                                          : "data: " + updateText(update) + "\n\n";
            return sink.write(chunk.data(), chunk.size());
        },
        [&server, stream](bool) {
            std::lock_guard lock(server.streamsMutex);
            std::erase(server.streams, stream);
        });
}

void setRoutes(DesktopServer& server) {
    httplib::Server& http = server.http;
    // SO_REUSEADDR only: the library's default adds SO_REUSEPORT, with which a second program on
    // the same port would share it at random instead of being refused.
    http.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    http.set_payload_max_length(server.options.maxBody);
    http.set_keep_alive_max_count(1);

    http.set_pre_routing_handler(
        [&server](const httplib::Request& request, httplib::Response& response) {
            const std::string_view why = refusal(server, request);
            if (why.empty())
                return httplib::Server::HandlerResponse::Unhandled;
            response.status = 403;
            response.set_content(std::string("refused: ") + std::string(why), "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        });
    http.set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
        response.set_header("X-Content-Type-Options", "nosniff");
        response.set_header("Referrer-Policy", "no-referrer");
        response.set_header("X-Frame-Options", "DENY");
    });

    http.Get("/", [&server](const httplib::Request&, httplib::Response& response) {
        const auto page = server.options.resources
                              ? server.options.resources(server.options.pageName)
                              : std::nullopt;
        if (!page) {
            response.status = 404;
            return;
        }
        std::string html(reinterpret_cast<const char*>(page->bytes.data()), page->bytes.size());
        for (size_t at = html.find(kTokenPlaceholder); at != std::string::npos;
             at = html.find(kTokenPlaceholder, at)) {
            html.replace(at, sizeof kTokenPlaceholder - 1, server.token);
        }
        response.set_header("Cache-Control", "no-store");
        response.set_header("Content-Security-Policy", kContentPolicy);
        response.set_content(html, "text/html; charset=utf-8");
    });

    http.Get(R"(/res/(.+))",
             [&server](const httplib::Request& request, httplib::Response& response) {
                 const std::string name = request.matches[1];
                 const auto resource = isResourceName(name) && server.options.resources
                                           ? server.options.resources(name)
                                           : std::nullopt;
                 if (!resource) {
                     response.status = 404;
                     response.set_content("no such resource", "text/plain");
                     return;
                 }
                 response.set_header("Cache-Control", "private, max-age=3600");
                 response.set_content(reinterpret_cast<const char*>(resource->bytes.data()),
                                      resource->bytes.size(), std::string(resource->mime).c_str());
             });

    http.Get("/api/state", [](const httplib::Request&, httplib::Response& response) {
        Stream fresh;
        response.set_header("Cache-Control", "no-store");
        response.set_content(updateText(nextUpdate(fresh)), "application/json");
    });

    http.Get("/api/events", [&server](const httplib::Request&, httplib::Response& response) {
        serveStream(server, response);
    });

    http.Post("/api/input", [](const httplib::Request& request, httplib::Response& response) {
        const auto event = nlohmann::json::parse(request.body, nullptr, false);
        if (request.get_header_value("Content-Type") != "application/json" || !event.is_object() ||
            !event.contains("window") || !event["window"].is_number_unsigned()) {
            response.status = 400;
            return;
        }
        const auto window = event["window"].get<uint64_t>();
        const bool taken =
            window <= UINT32_MAX && deliverInput(static_cast<WindowHandle>(window), event);
        response.status = taken ? 204 : 409;
    });

    http.Post("/api/test", [&server](const httplib::Request& request, httplib::Response& response) {
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (!server.options.testHook || !body.is_object()) {
            response.status = 404;
            return;
        }
        response.set_content(server.options.testHook(body).dump(), "application/json");
    });
}

}  // namespace

void DesktopServerDeleter::operator()(DesktopServer* server) const {
    if (!server)
        return;
    stopDesktopServer(*server);
    std::default_delete<DesktopServer>()(server);
}

std::string makeToken() {
    std::random_device random;
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
        token += part;
    }
    return token;
}

DesktopServerPtr startDesktopServer(ServerOptions options) {
    DesktopServerPtr server(std::make_unique<DesktopServer>().release());
    server->options = std::move(options);
    server->token = makeToken();
    setRoutes(*server);
    if (server->options.port != 0) {
        if (!server->http.bind_to_port(kLoopback, server->options.port))
            return nullptr;
        server->port = server->options.port;
    } else {
        const int port = server->http.bind_to_any_port(kLoopback);
        if (port <= 0)
            return nullptr;
        server->port = static_cast<uint16_t>(port);
    }
    server->http.widenBacklog();
    DesktopServer* raw = server.get();
    server->thread = std::thread([raw] { raw->http.listen_after_bind(); });
    return server;
}

uint16_t serverPort(const DesktopServer& server) {
    return server.port;
}
const std::string& serverToken(const DesktopServer& server) {
    return server.token;
}

std::string serverAddress(const DesktopServer& server) {
    return std::string("http://") + kLoopback + ":" + std::to_string(server.port) +
           "/?t=" + server.token;
}

void stopDesktopServer(DesktopServer& server) {
    if (server.stopped)
        return;
    server.stopped = true;
    publishEvent({{"type", "ended"}});
    // Give the open pages a moment to receive the news before the streams close.
    for (int i = 0; i < 10; ++i) {
        {
            std::lock_guard lock(server.streamsMutex);
            bool delivered = true;
            const uint64_t now = changeSerial();
            for (const auto& stream : server.streams)
                delivered = delivered && stream->eventSerial >= now;
            if (delivered)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    server.stopping = true;
    wakeWaiters();
    server.http.stop();
    if (server.thread.joinable())
        server.thread.join();
}

}  // namespace zimlo::ui
