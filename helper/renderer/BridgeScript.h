// The bridge script: run in every main frame right after the `quorvel` object
// is in place. It adapts pages written for the container's postMessage
// protocol to the `quorvel` functions, announces the container in
// window.name, and keeps Backspace on the page body from navigating back.
// It uses only functions that every page may call.
#pragma once

#include <string>

namespace quorvel::renderer {

// The script text (UTF-8, plain ASCII). Built once, never freed.
const std::string& BridgeScript();

}  // namespace quorvel::renderer
