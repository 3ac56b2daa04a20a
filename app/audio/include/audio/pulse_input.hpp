// The microphone through PulseAudio (also served by PipeWire's PulseAudio
// server): the default source, never a monitor of an output, opened as
// signed 16-bit or float samples. The server is found the usual way
// (PULSE_SERVER, the user's runtime folder); a missing server is never
// started for us.
//
//   audio::set_input_host(audio::pulse_input_host());
//
// Any thread may use the host; each stream runs its callbacks on a
// PulseAudio thread of its own.
#pragma once
#include <memory>

#include "audio/audio.hpp"

namespace audio {

std::shared_ptr<InputHost> pulse_input_host();

}  // namespace audio
