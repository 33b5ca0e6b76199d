#pragma once

#include <QLockFile>
#include <QString>

namespace morvane {

// One running copy per user. A lock file in the user's runtime folder holds
// the owner's process id; a lock left by a copy that crashed is taken over,
// because its process no longer exists.
class SingleInstance {
public:
    SingleInstance();
    bool tryLock();  // false: another copy of this user's is running

private:
    QString path_;
    QLockFile lock_;
};

}  // namespace morvane
