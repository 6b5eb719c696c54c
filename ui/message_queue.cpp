// The message queues: one per thread that owns windows or sends messages, send and post between
// threads, the message loop, and modal loops on the calling thread.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "ui/window.h"
#include "ui/window_registry.h"

namespace zimlo::ui {

namespace internal {

// A message handed to another thread by send; the sender waits until done.
struct SentItem {
    WindowHandle window = kNoWindow;
    // Points at the sender's own message, which stays alive because send does not return before
    // done is set; what the receiver writes into it reaches the sender.
    Message* message = nullptr;
    int64_t result = 0;
    bool done = false;  // guarded by replyTo's mutex
    std::shared_ptr<ThreadQueue> replyTo;
};

// Holds its own message, since nobody waits for a posted one.
struct PostedItem {
    WindowHandle window = kNoWindow;
    Message message;
};

// One per thread that owns windows or sends messages.
struct ThreadQueue {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::shared_ptr<SentItem>> sent;
    std::deque<PostedItem> posted;
    // Nothing here clears it again, so nested loops on the thread all end, one after the other.
    bool quit = false;
    int exitCode = 0;
    bool closed = false;
};

}  // namespace internal

using namespace internal;

namespace {

// Done is set under the mutex the sender waits with, so the wake cannot fall between its check and
// its wait. The caller must hold no queue's mutex here.
void completeSent(const std::shared_ptr<SentItem>& item, int64_t result) {
    std::lock_guard lock(item->replyTo->mutex);
    item->result = result;
    item->done = true;
    item->replyTo->cv.notify_all();
}

// When a thread ends, messages still sent to it are answered with 0 so no sender hangs.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue = std::make_shared<ThreadQueue>();
    ~QueueHolder() {
        std::deque<std::shared_ptr<SentItem>> pending;
        {
            std::lock_guard lock(queue->mutex);
            queue->closed = true;
            // Taken out under the lock but answered after it, as completeSent locks the sender's
            // queue: two queue mutexes are never held together. Posted messages are dropped.
            pending.swap(queue->sent);
        }
        for (auto& item : pending)
            completeSent(item, 0);
    }
};

thread_local QueueHolder threadQueue;

// Handles one sent message if any, else one posted message. Returns false when nothing was
// waiting within the timeout.
bool handleOne(ThreadQueue& queue, std::chrono::milliseconds timeout) {
    std::unique_lock lock(queue.mutex);
    // One wait, not a loop: a wake without a message returns false, so that the caller can look at
    // its own end condition again.
    if (queue.sent.empty() && queue.posted.empty() && !queue.quit) {
        queue.cv.wait_for(lock, timeout);
    }
    if (!queue.sent.empty()) {
        std::shared_ptr<SentItem> item = queue.sent.front();
        queue.sent.pop_front();
        // Unlocked before the dispatch, because the window procedure may send or post to this same
        // thread.
        lock.unlock();
        completeSent(item, dispatch(item->window, *item->message));
        return true;
    }
    if (!queue.posted.empty()) {
        PostedItem item = std::move(queue.posted.front());
        queue.posted.pop_front();
        lock.unlock();
        dispatch(item.window, item.message);
        return true;
    }
    return false;
}

}  // namespace

const std::shared_ptr<ThreadQueue>& internal::thisThreadQueue() {
    return threadQueue.queue;
}

void internal::wakeThread(const std::shared_ptr<ThreadQueue>& queue) {
    if (!queue)
        return;
    std::lock_guard lock(queue->mutex);
    queue->cv.notify_all();
}

