// The X11 selection reader against real owners on Xvfb with icewm: an xterm's selection is read
// when the xterm is the window asked about and not when another application is, and an owner
// that never answers ends the read with a time-out instead of a hang.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "desktop_session.h"
#include "platform/error_codes.h"
#include "platform/x11/selection_reader_x11.h"

namespace dorvella {
namespace {

using namespace std::chrono_literals;
using testing::DesktopTest;
using testing::eventually;

// An xterm showing "alpha bravo charlie" on its first line of 6x13 cells.
std::vector<std::string> words_xterm() {
    return {"-fn", "fixed", "-e", "sh", "-c", "printf 'alpha bravo charlie\\n'; exec cat"};
}

class SelectionReaderDesktop : public DesktopTest {};

TEST_F(SelectionReaderDesktop, OnlyTheSelectionOfTheApplicationAskedAboutIsRead) {
    const auto holder = desktop().start_xterm("holder", words_xterm());
    ASSERT_TRUE(holder);
    ASSERT_TRUE(eventually([&] { return desktop().active_window() == *holder; }));
    std::this_thread::sleep_for(500ms);
    // A double click on "bravo" (columns 6 to 10, inside the 2-pixel border).
    const std::string click = "xdotool mousemove --window " + std::to_string(*holder) +
                              " 53 8 click --repeat 2 --delay 80 1";
    ASSERT_EQ(std::system(click.c_str()), 0);

    platform::X11SelectionReader reader;
    std::optional<std::string> read;
    ASSERT_TRUE(eventually([&] {
        auto result = reader.read(*holder, 250ms);
        read = result ? *result : std::nullopt;
        return read.has_value();
    })) << "the xterm's selection was not read";
    EXPECT_EQ(*read, "bravo");

    // Another application in front: its selection is none, whatever the xterm still holds.
    const auto other = desktop().start_xterm("other", words_xterm());
    ASSERT_TRUE(other);
    ASSERT_TRUE(eventually([&] { return desktop().active_window() == *other; }));
    auto elsewhere = reader.read(*other, 250ms);
    ASSERT_TRUE(elsewhere) << platform::to_string(elsewhere.error());
    EXPECT_EQ(*elsewhere, std::nullopt);
    // Asked about the holder again, its selection is there.
    auto again = reader.read(*holder, 250ms);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, "bravo");
}

TEST_F(SelectionReaderDesktop, AnOwnerThatNeverAnswersEndsTheReadWithATimeOut) {
    // A client that takes PRIMARY and then never reads its events.
    Display* silent = XOpenDisplay(desktop().display_name().c_str());
    ASSERT_NE(silent, nullptr);
    const Window owner =
        XCreateSimpleWindow(silent, DefaultRootWindow(silent), 0, 0, 10, 10, 0, 0, 0);
    XSetSelectionOwner(silent, XA_PRIMARY, owner, CurrentTime);
    XSync(silent, False);
    ASSERT_EQ(XGetSelectionOwner(silent, XA_PRIMARY), owner);

    platform::X11SelectionReader reader;
    auto read = reader.read(owner, 200ms);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, platform::ERROR_CODE_SEM_TIMEOUT);

    // Nobody owns the selection: nothing, at once.
    XSetSelectionOwner(silent, XA_PRIMARY, None, CurrentTime);
    XSync(silent, False);
    auto none = reader.read(owner, 200ms);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt);
    XCloseDisplay(silent);
}

}  // namespace
}  // namespace dorvella
