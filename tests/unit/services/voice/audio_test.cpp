// The audio buffer, the block processing and the capture over PortAudio (test ALSA device).

#include <gtest/gtest.h>

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "services/voice/audio_buffer.h"
#include "services/voice/audio_processor.h"
#include "services/voice/crypto_utils.h"
#include "voice_test_support.h"

namespace dorvella::voice {
namespace {

using namespace std::chrono_literals;
using testing::NoMicrophone;
using testing::TestMicrophone;

// Checks the path of microphone audio as raw 16-bit samples: a bounded queue cuts it into 100 ms
// chunks, a processor levels and filters each block, and full chunks leave as base64 text. The
// buffer tests need no device and drive the queue directly, some with a second thread as reader or
// producer. The processor tests hold a test microphone, because constructing a processor without
// an input device throws. The capture test joins both halves by feeding speech to that microphone
// and comparing what the queue delivers with blocks processed directly.
QByteArray samples_to_bytes(const std::vector<std::int16_t>& samples) {
    QByteArray bytes(static_cast<qsizetype>(samples.size() * 2), Qt::Uninitialized);
    std::memcpy(bytes.data(), samples.data(), samples.size() * 2);
    return bytes;
}

// The division drops a trailing odd byte. Copying with memcpy avoids reading the byte array
// through a pointer of another type.
std::vector<std::int16_t> bytes_to_samples(const QByteArray& bytes) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(bytes.size() / 2));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    return samples;
}

// A missing key or a value that is no integer gives -1, which no real count can equal, so a
// renamed statistic fails the test and does not pass as 0.
std::int64_t stat(const ValueMap& stats, std::string_view key) {
    const Value* value = stats.find(key);
    return value != nullptr && value->as_int() != nullptr ? *value->as_int() : -1;
}

// --- AudioBuffer ------------------------------------------------------------------------------

struct BufferCase {
    const char* name;
    // Counted in chunks of 4800 bytes, not in bytes.
    std::size_t max_size;
    std::vector<int> puts;  // byte counts, fed in order while recording
    std::int64_t queued;
    // Bytes left over after the last full chunk, so below 4800 in each case.
    std::int64_t accumulator_bytes;
    std::int64_t overruns;
};

class AudioBufferTable : public ::testing::TestWithParam<BufferCase> {};

// 4800 bytes are 100 ms at 24000 samples a second with 2 bytes each.
TEST_P(AudioBufferTable, CutsIntoChunksOfExactly100Ms) {
    const BufferCase& c = GetParam();
    AudioBuffer buffer(c.max_size);
    buffer.start_recording();
    for (int bytes : c.puts) {
        buffer.put(QByteArray(bytes, '\1'));
    }
    const ValueMap stats = buffer.get_stats();
    EXPECT_EQ(stat(stats, "size"), c.queued);
    EXPECT_EQ(stat(stats, "accumulator_bytes"), c.accumulator_bytes);
    EXPECT_EQ(stat(stats, "overruns"), c.overruns);
    // The buffer is still recording, so a timeout of 0 is what ends the loop once the queue is
    // empty. The unfinished rest is not delivered, since only stopping turns it into a chunk.
    while (auto chunk = buffer.get(0.0)) {
        EXPECT_EQ(chunk->size(), 4800);
    }
}

