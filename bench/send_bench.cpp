// Loopback throughput of the DOL streamer against a plain sender of the same file.
//
// Both send a 16 MiB file to a receiver on 127.0.0.1 that reads to the end; the plain sender is
// the simplest client there is (default socket options, 1024-byte reads and writes). The time of
// one run is from the start of the send until the receiver has seen the end of the stream. The
// streamer runs with pause 0. At the end the two throughputs are printed side by side.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "common/messages.h"
#include "net/streamer.h"

namespace {

constexpr size_t kFileSize = 16u << 20;
constexpr int kWaitLimitMs = 20000;  // no single wait of the receiver lasts longer

// A file of kFileSize bytes in a fresh temporary folder, removed at exit.
struct BenchFile {
    std::string folder;
    std::string path;

    BenchFile() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zimlo-send-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            return;
        folder = pattern;
        path = folder + "/program.dol";
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr)
            return;
        std::string bytes(kFileSize, '\0');
        uint32_t state = 0x9E3779B9;
        for (char& byte : bytes) {
            state = state * 1664525 + 1013904223;
            byte = static_cast<char>(state >> 24);
        }
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    ~BenchFile() {
        std::error_code ignored;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ignored);
    }
};

BenchFile& benchFile() {
    static BenchFile file;
    return file;
}

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Accepts one connection on 127.0.0.1 and reads it to the end on a thread of its own.
class Receiver {
public:
    Receiver() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local = loopback(0);
        socklen_t size = sizeof local;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
            ::listen(listener_, 1) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &size) == 0) {
            port_ = ntohs(local.sin_port);
        }
        thread_ = std::thread([this] { run(); });
    }
    ~Receiver() {
        if (thread_.joinable())
            thread_.join();
        ::close(listener_);
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    uint16_t port() const { return port_; }
    size_t finish() {
        thread_.join();
        return received_;
    }

private:
    void run() {
        pollfd entry{listener_, POLLIN, 0};
        if (::poll(&entry, 1, kWaitLimitMs) != 1)
            return;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return;
        static thread_local char buffer[65536];
        while (true) {
            pollfd wait{connection, POLLIN, 0};
            if (::poll(&wait, 1, kWaitLimitMs) != 1)
                break;
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            received_ += static_cast<size_t>(got);
        }
        ::close(connection);
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    size_t received_ = 0;
};

// The plain sender: the file in 1024-byte reads and writes, with default socket options or, with
// streamerOptions, the send buffer and no-delay settings of the streamer.
bool plainSend(const char* path, uint16_t port, bool streamerOptions) {
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in peer = loopback(port);
    bool ok = sock >= 0 && connect(sock, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
    if (ok && streamerOptions) {
        const int sendBuffer = zimlo::net::kSendBufferSize;
        setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        const int noDelay = 1;
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    }
    char buffer[1024];
    ssize_t got = 0;
    while (ok && (got = read(file, buffer, sizeof buffer)) > 0) {
        for (ssize_t done = 0; ok && done < got;) {
            const ssize_t sent =
                send(sock, buffer + done, static_cast<size_t>(got - done), MSG_NOSIGNAL);
            ok = sent > 0;
            done += sent > 0 ? sent : 0;
        }
    }
    if (sock >= 0)
        close(sock);
    close(file);
    return ok && got == 0;
}

// Bytes and seconds of every run of each sender, for the comparison at the end.
struct Totals {
    double bytes = 0;
    double seconds = 0;
    double rate() const { return seconds > 0 ? bytes / seconds : 0; }
};
Totals streamerTotals;
Totals plainTotals;
Totals plainSameOptionsTotals;

template <typename Send>
void runSender(benchmark::State& state, Totals& totals, Send send) {
    const BenchFile& file = benchFile();
    if (file.path.empty()) {
        state.SkipWithError("no temporary file");
        return;
    }
    for (auto _ : state) {
        Receiver receiver;
        const auto start = std::chrono::steady_clock::now();
        const bool sent = send(file.path, receiver.port());
        const size_t received = receiver.finish();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        if (!sent || received != kFileSize) {
            state.SkipWithError("the receiver did not get the whole file");
            return;
        }
        totals.bytes += static_cast<double>(kFileSize);
        totals.seconds += elapsed.count();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kFileSize));
}

void BM_Streamer(benchmark::State& state) {
    zimlo::MessageCapture quiet;
    runSender(state, streamerTotals, [](const std::string& path, uint16_t port) {
        return zimlo::net::sendFileToConsole({}, "127.0.0.1", path, 0, port) == 0;
    });
}

void BM_PlainSender(benchmark::State& state) {
    runSender(state, plainTotals, [](const std::string& path, uint16_t port) {
        return plainSend(path.c_str(), port, false);
    });
}

void BM_PlainSenderStreamerOptions(benchmark::State& state) {
    runSender(state, plainSameOptionsTotals, [](const std::string& path, uint16_t port) {
        return plainSend(path.c_str(), port, true);
    });
}

BENCHMARK(BM_PlainSender)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainSenderStreamerOptions)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(BM_Streamer)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double mib = 1024.0 * 1024.0;
    auto percent = [](const Totals& part, const Totals& whole) {
        return whole.rate() > 0 ? 100.0 * part.rate() / whole.rate() : 0.0;
    };
    std::printf("\nloopback, 16 MiB file, 1024-byte pieces\n");
    std::printf("  plain sender, default options:          %8.1f MiB/s\n",
                plainTotals.rate() / mib);
    std::printf("  plain sender, SO_SNDBUF 2048 + NODELAY: %8.1f MiB/s\n",
                plainSameOptionsTotals.rate() / mib);
    std::printf("  streamer, pause 0:                      %8.1f MiB/s\n",
                streamerTotals.rate() / mib);
    std::printf("  streamer / plain (default options):     %8.0f %%\n",
                percent(streamerTotals, plainTotals));
    std::printf("  streamer / plain (same options):        %8.0f %%\n",
                percent(streamerTotals, plainSameOptionsTotals));
    return 0;
}
