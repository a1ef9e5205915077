// The voice tests need a Qt application object (for the WebSocket and the event loops of the
// voice and server threads); the main thread runs nested event loops only while a test waits.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "temp_dir/temp_dir.h"
#include "utils/logging.h"

int main(int argc, char** argv) {
    // The log files of this process alone, so tests can read what reached them.
    const dorvella::testing::TempDir log_folder;
    dorvella::set_log_folder(log_folder.path());
    // Dictation needs a key; the tests of where it comes from set their own.
    qputenv("OPENAI_API_KEY", "sk-voice-tests");
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// ALSA unloads a plugin module as soon as the device that needed it closes. What such modules
// keep allocated (PulseAudio's and JACK's clients do) would then be reported by LeakSanitizer
// from an unknown module, which no suppression can name. Keeping every module loaded lets
// tests/lsan.supp name them. Test executable only.
extern "C" int dlclose(void*) {
    return 0;
}
