/*
 * Fills a table of PortAudio function pointers and hands it to the audio capture. The lazy loader
 * runs `bind` to fill the table, and a failed load leaves here as an exception with the loader's
 * error text.
 */
#include "services/voice/portaudio_library.h"

#include <fmt/format.h>

#include <stdexcept>

#include "platform/program_library.h"

namespace dorvella::voice {

namespace {

// Each name must be the exported C symbol whose signature the member declares, as calls go
// straight through these pointers. The outcome of all the bindings is reported once, at the end.
platform::Result<void> bind(platform::LibraryFunctions& functions, PortAudioLibrary& pa) {
    functions.bind("Pa_Initialize", pa.initialize);
    functions.bind("Pa_Terminate", pa.terminate);
    functions.bind("Pa_GetErrorText", pa.get_error_text);
    functions.bind("Pa_GetDeviceCount", pa.get_device_count);
    functions.bind("Pa_GetDefaultInputDevice", pa.get_default_input_device);
    functions.bind("Pa_GetDeviceInfo", pa.get_device_info);
    functions.bind("Pa_OpenStream", pa.open_stream);
    functions.bind("Pa_CloseStream", pa.close_stream);
    functions.bind("Pa_StartStream", pa.start_stream);
    functions.bind("Pa_StopStream", pa.stop_stream);
    functions.bind("Pa_IsStreamActive", pa.is_stream_active);
    functions.bind("Pa_IsStreamStopped", pa.is_stream_stopped);
    return functions.result();
}

}  // namespace

const PortAudioLibrary& portaudio_library() {
    // Never unloaded: a stream's callback thread may still be ending when its processor goes.
    // On Windows only the program's own copy is loaded (platform/program_library.h).
    static platform::LazyProgramLibrary<PortAudioLibrary> library(platform::PORTAUDIO_LIBRARY,
                                                                  bind);
    // The first `*` below takes the pointer out of the Result, the second yields the table.
    platform::Result<const PortAudioLibrary*> loaded = library.get();
    if (!loaded) {
        throw std::runtime_error(fmt::format("audio library could not be loaded: {}",
                                             platform::to_string(loaded.error())));
    }
    return **loaded;
}

}  // namespace dorvella::voice
