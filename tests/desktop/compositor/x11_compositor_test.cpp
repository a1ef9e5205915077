#include <gtest/gtest.h>

#include <cstdlib>

#include "desktop_session.h"
#include "platform/os.h"

// Xlib's macros (None, Bool, Status) clash with GoogleTest: included last.
#include <X11/Xlib.h>

namespace dorvella::platform {
namespace {

using testing::DesktopTest;

class X11CompositorDesktop : public DesktopTest {};

TEST(X11Compositor, WithoutADisplayTheQuestionFails) {
    ::unsetenv("DISPLAY");
    const Result<bool> running = system_os().compositor->running();
    ASSERT_FALSE(running.ok());
    EXPECT_EQ(running.error().function, "XGetSelectionOwner");
}

// icewm is no compositing manager: nobody owns the selection until the test takes it, as a
// compositing manager does when it starts, and gives it up with its window, as one does when
// it stops. The backend keeps one connection and sees each change at the next question.
TEST_F(X11CompositorDesktop, RunsExactlyWhileTheSelectionHasAnOwner) {
    DORVELLA_REQUIRE_DESKTOP(desktop());
    auto compositor = system_os().compositor;
    EXPECT_EQ(compositor->running(), false);

    Display* display = desktop().display();
    const Atom selection = XInternAtom(display, "_NET_WM_CM_S0", False);
    const Window owner =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, selection, owner, CurrentTime);
    XSync(display, False);
    ASSERT_EQ(XGetSelectionOwner(display, selection), owner);
    EXPECT_EQ(compositor->running(), true);

    XDestroyWindow(display, owner);
    XSync(display, False);
    EXPECT_EQ(compositor->running(), false);
}

}  // namespace
}  // namespace dorvella::platform
