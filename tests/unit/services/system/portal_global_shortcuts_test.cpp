// The global-shortcuts portal client against a portal of the test's own (portal_peer, which
// speaks org.freedesktop.portal.GlobalShortcuts's documented interface) on a private session
// bus, in place of a desktop's portal stack (xdg-desktop-portal with a desktop's backend), which
// these tests do not run.

#include "services/system/portal_global_shortcuts.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>

#include <fstream>
#include <sstream>

#include "session_bus.h"
#include "temp_dir/temp_dir.h"

namespace dorvella {
namespace {

using namespace std::chrono_literals;

// The bus of the whole test program: Qt opens the session bus once, on first use.
testing::SessionBus& bus() {
    // The pointer is never deleted, so no destructor ends the bus during static destruction, when
    // Qt's connection to it may still be open. The first call comes from main, and each later call
    // returns the same object.
    static testing::SessionBus* shared = new testing::SessionBus();
    return *shared;
}

// Each test has its own directory and peer process, but all share one bus, so a peer that outlived
// its test would still be reachable in the next one.
class PortalShortcuts : public ::testing::Test {
protected:
    // An empty address means the bus did not start. A fatal failure in SetUp also keeps the test
    // body from running.
    void SetUp() override { ASSERT_FALSE(bus().address().empty()) << bus().failure(); }
    void TearDown() override {
        // A test that never called start_peer has nothing to kill.
        if (peer_.state() != QProcess::NotRunning) {
            peer_.kill();
            peer_.waitForFinished(5000);
        }
    }

    // Returns after the peer has printed READY, so the client does not look for a portal that is
    // still starting. A failed ASSERT leaves only this helper, not the calling test.
    void start_peer(const char* mode) {
        peer_.start(PORTAL_PEER_EXE, {mode, QString::fromStdString(record().string())});
        ASSERT_TRUE(peer_.waitForReadyRead(10000)) << peer_.readAllStandardError().toStdString();
        ASSERT_EQ(peer_.readLine().trimmed(), "READY");
    }
    std::filesystem::path record() const { return temp_.path() / "binds.txt"; }
    // A file that was never written reads as an empty string, so the comparison in the test fails
    // and no exception is thrown.
    std::string recorded() const {
        std::ifstream in(record());
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    const std::vector<PortalGlobalShortcuts::Shortcut> shortcuts_ = {
        {"show_floating_window", "Show the Dorvella window", "CTRL+ALT+o"},
        {"dictate", "Start or stop dictation", "LOGO+ALT+v"},
    };
    testing::TempDir temp_;
    QProcess peer_;
};

TEST_F(PortalShortcuts, BindsTheShortcutsAndHearsTheirPresses) {
    start_peer("grant");
    PortalGlobalShortcuts portal;
    // A spy records only what is emitted after its construction, so all three are in place before
    // start().
    QSignalSpy bound(&portal, &PortalGlobalShortcuts::bound);
    QSignalSpy unavailable(&portal, &PortalGlobalShortcuts::unavailable);
    QSignalSpy activated(&portal, &PortalGlobalShortcuts::activated);
    portal.start(shortcuts_);
    // wait() runs the event loop and counts only signals emitted during the wait. On failure the
    // message gives the client's own reason if it sent one.
    ASSERT_TRUE(bound.wait(10000))
        << (unavailable.isEmpty() ? std::string("no answer")
                                  : unavailable[0][0].toString().toStdString());
    const auto given = bound[0][0].value<QList<PortalGlobalShortcuts::Bound>>();
    ASSERT_EQ(given.size(), 2);
    EXPECT_EQ(given[0].id, "show_floating_window");
    EXPECT_EQ(given[0].trigger, "CTRL+ALT+o");
    EXPECT_EQ(given[1].id, "dictate");
    EXPECT_EQ(given[1].trigger, "LOGO+ALT+v");
    // What the desktop was asked for, in the portal's trigger form.
    EXPECT_EQ(recorded(),
              "show_floating_window\tShow the Dorvella window\tCTRL+ALT+o\n"
              "dictate\tStart or stop dictation\tLOGO+ALT+v\n");

    // The newline ends the command. The spy keeps earlier signals, so the second press is found at
    // index 1.
    peer_.write("activate show_floating_window\n");
    ASSERT_TRUE(activated.wait(10000));
    EXPECT_EQ(activated[0][0].toString(), "show_floating_window");
    peer_.write("activate dictate\n");
    ASSERT_TRUE(activated.wait(10000));
    EXPECT_EQ(activated[1][0].toString(), "dictate");
    EXPECT_TRUE(unavailable.isEmpty());
}

// No peer is started here, and the private bus keeps out a portal of the desktop the tests run on.
TEST_F(PortalShortcuts, WithoutAPortalItSaysSo) {
    PortalGlobalShortcuts portal;
    QSignalSpy unavailable(&portal, &PortalGlobalShortcuts::unavailable);
    QSignalSpy bound(&portal, &PortalGlobalShortcuts::bound);
    portal.start(shortcuts_);
    ASSERT_TRUE(unavailable.wait(10000));
    EXPECT_TRUE(unavailable[0][0].toString().startsWith("this desktop has no global shortcuts"))
        << unavailable[0][0].toString().toStdString();
    EXPECT_TRUE(bound.isEmpty());
}

TEST_F(PortalShortcuts, ARefusedBindIsUnavailable) {
    start_peer("refuse");
    PortalGlobalShortcuts portal;
    QSignalSpy unavailable(&portal, &PortalGlobalShortcuts::unavailable);
    QSignalSpy bound(&portal, &PortalGlobalShortcuts::bound);
    portal.start(shortcuts_);
    ASSERT_TRUE(unavailable.wait(10000));
    EXPECT_EQ(unavailable[0][0].toString(), "the shortcuts were not bound");
    EXPECT_TRUE(bound.isEmpty());
}

// Modifiers become upper case and "win" becomes LOGO. A single letter ends in lower case even when
// given as "V", while a named key such as F5 is upper case.
TEST(PortalTrigger, FollowsTheShortcutsSpecification) {
    EXPECT_EQ(PortalGlobalShortcuts::preferred_trigger_of("ctrl+alt+o"), "CTRL+ALT+o");
    EXPECT_EQ(PortalGlobalShortcuts::preferred_trigger_of("win+shift+f5"), "LOGO+SHIFT+F5");
    EXPECT_EQ(PortalGlobalShortcuts::preferred_trigger_of("Win+Alt+V"), "LOGO+ALT+v");
}

}  // namespace
}  // namespace dorvella

int main(int argc, char** argv) {
    // Before Qt opens the session bus: the test's own.
    const std::string address = dorvella::bus().address();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    // The spies and the peer process need an application object for their events, so it exists
    // before the tests run.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
