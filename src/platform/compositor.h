#pragma once

// Whether a compositing manager runs on the desktop, asked before the floating window is shown:
// its rounded, translucent background shows as intended only with one; without one the
// transparent pixels of the window show black, so the window paints an opaque background.
//
//   Linux:   X11: the selection _NET_WM_CM_S<screen> of the default screen has an owner
//            (one XGetSelectionOwner round trip on the shared connection).
//   Windows: composition is always on from Windows 8: always true.

#include "platform/result.h"

namespace dorvella::platform {

class Compositor {
public:
    virtual ~Compositor() = default;

    // True while a compositing manager runs; a failure (no display) names why.
    virtual Result<bool> running() = 0;
};

}  // namespace dorvella::platform
