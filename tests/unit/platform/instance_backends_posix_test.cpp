// The Linux backends of the instance lock and the callback channel, on real files and sockets
// in a private temporary folder.

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "platform/error_codes.h"
#include "platform/posix/callback_channel_posix.h"
#include "platform/posix/instance_lock_posix.h"
#include "temp_dir/temp_dir.h"

namespace dorvella::platform {
namespace {

namespace fs = std::filesystem;

// Callers use the Windows form of the name, here \\.\pipe\Test_AuthCallback. The backend keeps the
// part after the last backslash and adds ".sock", which gives the file in socket_path().
const std::string PIPE = "\\\\.\\pipe\\Test_AuthCallback";

using TempFolder = testing::TempDir;

// A view without a copy, valid only as long as the string. In send(PIPE, bytes("x"), 1000) the
// temporary string lives until the call has returned.
std::span<const std::uint8_t> bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Puts an error in angle brackets, so a comparison with the expected text fails with the error in
// its output instead of reading a result that holds no message.
std::string text(const Result<Message>& read) {
    return read ? std::string(read->data.begin(), read->data.end())
                : "<" + to_string(read.error()) + ">";
}

class UnixChannel : public ::testing::Test {
protected:
    // Serves one client on another thread and hands back what was read.
    std::future<Result<Message>> serve_one(CallbackServer& server) {
        // launch::async starts a real thread; a deferred task would not run before get(). The
        // server is captured by reference and must outlive the future, which holds in the tests
        // because the future is declared later and its destructor waits for the task.
        return std::async(std::launch::async, [&server]() -> Result<Message> {
            if (auto connected = server.wait_for_client(); !connected) {
                return connected.error();
            }
            // Reads before close_instance(), which ends this client's turn; the server needs
            // create_instance() again before the next one.
            auto read = server.read_message(CALLBACK_MESSAGE_MAX_BYTES);
            server.close_instance();
            return read;
        });
    }

    fs::path socket_path() const { return folder_.path() / "Test_AuthCallback.sock"; }

