// The send worker behind the sending page.
#include <cstdlib>
#include <cstring>

#include "app/pages.h"
#include "net/settings.h"
#include "net/streamer.h"
#include "ui/dialog.h"

namespace zimlo::app {

// Runs one transfer to the console on a worker thread and tells the main window when it has ended.
// sendWorker takes the timing and address from the settings file, the port from the environment
// through sendPort, and the file from its start record. net::sendFileToConsole then does the work,
// calling back to move the progress bar and to ask about cancelling. The port text must be a whole
// number from 1 to 65535: 4299 is taken, while 0, 70000 and 42x give net::kConsolePort.
uint16_t sendPort() {
    const char* text = std::getenv("ZIMLO_SEND_PORT");
    if (!text || !*text)
        return net::kConsolePort;
    char* end = nullptr;
    const long port = std::strtol(text, &end, 10);
    return *end == '\0' && port >= 1 && port <= 65535 ? static_cast<uint16_t>(port)
                                                      : net::kConsolePort;
}

void sendWorker(WorkerParams params) {
    MainState& state = mainState();
    state.appIdle = 0;
    const std::string settings = state.settingsPath;
    net::checkSettingsFile(settings);
    net::SendOptions options;
    options.pause = net::readPause(settings);
    options.connectTimeoutMs = net::readConnectTimeout(settings);
    options.port = sendPort();
    const std::string address = net::readConsoleAddress(settings);
    std::string path;
    if (params.filePath) {
        const std::vector<char>& selection = *params.filePath;
        // The path ends at the first zero byte; the bound keeps the scan inside the buffer when it
        // holds none.
        path.assign(selection.data(), strnlen(selection.data(), selection.size()));
    }

    // Every step of the bar is a synchronous call: each piece waits until the bar has moved.
    const ui::WindowHandle bar = params.progressBar;
    net::SendProgress progress;
    progress.setRange = [bar](uint64_t low, uint64_t high) {
        ui::send(bar, ui::kProgressSetRange32, static_cast<int64_t>(low),
                 static_cast<int64_t>(high));
    };
    progress.setStep = [bar](uint32_t step) { ui::send(bar, ui::kProgressSetStep, step); };
    progress.setPosition = [bar](uint64_t position) {
        ui::send(bar, ui::kProgressSetPos, static_cast<int64_t>(position));
    };
    progress.stepIt = [bar] { ui::send(bar, ui::kProgressStepIt); };

    options.cancelled = [] { return mainState().cancelSend.load(); };
    const int result = net::sendFileToConsole(progress, address, path, options);
    // Stored before the finished command goes out, so its handler can read the outcome; appIdle
    // stays 0 until that call returns.
    state.activity = result == net::kSendDone        ? kActivityDone
                     : result == net::kSendCancelled ? kActivityCancelled
                                                     : kActivityFailed;
    ui::send(params.mainWindow, ui::kMsgCommand, kCmdSendFinished);
    state.appIdle = 1;
}

}  // namespace zimlo::app
