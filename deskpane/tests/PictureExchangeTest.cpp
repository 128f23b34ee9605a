#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "CanvasSupport.h"
#include "FakeDataObject.h"
#include "VoravadiClipboard.h"
#include "com/DragDrop.h"
#include "win/Clipboard.h"
#include "win/Text.h"

namespace deskpane::test {
namespace {

// Takes the picture a placement hands it and keeps where it was put.
class PictureStandIn : public CInteractLayer {
 public:
  explicit PictureStandIn(Gdiplus::Bitmap* bitmap) : picture(bitmap) {}
  std::unique_ptr<Gdiplus::Bitmap> picture;
};

uint32_t PagePixel(int x, int y) {
  return uint32_t(x & 0xFF) | uint32_t(y & 0xFF) << 8 | uint32_t((x * 7 + y) & 0xFF) << 16 |
         uint32_t(0x40 + (x * y) % 0xC0) << 24;
}

struct PictureExchangeTest : CanvasFixture {
  PictureExchangeTest() {
    char pattern[] = "/tmp/deskpane-exchange-XXXXXX";
    EXPECT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    win::SetClipboardBusyForTesting(0);
    Page()->layerCreators[kLayerPicture] = [](uint32_t, intptr_t bitmap) -> CInteractLayer* {
      return new PictureStandIn(reinterpret_cast<Gdiplus::Bitmap*>(bitmap));
    };
  }
  ~PictureExchangeTest() override { std::filesystem::remove_all(folder); }

  PictureStandIn* Placed() const { return dynamic_cast<PictureStandIn*>(Page()->GetFloatLayer()); }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string WritePng(const std::string& name, int32_t width, int32_t height) {
    gdi::Bitmap bitmap = *gdi::Bitmap::Create(width, height);
    for (uint32_t& p : bitmap.pixels) p = 0xFF336699;
    return Write(name, *gdi::EncodeImage(bitmap, gdi::ImageEncoders()[1].clsid));
  }
  // A shortcut as the window gets it: some layer has the keyboard.
  void Key(int key) {
    if (Page()->focusLayer == nullptr) Page()->SetFocusLayer(Page()->GetPaintLayer());
    win::SetKeyStateForTesting(win::VK_CONTROL, true);
    win::SendMessageA(handle, win::WM_KEYDOWN, win::WPARAM(key), 1);
    win::SetKeyStateForTesting(win::VK_CONTROL, false);
  }
  std::string folder;
};

TEST_F(PictureExchangeTest, CtrlCCopiesTheSelectionAndCtrlVPutsItBackWithItsAlpha) {
  gdi::Bitmap& pixels = Paint()->OwnCanvas()->GetBitmap()->Pixels();
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) pixels.at(x, y) = PagePixel(x, y);
  auto* select = dynamic_cast<Layers::CSelectLayer*>(
      Page()->CreateLayer(kLayerSelect, Page()->GetRootLayer(), kLayerTopBand, 0));
  ASSERT_NE(select, nullptr);
  Page()->floatLayer = select;
  select->selection = RECT{30, 40, 40, 45};
  Key('C');

  ASSERT_TRUE(win::OpenClipboard());
  const std::optional<std::string> block = win::GetClipboardData(win::RegisterClipboardFormat("FenVoravadi"));
  EXPECT_TRUE(win::IsClipboardFormatAvailable(win::CF_BITMAP));
  ASSERT_TRUE(win::CloseClipboard());
  ASSERT_TRUE(block.has_value());
  ASSERT_EQ(block->size(), 728u);
  VoravadiClipHeader header;
  std::unique_ptr<Gdiplus::Bitmap> copied(
      ReadVoravadiBlock({reinterpret_cast<const uint8_t*>(block->data()), block->size()}, &header));
  EXPECT_EQ(header.left, 30);
  EXPECT_EQ(header.top, 40);
  EXPECT_EQ(header.width, 10);
  EXPECT_EQ(header.height, 5);