// In small_pieces, 5 x 1000 bytes give one chunk and leave 200. In far_over, five chunks meet a
// queue of two, so three are dropped and counted as overruns.
INSTANTIATE_TEST_SUITE_P(
    Puts, AudioBufferTable,
    ::testing::Values(BufferCase{"one_chunk_per_4800", 20, {4800, 4800, 4800}, 3, 0, 0},
                      BufferCase{"two_halves", 20, {3000, 3000}, 1, 1200, 0},
                      BufferCase{"one_large_block", 20, {4800 * 3 + 10}, 3, 10, 0},
                      BufferCase{"small_pieces", 20, {1000, 1000, 1000, 1000, 1000}, 1, 200, 0},
                      BufferCase{"empty_put_ignored", 20, {0, 0}, 0, 0, 0},
                      BufferCase{"full_queue_drops", 20, std::vector<int>(21, 4800), 20, 0, 1},
                      BufferCase{"far_over", 2, std::vector<int>(5, 4800), 2, 0, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AudioBuffer, FullQueueDropsTheOldestChunk) {
    AudioBuffer buffer(20);
    buffer.start_recording();
    // Each chunk is filled with its own number, 0 to 20, so the first byte tells which one was
    // dropped.
    for (int i = 0; i < 21; ++i) {
        buffer.put(QByteArray(4800, static_cast<char>(i)));
    }
    EXPECT_EQ(buffer.size(), 20u);
    const auto first = buffer.get(0.0);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->at(0), 1) << "chunk 0 should have been dropped";
}

TEST(AudioBuffer, IgnoresDataWhileNotRecordingAndStartingClears) {
    AudioBuffer buffer;
    buffer.put(QByteArray(4800, '\1'));
    EXPECT_EQ(buffer.size(), 0u);
    buffer.start_recording();
    // 6000 bytes make one full chunk, and stopping queues the other 1200. The restart therefore
    // has queued audio and a non-zero count to clear.
    buffer.put(QByteArray(6000, '\1'));
    buffer.stop_recording();
    buffer.start_recording();
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(stat(buffer.get_stats(), "accumulator_bytes"), 0);
    EXPECT_EQ(stat(buffer.get_stats(), "total_put"), 0);
}

TEST(AudioBuffer, StopQueuesTheShortRestAsAFinalChunk) {
    AudioBuffer buffer;
    buffer.start_recording();
    // The first chunk takes all 3000 bytes of the first put and 1800 of the second. The remaining
    // 1200 therefore all come from the second put.
    buffer.put(QByteArray(3000, '\1'));
    buffer.put(QByteArray(3000, '\2'));
    buffer.stop_recording();
    const auto full = buffer.get(0.0);
    const auto rest = buffer.get(0.0);
    ASSERT_TRUE(full && rest);
    EXPECT_EQ(full->size(), 4800);
    EXPECT_EQ(rest->size(), 1200);
    EXPECT_EQ(*rest, QByteArray(1200, '\2'));
    EXPECT_FALSE(buffer.get(0.0).has_value());
}

TEST(AudioBuffer, GetOnAStoppedEmptyBufferDoesNotWait) {
    AudioBuffer buffer;
    // The 60 s timeout is far beyond the 10 s limit below, so a get that waited would be noticed.
    // After such a failure the test still lasts until get returns, because the future's destructor
    // waits for its thread.
    auto result = std::async(std::launch::async, [&] { return buffer.get(60.0); });
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(result.get().has_value());
}

TEST(AudioBuffer, GetOnARecordingEmptyBufferWaitsForItsTimeout) {
    AudioBuffer buffer;
    buffer.start_recording();
    // Taken before the call, so the measured time covers the whole wait. Only the lower bound is
    // checked, as a busy machine may wake the thread late.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(buffer.get(0.05).has_value());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(AudioBuffer, WaitingReaderWakesForAChunkAndForStop) {
    AudioBuffer buffer;
    buffer.start_recording();
    auto reader = std::async(std::launch::async, [&] { return buffer.get(60.0); });
    // Gives the reader time to block in get first. If it is slower than that the test still
    // passes, because the chunk stays in the queue until it is read.
    std::this_thread::sleep_for(20ms);
    buffer.put(QByteArray(4800, '\3'));
    ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(reader.get(), QByteArray(4800, '\3'));

    auto second = std::async(std::launch::async, [&] { return buffer.get(60.0); });
    std::this_thread::sleep_for(20ms);
    // Nothing is in the accumulator at this point, so stopping queues no final chunk and the
    // reader wakes to an empty result.
    buffer.stop_recording();
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(second.get().has_value());
}

// 200 blocks of 2400 bytes make exactly 100 chunks. The queue holds 1000, so a slow consumer
// cannot cause an overrun.
TEST(AudioBuffer, ProducerAndConsumerOnTwoThreadsLoseNothing) {
    AudioBuffer buffer(1000);
    buffer.start_recording();
    constexpr int kBlocks = 200;
    std::thread producer([&] {
        for (int i = 0; i < kBlocks; ++i) {
            buffer.put(QByteArray(2400, static_cast<char>(i % 100)));
        }
    });
    int chunks = 0;
    while (chunks < kBlocks / 2) {
        if (buffer.get(5.0)) {
            ++chunks;
        } else {
            // A timeout leaves the loop without a fatal failure, so the producer is still joined.
            // Destroying a joinable thread would end the program.
            break;
        }
    }
    producer.join();
    EXPECT_EQ(chunks, kBlocks / 2);
    EXPECT_EQ(buffer.overruns(), 0);
}

TEST(AudioBuffer, HealthFollowsUtilizationAndOverrunRate) {
    AudioBuffer ok(20);
    ok.start_recording();
    // 18 of 20 chunks are 90 %, and one more makes 95 %, so the limit lies between these two.
    for (int i = 0; i < 18; ++i) {
        ok.put(QByteArray(4800, '\0'));
    }
    EXPECT_TRUE(ok.is_healthy()) << "90 % full is still healthy";
    ok.put(QByteArray(4800, '\0'));
    EXPECT_FALSE(ok.is_healthy()) << "95 % full";

    AudioBuffer overrun(2);
    overrun.start_recording();
    for (int i = 0; i < 3; ++i) {
        overrun.put(QByteArray(4800, '\0'));
    }
    // Both remaining chunks are taken out, so the queue is empty and only the overrun rate can
    // make the buffer unhealthy.
    overrun.get(0.0);
    overrun.get(0.0);
    EXPECT_FALSE(overrun.is_healthy()) << "1 overrun in 3 chunks";
}

// --- CryptoUtils ------------------------------------------------------------------------------

TEST(CryptoUtils, StandardBase64RoundTripAndRejection) {
    // The length is given because the bytes contain a zero, at which a plain C string would end.
    // These bytes encode to both + and /, the two characters in which the URL alphabet differs.
    const QByteArray bytes("\xfb\xff\x00\x01", 4);
    const std::string text = CryptoUtils::encode_base64(bytes);
    EXPECT_EQ(text, "+/8AAQ==");
    EXPECT_EQ(CryptoUtils::decode_base64(text), bytes);
    EXPECT_FALSE(CryptoUtils::decode_base64("-_8AAQ==").has_value()) << "URL alphabet";
    EXPECT_FALSE(CryptoUtils::decode_base64("+/8AAQ=").has_value()) << "bad padding";
    EXPECT_FALSE(CryptoUtils::decode_base64("+/8A\nAQ==").has_value()) << "line break";
}

// --- AudioProcessor ---------------------------------------------------------------------------

TEST(AudioProcessor, StatusFlagsAreDecoded) {
    // Several flags are joined with a comma in ascending bit order. An unknown value is shown in
    // decimal, so 0x100 appears as 256.
    EXPECT_EQ(AudioProcessor::decode_status_flags(0x1), "Input buffer underflow");
    EXPECT_EQ(AudioProcessor::decode_status_flags(0x2 | 0x8),
              "Input buffer overflow, Output buffer overflow");
    EXPECT_EQ(AudioProcessor::decode_status_flags(0x4 | 0x10),
              "Output buffer underflow, Output priming");
    EXPECT_EQ(AudioProcessor::decode_status_flags(0x100), "Unknown status: 256");
}

class AudioProcessorTest : public ::testing::Test {
protected:
    // Constructed before the test body runs, so a processor created there finds an input device.
    TestMicrophone microphone_;
};

struct LevelCase {
    const char* name;
    std::vector<std::int16_t> in;
    std::vector<std::int16_t> out;
};

class AudioLevelling : public AudioProcessorTest,
                       public ::testing::WithParamInterface<LevelCase> {};

TEST_P(AudioLevelling, LevelsThenFiltersEachBlock) {
    AudioProcessor processor;
    const LevelCase& c = GetParam();
    const QByteArray out = processor.process_chunk(samples_to_bytes(c.in));
    EXPECT_EQ(bytes_to_samples(out), c.out);
}

// The first sample of a block passes the filter unchanged. In step_up the gain turns 8000 into
// 16000, and 0.95 x 16000 is 15200. In constant_decays only the previous output remains: 0.95 x
// 2000 = 1900, then 0.95 x 1900 = 1805. Results are cut towards zero, so 22936.9 becomes 22936.
INSTANTIATE_TEST_SUITE_P(
    Blocks, AudioLevelling,
    ::testing::Values(
        // Quiet blocks are amplified by at most 2, not up to 70 % of full scale.
        LevelCase{"peak_8000_gain_2", {8000}, {16000}},
        LevelCase{"peak_4000_gain_2", {-4000}, {-8000}},
        // Loud blocks are brought down to 70 % of full scale: 32000 x 0.717 = 22936.9.
        LevelCase{"peak_32000_gain_0_717", {32000}, {22936}},
        LevelCase{"negative_full_scale", {-32768}, {-22936}},
        LevelCase{"silence_stays_silent", {0, 0, 0, 0}, {0, 0, 0, 0}},
        // High-pass: y[i] = 0.95 (y[i-1] + x[i] - x[i-1]) after the gain of 2.
        LevelCase{"step_up", {0, 8000}, {0, 15200}},
        LevelCase{"constant_decays", {1000, 1000, 1000}, {2000, 1900, 1805}}),
    [](const auto& info) { return std::string(info.param.name); });

// Three bytes are no whole number of 16-bit samples, so the block is passed on without levelling
// or filtering.
TEST_F(AudioProcessorTest, OddByteCountComesBackUnchanged) {
    AudioProcessor processor;
    const QByteArray odd("\x01\x02\x03", 3);
    EXPECT_EQ(processor.process_chunk(odd), odd);
    EXPECT_TRUE(processor.process_chunk(QByteArray()).isEmpty());
}

TEST_F(AudioProcessorTest, ListsTheTestDevice) {
    AudioProcessor processor;
    const std::vector<AudioDevice> devices = processor.get_audio_devices();
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices.front().name, TestMicrophone::DEVICE_NAME);
    EXPECT_TRUE(devices.front().available);
    EXPECT_EQ(processor.input_device_index(), devices.front().index);
}

