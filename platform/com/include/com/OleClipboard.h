// The clipboard as a data object, the view OLE gives of it: its formats are
// those on the clipboard when they are asked for, and each read opens the
// clipboard for its own length (inside an open the caller already holds, it
// reads through that one). Blocks are handed out as global memory the caller
// frees; nothing can be written through the view.
#pragma once

#include "com/Shell.h"

namespace com {

inline constexpr HRESULT DV_E_FORMATETC = MakeHresult(0x80040064);
inline constexpr HRESULT DV_E_TYMED = MakeHresult(0x80040069);
inline constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = MakeHresult(0x80040003);
inline constexpr HRESULT CLIPBRD_E_CANT_OPEN = MakeHresult(0x800401D0);

// A new view with one reference for the caller; E_POINTER for a null out
// pointer.
HRESULT OleGetClipboard(IDataObject** data);

}  // namespace com
