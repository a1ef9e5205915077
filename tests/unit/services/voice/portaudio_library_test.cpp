// PortAudio, and ALSA and JACK behind it, are loaded by the first recording, not with the
// program. A program of its own, so that no other test has loaded them first.

#include "services/voice/portaudio_library.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace dorvella::voice {
namespace {

std::string mapped_files() {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    EXPECT_NE(text.str().find("libc.so"), std::string::npos) << "the maps were not read";
    return text.str();
}

TEST(PortAudioLibrary, IsLoadedByTheFirstRecordingOnly) {
    for (const char* library : {"libportaudio", "libasound", "libjack"}) {
        EXPECT_EQ(mapped_files().find(library), std::string::npos)
            << "the program maps " << library << " before a recording needs it";
    }
    const PortAudioLibrary& pa = portaudio_library();
    EXPECT_NE(mapped_files().find("libportaudio"), std::string::npos);
    EXPECT_EQ(&portaudio_library(), &pa) << "loaded once";

    // The functions are PortAudio's own: its error texts, and an open and close of the library.
    EXPECT_STREQ(pa.get_error_text(paNoError), "Success");
    EXPECT_STREQ(pa.get_error_text(paNotInitialized), "PortAudio not initialized");
    EXPECT_EQ(pa.get_device_count(), paNotInitialized);
    ASSERT_EQ(pa.initialize(), paNoError);
    EXPECT_GE(pa.get_device_count(), 0);
    EXPECT_EQ(pa.terminate(), paNoError);
}

}  // namespace
}  // namespace dorvella::voice
