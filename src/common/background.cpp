/*
 * Runs work on its own std::thread and routes its results through a shared BackgroundState, whose
 * receiver pointer is cleared under its mutex once nobody wants them. A task replaces that state
 * on every launch. On destruction it clears the receiver and raises cancel, then joins or detaches
 * the thread. A process-wide counter covers every thread, including runDetached ones, so
 * waitForThreads can wait for all of them at exit.
 */
#include "common/background.h"

#include <chrono>

namespace morvane {

namespace {
// Threads started by launch or runDetached that have not yet returned; each thread decrements it
// as its last step.
std::atomic_int liveThreads{0};
}  // namespace

BackgroundTask::BackgroundTask(QObject* receiver, Ending ending)
    : receiver_(receiver), ending_(ending) {}

BackgroundTask::~BackgroundTask() {
    if (state_) {
        {
            std::lock_guard lock(state_->m);
            state_->receiver = nullptr;
        }
        state_->cancel = true;
    }
    finishThread();
}

void BackgroundTask::finishThread() {
    if (!thread_.joinable()) return;
    if (ending_ == Ending::Join)
        thread_.join();
    else
        thread_.detach();
}

void BackgroundTask::launch(std::function<void(const Handle&)> work) {
    if (state_) {
        {
            std::lock_guard lock(state_->m);
            state_->receiver = nullptr;
        }
        finishThread();
    }
    // A fresh state per work: whatever the one before still posts goes nowhere.
    state_ = std::make_shared<BackgroundState>();
    state_->receiver = receiver_;
    state_->running = true;
    ++liveThreads;
    thread_ = std::thread([s = state_, work = std::move(work)] {
        work(Handle(s));
        s->running = false;
        --liveThreads;
    });
}

void BackgroundTask::runDetached(std::function<void()> f) {
    ++liveThreads;
    std::thread([f = std::move(f)] {
        f();
        --liveThreads;
    }).detach();
}

bool BackgroundTask::waitForThreads(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (liveThreads.load() > 0) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void BackgroundTask::cancel() {
    if (state_) state_->cancel = true;
}

bool BackgroundTask::running() const {
    return state_ && state_->running.load();
}

}  // namespace morvane
