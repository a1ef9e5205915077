/*
 * Checks what a desktop session does when it cannot start, while it runs, and after it ends. The
 * table test runs the fixture's SetUp and TearDown by hand under a reporter that catches their
 * results, so an expected failure or skip becomes data to compare. The managed test uses a working
 * desktop with a window manager. The lifetime test ends a session by leaving its scope and then
 * looks for leftovers: the DISPLAY value, the client process and the server itself.
 */
#include "desktop_session.h"

#include "scoped_env/scoped_env.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include <signal.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace dorvella::testing {
namespace {

using namespace std::chrono_literals;

// Runs the fixture's SetUp outside the framework so its result can be inspected.
class Probe : public DesktopTest {
public:
    explicit Probe(DesktopOptions options) : DesktopTest(std::move(options)) {}
    using DesktopTest::SetUp;
    using DesktopTest::TearDown;
    // The base class leaves this pure virtual; an empty body is enough to create a Probe, since
    // SetUp and TearDown are called directly.
    void TestBody() override {}
};

struct UnavailableCase {
    const char* name;
    DesktopOptions options;
    const char* ci;  // CI's value, or nullptr for unset
    ::testing::TestPartResult::Type result;
    // A part of the expected message, not the whole: the test searches for it.
    std::string reason;
    // GoogleTest finds this overload when it prints a parameter, and so shows the case's name
    // instead of the object's bytes.
    friend void PrintTo(const UnavailableCase& c, std::ostream* os) { *os << c.name; }
};

DesktopOptions missing_server() {
    return {.server = "dorvella-no-such-server"};
}

class UnavailableDesktop : public ::testing::TestWithParam<UnavailableCase> {};

TEST_P(UnavailableDesktop, FailsUnderCiAndSkipsElsewhere) {
    const UnavailableCase& c = GetParam();
    // A null ci becomes nullopt, which is kept apart from an empty string: the table expects a
    // skip for the first and a failure for the second.
    ScopedEnv ci("CI", c.ci != nullptr ? std::optional<std::string>(c.ci) : std::nullopt);
    // A recognisable value that no session would choose, so the last check can tell that DISPLAY
    // was left or put back as it was.
    ScopedEnv display("DISPLAY", ":dorvella-before");
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        // The probe and then the reporter end with this block, so the assertions below report to
        // the real test again and are not caught in `results`.
        Probe probe(c.options);
        probe.SetUp();
        probe.TearDown();
    }
    // Exactly one result means that SetUp reported once and TearDown, run after that failed start,
    // added nothing.
    ASSERT_EQ(results.size(), 1);
    const ::testing::TestPartResult& result = results.GetTestPartResult(0);
    EXPECT_EQ(result.type(), c.result) << result.message();
    EXPECT_NE(std::string(result.message()).find(c.reason), std::string::npos) << result.message();
    EXPECT_STREQ(std::getenv("DISPLAY"), ":dorvella-before");
}

constexpr auto FAILS = ::testing::TestPartResult::kFatalFailure;
constexpr auto SKIPS = ::testing::TestPartResult::kSkip;

// The cases break the start at different stages: a program that does not exist, and `false`, which
// starts but exits at once without output. Each stage must name its own cause, under CI and
// outside it alike.
INSTANTIATE_TEST_SUITE_P(
    Table, UnavailableDesktop,
    ::testing::Values(
        UnavailableCase{"no_server_under_ci", missing_server(), "true", FAILS,
                        "(CI is set, so this fails instead of skipping): cannot start "
                        "dorvella-no-such-server: No such file or directory"},
        UnavailableCase{"no_server_under_empty_ci", missing_server(), "", FAILS,
                        "cannot start dorvella-no-such-server"},
        UnavailableCase{"no_server_elsewhere", missing_server(), nullptr, SKIPS,
                        "could not be started: cannot start dorvella-no-such-server: No such "
                        "file or directory"},
        UnavailableCase{"server_exits_at_once",
                        {.server = "false"},
                        "1",
                        FAILS,
                        "false did not report a display number"},
        UnavailableCase{"no_window_manager",
                        {.window_manager_command = "dorvella-no-such-wm"},
                        "1",
                        FAILS,
                        "cannot start dorvella-no-such-wm: No such file or directory"},
        UnavailableCase{"window_manager_exits_at_once",
                        {.window_manager_command = "false"},
                        nullptr,
                        SKIPS,
                        "false exited before managing :"}),
    [](const auto& info) { return std::string(info.param.name); });

class ManagedDesktop : public DesktopTest {};

TEST_F(ManagedDesktop, XtermIsFoundByTitleAndGetsTheFocus) {
    EXPECT_EQ(std::getenv("DISPLAY"), desktop().display_name());
    auto xterm = desktop().start_xterm("Target xterm");
    ASSERT_TRUE(xterm);
    // Focus arrives some time after the window appears, so this polls instead of comparing once.
    EXPECT_TRUE(eventually([&] { return desktop().active_window() == *xterm; }));
    // The title never appears, so the wait runs out in full; 200ms keeps that short.
    EXPECT_FALSE(desktop().wait_for_window("no such title", 200ms));
}

TEST(DesktopSessionLifetime, RestoresDisplayAndStopsServerAndClients) {
    ScopedEnv display("DISPLAY", ":dorvella-before");
    std::string name;
    // Declared outside the session's block so that the process id is still at hand once the
    // session is gone. Signal 0 only tests for existence, and it still succeeds for an ended
    // process that nobody has waited for, so the later kill check also proves the reaping.
    std::optional<pid_t> xterm;
    // The session's server is marked by a root-window property: a server that answers on the
    // same display number afterwards (another test's, started meanwhile, may take the number)
    // is a new one only if it lacks the mark.
    const char* mark = "DORVELLA_SESSION_LIFETIME_MARK";
    const auto marked = [mark](Display* display) {
        // True means look up only: a server that has never seen the name answers 0, and asking
        // does not create the atom there.
        Atom atom = XInternAtom(display, mark, True);
        if (atom == 0) {
            return false;
        }
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // The call also returns Success when the window lacks the property; a type of 0 is what
        // tells that case apart.
        const bool found =
            XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, 1, False,
                               AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
            type != 0;
        if (data) {
            XFree(data);
        }
        return found;
    };
    {
        DesktopSession session({.window_manager = false});
        DORVELLA_REQUIRE_DESKTOP(session);
        name = session.display_name();
        Display* display = session.display();
        const unsigned char one = 1;
        XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, mark, False),
                        XA_CARDINAL, 8, PropModeReplace, &one, 1);
        XSync(display, False);
        // Shows that the mark can be read back; without this, its absence at the end would prove
        // nothing.
        ASSERT_TRUE(marked(display));
        xterm = session.start_client({"xterm", "-T", "short-lived"});
        ASSERT_TRUE(xterm);
        // Waits until xterm has its window, so the session ends with a client that is really
        // connected.
        ASSERT_TRUE(session.wait_for_window("short-lived"));
    }
    EXPECT_STREQ(std::getenv("DISPLAY"), ":dorvella-before");
    // Reaped by the session: no such process any more.
    EXPECT_EQ(::kill(*xterm, 0), -1);
    // Failing to connect is a good outcome too: no server answers under that name, and there is
    // nothing to check.
    if (Display* after = XOpenDisplay(name.c_str())) {
        EXPECT_FALSE(marked(after)) << "the session's server on " << name << " still answers";
        XCloseDisplay(after);
    }
}

}  // namespace
}  // namespace dorvella::testing
