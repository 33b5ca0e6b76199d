#pragma once

namespace morvane::platform {

// Whether this user has the scheduler service enabled (the systemd user unit
// "morvane-backup-scheduler.service" wanted by a target): backups then run
// while nobody is logged in, when a desktop's credential store is locked.
// Not known on Windows (untested there): false.
bool schedulerServiceEnabled();

}  // namespace morvane::platform
