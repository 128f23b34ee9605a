// The module's own resources, made at build time: the overlay and menu icons
// and the version block.
#pragma once

#include <span>

#include "win/Resource.h"

namespace shellext {

// The generated table.
std::span<const win::ResourceEntry> ResourceTable();
// The module's handle, with its resources registered from the first call
// on for the module's life.
win::HMODULE ModuleInstance();

}  // namespace shellext
