#include "platform/priority.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace morvane::platform {

#ifdef Q_OS_WIN

// Background mode lowers the thread's processor, disk and memory priority
// together, and applies to the calling thread only.
bool enterBackgroundPriority() {
    return SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN) != 0;
}

bool enterBackgroundIo() {
    return false;
}

#else

// Linux keeps the nice value, the scheduling policy and the I/O class per
// thread when they are addressed by thread id, so the rest of the process
// (the window above all) keeps its own.
namespace {

pid_t currentThread() {
    return pid_t(::syscall(SYS_gettid));
}

// The idle I/O class: glibc has no wrapper for ioprio_set.
bool idleIo(pid_t tid) {
    constexpr int kWhoProcess = 1, kClassIdle = 3, kClassShift = 13;
    return ::syscall(SYS_ioprio_set, kWhoProcess, tid, kClassIdle << kClassShift) == 0;
}

}  // namespace

bool enterBackgroundPriority() {
    const pid_t tid = currentThread();
    // Nice 19 first: it stays in force if the idle policy is refused.
    const bool niced = ::setpriority(PRIO_PROCESS, id_t(tid), 19) == 0;
    // SCHED_IDLE yields the processor to any normal thread that wants it,
    // where nice 19 would still take a slice from a busy neighbour.
    sched_param param{};
    param.sched_priority = 0;
    const bool idle = ::sched_setscheduler(tid, SCHED_IDLE, &param) == 0;
    const bool io = idleIo(tid);
    return niced || idle || io;
}

bool enterBackgroundIo() {
    return idleIo(currentThread());
}

#endif

}  // namespace morvane::platform
