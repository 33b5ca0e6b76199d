#pragma once

namespace morvane {

struct LockKeys {
    bool capsLock = false;
    bool numLock = false;
};

// The keyboard's lock-key lights, read from the window system.
LockKeys lockKeyState();

}  // namespace morvane
