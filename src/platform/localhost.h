#pragma once

#include <QString>

namespace morvane::platform {

enum class HostPlace { ThisMachine, Elsewhere, Unknown };

// Where a host name points: this machine (a loopback address, its own name,
// or any address one of its interfaces has), another machine, or unknown (a
// name that does not resolve; the connection will say more). May wait for
// name resolution: for worker threads.
HostPlace placeOf(const QString& host);

}  // namespace morvane::platform
