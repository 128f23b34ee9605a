// The endpoint service over a PulseAudio server: its sources that are not
// monitors as capture endpoints, its sinks as render endpoints.
#pragma once

#include "media/AudioEndpoint.h"

namespace media::audio::pulse {

// Whether a server answers (connecting, never spawning one), within a
// bounded wait.
bool ServerAnswers();
// An enumerator over the server's devices; a failure when none answers.
HRESULT CreateEnumerator(EnumeratorRef* enumerator);

}  // namespace media::audio::pulse
