// The callback pipe between two Wine processes: the login hand-over end to end through
// SingleInstanceManager, and the named pipe's own behaviour (message mode, the 65536-byte
// limit, the error codes 2, 121 and 109, one server per name, who may open it).

#include <gtest/gtest.h>

#include <windows.h>
// After windows.h, whose types they use.
#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "helper_modes.h"
#include "platform/callback_channel.h"
#include "platform/error_codes.h"
#include "platform/os.h"
#include "platform/win32/callback_channel_win32.h"
#include "platform/win32/win32_error.h"
#include "platform_integration/single_instance_manager.h"
#include "utils/logging.h"
#include "win32_test_support.h"

namespace dorvella::testing {
namespace {

using platform::CALLBACK_MESSAGE_MAX_BYTES;
using platform::CallbackServer;
using platform::Message;
using platform::Result;

std::string text_of(const Result<Message>& read) {
    return read ? std::string(read->data.begin(), read->data.end())
                : "<" + platform::to_string(read.error()) + ">";
}

int code_of(const Result<Message>& read) {
    return read ? 0 : read.error().code;
}

// Serves one client on another thread: waits for it, reads `reads` messages, closes.
std::future<std::vector<Result<Message>>> serve(CallbackServer& server, int reads = 1) {
    return std::async(std::launch::async, [&server, reads] {
        std::vector<Result<Message>> results;
        if (auto connected = server.wait_for_client(); !connected) {
            results.emplace_back(connected.error());
        } else {
            for (int i = 0; i < reads; ++i) {
                results.push_back(server.read_message(CALLBACK_MESSAGE_MAX_BYTES));
            }
        }
        server.close_instance();
        return results;
    });
}

// A client end of the pipe held by this process (write-only, as the sender opens it).
class RawClient {
public:
    explicit RawClient(const std::string& pipe, DWORD access = GENERIC_WRITE) {
        const std::wstring name = platform::win32::to_wide(pipe);
        if (WaitNamedPipeW(name.c_str(), 5000)) {
            handle_ = CreateFileW(name.c_str(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        }
        error_ = handle_ == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    }
    ~RawClient() { close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool open() const { return handle_ != INVALID_HANDLE_VALUE; }
    DWORD error() const { return error_; }
    HANDLE handle() const { return handle_; }

    bool write(const std::string& message) {
        DWORD written = 0;
        return WriteFile(handle_, message.data(), static_cast<DWORD>(message.size()), &written,
                         nullptr) &&
               written == message.size();
    }
    void close() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
            handle_ = INVALID_HANDLE_VALUE;
        }
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    DWORD error_ = 0;
};

class NamedPipeChannel : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = server_->create_instance();
        ASSERT_TRUE(created) << platform::to_string(created.error());
    }

