#include "common/background.h"

namespace morvane {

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
    thread_ = std::thread([s = state_, work = std::move(work)] {
        work(Handle(s));
        s->running = false;
    });
}

void BackgroundTask::cancel() {
    if (state_) state_->cancel = true;
}

bool BackgroundTask::running() const {
    return state_ && state_->running.load();
}

}  // namespace morvane
