/*
 * Loads PortAudio at run time and hands out one table of its function pointers, shared by the
 * whole process. The first call to the accessor loads the library and resolves each entry by name;
 * later calls return the same table. A failure at either step surfaces as std::runtime_error.
 */
#include "services/voice/portaudio_library.h"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <stdexcept>

#include "platform/program_library.h"

namespace dorvella::voice {

namespace {

// Function is deduced from the table field passed in, so the cast takes its signature from that
// field's declaration; a field that disagrees with the library's real function would still
// compile.
template <typename Function>
void resolve(const platform::LibraryHandle& library, const char* name, Function*& function) {
    platform::Result<void*> symbol = platform::library_symbol(library, name);
    if (!symbol) {
        throw std::runtime_error(fmt::format("audio library {} has no {}", library.file, name));
    }
    function = reinterpret_cast<Function*>(*symbol);
}

PortAudioLibrary load() {
    // Never unloaded: a stream's callback thread may still be ending when its processor goes.
    // On Windows only the program's own copy is loaded (platform/program_library.h).
    platform::Result<platform::LibraryHandle> loaded =
        platform::load_program_library(platform::PORTAUDIO_LIBRARY);
    if (!loaded) {
        throw std::runtime_error(fmt::format("audio library could not be loaded: {}",
                                             platform::to_string(loaded.error())));
    }
    const platform::LibraryHandle& library = *loaded;
    PortAudioLibrary pa{};
    resolve(library, "Pa_Initialize", pa.initialize);
    resolve(library, "Pa_Terminate", pa.terminate);
    resolve(library, "Pa_GetErrorText", pa.get_error_text);
    resolve(library, "Pa_GetDeviceCount", pa.get_device_count);
    resolve(library, "Pa_GetDefaultInputDevice", pa.get_default_input_device);
    resolve(library, "Pa_GetDeviceInfo", pa.get_device_info);
    resolve(library, "Pa_OpenStream", pa.open_stream);
    resolve(library, "Pa_CloseStream", pa.close_stream);
    resolve(library, "Pa_StartStream", pa.start_stream);
    resolve(library, "Pa_StopStream", pa.stop_stream);
    resolve(library, "Pa_IsStreamActive", pa.is_stream_active);
    resolve(library, "Pa_IsStreamStopped", pa.is_stream_stopped);
    return pa;
}

}  // namespace

const PortAudioLibrary& portaudio_library() {
    static std::mutex mutex;
    static std::optional<PortAudioLibrary> loaded;
    // Held during loading too, so simultaneous first callers wait and then share one table.
    std::lock_guard lock(mutex);
    if (!loaded) {
        // Assigned only once load() has returned: if it throws, the optional stays empty and the
        // next call tries again.
        loaded = load();
    }
    return *loaded;
}

}  // namespace dorvella::voice
