#pragma once

// A test microphone for the voice tests and the desktop tests of dictation: a real ALSA capture
// device, an ALSA `file` PCM over the `null` PCM whose `infile` is a FIFO the test writes raw
// 24 kHz mono 16-bit PCM into. ALSA_CONFIG_PATH names ALSA's own alsa.conf first, then the
// test's definition, so PortAudio (in this process, and in the programs it starts, which
// inherit the environment) lists the device and reads exactly the samples the test feeds, at
// the pace it feeds them. No sound card is needed. The speech is made at build time with
// espeak-ng and sox.

#include <QByteArray>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "scoped_env/scoped_env.h"
#include "temp_dir/temp_dir.h"

namespace dorvella::testing {

// "The quick brown fox jumps over the lazy dog." spoken by espeak-ng, as raw 24000 Hz mono
// signed 16-bit little-endian PCM (made at build time), padded with silence to whole 100 ms
// blocks (4800 bytes).
const QByteArray& speech_pcm();

class TestMicrophone {
public:
    static constexpr const char* DEVICE_NAME = "dorvella_test_mic";

    // Creates the FIFO and the ALSA configuration and points ALSA_CONFIG_PATH at them; the FIFO
    // is held open, so the device opens at once and blocks its reader until the test feeds it.
    TestMicrophone();
    ~TestMicrophone();
    TestMicrophone(const TestMicrophone&) = delete;
    TestMicrophone& operator=(const TestMicrophone&) = delete;

    // Writes `pcm` in 100 ms blocks at the pace of a real microphone, on a thread of its own;
    // with `then_silence`, silent blocks follow until `close`.
    void feed(QByteArray pcm, bool then_silence = false);
    // True once every block of the last `feed` (without the silence) was written.
    bool fed() const { return fed_; }
    // Ends the feed and closes the FIFO: the device then reads end of file. Safe on any thread.
    void close();

private:
    TempDir dir_;
    std::unique_ptr<ScopedEnv> alsa_env_;
    std::unique_ptr<ScopedEnv> jack_env_;
    int fd_ = -1;
    std::thread writer_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> fed_{false};
    std::atomic<bool> closed_{false};
};

// Points PortAudio at an ALSA configuration without any capture device.
class NoMicrophone {
public:
    NoMicrophone();

private:
    TempDir dir_;
    std::unique_ptr<ScopedEnv> alsa_env_;
    std::unique_ptr<ScopedEnv> jack_env_;
};

}  // namespace dorvella::testing
