#pragma once

// PortAudio, loaded when the first recording needs it instead of with the program. With ALSA,
// JACK and their plugins it is mapped into every start although most sessions never record;
// the first recording opens it on the voice thread, where a few milliseconds of loading do not
// show.

#include <portaudio.h>

namespace dorvella::voice {

// The PortAudio functions the audio capture calls.
struct PortAudioLibrary {
    PaError (*initialize)();
    PaError (*terminate)();
    const char* (*get_error_text)(PaError);
    PaDeviceIndex (*get_device_count)();
    PaDeviceIndex (*get_default_input_device)();
    const PaDeviceInfo* (*get_device_info)(PaDeviceIndex);
    PaError (*open_stream)(PaStream**, const PaStreamParameters*, const PaStreamParameters*, double,
                           unsigned long, PaStreamFlags, PaStreamCallback*, void*);
    PaError (*close_stream)(PaStream*);
    PaError (*start_stream)(PaStream*);
    PaError (*stop_stream)(PaStream*);
    PaError (*is_stream_active)(PaStream*);
    PaError (*is_stream_stopped)(PaStream*);
};

// The library, loaded once (safe from any thread); it stays loaded until the process ends.
// Throws std::runtime_error naming the library when it cannot be loaded or lacks one of the
// functions; the next call tries again.
const PortAudioLibrary& portaudio_library();

}  // namespace dorvella::voice
