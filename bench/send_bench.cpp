// Loopback throughput of the DOL streamer against a plain sender of the same file.
//
// Two receivers on 127.0.0.1, both reading to the end: a fast one (64 KiB reads) that is sent a
// 16 MiB file, and a slow one that reads at a healthy but uneven pace, as a console on a real
// network does (700-byte reads, a 2 ms pause after each), that is sent a 200 kB file. The plain
// sender is the simplest client there is (1024-byte reads and writes, blocking sends without a
// time-out), with default socket options or the streamer's send buffer and no-delay settings.
// The time of one run is from the start of the send until the receiver has seen the end of the
// stream. The streamer runs with pause 0. At the end the throughputs are printed side by side,
// and a sender that did not deliver the whole file is shown with how much arrived.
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
constexpr size_t kSlowFileSize = 200000;
constexpr int kWaitLimitMs = 20000;  // no single wait of the receiver lasts longer

struct ReceiverPace {
    size_t readSize = 65536;
    std::chrono::milliseconds pause{0};
};
constexpr ReceiverPace kFast{};
constexpr ReceiverPace kSlow{700, std::chrono::milliseconds(2)};

// A file of the given size in a fresh temporary folder, removed at exit.
struct BenchFile {
    std::string folder;
    std::string path;
    size_t size = 0;

    explicit BenchFile(size_t bytesWanted) : size(bytesWanted) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zimlo-send-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            return;
        folder = pattern;
        path = folder + "/program.dol";
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr)
            return;
        std::string bytes(size, '\0');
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

BenchFile& benchFile(size_t size) {
    static BenchFile fast(kFileSize);
    static BenchFile slow(kSlowFileSize);
    return size == kFileSize ? fast : slow;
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
    explicit Receiver(ReceiverPace pace) : pace_(pace) {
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
        std::string buffer(pace_.readSize, '\0');
        while (true) {
            pollfd wait{connection, POLLIN, 0};
            if (::poll(&wait, 1, kWaitLimitMs) != 1)
                break;
            const ssize_t got = ::recv(connection, buffer.data(), buffer.size(), 0);
            if (got <= 0)
                break;
            received_ += static_cast<size_t>(got);
            if (pace_.pause.count() > 0)
                std::this_thread::sleep_for(pace_.pause);
        }
        ::close(connection);
    }

    ReceiverPace pace_;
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
    size_t failedAt = SIZE_MAX;  // bytes that arrived in a run that did not deliver the file
    double rate() const { return seconds > 0 ? bytes / seconds : 0; }
};

enum Sender { kPlain, kPlainSameOptions, kStreamer, kSenders };
Totals totals[2][kSenders];  // [slow receiver][sender]

bool sendWith(Sender sender, const std::string& path, uint16_t port) {
    switch (sender) {
        case kPlain:
            return plainSend(path.c_str(), port, false);
        case kPlainSameOptions:
            return plainSend(path.c_str(), port, true);
        default: {
            zimlo::MessageCapture quiet;
            return zimlo::net::sendFileToConsole({}, "127.0.0.1", path, 0, port) == 0;
        }
    }
}

// range(0): the sender; range(1): 1 for the slow receiver.
void BM_Send(benchmark::State& state) {
    const Sender sender = static_cast<Sender>(state.range(0));
    const bool slow = state.range(1) != 0;
    const BenchFile& file = benchFile(slow ? kSlowFileSize : kFileSize);
    Totals& total = totals[slow][sender];
    if (file.path.empty()) {
        state.SkipWithError("no temporary file");
        return;
    }
    for (auto _ : state) {
        Receiver receiver(slow ? kSlow : kFast);
        const auto start = std::chrono::steady_clock::now();
        const bool sent = sendWith(sender, file.path, receiver.port());
        const size_t received = receiver.finish();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        if (!sent || received != file.size) {
            total.failedAt = received;
            state.SkipWithError("the receiver did not get the whole file");
            return;
        }
        total.bytes += static_cast<double>(file.size);
        total.seconds += elapsed.count();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(file.size));
}

void senderArguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"sender", "slow"});
    for (int slow = 0; slow < 2; ++slow) {
        for (int sender = 0; sender < kSenders; ++sender)
            b->Args({sender, slow});
    }
}

BENCHMARK(BM_Send)
    ->Apply(senderArguments)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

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
    auto rate = [&](const Totals& t) {
        if (t.failedAt != SIZE_MAX) {
            std::printf("failed, %zu bytes arrived\n", t.failedAt);
        } else {
            std::printf("%8.2f MiB/s\n", t.rate() / mib);
        }
    };
    const char* titles[2] = {"loopback, fast receiver, 16 MiB file, 1024-byte pieces",
                             "loopback, slow receiver (700-byte reads, 2 ms pauses), 200 kB file"};
    for (int slow = 0; slow < 2; ++slow) {
        const Totals* t = totals[slow];
        std::printf("\n%s\n", titles[slow]);
        std::printf("  plain sender, default options:          ");
        rate(t[kPlain]);
        std::printf("  plain sender, SO_SNDBUF 2048 + NODELAY: ");
        rate(t[kPlainSameOptions]);
        std::printf("  streamer, pause 0:                      ");
        rate(t[kStreamer]);
        std::printf("  streamer / plain (default options):     %8.0f %%\n",
                    percent(t[kStreamer], t[kPlain]));
        std::printf("  streamer / plain (same options):        %8.0f %%\n",
                    percent(t[kStreamer], t[kPlainSameOptions]));
    }
    return 0;
}