  Key('V');
  PictureStandIn* placed = Placed();
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(placed->x, 30);
  EXPECT_EQ(placed->y, 40);
  ASSERT_EQ(placed->picture->GetWidth(), 10u);
  ASSERT_EQ(placed->picture->GetHeight(), 5u);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 10; ++x)
      ASSERT_EQ(placed->picture->Pixels().at(x, y), PagePixel(30 + x, 40 + y)) << x << "," << y;

  // On the capture board the keys go on to the layers: nothing is pasted.
  delete Page()->GetFloatLayer();
  window->SetBoardMode(3, false);
  Key('V');
  EXPECT_EQ(Placed(), nullptr);
}

TEST_F(PictureExchangeTest, InsertedPicturesAreCheckedAgainstTheSizeLimitOnTheGIFMaker) {
  const std::string small = WritePng("small.png", 4, 3);
  const std::string notPicture = Write("note.txt", "not a picture");
  ASSERT_LT(std::filesystem::file_size(small), 1024u);
  window->SetBoardMode(2, false);

  // No limit text: every file is refused with 8200.
  target.codes.clear();
  EXPECT_TRUE(window->InsertPicture(win::Utf8ToUtf16(small)));
  EXPECT_EQ(target.Count(kNotifyPictureTooLarge), 1u);
  EXPECT_EQ(Placed(), nullptr);
  // A file that cannot be opened is refused, not loaded unchecked.
  EXPECT_FALSE(window->InsertPicture(win::Utf8ToUtf16(folder + "/missing.png")));

  window->SetText(u"confirm_picture_size_limit", u"1");
  window->SetBoardMode(0, false);  // the cached limit is still 0: read again
  window->SetBoardMode(2, false);
  target.codes.clear();
  EXPECT_FALSE(window->InsertPicture(win::Utf8ToUtf16(notPicture)));
  EXPECT_EQ(Placed(), nullptr);
  EXPECT_TRUE(window->InsertPicture(win::Utf8ToUtf16(small)));
  EXPECT_EQ(target.Count(kNotifyPictureTooLarge), 0u);
  ASSERT_NE(Placed(), nullptr);
  EXPECT_EQ(Placed()->x, 20);
  EXPECT_EQ(Placed()->y, 20);
  EXPECT_EQ(Placed()->picture->GetWidth(), 4u);
}

TEST_F(PictureExchangeTest, DroppedPicturesArePlacedCentredAndOtherFilesRefused) {
  ASSERT_TRUE(window->IsDropEnabled());
  const std::string png = WritePng("drop.png", 21, 10);
  const std::string text = Write("drop.txt", "hello");
  win::POINT origin{0, 0};
  win::ClientToScreen(handle, &origin);
  struct Case {
    const char* name;
    std::string path;
    com::DWORD effect;
    bool placed;
  };
  const Case cases[] = {{"a text file", text, com::DROPEFFECT_NONE, false},
                        {"a PNG", png, com::DROPEFFECT_COPY, true}};
  for (const Case& c : cases) {
    FakeDataObject data;
    data.entries.push_back({win::CF_HDROP, win::MakeDropFiles({win::Utf8ToUtf16(c.path)})});
    com::DWORD effect = 77;
    const com::POINTL at{com::LONG(origin.x + 60), com::LONG(origin.y + 50)};
    ASSERT_EQ(com::PlayDragForTesting(handle, &data, 0, {at, at}, true, com::DROPEFFECT_COPY, &effect), com::S_OK)
        << c.name;
    EXPECT_EQ(effect, c.effect) << c.name;
    ASSERT_EQ(Placed() != nullptr, c.placed) << c.name;
    if (c.placed) {
      EXPECT_EQ(Placed()->x, 60 - 10) << c.name;
      EXPECT_EQ(Placed()->y, 50 - 5) << c.name;
    }
  }
  window->EnableDrop(false);
  FakeDataObject data;
  com::DWORD effect = 0;
  EXPECT_EQ(com::PlayDragForTesting(handle, &data, 0, {com::POINTL{1, 1}}, true, com::DROPEFFECT_COPY, &effect),
            com::DRAGDROP_E_NOTREGISTERED);
}

}  // namespace
}  // namespace deskpane::test
