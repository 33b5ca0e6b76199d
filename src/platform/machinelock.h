#pragma once

#include <QString>
#include <memory>

namespace morvane::platform {

// A lock every process of the machine sees, whichever user runs it, held
// until release or the end of the process (a crash or a kill frees it too,
// so no lock is ever left behind by a run that died).
class MachineLock {
public:
    MachineLock();
    ~MachineLock();
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

    // Takes the lock named `name` (a file name) without waiting. False when
    // another process holds it; `holder` then says which, when known.
    bool tryLock(const QString& name, QString* holder);
    void release();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace morvane::platform