    const std::string name_ = "\\\\.\\pipe\\" + unique_name("DorvellaWinePipe");
    platform::NamedPipeCallbackChannel channel_;
    std::unique_ptr<CallbackServer> server_ = channel_.make_server(name_);
};

TEST_F(NamedPipeChannel, MessageModeReadsOneWriteAtATime) {
    auto served = serve(*server_, 2);
    RawClient client(name_);
    ASSERT_TRUE(client.open()) << client.error();
    ASSERT_TRUE(client.write("first message"));
    ASSERT_TRUE(client.write("second"));
    ASSERT_EQ(served.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto reads = served.get();
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(text_of(reads[0]), "first message");
    EXPECT_EQ(text_of(reads[1]), "second");
}

// interrupt() from another thread ends a wait for a client in progress, and every later one,
// with ERROR_OPERATION_ABORTED.
TEST_F(NamedPipeChannel, InterruptEndsAWaitInProgressAndLaterOnes) {
    auto served = serve(*server_);
    // Only a wait that is really blocked shows the wake-up; a short pause lets it block.
    EXPECT_EQ(served.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    server_->interrupt();
    ASSERT_EQ(served.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto reads = served.get();
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(code_of(reads[0]), static_cast<int>(ERROR_OPERATION_ABORTED));
    auto again = server_->wait_for_client();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, static_cast<int>(ERROR_OPERATION_ABORTED));
}

TEST_F(NamedPipeChannel, MessagesUpToTheLimitArriveWholeAndLongerOnesAreMarkedCut) {
    struct Case {
        std::size_t sent;
        bool too_long;
    };
    const Case cases[] = {
        {1, false},
        {CALLBACK_MESSAGE_MAX_BYTES, false},
        {CALLBACK_MESSAGE_MAX_BYTES + 1, true},
        {3 * CALLBACK_MESSAGE_MAX_BYTES, true},
    };
    // One pipe instance serves every client in turn, from another process each.
    for (const Case& c : cases) {
        SCOPED_TRACE("message of " + std::to_string(c.sent) + " bytes");
        auto served = serve(*server_);
        ChildProcess sender =
            ChildProcess::helper({"send-bytes", name_, std::to_string(c.sent), "5000"});
        ASSERT_EQ(served.wait_for(std::chrono::seconds(15)), std::future_status::ready);
        auto reads = served.get();
        ASSERT_TRUE(reads.at(0)) << platform::to_string(reads[0].error());
        const Message& message = *reads[0];
        EXPECT_EQ(message.too_long, c.too_long);
        const std::size_t kept = std::min(c.sent, CALLBACK_MESSAGE_MAX_BYTES);
        ASSERT_EQ(message.data.size(), kept);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < kept; ++i) {
            wrong += message.data[i] != static_cast<std::uint8_t>(helper_message_byte(i));
        }
        EXPECT_EQ(wrong, 0u);
        // The sender ends either way: its message was read, or cut off when the server let go.
        std::optional<DWORD> exit = sender.wait(10000);
        ASSERT_TRUE(exit.has_value());
        if (!c.too_long) {
            EXPECT_EQ(*exit, 0u);
        }
    }
}

TEST_F(NamedPipeChannel, SendingWithoutAServerFailsWithFileNotFound) {
    const std::string nobody = "\\\\.\\pipe\\" + unique_name("DorvellaWineNobody");
    EXPECT_EQ(run_helper({"send-bytes", nobody, "10", "500"}), platform::ERROR_CODE_FILE_NOT_FOUND);
}

TEST_F(NamedPipeChannel, SendingToABusyServerTimesOutWithSemTimeout) {
    RawClient holder(name_);  // takes the one instance and keeps it
    ASSERT_TRUE(holder.open()) << holder.error();
    EXPECT_EQ(run_helper({"send-bytes", name_, "10", "300"}), platform::ERROR_CODE_SEM_TIMEOUT);
}

TEST_F(NamedPipeChannel, AClientThatClosesWithoutWritingIsABrokenPipe) {
    auto served = serve(*server_);
    EXPECT_EQ(run_helper({"connect-close", name_}), 0);
    ASSERT_EQ(served.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto reads = served.get();
    EXPECT_EQ(code_of(reads.at(0)), platform::ERROR_CODE_BROKEN_PIPE) << text_of(reads[0]);
}

TEST_F(NamedPipeChannel, AClientThatStaysSilentIsGivenUpWithSemTimeout) {
    auto served = serve(*server_);
    RawClient silent(name_);
    ASSERT_TRUE(silent.open()) << silent.error();
    // The read gives up after its 5 s limit.
    ASSERT_EQ(served.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto reads = served.get();
    EXPECT_EQ(code_of(reads.at(0)), platform::ERROR_CODE_SEM_TIMEOUT) << text_of(reads[0]);

    // The instance is free again for the next client.
    auto next = serve(*server_);
    RawClient client(name_);
    ASSERT_TRUE(client.open()) << client.error();
    ASSERT_TRUE(client.write("after the silent one"));
    ASSERT_EQ(next.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(text_of(next.get().at(0)), "after the silent one");
}

TEST_F(NamedPipeChannel, ASecondServerCannotTakeTheName) {
    auto other = channel_.make_server(name_);
    auto created = other->create_instance();
    ASSERT_FALSE(created);
    // Windows refuses a FILE_FLAG_FIRST_PIPE_INSTANCE creation of an existing name with
    // ERROR_ACCESS_DENIED; Wine looks at the instance limit first and answers ERROR_PIPE_BUSY.
    const int expected =
        running_under_wine() ? platform::ERROR_CODE_PIPE_BUSY : platform::ERROR_CODE_ACCESS_DENIED;
    if (running_under_wine()) {
        note_wine_difference("a second server of a pipe name fails with 231, not 5");
    }
    EXPECT_EQ(created.error().code, expected) << platform::to_string(created.error());
}

std::string sid_text(PSID sid) {
    char* text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text)) {
        return "<unreadable>";
    }
    std::string out(text);
    LocalFree(text);
    return out;
}

std::string own_user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    std::string sid;
    if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        sid = sid_text(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
    }
    CloseHandle(token);
    return sid;
}

TEST_F(NamedPipeChannel, OnlyTheUserAndSystemAreGrantedAccess) {
    RawClient client(name_, GENERIC_WRITE | READ_CONTROL);
    ASSERT_TRUE(client.open()) << client.error();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(client.handle(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor),
              ERROR_SUCCESS);
    ASSERT_NE(dacl, nullptr);
    std::multiset<std::string> granted;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &ace));
        auto* header = static_cast<ACE_HEADER*>(ace);
        ASSERT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE);
        granted.insert(sid_text(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart));
    }
    LocalFree(descriptor);
    EXPECT_EQ(granted, (std::multiset<std::string>{own_user_sid(), "S-1-5-18"}));
}

