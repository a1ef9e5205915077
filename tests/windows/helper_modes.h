#pragma once

// The second process of the multi-process tests: this test program started again as
//
//   windows_tests.exe --helper <mode> <arguments...>
//
// Modes and their exit codes:
//   instance <app>                 the instance check of SingleInstanceManager(<app>): 0 first
//                                  instance, 183 another instance holds the lock, 1 unknown
//   send-callback <app> <key> <user> [<email>]
//                                  SingleInstanceManager(<app>) sends a login callback: 0 sent,
//                                  1 not sent
//   send-bytes <pipe> <count> <wait_ms>
//                                  the callback channel sends <count> bytes to <pipe>: 0 sent,
//                                  else the Windows error code
//   connect-close <pipe>           opens <pipe> for writing and closes it without writing: 0,
//                                  else the Windows error code
//   log-records <marker> <count>   logs <count> DEBUG records "<marker> <i>" (the log file
//                                  beside the executable only): 0

#include <string>
#include <vector>

namespace dorvella::testing {

// The byte at `index` of a message sent by send-bytes.
char helper_message_byte(std::size_t index);

int run_helper_mode(const std::vector<std::string>& args);

}  // namespace dorvella::testing
