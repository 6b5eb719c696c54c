// A latch a test opens once: threads that wait at it go on when it is released.
#pragma once

#include <condition_variable>
#include <mutex>

namespace zimlo::test {

struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return open; });
    }
};

}  // namespace zimlo::test
