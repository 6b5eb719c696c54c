/*
 * Runs the desktop server on loopback with two small resources and checks its answers to an HTTP
 * client. Each test gets its own server from the fixture, which reads the port and token once the
 * server is up; nearly all requests build on these two. The tests go from what is served, through
 * what is refused for its token, host, origin, path or body, to the full circle: posted input
 * reaches a window procedure, and the event stream reports that window.
 */
#include "ui/server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

#include "ui/dialog.h"
#include "ui/window.h"

namespace zimlo::ui {
namespace {

constexpr unsigned char kPage[] = "<html><script src=\"res/app.js?t=@TOKEN@\"></script></html>";
// The array keeps the literal's closing zero, so the served body is 8 bytes long, not 7.
constexpr unsigned char kPicture[] = "PNGDATA";

std::optional<Resource> lookup(std::string_view name) {
    if (name == "desktop.html")
        return Resource{"desktop.html", "text/html", kPage};
    if (name == "bg.jpg")
        return Resource{"bg.jpg", "image/jpeg", kPicture};
    return std::nullopt;
}

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ServerOptions options;
        options.resources = lookup;
        // Small enough for a test to exceed with a body of about 4 KB.
        options.maxBody = 1024;
        server = startDesktopServer(options);
        // A failed start leaves SetUp here, before the pointer is dereferenced, and GoogleTest
        // then skips the test body.
        ASSERT_TRUE(server);
        port = serverPort(*server);
        token = serverToken(*server);
        host = "127.0.0.1:" + std::to_string(port);
    }
    httplib::Client client() { return httplib::Client("127.0.0.1", port); }
    // Adds the token as the query parameter t: "/" becomes "/?t=" and the token, while a path that
    // already has a query gets "&t=".
    std::string withToken(std::string path) {
        return path + (path.find('?') == std::string::npos ? "?t=" : "&t=") + token;
    }

    DesktopServerPtr server;
    uint16_t port = 0;
    std::string token;
    std::string host;
};

TEST_F(ServerTest, ServesThePageWithItsTokenAndNamedResources) {
    auto c = client();
    auto page = c.Get(withToken("/"));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // The page source holds @TOKEN@ at this place, so finding the token here shows that the server
    // filled it in.
    EXPECT_NE(page->body.find("res/app.js?t=" + token), std::string::npos);
    EXPECT_TRUE(page->has_header("Content-Security-Policy"));
    auto picture = c.Get(withToken("/res/bg.jpg"));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->status, 200);
    EXPECT_EQ(picture->body, std::string("PNGDATA", 8));
    EXPECT_EQ(picture->get_header_value("Content-Type"), "image/jpeg");
    // The token may come as a header instead.
    auto state = c.Get("/api/state", {{"X-Zimlo-Token", token}});
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
    EXPECT_TRUE(nlohmann::json::parse(state->body).contains("windows"));
    EXPECT_EQ(token.size(), 32u);
    EXPECT_NE(makeToken(), token);
}

TEST_F(ServerTest, RefusesRequestsWithoutTheRightToken) {
    auto c = client();
    // As long as the real token, so a check of the length alone would let it through; substr(1)
    // below covers the token that is one character short.
    const std::string wrong = std::string(token.size(), '0');
    for (const std::string& path :
         {std::string("/"), std::string("/?t="), "/?t=" + wrong, "/?t=" + token.substr(1),
          std::string("/res/bg.jpg"), "/api/state?t=" + wrong, std::string("/api/events")}) {
        auto response = c.Get(path);
        ASSERT_TRUE(response) << path;
        EXPECT_EQ(response->status, 403) << path;
        EXPECT_EQ(response->body.find("PNGDATA"), std::string::npos);
    }
    // The same wrong token in the header, on a request that would change something.
    auto post =
        c.Post("/api/input", {{"X-Zimlo-Token", wrong}}, "{\"window\":1}", "application/json");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 403);
}

TEST_F(ServerTest, RefusesForeignHostsAndOrigins) {
    auto c = client();
    const struct {
        const char* header;
        std::string value;
    } cases[] = {
        {"Host", "evil.example"},
        {"Host", "evil.example:" + std::to_string(port)},
        {"Host", "127.0.0.1:" + std::to_string(port + 1)},
        {"Origin", "http://evil.example"},
        {"Origin", "http://127.0.0.1:" + std::to_string(port + 1)},
        {"Origin", "null"},
        {"Origin", "https://127.0.0.1:" + std::to_string(port)},
    };
    // Every request carries the right token and names an existing resource, so a 403 can only come
    // from the header under test. The https origin differs from the accepted one in its scheme
    // alone.
    for (const auto& c2 : cases) {
        auto response = c.Get(withToken("/res/bg.jpg"), {{c2.header, c2.value}});
        ASSERT_TRUE(response) << c2.value;
        EXPECT_EQ(response->status, 403) << c2.header << ": " << c2.value;
    }
    // Our own names pass.
    auto own = c.Get(withToken("/res/bg.jpg"), {{"Origin", "http://" + host}});
    ASSERT_TRUE(own);
    EXPECT_EQ(own->status, 200);
    auto named = c.Get(withToken("/res/bg.jpg"), {{"Host", "localhost:" + std::to_string(port)}});
    ASSERT_TRUE(named);
    EXPECT_EQ(named->status, 200);
}

