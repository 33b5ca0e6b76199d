/*
 * Reads the Caps Lock and Num Lock lights from the window system. Without Windows or a reachable
 * X11 display, both stay false.
 */
#include "platform/lockkeys.h"

#include <QGuiApplication>

#if defined(Q_OS_WIN)
#include <windows.h>
#elif defined(MORVANE_HAVE_X11)
#include <X11/XKBlib.h>
#endif

namespace morvane {

LockKeys lockKeyState() {
    LockKeys k;
#if defined(Q_OS_WIN)
    // The low bit of GetKeyState is the key's toggle state, set while the light is on.
    k.capsLock = (GetKeyState(VK_CAPITAL) & 1) != 0;
    k.numLock = (GetKeyState(VK_NUMLOCK) & 1) != 0;
#elif defined(MORVANE_HAVE_X11)
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        if (Display* dpy = x11->display()) {
            unsigned int state = 0;
            if (XkbGetIndicatorState(dpy, XkbUseCoreKbd, &state) == Success) {
                // The code reads bit 0 of the indicator mask as Caps Lock and bit 1 as Num Lock.
                k.capsLock = (state & 0x01) != 0;
                k.numLock = (state & 0x02) != 0;
            }
        }
    }
#endif
    return k;
}

}  // namespace morvane