TEST_F(NamedPipeChannel, RefusesAServerOfAnotherUser) {
    // The sender compares the serving process's user with its own before writing. Wine runs
    // every process under the one user of the prefix: LogonUserW reports success with a token
    // that cannot be used (GetTokenInformation: invalid handle). So no server of another user
    // can be set up here; the same-user path of the check runs in every successful send of
    // this file.
    GTEST_SKIP() << "Wine has a single user: no pipe server of another user can be started";
}

// The login hand-over as the program does it: the running instance serves the pipe through
// SingleInstanceManager, a second process sends through its own SingleInstanceManager.
class CallbackHandOver : public ::testing::Test {
protected:
    struct Received {
        std::string api_key;
        std::string username;
        std::optional<std::string> email;
        bool operator==(const Received&) const = default;
    };

    // Serves the pipe, recording what reaches the handler, and waits until the pipe is there.
    void start_server() {
        ASSERT_TRUE(
            server_.start_callback_server([this](const std::string& key, const std::string& user,
                                                 const std::optional<std::string>& email) {
                std::lock_guard lock(mutex_);
                received_.push_back({key, user, email});
                changed_.notify_all();
            }));
        ASSERT_TRUE(wait_for_pipe(server_.pipe_name(), 5000));
    }

    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(15),
                                 [&] { return received_.size() >= count; });
    }

    std::string app_ = unique_name("DorvellaWineHandOver");
    SingleInstanceManager server_{app_, InstanceBackends::of(platform::system_os())};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Received> received_;
};

TEST_F(CallbackHandOver, CallbacksFromAnotherProcessReachTheHandler) {
    start_server();
    const std::vector<Received> sent = {
        {"key-1", "alice", "alice@example.com"},
        {"key-2", "bob", std::nullopt},
        {"key-3", "Zoë \xF0\x9F\x98\x80", "zoe@example.com"},  // outside ASCII and the BMP
    };
    for (const Received& r : sent) {
        std::vector<std::string> args = {"send-callback", app_, r.api_key, r.username};
        if (r.email) {
            args.push_back(*r.email);
        }
        EXPECT_EQ(run_helper(args), 0) << r.username;
    }
    ASSERT_TRUE(wait_for(sent.size())) << received_.size() << " of " << sent.size();
    EXPECT_EQ(received_, sent);
    server_.stop_callback_server();

    // The running instance's log (beside the executable) records each hand-over.
    std::ifstream log(DorvellaLogger::instance().main_log_file(), std::ios::binary);
    std::stringstream content;
    content << log.rdbuf();
    EXPECT_NE(content.str().find("Received callback for user: alice"), std::string::npos)
        << DorvellaLogger::instance().main_log_file();
}

TEST_F(CallbackHandOver, AnInvalidMessageIsDroppedAndTheNextOneServed) {
    start_server();
    platform::NamedPipeCallbackChannel channel;
    auto sent =
        channel.send(server_.pipe_name(),
                     bytes_of(R"({"api_key": "", "username": "eve", "email": null})"), 5000);
    ASSERT_TRUE(sent) << platform::to_string(sent.error());
    EXPECT_EQ(run_helper({"send-callback", app_, "key-9", "carol"}), 0);
    ASSERT_TRUE(wait_for(1));
    EXPECT_EQ(received_, (std::vector<Received>{{"key-9", "carol", std::nullopt}}));
    server_.stop_callback_server();
}

}  // namespace
}  // namespace dorvella::testing
