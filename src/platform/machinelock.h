#pragma once

#include <QString>
#include <memory>

namespace morvane::platform {

// A lock on a folder that every process of the machine sees, whichever user
// runs it, held until release or the end of the process (a crash or a kill
// frees it too, so no lock is ever left behind by a run that died).
//
// The lock is a file inside the folder it guards, so that only who may write
// that folder can make it, and there is one per folder, not one more for
// every folder ever used. The file is never followed when it is a link, and
// anything but a plain file with one name, owned by the folder's owner or by
// this process's user, is refused: a file somebody else put there is no lock
// of ours. It is readable by its owner alone (root may open it anyway), so
// no other user can hold it to stop the backups; one made by root in a
// folder of another user's is given to that user, whose own runs must open it.
class MachineLock {
public:
    enum class Result {
        Taken,    // this object holds the lock now
        Held,     // another process holds it; `why` names it
        Refused,  // the lock file cannot be used; `why` says what to do, and why, in Turkish
    };

    MachineLock();
    ~MachineLock();
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

    // Takes the lock file `name` in `folder` (which must exist) without
    // waiting. When another process holds it, `why` gets "işlem <pid>" and,
    // where it can be found, ", kullanıcı <name>".
    Result tryLock(const QString& folder, const QString& name, QString* why);
    void release();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace morvane::platform
