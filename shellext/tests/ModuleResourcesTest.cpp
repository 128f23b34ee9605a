/*
 * Checks what the module carries and hands out: its icons and version block, the helpers that turn
 * an icon into a menu bitmap, and the shared interface table. The tests use no fixture and do not
 * depend on each other. Resources are looked up by type and number, then read both as raw bytes
 * and through the functions that parse them, so a wrong layout and a wrong parser both show.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "IconFileWriter.h"
#include "MenuIcons.h"
#include "Module.h"
#include "Resources.h"
#include "win/Text.h"

namespace shellext::testing {
namespace {

// Reads a little-endian number: the bytes 20 00 give 32. The caller must make sure that both bytes
// lie inside the span.
uint16_t Read16(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

TEST(ModuleResourcesTest, TheIconsHoldTheirSizesAt32BitsAndLoad) {
  const struct {
    uint16_t id;
    std::vector<int> sizes;
  } icons[] = {{201, {16, 24, 32, 48, 128, 256}}, {202, {16, 24, 32, 48, 128, 256}},
               {203, {16, 24, 32, 48, 128, 256}}, {208, {16, 24, 32, 48, 128, 256}},
               {211, {24}},                       {212, {24}}};
  for (const auto& icon : icons) {
    SCOPED_TRACE(icon.id);
    // The icon comes in the layout of an icon file: a 6-byte header with the image count at offset
    // 4, then 16 bytes for each image.
    auto file = win::FindModuleResource(ModuleInstance(), win::RT_GROUP_ICON, icon.id);
    ASSERT_TRUE(file.has_value());
    // Stops the test on a mismatch, since the loop below indexes the table by the expected count.
    ASSERT_EQ(Read16(*file, 4), icon.sizes.size());
    for (size_t i = 0; i < icon.sizes.size(); ++i) {
      // The third image, i = 2, has its entry at 6 + 32 = 38.
      const size_t entry = 6 + 16 * i;
      // The width is a single byte, which cannot hold 256; the format writes 0 for it.
      EXPECT_EQ((*file)[entry] ? (*file)[entry] : 256, icon.sizes[i]);
      EXPECT_EQ(Read16(*file, entry + 6), 32) << "bits per pixel";
      gdi::HICON loaded = gdi::CreateIconFromIconFile(*file, icon.sizes[i], icon.sizes[i]);
      ASSERT_NE(loaded, nullptr) << icon.sizes[i];
      gdi::ICONINFO info{};
      ASSERT_TRUE(gdi::GetIconInfo(loaded, &info));
      // GetIconInfo hands out bitmaps that belong to the caller, separate from the icon, so all
      // three are deleted.
      gdi::DeleteObject(info.hbmColor);
      gdi::DeleteObject(info.hbmMask);
      gdi::DestroyIcon(loaded);
    }
  }
  // Numbers without an icon must give no result, not some other icon in its place.
  EXPECT_FALSE(win::FindModuleResource(ModuleInstance(), win::RT_GROUP_ICON, 204).has_value());
  EXPECT_EQ(gdi::LoadIconFromModule(ModuleInstance(), 209, 16, 16), nullptr);
}

TEST(ModuleResourcesTest, TheVersionBlockNamesTheModule) {
  auto block = win::FindModuleResource(ModuleInstance(), win::RT_VERSION, 1);
  ASSERT_TRUE(block.has_value());
  const auto fixed = win::VersionFixedInfo(*block);
  ASSERT_TRUE(fixed.has_value());
  // Each half of a word is one part of the version: 0x00010000 is 1.0 and 0x00000001 is 0.1,
  // together 1.0.0.1.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
  const struct {
    const char16_t* key;
    const char16_t* text;
  } texts[] = {{u"FileVersion", u"1.0.0.1"},
               {u"ProductVersion", u"1.0.0.1"},
               {u"InternalName", u"ShellExtension.dll"},
               {u"OriginalFilename", u"QuorSyncShellExtension.dll"},
               {u"CompanyName", u""},
               {u"ProductName", u""}};
  for (const auto& t : texts) {
    // The block's name joins language 0409, U.S. English, and code page 04B0, which is 1200 for
    // Unicode.
    const auto value = win::VersionQueryString(*block, std::u16string(u"\\StringFileInfo\\040904b0\\") + t.key);
    ASSERT_TRUE(value.has_value()) << win::Utf16ToUtf8(t.key);
    EXPECT_EQ(*value, t.text);
  }
  EXPECT_FALSE(win::VersionQueryString(*block, u"\\StringFileInfo\\040904B0\\Comments").has_value());
  // Every cut of the block reads only inside it (AddressSanitizer watches
  // the copies' ends) and never answers with another text.
  for (size_t cut = 0; cut < block->size(); ++cut) {
    std::vector<uint8_t> part(block->begin(), block->begin() + long(cut));
    const auto value = win::VersionQueryString(part, u"\\StringFileInfo\\040904B0\\OriginalFilename");
    // No answer is accepted for a shortened block; if there is one, it must be the complete text.
    if (value) {
      EXPECT_EQ(*value, u"QuorSyncShellExtension.dll") << cut;
    }
    // The result is ignored: what matters is that the call stays within the shortened copy.
    win::VersionFixedInfo(part);
  }
}

TEST(ModuleResourcesTest, AMaskIconBecomesOpaqueWhereItsMaskIsBlack) {
  // 24 bits, no alpha of its own: the top three rows and the left column
  // transparent, the rest red. Not symmetric, so a flipped mask shows.
  const auto file = gdi::testing::IconFile(
      {{8, 24, gdi::testing::DibImage(8, 24, [](int, int) { return 0xFF0000u; },
                                      [](int x, int y) { return y < 3 || x == 0; })}});
  const BufferedPaintFunctions paint = LoadBufferedPaint();
  // The conversion needs buffered painting, so without it the pixel checks below would say nothing
  // about the mask.
  ASSERT_TRUE(paint.Available());
  gdi::HBITMAP bitmap = IconToMenuBitmap(paint, gdi::CreateIconFromIconFile(file, 8, 8), 8, 8);
  ASSERT_NE(bitmap, nullptr);
  gdi::HDC dc = gdi::CreateCompatibleDC(nullptr);
  gdi::BITMAPINFO info{};
  info.bmiHeader.biWidth = 8;
  info.bmiHeader.biHeight = -8;
  std::vector<uint32_t> rows(64);
  ASSERT_EQ(gdi::GetDIBits(dc, bitmap, 0, 8, rows.data(), &info, gdi::DIB_RGB_COLORS), 8);
  // The top three rows and the left column must be zero in every byte. The others must be red with
  // full alpha, 0xFFFF0000, although the source had no alpha.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(rows[size_t(y) * 8 + x], (y < 3 || x == 0) ? 0u : 0xFFFF0000u) << x << "," << y;
  gdi::DeleteObject(bitmap);
  gdi::DeleteDC(dc);

  EXPECT_EQ(IconToMenuBitmap(BufferedPaintFunctions{}, gdi::CreateIconFromIconFile(file, 8, 8), 8, 8), nullptr)
      << "no buffered painting: the icon is consumed and no bitmap made";
}

TEST(ModuleResourcesTest, HasAlphaLooksOnlyInsideTheArea) {
  // 3 x 2 pixels in rows of 4: the fourth word of each row lies outside.
  const struct {
    std::vector<uint32_t> words;
    bool alpha;
  } cases[] = {
      {{0, 0, 0, 0xFF000000, 0, 0, 0, 0}, false},
      {{0, 0, 0, 0, 0, 0x01000000, 0, 0}, true},
      {{0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF, 0, 0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF, 0}, false},
      {{0, 0, 0x80000000, 0, 0, 0, 0, 0}, true},
  };
  // Width 3, height 2, row length 4. In the first case the alpha is at index 3, outside the width,
  // and does not count. In the second, index 5 is row 1, column 1, where even an alpha of 1 does.
  for (const auto& c : cases) EXPECT_EQ(HasAlpha(c.words.data(), 3, 2, 4), c.alpha);
}

TEST(ModuleResourcesTest, TheModuleHandsOutOneGlobalInterfaceTable) {
  com::IGlobalInterfaceTable* first = nullptr;
  com::IGlobalInterfaceTable* second = nullptr;
  ASSERT_EQ(Module().GetGITPtr(&first), com::S_OK);
  ASSERT_EQ(Module().GetGITPtr(&second), com::S_OK);
  EXPECT_EQ(first, second);
  // A null output pointer is refused with an error instead of being written to.
  EXPECT_EQ(Module().GetGITPtr(nullptr), com::E_POINTER);
  com::IGlobalInterfaceTable* standard = nullptr;
  ASSERT_EQ(com::GetStdGlobalInterfaceTable(&standard), com::S_OK);
  EXPECT_EQ(standard, first) << "the process's standard table";
  // Each successful request added a reference, so the one table is released three times.
  standard->Release();
  first->Release();
  second->Release();
}

}  // namespace
}  // namespace shellext::testing
