// The canvas window and its entry functions: the command tables, pages,
// board size, shortcuts and the private messages.
#include <dlfcn.h>

#include <cstring>

#include "CanvasSupport.h"

namespace deskpane::test {
namespace {

using CanvasWindowTest = CanvasFixture;

TEST_F(CanvasWindowTest, CommandTableAnswersAsItsRowsSay) {
  Gdiplus::Bitmap sentinel(1, 1);
  VoravadiParam thumbnail{};
  struct Case {
    const char* what;
    bool set;  // VoravadiSetCommand rather than VoravadiCommand
    uint32_t code;
    intptr_t parameter;
    bool result;
  };
  const Case cases[] = {
      {"delete the only page", false, 2052, 0, true},
      {"delete past the pages", false, 2052, 5, true},
      {"select past the pages", false, 2049, 3, true},
      {"thumbnail past the pages", false, 2067, reinterpret_cast<intptr_t>(&thumbnail), true},
      {"nothing", false, 2321, 0, true},
      {"not in the table", false, 999, 0, false},
      {"open image", false, 515, 0, false},
      {"settings 4097", true, 4097, 0, true},
      {"settings 4100", true, 4100, 0, false},
      {"settings below the range", true, 1281, 3, false},
  };
  thumbnail.value = 1;
  thumbnail.bitmap = &sentinel;
  for (const Case& c : cases) {
    const bool got = c.set ? VoravadiSetCommand(handle, c.code, c.parameter) : VoravadiCommand(handle, c.code, c.parameter);
    EXPECT_EQ(got, c.result) << c.what;
    EXPECT_EQ(window->GetPageCount(), 1) << c.what;
    EXPECT_EQ(window->GetCurrentPageIndex(), 0) << c.what;
  }
  EXPECT_EQ(thumbnail.bitmap, nullptr);

  // Parameters reach the current page.
  const char16_t face[] = u"Serif";
  EXPECT_TRUE(VoravadiCommand(handle, 2050, -5));
  EXPECT_TRUE(VoravadiCommand(handle, 1281, 9));
  EXPECT_TRUE(VoravadiCommand(handle, 1284, reinterpret_cast<intptr_t>(face)));
  EXPECT_TRUE(VoravadiCommand(handle, 1291, 1));
  const CPaintParam& params = Page()->GetPaintParam();
  EXPECT_EQ(params.frameDelay, 0);
  EXPECT_EQ(params.penWidth, 9);
  EXPECT_EQ(params.fontName, u"Serif");
  EXPECT_TRUE(params.italic);

  // A handle nobody registered, or one forgotten, does nothing.
  for (win::HWND other : {static_cast<win::HWND>(nullptr), reinterpret_cast<win::HWND>(intptr_t(16))}) {
    EXPECT_FALSE(VoravadiCommand(other, 257, 0));
    EXPECT_FALSE(VoravadiSetCommand(other, 4097, 0));
  }
  DestroyVoravadiWnd(handle);
  EXPECT_FALSE(VoravadiCommand(handle, 257, 0));
  EXPECT_FALSE(VoravadiSetCommand(handle, 4097, 0));
}

TEST_F(CanvasWindowTest, PointerParametersAreCheckedAndTextsReadWithinTheirLength) {
  struct Case {
    bool set;
    uint32_t code;
    bool result;
  };
  // Null where a text, record or rectangle belongs.
  const Case nulls[] = {{false, 1284, false}, {false, 1285, false}, {false, 1345, false}, {false, 2053, false},
                        {false, 2065, false}, {false, 2067, false}, {false, 2624, true},  {false, 2672, false},
                        {false, 1347, true},  {true, 4225, false},  {true, 4259, false},  {true, 4260, false},
                        {true, 4261, false},  {true, 4263, false},  {true, 4257, true},   {false, 514, false},
                        {false, 515, false},  {false, 2066, false}};
  for (const Case& c : nulls)
    EXPECT_EQ(c.set ? VoravadiSetCommand(handle, c.code, 0) : VoravadiCommand(handle, c.code, 0), c.result) << c.code;

  // 2624 with one null string changes nothing; both strings replace the text.
  const char16_t key[] = u"confirm_drawing_area", text[] = u"ok";
  VoravadiParam record{};
  record.text = text;
  EXPECT_TRUE(VoravadiCommand(handle, 2624, reinterpret_cast<intptr_t>(&record)));
  EXPECT_EQ(window->GetText(key), u"double click to confirm the drawing area");
  record.flag = reinterpret_cast<intptr_t>(key);
  EXPECT_TRUE(VoravadiCommand(handle, 2624, reinterpret_cast<intptr_t>(&record)));
  EXPECT_EQ(window->GetText(key), u"ok");

  // A notification record's byte count bounds what is read: the colour
  // element lies beyond the stated length, so nothing applies.
  const std::string xml =
      "<notify type=\"voravadi\"><factory><layer action=\"background\" id=\"{DA3280FA-5631-4EE2-B57A-0CF47F9F3DB7}\">"
      "<operation><data><type>color</type><color>/wAAAP8AAAAAAAAAAAAAAA==</color></data></operation>"
      "</layer></factory></notify>";
  std::vector<uint8_t> bytes(6, 0);
  bytes.insert(bytes.end(), xml.begin(), xml.end());
  const uint32_t length = uint32_t(xml.size());
  std::memcpy(&bytes[2], &length, 4);
  VoravadiParam notification{};
  notification.text = bytes.data();
  notification.value = intptr_t(bytes.size() - 40);
  EXPECT_TRUE(VoravadiSetCommand(handle, 4225, reinterpret_cast<intptr_t>(&notification)));
  EXPECT_EQ(RootPixel(60, 60), 0xFFFFFFFFu);
  notification.value = intptr_t(bytes.size());
  EXPECT_TRUE(VoravadiSetCommand(handle, 4225, reinterpret_cast<intptr_t>(&notification)));
  EXPECT_EQ(RootPixel(60, 60), 0xFFFF0000u);  // alpha 255, red 255
}

TEST_F(CanvasWindowTest, DeletingTheCurrentPageSelectsItsNeighbour) {
  for (int i = 1; i <= 3; ++i) window->InsertPage(i, false, false);
  ASSERT_EQ(window->GetPageCount(), 4);
  std::vector<CVoravadiFactory*> pages;
  for (int i = 0; i < 4; ++i) pages.push_back(window->GetPage(i));
  struct Case {
    int select, remove;
    CVoravadiFactory* current;
    int index;
  };
  const Case cases[] = {
      {3, 3, pages[2], 2},  // the last page: the one before it
      {1, 1, pages[2], 1},  // a middle page: the one after it, at the deleted index
      {1, 0, pages[2], 0},  // another page before the current one
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(VoravadiCommand(handle, 2049, c.select));
    EXPECT_TRUE(VoravadiCommand(handle, 2052, c.remove));
    EXPECT_EQ(window->GetCurrentPage(), c.current);
    EXPECT_EQ(window->GetCurrentPageIndex(), c.index);
    EXPECT_EQ(window->factory, c.current);
  }
  EXPECT_EQ(window->GetPageCount(), 1);
  EXPECT_TRUE(VoravadiCommand(handle, 2052, 0));
  EXPECT_EQ(window->GetPageCount(), 1);
}

TEST_F(CanvasWindowTest, InsertingBeforeTheCurrentPageKeepsItsIndexOnIt) {
  CVoravadiFactory* first = Page();
  EXPECT_TRUE(VoravadiCommand(handle, 2051, 0));
  EXPECT_EQ(window->GetPageCount(), 2);
  EXPECT_EQ(window->GetCurrentPage(), first);
  EXPECT_EQ(window->GetPage(window->GetCurrentPageIndex()), first);
  // A new page takes the current page's tool and parameters when it
  // becomes current.
  VoravadiCommand(handle, 288, 0);
  VoravadiCommand(handle, 1282, intptr_t(0xFF123456));
  EXPECT_TRUE(VoravadiCommand(handle, 2049, 0));
  EXPECT_EQ(Page()->GetTool(), 4106u);
  EXPECT_EQ(Page()->GetPaintParam().color, 0xFF123456u);
}

struct TwoScreens : CanvasFixture {
  TwoScreens() : CanvasFixture({RECT{0, 0, 160, 120}, RECT{160, 0, 260, 100}}) {}
};

TEST_F(TwoScreens, PagesSpanTheVirtualScreen) {
  EXPECT_EQ(window->GetPageWidth(), 260);
  EXPECT_EQ(window->GetPageHeight(), 120);
  EXPECT_EQ(Page()->GetRootLayer()->width, 260);
  const RECT where{0, 0, 50, 50};
  win::HWND primary = CreateVoravadiWnd(nullptr, &where, true);
  EXPECT_EQ(FindVoravadiWnd(primary)->GetPageWidth(), 160);
  DestroyVoravadiWnd(primary);
  win::DestroyWindow(primary);
}

TEST_F(CanvasWindowTest, CtrlShortcutsActOnlyWhileALayerHasTheFocus) {
  VoravadiCommand(handle, 257, 0);
  Drag({POINT{20, 20}, POINT{60, 40}});
  ASSERT_EQ(Paint()->drawn.size(), 1u);
  win::SetKeyStateForTesting(win::VK_CONTROL, true);
  Page()->SetFocusLayer(nullptr);
  win::KeyForTesting(handle, 'Z', true, 1);
  EXPECT_EQ(Paint()->drawn.size(), 1u);
  Page()->SetFocusLayer(Paint());
  win::KeyForTesting(handle, 'z', true, 1);
  EXPECT_EQ(Paint()->drawn.size(), 0u);
  win::KeyForTesting(handle, 'Y', true, 1);
  EXPECT_EQ(Paint()->drawn.size(), 1u);
  win::SetKeyStateForTesting(win::VK_CONTROL, false);
  win::KeyForTesting(handle, 'Z', true, 1);
  EXPECT_EQ(Paint()->drawn.size(), 1u);
}

TEST_F(CanvasWindowTest, ResourceMessagesKeepTheLastPathAndFreeTheirRecords) {
  const char16_t id[] = u"pic-1", first[] = u"/tmp/a.png", second[] = u"/tmp/b.png";
  VoravadiParam record{};
  record.value = reinterpret_cast<intptr_t>(id);
  record.text = first;
  EXPECT_TRUE(VoravadiSetCommand(handle, 4260, reinterpret_cast<intptr_t>(&record)));
  record.text = second;
  EXPECT_TRUE(VoravadiSetCommand(handle, 4260, reinterpret_cast<intptr_t>(&record)));
  record.text = first;
  EXPECT_TRUE(VoravadiSetCommand(handle, 4261, reinterpret_cast<intptr_t>(&record)));
  EXPECT_EQ(CVoravadiWnd::FindLocalPicture(id), u"");  // posted, not yet handled
  Pump();
  EXPECT_EQ(CVoravadiWnd::FindLocalPicture(id), u"/tmp/b.png");
}

TEST_F(CanvasWindowTest, TheEntryIsExportedUnderBothNames) {
  void* library = dlopen(DESKPANE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  struct Pair {
    const char* name;
    const char* alias;
  };
  for (const Pair& p : {Pair{"CreateVoravadiWnd", "VoravadiCreateCanvas"},
                        Pair{"DestroyVoravadiWnd", "VoravadiUnregisterCanvas"}}) {
    void* a = dlsym(library, p.name);
    ASSERT_NE(a, nullptr) << p.name;
    EXPECT_EQ(a, dlsym(library, p.alias)) << p.alias;
  }
  for (const char* name : {"VoravadiCommand", "VoravadiSetCommand"}) EXPECT_NE(dlsym(library, name), nullptr) << name;
  dlclose(library);
}

TEST_F(CanvasWindowTest, PaintingComposesThePageOnItsSurface) {
  window->InvalidateRect(nullptr, false);
  Pump();
  ASSERT_NE(window->GetMemoryDC(), nullptr);
  // The compose surface holds the page: the background's white inside.
  gdi::BITMAPINFO info{};
  info.bmiHeader.biWidth = kWidth;
  info.bmiHeader.biHeight = -kHeight;
  std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
  gdi::HBITMAP bitmap = window->GetMemoryBitmap();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(gdi::GetDIBits(window->GetMemoryDC(), bitmap, 0, kHeight, pixels.data(), &info, gdi::DIB_RGB_COLORS),
            kHeight);
  EXPECT_EQ(pixels[size_t(50) * kWidth + 50] & 0xFFFFFF, 0xFFFFFFu);
}

}  // namespace
}  // namespace deskpane::test
