/*
 * Plays raw PCM into a FIFO at real-time pace and writes the ALSA configuration that presents the
 * FIFO as a capture device. The constructor sets up the FIFO, the configuration and the
 * environment; feed then starts a writer thread that shares fd_, stop_ and fed_ with the object.
 * close stops and joins that thread before it closes the descriptor. NoMicrophone overrides the
 * same environment variables but defines no device.
 */
#include "test_microphone.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace dorvella::testing {

namespace {

constexpr qsizetype kBlockBytes = 4800;  // 100 ms at 24000 Hz, 16-bit mono
constexpr auto kBlockTime = std::chrono::milliseconds(100);
constexpr const char* kAlsaConf = "/usr/share/alsa/alsa.conf";

}  // namespace

// Loaded once, at the first call; if loading throws, the next call tries again.
const QByteArray& speech_pcm() {
    static const QByteArray pcm = [] {
        QByteArray data = QByteArray::fromStdString(read_file(DORVELLA_TEST_SPEECH));
        // read_file returns an empty string for a file it cannot open, so this one check covers a
        // missing file and one shorter than a second.
        if (data.size() < 10 * kBlockBytes) {
            throw std::runtime_error("the spoken test sentence is missing or too short");
        }
        // For example, 50000 bytes leave a rest of 2000, so 2800 zero bytes are added and the
        // result is 52800 bytes, or 11 blocks.
        const qsizetype rest = data.size() % kBlockBytes;
        if (rest != 0) {
            data.append(QByteArray(kBlockBytes - rest, '\0'));
        }
        return data;
    }();
    return pcm;
}

TestMicrophone::TestMicrophone() {
    const std::filesystem::path fifo = dir_.path() / "mic.fifo";
    if (::mkfifo(fifo.c_str(), 0600) != 0) {
        throw std::runtime_error("cannot create the test microphone FIFO");
    }
    // Read-write: opening does not wait for a reader, and readers never see end of file while
    // this end is open. Non-blocking, so the writer never hangs on a full pipe.
    fd_ = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        throw std::runtime_error("cannot open the test microphone FIFO");
    }
    const std::filesystem::path conf = dir_.path() / "asound.conf";
    write_file(conf, std::string("pcm.") + DEVICE_NAME +
                         " {\n"
                         "  type file\n"
                         "  slave.pcm \"null\"\n"
                         "  file \"/dev/null\"\n"
                         "  infile \"" +
                         fifo.string() +
                         "\"\n"
                         "  format \"raw\"\n"
                         "}\n");
    // The environment objects are declared after dir_, so they are destroyed first: the variables
    // are restored before the folder they name is removed.
    alsa_env_ = std::make_unique<ScopedEnv>("ALSA_CONFIG_PATH",
                                            std::string(kAlsaConf) + ":" + conf.string());
    // Keeps the JACK library from starting a server when PortAudio probes its back ends.
    jack_env_ = std::make_unique<ScopedEnv>("JACK_NO_START_SERVER", "1");
}

TestMicrophone::~TestMicrophone() {
    close();
}

// A new feed replaces a running one: the old writer is stopped and joined first, so two threads
// never write to the FIFO together.
void TestMicrophone::feed(QByteArray pcm, bool then_silence) {
    if (writer_.joinable()) {
        stop_ = true;
        writer_.join();
        // Must be cleared after the join and before the new thread starts, or that thread would
        // end at once.
        stop_ = false;
    }
    fed_ = false;
    writer_ = std::thread([this, pcm = std::move(pcm), then_silence] {
        const QByteArray silence(kBlockBytes, '\0');
        auto next = std::chrono::steady_clock::now();
        qsizetype offset = 0;
        while (!stop_) {
            const bool speaking = offset < pcm.size();
            // Reached only after the last block's pacing wait: 9600 bytes are two blocks, so fed_
            // turns true about 200 ms after the start. Empty `pcm` sets it at once.
            if (!speaking && !fed_) {
                fed_ = true;
            }
            if (!speaking && !then_silence) {
                return;
            }
            // The last block may be shorter than 4800 bytes, yet it still takes a full 100 ms.
            const QByteArray block = speaking ? pcm.mid(offset, kBlockBytes) : silence;
            qsizetype written = 0;
            while (written < block.size() && !stop_) {
                // The pipe may accept only part of a block, so the loop goes on from `written`.
                const ssize_t n = ::write(fd_, block.constData() + written,
                                          static_cast<std::size_t>(block.size() - written));
                if (n > 0) {
                    written += n;
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    return;
                } else {
                    // The pipe is full or the call was interrupted; a short sleep before the retry
                    // lets the loop notice stop_.
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
            offset += block.size();
            // Counts from the previous deadline, not from now, so sleep overruns do not add up.
            // After a spell with a full pipe, blocks follow without a wait until the schedule is
            // caught up.
            next += kBlockTime;
            while (!stop_ && std::chrono::steady_clock::now() < next) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    });
}

void TestMicrophone::close() {
    // Only the first call does the work, so the destructor may follow an explicit close.
    if (closed_.exchange(true)) {
        return;
    }
    stop_ = true;
    if (writer_.joinable()) {
        // The writer uses fd_, so it must have ended before the descriptor is closed.
        writer_.join();
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

NoMicrophone::NoMicrophone() {
    const std::filesystem::path conf = dir_.path() / "asound.conf";
    // Holding only a comment, this file adds no device to what alsa.conf defines.
    write_file(conf, "# no capture device\n");
    alsa_env_ = std::make_unique<ScopedEnv>("ALSA_CONFIG_PATH",
                                            std::string(kAlsaConf) + ":" + conf.string());
    jack_env_ = std::make_unique<ScopedEnv>("JACK_NO_START_SERVER", "1");
}

}  // namespace dorvella::testing
