// zimlo: the application. Its windows are drawn in the web browser; this process serves them on
// 127.0.0.1 and does all the work.
//
//   zimlo                       serve on a free port, print the address, open it in the browser
//   ZIMLO_PORT=8600 zimlo       serve on that port
//   ZIMLO_NO_BROWSER=1 zimlo    only print the address
//   ZIMLO_SEND_PORT=4100 zimlo  stream DOLs to that port instead of the console's 4000
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/pages.h"
#include "app/shell.h"
#include "res/resources.h"
#include "ui/browser.h"
#include "ui/server.h"

namespace {

// ZIMLO_PORT: a port number 1..65535; unset or empty means any free port. -1 when invalid.
int requestedPort() {
    const char* text = std::getenv("ZIMLO_PORT");
    if (!text || !*text)
        return 0;
    char* end = nullptr;
    const long port = std::strtol(text, &end, 10);
    return *end == '\0' && port >= 1 && port <= 65535 ? static_cast<int>(port) : -1;
}

// Ctrl+C and SIGTERM end the program through its main window, like a quit.
void watchSignals(sigset_t signals) {
    std::thread([signals] {
        int received = 0;
        sigwait(&signals, &received);
        for (int i = 0; i < 100; ++i) {
            if (zimlo::ui::post(zimlo::app::mainState().mainWindow, zimlo::app::kMsgShutdown)) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::_Exit(128 + received);
    }).detach();
}

}  // namespace

int main() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // every later thread inherits the mask
    signal(SIGPIPE, SIG_IGN);

    const int port = requestedPort();
    if (port < 0) {
        std::fprintf(stderr, "zimlo: ZIMLO_PORT must be a port number from 1 to 65535\n");
        return 2;
    }
    zimlo::ui::ServerOptions options;
    options.port = static_cast<uint16_t>(port);
    options.resources = zimlo::res::findResource;
#ifdef ZIMLO_TEST_HOOKS
    // Test builds only: the browser tests read the program's state through this.
    const char* hooks = std::getenv("ZIMLO_TEST_HOOKS");
    if (hooks && *hooks)
        options.testHook = zimlo::app::handleTestHook;
#endif
    zimlo::ui::DesktopServerPtr server = zimlo::ui::startDesktopServer(std::move(options));
    if (!server) {
        if (port != 0) {
            std::fprintf(stderr,
                         "zimlo: cannot listen on 127.0.0.1:%d: the port is in use (is Zimlo "
                         "already running there?) or not allowed\n",
                         port);
        } else {
            std::fprintf(stderr, "zimlo: cannot listen on 127.0.0.1: no free port\n");
        }
        return 1;
    }
    const std::string address = zimlo::ui::serverAddress(*server);
    std::printf("Zimlo 2.0 is running at %s\n", address.c_str());
    std::printf("Ctrl+C here ends it; closing the browser tab leaves it running.\n");
    std::fflush(stdout);
    // The browser gets a page that forwards to the address, never the address itself: the
    // command lines of all processes are open to every local user.
    std::string launchPage;
    const char* noBrowser = std::getenv("ZIMLO_NO_BROWSER");
    if (!noBrowser || !*noBrowser) {
        launchPage = zimlo::ui::writeLaunchPage(address);
        if (launchPage.empty() || !zimlo::ui::openInBrowser(launchPage))
            std::fprintf(stderr, "zimlo: could not open the browser; open the address yourself\n");
    }

    watchSignals(signals);
    zimlo::app::installMessageSink();
    zimlo::app::installPages();
    const int code = zimlo::app::runMainWindow();
    server.reset();
    zimlo::ui::removeLaunchPage(launchPage);
    std::printf("Zimlo 2.0 has ended\n");
    return code;
}
