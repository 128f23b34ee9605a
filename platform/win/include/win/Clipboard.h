// The clipboard: one per user, shared by every process of that user.
//
// The store lives in files under the user's runtime folder
// ($XDG_RUNTIME_DIR/quorvel-clipboard, or quorvel-clipboard-<uid> in the temp
// folder when there is none; tests point XDG_RUNTIME_DIR at a folder of their
// own). The folder must be a real folder owned by the user, or the clipboard
// cannot be opened. Opening takes a lock that stays held until the clipboard
// is closed, so another thread or process that tries meanwhile is refused, as
// the system refuses a busy clipboard. Contents are replaced atomically.
//
// Blocks are plain bytes. A bitmap (CF_BITMAP) crosses processes as its
// packed DIB, which is also how the system synthesises one of the two bitmap
// formats from the other: either written, both read. File lists (CF_HDROP)
// are DROPFILES blocks. Registered format names are shared by all processes
// and compared without regard to ASCII case.
//
// Thread-safe; the opener is one thread until it closes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace win {

inline constexpr uint16_t CF_TEXT = 1;
inline constexpr uint16_t CF_BITMAP = 2;
inline constexpr uint16_t CF_DIB = 8;
inline constexpr uint16_t CF_UNICODETEXT = 13;
inline constexpr uint16_t CF_HDROP = 15;
inline constexpr uint16_t kFirstRegisteredFormat = 0xC000;

inline constexpr size_t kMaxFormatNameLength = 255;

// The format number of a name, registering it when new (0xC000 upwards); 0
// for an empty name, one longer than kMaxFormatNameLength, when the numbers
// are used up or the store is unusable.
uint16_t RegisterClipboardFormat(std::string_view name);
// The number of a name registered before (by any process); 0 otherwise.
// Registers nothing.
uint16_t FindClipboardFormat(std::string_view name);
// The name a format number was registered under, as first registered (any
// process); nullopt for the standard formats and numbers never handed out.
std::optional<std::string> GetClipboardFormatName(uint16_t format);

// Opens the clipboard for the calling thread. False while another thread or
// process has it open, or when the store is unusable. Opening again from the
// opening thread succeeds.
bool OpenClipboard();
// Closes it; false when the calling thread had not opened it.
bool CloseClipboard();
// Removes every format. The clipboard must be open by the calling thread.
bool EmptyClipboard();
// Whether the format (or the bitmap format it is synthesised from) is there.
bool IsClipboardFormatAvailable(uint16_t format);
// Every format there, by number, the bitmap format synthesised from the
// other included; none when the calling thread has not opened the
// clipboard.
std::vector<uint16_t> EnumClipboardFormats();
// The block of one format, synthesised for the bitmap formats; nullopt when
// absent or when the calling thread has not opened the clipboard.
std::optional<std::string> GetClipboardData(uint16_t format);
// Adds or replaces one format (the others stay). The clipboard must be open
// by the calling thread and the format not 0.
bool SetClipboardData(uint16_t format, std::string_view block);

// A DROPFILES block (20-byte header, wide paths each ended by NUL, and a
// final NUL) of the given paths.
std::string MakeDropFiles(const std::vector<std::u16string>& paths);
// The number of paths in a DROPFILES block; a block cut short ends the list
// at its last whole path.
uint32_t DragQueryFileCount(std::string_view block);
// The path at `index`, cut to `bufferChars` - 1 characters; nullopt when there
// is none or bufferChars is 0.
std::optional<std::u16string> DragQueryFile(std::string_view block, uint32_t index, uint32_t bufferChars);
// Every path of the block, read in one pass, each cut as DragQueryFile cuts
// it; none when bufferChars is 0. Asking path by path reads the block again
// for each one.
std::vector<std::u16string> DragQueryFiles(std::string_view block, uint32_t bufferChars);

// Test hook: the next `attempts` opens fail as if another process held the
// clipboard. Returns the number of opens tried since the last call.
void SetClipboardBusyForTesting(int attempts);
int TakeClipboardOpenAttemptsForTesting();

}  // namespace win
