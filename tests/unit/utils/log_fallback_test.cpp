// A program whose folder its user cannot write to logs under the user's home folder instead.
// Root can write anywhere, so the program runs as the unprivileged user "nobody".

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "temp_dir/temp_dir.h"
#include "utils/log_files.h"

namespace dorvella {
namespace {

// Runs a copy of the probe program as another user, with HOME set to a second temporary folder,
// then judges from its output and the files on disk where it logged. The command's whole output
// comes back as one string, which stays empty when the pipe cannot be opened. The test needs root,
// both to give the home folder away and to switch user.
std::string run_and_capture(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    std::array<char, 4096> buf{};
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) {
        out.append(buf.data(), n);
    }
    pclose(pipe);
    return out;
}

TEST(LogFallbackTest, UnwritableProgramFolderLogsUnderHome) {
    if (getuid() != 0) {
        GTEST_SKIP() << "needs root to run the program as another user";
    }
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);

    testing::TempDir program, home;
    // Mode 0755 lets the other user enter and read the folder, while writing stays with its owner,
    // root.
    std::filesystem::permissions(program.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(home.path(), std::filesystem::perms(0755));
    ASSERT_EQ(chown(home.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    auto probe = program.path() / "log_probe";
    std::filesystem::copy_file(LOG_PROBE_PATH, probe);

    // popen reads standard output alone, so 2>&1 brings in a notice written to standard error too.
    std::string out = run_and_capture("runuser -u nobody -- env HOME=" + home.path().string() +
                                      " " + probe.string() + " 2>&1");

    EXPECT_NE(out.find("无法在程序目录创建日志文件夹，回退到用户主目录: "), std::string::npos)
        << out;
    EXPECT_FALSE(std::filesystem::exists(program.path() / "log"));
    auto log =
        home.path() / ".dorvella" / "logs" / dated_log_name(std::chrono::system_clock::now());
    EXPECT_NE(testing::read_file(log).find("\"message\":\"probe record\""), std::string::npos)
        << log;
}

}  // namespace
}  // namespace dorvella