TEST_F(ServerTest, ServesNoPathOutsideTheResources) {
    auto c = client();
    // The token is right, so the answer is 404 and not 403. Some paths end in a name that lookup
    // knows, such as sub/bg.jpg, and would be served if only the last part counted.
    for (const char* path :
         {"/res/../CMakeLists.txt", "/res/..%2F..%2Fetc%2Fpasswd", "/res/%2e%2e/desktop.html",
          "/res/sub/bg.jpg", "/res/.hidden", "/res/bg.jpg%00.html", "/res/missing.jpg",
          "/etc/passwd", "/ui/server.cpp"}) {
        auto response = c.Get(withToken(path));
        ASSERT_TRUE(response) << path;
        EXPECT_EQ(response->status, 404) << path;
    }
}

TEST_F(ServerTest, RefusesOversizedBodiesAndBadInput) {
    auto c = client();
    const httplib::Headers headers = {{"X-Zimlo-Token", token}};
    // Well-formed JSON with a window number, so its size is the one thing that sets it apart: over
    // 4096 bytes against a maxBody of 1024.
    const std::string big = "{\"window\":1,\"pad\":\"" + std::string(4096, 'x') + "\"}";
    auto oversized = c.Post("/api/input", headers, big, "application/json");
    ASSERT_TRUE(oversized);
    EXPECT_EQ(oversized->status, 413);
    auto notJson = c.Post("/api/input", headers, "window=1", "application/x-www-form-urlencoded");
    ASSERT_TRUE(notJson);
    EXPECT_EQ(notJson->status, 400);
    // Well-formed input for a window that this test never created: 409 tells this case from the
    // 400 for a body that isn't JSON.
    auto noWindow =
        c.Post("/api/input", headers, "{\"window\":999999,\"type\":\"click\"}", "application/json");
    ASSERT_TRUE(noWindow);
    EXPECT_EQ(noWindow->status, 409);
    auto noHook = c.Post("/api/test", headers, "{}", "application/json");
    ASSERT_TRUE(noHook);
    EXPECT_EQ(noHook->status, 404) << "test hooks are off unless the program turns them on";
}

TEST_F(ServerTest, InputReachesTheWindowAndChangesStreamAsEvents) {
    registerCommonControls();
    std::vector<std::string> inputs;
    WindowSpec spec;
    spec.className = kDialogClass;
    spec.caption = "Streamed";
    // Keeps the text of input messages only, so other messages the window gets don't upset the
    // count below.
    spec.proc = [&](WindowHandle, Message& m) -> int64_t {
        if (m.code == kMsgInput)
            inputs.push_back(m.text);
        return 0;
    };
    const WindowHandle window = createWindow(spec);
    auto c = client();
    const std::string body = "{\"window\":" + std::to_string(window) + ",\"type\":\"link\"}";
    auto taken = c.Post("/api/input", {{"X-Zimlo-Token", token}}, body, "application/json");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->status, 204);
    // The 204 says only that the input was taken; the procedure's record is checked after messages
    // have been pumped on this thread.
    pumpMessages(std::chrono::milliseconds(200));
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(inputs[0])["type"], "link");

    // The first event of a stream is the full state, holding the window.
    std::string received;
    auto stream = c.Get(withToken("/api/events"), [&](const char* data, size_t length) {
        received.append(data, length);
        // Returning false ends the request once a blank line has closed the first event; the
        // stream would otherwise stay open. An event may arrive in several pieces, hence the
        // search in all that was received.
        return received.find("\n\n") == std::string::npos;
    });
    ASSERT_EQ(received.rfind("data: ", 0), 0u) << received;
    // Cuts out the JSON between the 6 characters of "data: " and the blank line: in "data: {}\n\n"
    // the blank line is found at 8, which leaves 8 - 6 = 2 characters.
    const auto first = nlohmann::json::parse(received.substr(6, received.find("\n\n") - 6));
    EXPECT_TRUE(first["full"].get<bool>());
    bool found = false;
    for (const auto& w : first["windows"])
        found = found || w["caption"] == "Streamed";
    EXPECT_TRUE(found);
    destroyWindow(window);
}

}  // namespace
}  // namespace zimlo::ui
