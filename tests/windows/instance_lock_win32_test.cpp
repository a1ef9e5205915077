// The instance lock as the program uses it: a named kernel mutex that a second process finds
// already there (error 183), through SingleInstanceManager in both processes.

#include <gtest/gtest.h>

#include <string>

#include "platform/os.h"
#include "platform/win32/instance_lock_win32.h"
#include "platform_integration/single_instance_manager.h"
#include "win32_test_support.h"

namespace dorvella::testing {
namespace {

TEST(InstanceLockWin32, SecondProcessSeesTheMutexUntilTheFirstReleasesIt) {
    const std::string app = unique_name("DorvellaWineLock");
    SingleInstanceManager first(app, InstanceBackends::of(platform::system_os()));
    ASSERT_EQ(first.mutex_name(), "Global\\" + app + "_Mutex");
    ASSERT_EQ(first.check_instance(), InstanceCheck::First);

    EXPECT_EQ(run_helper({"instance", app}), ERROR_ALREADY_EXISTS);

    // Within this process too, a second open of the name reports it as already there.
    platform::NamedMutexInstanceLock again;
    auto state = again.create(first.mutex_name());
    ASSERT_TRUE(state) << platform::to_string(state.error());
    EXPECT_EQ(*state, platform::LockState::AlreadyExists);
    again.release();

    // The mutex lives while one handle is open: once the first instance lets go, the next
    // launch is a first instance again.
    first.cleanup();
    EXPECT_EQ(run_helper({"instance", app}), 0);
}

}  // namespace
}  // namespace dorvella::testing