TEST_F(AudioProcessorTest, Base64PathTakesOnlyFull24kHzMonoChunks) {
    AudioProcessor processor;
    AudioBuffer& buffer = processor.audio_buffer();
    buffer.start_recording();
    // Gives one full chunk and, on stopping, a final one of 1200 bytes, which the base64 path
    // takes from the queue but does not return.
    buffer.put(QByteArray(4800 + 1200, '\5'));
    buffer.stop_recording();
    const auto full = processor.get_audio_chunk_sync_base64(0.0);
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(CryptoUtils::decode_base64(*full), QByteArray(4800, '\5'));
    EXPECT_FALSE(processor.get_audio_chunk_sync_base64(0.0).has_value())
        << "the final 1200-byte chunk is shorter than 100 ms";

    AudioConfig config;
    config.sample_rate = 16000;
    AudioProcessor other_rate(config);
    other_rate.audio_buffer().start_recording();
    // At 16000 samples a second 100 ms are 3200 bytes, so 9600 bytes make three full chunks. They
    // are refused for their rate, not for their length.
    other_rate.audio_buffer().put(QByteArray(9600, '\5'));
    EXPECT_EQ(other_rate.audio_buffer().size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(other_rate.get_audio_chunk_sync_base64(0.0).has_value());
    }
}

