// Waiting on other threads in the application tests: a condition polled until it holds, and a
// gate a worker waits at until the test opens it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/support/gate.h"

namespace zimlo::app {

// True as soon as check() holds; false when it still does not after five seconds.
template <typename F>
bool eventually(F check) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!check()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

using test::Gate;

}  // namespace zimlo::app
