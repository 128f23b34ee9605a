// Global memory blocks, the way data objects and dialogs hand memory over:
// a handle that knows its size. Blocks never move, so locking gives the
// block's address. Any thread; a block is freed once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace win {

using HGLOBAL = void*;

inline constexpr uint32_t GMEM_FIXED = 0x0000;
inline constexpr uint32_t GMEM_ZEROINIT = 0x0040;

// Null when the memory cannot be had.
HGLOBAL GlobalAlloc(uint32_t flags, size_t bytes);
// Returns null (the block is gone); a null handle is ignored.
HGLOBAL GlobalFree(HGLOBAL memory);
// The block's bytes, or null for a null handle.
void* GlobalLock(HGLOBAL memory);
bool GlobalUnlock(HGLOBAL memory);
// The size asked for at allocation, 0 for a null handle.
size_t GlobalSize(HGLOBAL memory);

}  // namespace win