TEST_F(AudioProcessorTest, CapturesTheFedSpeechBlockForBlock) {
    const QByteArray& speech = testing::speech_pcm();
    AudioProcessor processor;
    ASSERT_TRUE(processor.start_recording());
    microphone_.feed(speech);
    QByteArray captured;
    // While recording, the queue delivers only full chunks, so the loop can finish only if the
    // speech is a multiple of 4800 bytes long.
    while (captured.size() < speech.size()) {
        const auto chunk = processor.audio_buffer().get(5.0);
        ASSERT_TRUE(chunk.has_value()) << "captured " << captured.size() << " bytes";
        captured.append(*chunk);
    }
    // Every fed block was recorded (the callback counts a block just after queueing it); the
    // callback now waits for the next one.
    const auto expected_chunks = speech.size() / 4800;
    // Polls for at most 500 x 10 ms, which is 5 s.
    for (int i = 0; i < 500 && stat(processor.get_stats(), "chunks_recorded") < expected_chunks;
         ++i) {
        std::this_thread::sleep_for(10ms);
    }
    const ValueMap stats = processor.get_stats();
    // End of file lets the stream's callback thread finish once recording is off.
    std::thread closer([&] {
        // stop_recording runs on the test's thread and may wait for the callback, so a second
        // thread has to close the microphone, and only after the recording flag is off.
        while (processor.is_recording()) {
            std::this_thread::sleep_for(1ms);
        }
        microphone_.close();
    });
    processor.stop_recording();
    closer.join();
    EXPECT_FALSE(processor.is_recording());

    ASSERT_EQ(captured.size(), speech.size());
    for (qsizetype at = 0; at < speech.size(); at += 4800) {
        // Processing each block again on the same processor gives the same bytes, so no filter
        // state may carry over from one block to the next.
        ASSERT_EQ(captured.mid(at, 4800), processor.process_chunk(speech.mid(at, 4800)))
            << "block at " << at;
    }
    EXPECT_EQ(stat(stats, "chunks_recorded"), expected_chunks);
    EXPECT_EQ(stat(stats, "bytes_recorded"), speech.size());
    EXPECT_EQ(stat(stats, "buffer_overruns"), 0);
}

TEST(AudioProcessorNoDevice, ConstructionFailsCleanly) {
    NoMicrophone no_microphone;
    testing::LogCapture log;
    try {
        AudioProcessor processor;
        const auto devices = processor.get_audio_devices();
        // Reached only if construction succeeded despite NoMicrophone. The skip returns from the
        // test, so the log check at the end does not run.
        GTEST_SKIP() << "this machine has a real capture device: " << devices.front().name;
    } catch (const AudioInitError& e) {
        EXPECT_STREQ(e.what(), "No available audio input devices found");
    }
    EXPECT_TRUE(log.has("", "audio_processor", "ERROR",
                        "Audio device validation failed: No available audio input devices found"));
}

}  // namespace
}  // namespace dorvella::voice