    TempFolder folder_;
    // Takes its path from folder_, so it must stay declared after it.
    UnixCallbackChannel channel_{folder_.path()};
};

TEST_F(UnixChannel, DeliversOneMessage) {
    auto server = channel_.make_server(PIPE);
    // The socket has to exist before the sender starts. Creating it here and not on the serving
    // thread rules out a send() that finds no server yet.
    ASSERT_TRUE((server->create_instance()).ok());
    auto read = serve_one(*server);
    EXPECT_TRUE((channel_.send(PIPE, bytes("hello"), 1000)).ok());
    Result<Message> got = read.get();
    ASSERT_TRUE(got) << text(got);
    EXPECT_FALSE(got->too_long);
    EXPECT_EQ(text(got), "hello");
}

TEST_F(UnixChannel, SocketIsOwnerOnlyAndRemovedWhenTheServerEnds) {
    {
        // The inner block ends the server's life before the checks that follow; its destructor is
        // what removes the socket file.
        auto server = channel_.make_server(PIPE);
        ASSERT_TRUE((server->create_instance()).ok());
        struct stat st {};
        ASSERT_EQ(::lstat(socket_path().c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_FALSE(fs::exists(socket_path()));
    auto failed = channel_.send(PIPE, bytes("x"), 1000);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, ERROR_CODE_FILE_NOT_FOUND);
}

// interrupt() from another thread ends a wait in progress and every later one with 995, and
// a client queued after it is not taken; the server then ends and its socket goes with it.
TEST_F(UnixChannel, InterruptEndsAWaitInProgressAndLaterOnes) {
    auto server = channel_.make_server(PIPE);
    ASSERT_TRUE((server->create_instance()).ok());
    // Waits on a second thread because the call blocks until a client or an interrupt comes.
    auto waiting = std::async(std::launch::async, [&] { return server->wait_for_client(); });
    // Only a wait that is really blocked shows the wake-up; a short pause lets it block.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    server->interrupt();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    Result<void> first = waiting.get();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().code, ERROR_CODE_OPERATION_ABORTED);

    EXPECT_TRUE((channel_.send(PIPE, bytes("late"), 1000)).ok());  // sits in the backlog
    // A client is now queued, so the wait could succeed at once. The earlier interrupt must still
    // win, which shows that it is lasting and not used up by the first wait.
    Result<void> again = server->wait_for_client();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, ERROR_CODE_OPERATION_ABORTED);
    // Ends the server while the late client is still in the backlog; the socket file must go all
    // the same.
    server.reset();
    EXPECT_FALSE(fs::exists(socket_path()));
}

struct SizeCase {
    const char* name;
    std::size_t size;
    bool too_long;
    // GoogleTest finds this by argument lookup and prints the case's name in place of its raw
    // bytes.
    friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }
};

class MessageSize : public UnixChannel, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(MessageSize, LongerThanTheBufferIsMarked) {
    auto server = channel_.make_server(PIPE);
    ASSERT_TRUE((server->create_instance()).ok());
    auto read = serve_one(*server);
    std::string message(GetParam().size, 'm');
    ASSERT_TRUE((channel_.send(PIPE, bytes(message), 1000)).ok());
    Result<Message> got = read.get();
    // A message that is too long is still a successful read; only the flag tells it apart, so
    // callers must look at too_long before they use the data.
    ASSERT_TRUE(got) << text(got);
    EXPECT_EQ(got->too_long, GetParam().too_long);
    if (!GetParam().too_long) {
        EXPECT_EQ(got->data.size(), GetParam().size);
    }
}

// The limit is included: 65536 bytes arrive whole, and one byte more sets the flag. The last case
// is more than twice the limit, so it would not fit in a second buffer either.
INSTANTIATE_TEST_SUITE_P(Limit, MessageSize,
                         ::testing::Values(SizeCase{"one_byte", 1, false},
                                           SizeCase{"at_limit", 65536, false},
                                           SizeCase{"one_over", 65537, true},
                                           SizeCase{"far_over", 150000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UnixChannel, ClientClosingWithoutWritingReadsAsBrokenPipe) {
    auto server = channel_.make_server(PIPE);
    ASSERT_TRUE((server->create_instance()).ok());
    auto read = serve_one(*server);
    // Uses a bare socket, because the channel's send() would deliver a message and this test needs
    // a client that connects and leaves without one.
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket_path().c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
    Result<Message> got = read.get();
    ASSERT_FALSE(got);
    // The end of the connection must be reported as an error and not as an empty message.
    EXPECT_EQ(got.error().code, ERROR_CODE_BROKEN_PIPE);
}

TEST_F(UnixChannel, NoServerGivesFileNotFound) {
    auto failed = channel_.send(PIPE, bytes("x"), 1000);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, ERROR_CODE_FILE_NOT_FOUND);
}

// A socket file whose server died refuses connections; a sender reports "no server" at once,
// and the next server takes the name over.
TEST_F(UnixChannel, SocketLeftByACrashedServerDoesNotBlock) {
    int stale = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket_path().c_str());
    // bind() creates the socket file, and closing the descriptor does not delete it. That leaves
    // what a killed server leaves: a name on disk with nobody listening.
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(stale);
    ASSERT_TRUE(fs::exists(socket_path()));

    auto failed = channel_.send(PIPE, bytes("x"), 1000);
    ASSERT_FALSE(failed);
    // The same code as when no socket file exists, so a caller needs only one check for "no
    // server".
    EXPECT_EQ(failed.error().code, ERROR_CODE_FILE_NOT_FOUND);

    auto server = channel_.make_server(PIPE);
    ASSERT_TRUE((server->create_instance()).ok());
    // create_instance() has succeeded although the old file was in the way, and the exchange below
    // shows that the name now leads to the new server.
    auto read = serve_one(*server);
    EXPECT_TRUE((channel_.send(PIPE, bytes("after"), 1000)).ok());
    EXPECT_EQ(text(read.get()), "after");
}

TEST_F(UnixChannel, SecondServerForTheSameNameIsBusy) {
    auto first = channel_.make_server(PIPE);
    ASSERT_TRUE((first->create_instance()).ok());
    auto second = channel_.make_server(PIPE);
    // The clash is reported here, when the second server tries to claim the name, and must not
    // remove or replace the first one's socket.
    auto failed = second->create_instance();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, 231);
    // The first still serves.
    auto read = serve_one(*first);
    EXPECT_TRUE((channel_.send(PIPE, bytes("still"), 1000)).ok());
    EXPECT_EQ(text(read.get()), "still");
}

// While the server handles a client, one more sender waits in the backlog; a further one
// gives up after its wait with the semaphore time-out, and the waiting one is served next.
TEST_F(UnixChannel, BusyServerTimesOutTheSenderBeyondTheBacklog) {
    auto server = channel_.make_server(PIPE);
    ASSERT_TRUE((server->create_instance()).ok());
    // Succeeds although nobody has called wait_for_client() yet: the connection and its message
    // are held in the backlog until the server takes them.
    EXPECT_TRUE((channel_.send(PIPE, bytes("queued"), 300)).ok());
    // The one place in the backlog is taken, so this sender waits out its 300 milliseconds.
    auto failed = channel_.send(PIPE, bytes("too many"), 300);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, ERROR_CODE_SEM_TIMEOUT);
    // The failed sender must leave no trace: the first client served is the one that was queued.
    auto read = serve_one(*server);
    EXPECT_EQ(text(read.get()), "queued");
}

