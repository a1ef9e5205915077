#pragma once

// The launch paths that end by handing something to the running instance: a login callback
// (callback mode, or a URL as the first argument of a second launch) or the request to bring
// its window forward. None of them needs Qt, so the launcher program (launcher.h) runs them
// without loading it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/auth_callback_url.h"
#include "platform/os.h"
#include "platform_integration/single_instance_manager.h"

namespace dorvella {

inline constexpr std::string_view URL_CALLBACK_FLAG = "--url-callback";
inline constexpr int MIN_CALLBACK_ARGS = 3;  // program path, flag, URL
inline constexpr int SUCCESS_EXIT_CODE = 0;
inline constexpr int ERROR_EXIT_CODE = 1;

// Makes the single-instance manager of a launch.
using InstanceManagerFactory = std::function<std::unique_ptr<SingleInstanceManager>()>;

// Managers named "Dorvella" over the instance lock, callback channel and top-level windows of
// `os` (the system's, in the program).
InstanceManagerFactory system_instance_managers(const platform::Os& os);

// The manager of a launch from `factory`; throws std::invalid_argument when none was given.
std::unique_ptr<SingleInstanceManager> make_manager_with(const InstanceManagerFactory& factory);

// Callback mode on the command line `args` (program path, flag, URL): delivers the URL's
// key, user name and e-mail to the running instance. 0 when delivered, 1 otherwise.
int handle_url_callback(const std::vector<std::string>& args,
                        const InstanceManagerFactory& make_manager);

// Forwards a callback URL given as the first argument of a second launch. Always 0.
int handle_existing_instance_url(SingleInstanceManager& single_instance, const std::string& url);

// A launch that found another instance (`check` AlreadyRunning) or could not tell (Unknown):
// hands an action flag (command_line_actions.h) to the running instance, forwards a
// "zondrel://" first argument of `args`, else asks for the running instance's window. 0, or 1
// when the lock could not be taken (logged here) or an action could not be delivered.
int continue_second_launch(SingleInstanceManager& single_instance, InstanceCheck check,
                           const std::vector<std::string>& args);

// Overwrites, in place, the arguments that may carry a login key: the one after
// "--url-callback" and any that begins with "zondrel:". On Linux the process's arguments
// (/proc/<pid>/cmdline) then no longer show them. Nothing else is changed.
void hide_callback_arguments(int argc, char** argv);

}  // namespace dorvella