int64_t send(WindowHandle window, Message& message) {
    std::shared_ptr<ThreadQueue> target = threadOf(window);
    if (!target)
        return 0;
    const std::shared_ptr<ThreadQueue>& self = threadQueue.queue;
    // Within one thread the procedure is called directly, ahead of whatever is still queued.
    if (target == self)
        return dispatch(window, message);

    auto item = std::make_shared<SentItem>();
    item->window = window;
    item->message = &message;
    item->replyTo = self;
    {
        std::lock_guard lock(target->mutex);
        // Checked under the same lock as the push, so an item is either refused here or found by
        // the ending thread's QueueHolder and answered.
        if (target->closed)
            return 0;
        target->sent.push_back(item);
        target->cv.notify_all();
    }
    // While waiting, messages sent to this thread's own windows are handled, so two threads
    // that send to each other cannot lock up.
    std::unique_lock lock(self->mutex);
    // Only sent messages are handled in this wait; posted ones stay queued for the thread's loop.
    while (!item->done) {
        if (!self->sent.empty()) {
            std::shared_ptr<SentItem> incoming = self->sent.front();
            self->sent.pop_front();
            lock.unlock();
            completeSent(incoming, dispatch(incoming->window, *incoming->message));
            lock.lock();
            continue;
        }
        self->cv.wait(lock);
    }
    return item->result;
}

int64_t send(WindowHandle window, uint32_t code, int64_t wparam, int64_t lparam) {
    Message message = makeMessage(code, wparam, lparam);
    return send(window, message);
}

// True means queued, not handled; false means that the window has no thread or its thread has
// ended.
bool post(WindowHandle window, Message message) {
    std::shared_ptr<ThreadQueue> target = threadOf(window);
    if (!target)
        return false;
    std::lock_guard lock(target->mutex);
    if (target->closed)
        return false;
    target->posted.push_back(PostedItem{window, std::move(message)});
    target->cv.notify_all();
    return true;
}

bool post(WindowHandle window, uint32_t code, int64_t wparam, int64_t lparam) {
    return post(window, makeMessage(code, wparam, lparam));
}

// Quits the calling thread's loops. It is a flag and not a queued message, so messages still
// waiting may go unhandled.
void postQuit(int exitCode) {
    ThreadQueue& queue = *threadQueue.queue;
    std::lock_guard lock(queue.mutex);
    queue.quit = true;
    queue.exitCode = exitCode;
    queue.cv.notify_all();
}

namespace {
bool quitPosted(ThreadQueue& queue) {
    std::lock_guard lock(queue.mutex);
    return queue.quit;
}
}  // namespace

// Waits up to timeout for the first message only, then handles what is queued without waiting.
// False means that the thread was asked to quit.
bool pumpMessages(std::chrono::milliseconds timeout) {
    ThreadQueue& queue = *threadQueue.queue;
    if (quitPosted(queue))
        return false;
    if (handleOne(queue, timeout)) {
        while (!quitPosted(queue) && handleOne(queue, std::chrono::milliseconds(0))) {
        }
    }
    return !quitPosted(queue);
}

int runMessageLoop() {
    ThreadQueue& queue = *threadQueue.queue;
    while (!quitPosted(queue))
        handleOne(queue, std::chrono::milliseconds(500));
    std::lock_guard lock(queue.mutex);
    return queue.exitCode;
}

// Handles messages for all windows of the thread, not just the dialog. The result stays -1 if the
// window is destroyed or the thread quits before endDialog.
int64_t runModal(WindowHandle window) {
    const WindowHandle owner = windowOwner(window);
    if (owner != kNoWindow)
        enableWindow(owner, false);
    ThreadQueue& queue = *threadQueue.queue;
    int64_t result = -1;
    while (true) {
        {
            std::lock_guard lock(registryMutex);
            const WindowRecord* record = findLocked(window);
            if (!record)
                break;
            if (record->modalEnded) {
                result = record->modalResult;
                break;
            }
        }
        if (quitPosted(queue))
            break;
        // endDialog changes the registry, not the queue, so its wake can come just before this
        // wait begins; the timeout limits that delay to 200 ms.
        handleOne(queue, std::chrono::milliseconds(200));
    }
    if (owner != kNoWindow)
        enableWindow(owner, true);
    destroyWindow(window);
    return result;
}

// Only marks the window; runModal sees the mark, leaves its loop and destroys the window. Callable
// from any thread, as the owning one is woken.
void endDialog(WindowHandle window, int64_t result) {
    std::shared_ptr<ThreadQueue> thread;
    {
        std::lock_guard lock(registryMutex);
        WindowRecord* record = findLocked(window);
        if (!record)
            return;
        record->modalEnded = true;
        record->modalResult = result;
        thread = record->thread;
    }
    wakeThread(thread);
}

}  // namespace zimlo::ui
