#pragma once

#include <QMetaObject>
#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace morvane {

// What a task and its thread share; it outlives whichever of them ends first.
struct BackgroundState {
    std::mutex m;
    QObject* receiver = nullptr;  // null once nobody wants results
    std::atomic_bool cancel{false};
    std::atomic_bool running{false};

    void post(std::function<void()> f) {
        std::lock_guard lock(m);
        if (receiver) QMetaObject::invokeMethod(receiver, std::move(f), Qt::QueuedConnection);
    }
};

// The one way the program hands work to a thread: the work runs on a thread
// of its own, and whatever it reports goes back, queued, to the thread of its
// receiver (the object that asked for it), and only while the task still
// exists. Statements, compressions and read-backs all run through it, so the
// UI thread never waits on any of them.
class BackgroundTask {
public:
    // What destroying a task does with a thread still running.
    enum class Ending {
        Join,   // waits for it: the work notices cancelled() soon and cleans up first
        Detach  // lets it run out alone: a driver call that may block for a long time
    };

    // What the work sees of its task.
    class Handle {
    public:
        bool cancelled() const { return state_->cancel.load(std::memory_order_relaxed); }
        const std::atomic_bool* cancelFlag() const { return &state_->cancel; }
        // Runs `f` on the receiver's thread, unless the task is gone by then.
        void post(std::function<void()> f) const { state_->post(std::move(f)); }

    private:
        friend class BackgroundTask;
        explicit Handle(std::shared_ptr<BackgroundState> s) : state_(std::move(s)) {}
        std::shared_ptr<BackgroundState> state_;
    };

    explicit BackgroundTask(QObject* receiver, Ending ending = Ending::Join);
    ~BackgroundTask();
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    // Runs `work(handle)` on a new thread; what it returns is handed to
    // `done` on the receiver's thread. A task runs one work at a time: a
    // second start first waits for (or lets go of) the one before, whose
    // results then go nowhere.
    template <typename Work, typename Done>
    void start(Work work, Done done) {
        launch([work = std::move(work), done = std::move(done)](const Handle& h) mutable {
            auto result = work(h);
            h.state_->running = false;  // done before anyone hears of it
            h.post([done = std::move(done), result = std::move(result)]() mutable {
                done(std::move(result));
            });
        });
    }
    // Work that reports only through the handle.
    void launch(std::function<void(const Handle&)> work);

    // Asks the work to stop; it sees that through Handle::cancelled().
    void cancel();
    bool running() const;

    // A thread nobody waits for (a driver call's cancel), counted as a task's.
    static void runDetached(std::function<void()> f);
    // At the end of main: gives the threads still running (a driver call let
    // go by a cancelled run) up to `ms` to end before the process tears
    // down the libraries they are in. True when none is left.
    static bool waitForThreads(int ms);

private:
    void finishThread();

    std::shared_ptr<BackgroundState> state_;
    QObject* receiver_;
    Ending ending_;
    std::thread thread_;
};

}  // namespace morvane
