// mesc-source: the OBS module that declares the live-streaming input type
// "mesc_source". The module only describes the type (its name, size and
// settings); it renders nothing and never pushes asynchronous frames, so a
// mesc_source instance shows whatever reaches it from outside this module.
//
// Deviations from the record the type was first declared with:
// - The source information record is registered with the size of the record
//   in the libobs this module is built against, not the 124 bytes of the
//   32-bit API 0.13 record; every field not set here stays zero.
// - obs_module_ver still reports API 0.13.3 (0x000D0003); the libobs this is
//   built against loads a module of that version.
//
// Threading: libobs calls the module entry points and the type's callbacks
// from its own threads; the module keeps no state beyond the module handle
// and the text lookup, which libobs only touches while loading, changing the
// locale and unloading.
#pragma once

#include <obs-module.h>

#include <cstdint>

// The API version the module declares itself built for: major 0, minor 13,
// patch 3.
inline constexpr uint32_t kMescModuleApiVersion = 0x000D0003;

// The per-instance state record, allocated with libobs's allocator and
// zero-filled when created.
struct MescSource {
  obs_source_t* source;
  uint32_t width;
  uint32_t height;

  // Allocates the state for `source` and applies `settings` to it.
  static void* Create(obs_data_t* settings, obs_source_t* source);
  // Writes the defaults of "unload", "width" and "height" into `settings`.
  static void GetDefaults(obs_data_t* settings);
};

MODULE_EXPORT void obs_module_set_pointer(obs_module_t* module);
MODULE_EXPORT uint32_t obs_module_ver(void);