TEST_F(UnixChannel, ServesClientsOneAfterAnother) {
    auto server = channel_.make_server(PIPE);
    for (const std::string message : {"one", "two", "three"}) {
        // Needed in every round, since serve_one() closes the instance after one client. The
        // server object itself is reused.
        ASSERT_TRUE((server->create_instance()).ok());
        auto read = serve_one(*server);
        ASSERT_TRUE((channel_.send(PIPE, bytes(message), 1000)).ok());
        EXPECT_EQ(text(read.get()), message);
    }
}

// The default channel and lock live in the per-user runtime folder.
class RuntimeFolder : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        // Copies the value, because the pointer from getenv() may not survive the setenv() below.
        // An empty optional records that the variable was not set, which differs from set but
        // empty.
        saved_ = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_RUNTIME_DIR", folder_.path().c_str(), 1);
    }
    void TearDown() override {
        // Puts the variable back exactly as it was, or removes it, so that later tests in the same
        // process do not point at a deleted folder.
        if (saved_) {
            ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
    }
    fs::path private_folder() const { return folder_.path() / "dorvella"; }

    TempFolder folder_;
    std::optional<std::string> saved_;
};

TEST_F(RuntimeFolder, ChannelUsesThePrivateFolder) {
    // Built without a folder, so it falls back to the runtime folder that SetUp() has pointed at
    // the temporary one.
    auto channel = std::make_unique<UnixCallbackChannel>();
    auto server = channel->make_server("\\\\.\\pipe\\Dorvella_AuthCallback");
    ASSERT_TRUE((server->create_instance()).ok());
    EXPECT_TRUE(fs::exists(private_folder() / "Dorvella_AuthCallback.sock"));
    struct stat st {};
    ASSERT_EQ(::lstat(private_folder().c_str(), &st), 0);
    // The folder did not exist before create_instance(), so this is the mode the backend gave it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(RuntimeFolder, LockIsHeldUntilReleased) {
    // The part before the backslash does not reach the file name, which is "Dorvella_Mutex.lock".
    const std::string name = "Global\\Dorvella_Mutex";
    // Two objects in one process play two running programs, so the lock has to tell holders apart
    // by object and not by process.
    auto first = std::make_unique<FlockInstanceLock>();
    auto second = std::make_unique<FlockInstanceLock>();
    EXPECT_EQ(first->create(name).value(), LockState::Created);
    EXPECT_TRUE(fs::exists(private_folder() / "Dorvella_Mutex.lock"));

    EXPECT_EQ(second->create(name).value(), LockState::AlreadyExists);
    // Releasing an object that never got the lock must not free it for the real holder; the later
    // AlreadyExists answers depend on that.
    second->release();

    // Opening it once more in the holder does not let go of it.
    EXPECT_EQ(first->create(name).value(), LockState::AlreadyExists);
    EXPECT_EQ(second->create(name).value(), LockState::AlreadyExists);
    second->release();

    first->release();
    // One release() is enough even though the holder called create() twice: the calls are not
    // counted.
    EXPECT_EQ(second->create(name).value(), LockState::Created);
}

TEST_F(RuntimeFolder, LockFileWithoutHolderDoesNotBlock) {
    fs::create_directories(private_folder());
    // Gives the folder mode 0700, the same as the backend does, so that only the left-over file is
    // being tested.
    fs::permissions(private_folder(), fs::perms::owner_all);
    { std::ofstream(private_folder() / "Dorvella_Mutex.lock") << "left over"; }
    auto lock = std::make_unique<FlockInstanceLock>();
    // Whether the lock is free depends on somebody holding it and not on the file's existence or
    // content.
    EXPECT_EQ(lock->create("Global\\Dorvella_Mutex").value(), LockState::Created);
}

TEST_F(RuntimeFolder, UnsafeFolderFailsInsteadOfUsingIt) {
    // The private folder is a link to somewhere else: neither backend may use it.
    fs::create_directory(folder_.path() / "elsewhere");
    // The target is a real folder, so following the link would work; the backends have to notice
    // the link itself.
    fs::create_directory_symlink(folder_.path() / "elsewhere", private_folder());
    auto lock = std::make_unique<FlockInstanceLock>();
    EXPECT_FALSE(lock->create("Global\\Dorvella_Mutex").ok());
    auto sent = UnixCallbackChannel().send("\\\\.\\pipe\\Dorvella_AuthCallback", bytes("x"), 100);
    ASSERT_FALSE(sent);
    // Differs from the file-not-found code that means no server is running, so a caller can tell a
    // refused folder from an absent server.
    EXPECT_EQ(sent.error().code, ERROR_CODE_PATH_NOT_FOUND);
}

}  // namespace
}  // namespace dorvella::platform
