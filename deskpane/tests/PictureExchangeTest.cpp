#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CanvasSupport.h"
#include "GifEncoder.h"
#include "MaskLayers.h"
#include "PictureLayer.h"
#include "TipLayers.h"
#include "FakeDataObject.h"
#include "VoravadiClipboard.h"
#include "com/DragDrop.h"
#include "win/Clipboard.h"
#include "win/Text.h"

namespace deskpane::test {
namespace {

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
  }
  ~PictureExchangeTest() override { std::filesystem::remove_all(folder); }

  Layers::CPictureLayer* Placed() const { return dynamic_cast<Layers::CPictureLayer*>(Page()->GetFloatLayer()); }
  // The placement ended with commit: the picture is on the paint layer and
  // fills exactly its rectangle there.
  void ExpectCommitted(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour) {
    Page()->CloseFloatLayer(true);
    ASSERT_EQ(Page()->GetFloatLayer(), nullptr);
    const std::vector<uint32_t> pixels = PaintPixels();
    for (int py = 0; py < kHeight; ++py)
      for (int px = 0; px < kWidth; ++px) {
        const bool inside = px >= x && px < x + width && py >= y && py < y + height;
        ASSERT_EQ(pixels[size_t(py) * kWidth + size_t(px)], inside ? colour : 0u) << px << "," << py;
      }
  }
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
  // The text of the tip beside the mask's frame; empty while none shows.
  std::u16string MaskTip() const {
    auto* mask = dynamic_cast<Layers::CMaskLayer*>(Page()->GetMaskLayer());
    auto* frame = mask != nullptr ? dynamic_cast<Layers::CObjectAdjustLayer*>(mask->frame) : nullptr;
    auto* tip = frame != nullptr ? dynamic_cast<Layers::CTooltipsLayer*>(frame->tooltip) : nullptr;
    return tip != nullptr && tip->IsVisible() ? tip->text : std::u16string();
  }
  // The page's drawing holds the frame at (x, y) and nothing else.
  static void ExpectFrameAt(CVoravadiFactory* page, const gdi::Bitmap& frame, int32_t x, int32_t y) {
    const gdi::Bitmap& drawn =
        dynamic_cast<Layers::CPaintLayer*>(page->GetPaintLayer())->OwnCanvas()->GetBitmap()->Pixels();
    for (int py = 0; py < kHeight; ++py)
      for (int px = 0; px < kWidth; ++px) {
        const bool inside = px >= x && px < x + frame.width && py >= y && py < y + frame.height;
        const uint32_t got = drawn.at(px, py);
        ASSERT_EQ(inside ? got : got >> 24, inside ? frame.at(px - x, py - y) : 0u) << px << "," << py;
      }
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
  Layers::CPictureLayer* placed = Placed();
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(placed->x, 30);
  EXPECT_EQ(placed->y, 40);
  EXPECT_EQ(placed->path, u"");
  ASSERT_EQ(placed->image->GetWidth(), 10u);
  ASSERT_EQ(placed->image->GetHeight(), 5u);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 10; ++x)
      ASSERT_EQ(placed->image->Pixels().at(x, y), PagePixel(30 + x, 40 + y)) << x << "," << y;
  // Committed onto a cleared page, the pasted area is back in place.
  Paint()->OwnCanvas()->GetGraphics()->Clear(Gdiplus::Color(0));
  Page()->CloseFloatLayer(true);
  const std::vector<uint32_t> committed = PaintPixels();
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const bool inside = x >= 30 && x < 40 && y >= 40 && y < 45;
      const uint32_t got = committed[size_t(y) * kWidth + size_t(x)];
      if (!inside) {
        ASSERT_EQ(got, 0u) << x << "," << y;
        continue;
      }
      const uint32_t want = PagePixel(x, y);
      ASSERT_EQ(got >> 24, want >> 24) << x << "," << y;
      for (int shift : {0, 8, 16})  // colour over clear, within rounding
        ASSERT_NEAR(int(got >> shift & 0xFF), int(want >> shift & 0xFF), 1) << x << "," << y;
    }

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
  EXPECT_EQ(Placed()->image->GetWidth(), 4u);
  EXPECT_EQ(Placed()->path, win::Utf8ToUtf16(small));
  ExpectCommitted(20, 20, 4, 3, 0xFF336699);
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
      EXPECT_EQ(Placed()->path, win::Utf8ToUtf16(c.path)) << c.name;
      ExpectCommitted(50, 45, 21, 10, 0xFF336699);
    }
  }
  window->EnableDrop(false);
  FakeDataObject data;
  com::DWORD effect = 0;
  EXPECT_EQ(com::PlayDragForTesting(handle, &data, 0, {com::POINTL{1, 1}}, true, com::DROPEFFECT_COPY, &effect),
            com::DRAGDROP_E_NOTREGISTERED);
}

TEST_F(PictureExchangeTest, TheDragImageHelperIsToldEachStepAndTheTargetIsLockedWhileRegistered) {
  const std::string png = WritePng("shown.png", 8, 6);
  win::POINT origin{0, 0};
  win::ClientToScreen(handle, &origin);
  const com::POINTL first{com::LONG(origin.x + 30), com::LONG(origin.y + 20)};
  const com::POINTL last{com::LONG(origin.x + 40), com::LONG(origin.y + 25)};
  auto at = [](com::POINTL p) { return std::to_string(p.x) + "," + std::to_string(p.y); };
  const std::string shownOn = std::to_string(reinterpret_cast<uintptr_t>(handle));
  struct Case {
    const char* name;
    bool drop;
    std::vector<std::string> steps;
    com::DWORD effect;
  } cases[] = {
      {"dropped",
       true,
       {"enter " + shownOn + " " + at(first) + " 3 data", "over " + at(last) + " 3", "drop " + at(last) + " 3 data"},
       com::DROPEFFECT_COPY},
      {"left", false, {"enter " + shownOn + " " + at(first) + " 3 data", "over " + at(last) + " 3", "leave"},
       com::DROPEFFECT_NONE},
  };
  com::TakeDragImageStepsForTesting();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDataObject data;
    data.entries.push_back({win::CF_HDROP, win::MakeDropFiles({win::Utf8ToUtf16(png)})});
    com::DWORD effect = 77;
    ASSERT_EQ(com::PlayDragForTesting(handle, &data, 0, {first, last}, c.drop,
                                      com::DROPEFFECT_COPY | com::DROPEFFECT_MOVE, &effect),
              com::S_OK);
    EXPECT_EQ(effect, c.effect);
    EXPECT_EQ(com::TakeDragImageStepsForTesting(), c.steps);
    EXPECT_EQ(Placed() != nullptr, c.drop);
    Page()->CloseFloatLayer(true);
  }

  // The lock is held exactly while the window is registered (command 2069).
  ASSERT_EQ(com::PlayDragForTesting(handle, nullptr, 0, {first}, false, 0, nullptr), com::E_FAIL)
      << "no data object";
  struct Step {
    intptr_t enable;
    bool registered;
    int locks;
  } steps[] = {{0, false, 0}, {0, false, 0}, {1, true, 1}, {1, true, 1}, {0, false, 0}};
  FakeDataObject none;
  for (const Step& step : steps) {
    EXPECT_TRUE(VoravadiCommand(handle, 2069, step.enable));
    EXPECT_EQ(window->IsDropEnabled(), step.registered);
    const com::HRESULT played = com::PlayDragForTesting(handle, &none, 0, {first}, false, 0, nullptr);
    EXPECT_EQ(played == com::DRAGDROP_E_NOTREGISTERED, !step.registered);
    EXPECT_EQ(window->DropLockCountForTesting(), step.locks);
  }
}

TEST_F(PictureExchangeTest, WithoutTheDragImageHelperDropsStillPlacePictures) {
  com::SetDragDropHelperAvailableForTesting(false);
  const win::RECT where{0, 0, kWidth, kHeight};
  const win::HWND other = CreateVoravadiWnd(nullptr, &where, false);
  com::SetDragDropHelperAvailableForTesting(true);
  ASSERT_NE(other, nullptr);
  CVoravadiWnd* made = FindVoravadiWnd(other);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->DropLockCountForTesting(), 1);
  const std::string png = WritePng("plain.png", 4, 4);
  FakeDataObject data;
  data.entries.push_back({win::CF_HDROP, win::MakeDropFiles({win::Utf8ToUtf16(png)})});
  com::TakeDragImageStepsForTesting();
  com::DWORD effect = 0;
  win::POINT origin{0, 0};
  win::ClientToScreen(other, &origin);
  EXPECT_EQ(com::PlayDragForTesting(other, &data, 0, {com::POINTL{com::LONG(origin.x + 9), com::LONG(origin.y + 9)}},
                                    true, com::DROPEFFECT_COPY, &effect),
            com::S_OK);
  EXPECT_EQ(effect, com::DROPEFFECT_COPY);
  EXPECT_TRUE(com::TakeDragImageStepsForTesting().empty());
  DestroyVoravadiWnd(other);
  win::DestroyWindow(other);
}

TEST_F(PictureExchangeTest, CtrlVTakesAPrivateBlockFoundOnTheClipboardByItsNamesBeginning) {
  // Another build of the board registers the private block under a longer
  // name that begins with the format's own; the lookup matches by that
  // beginning, case-sensitively.
  gdi::Bitmap region = *gdi::Bitmap::Create(3, 2);
  for (uint32_t& p : region.pixels) p = 0x80112233;
  const std::string block = MakeVoravadiBlock(17, 9, region);
  struct Case {
    const char* name;
    const char* format;
    bool placedAtOwn;
  } cases[] = {
      {"the format's own name", "FenVoravadi", true},
      {"a longer name with the same beginning", "FenVoravadi 2", true},
      {"a name differing in case", "fenvoravadiX", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(win::OpenClipboard());
    ASSERT_TRUE(win::EmptyClipboard());
    ASSERT_TRUE(win::SetClipboardData(win::RegisterClipboardFormat(c.format), block));
    ASSERT_TRUE(win::SetClipboardData(win::CF_BITMAP, gdi::MakeDib(region)));
    ASSERT_TRUE(win::CloseClipboard());
    Key('V');
    ASSERT_NE(Placed(), nullptr);
    EXPECT_EQ(Placed()->x, c.placedAtOwn ? 17 : 0);
    EXPECT_EQ(Placed()->y, c.placedAtOwn ? 9 : 0);
    EXPECT_EQ(Placed()->image->GetWidth(), 3u);
    if (c.placedAtOwn) {
      EXPECT_EQ(Placed()->image->Pixels().pixels, region.pixels) << "alpha kept";
    }
    Page()->CloseFloatLayer(true);
  }
}

// An animated GIF of `frames` frames of 12 x 8, each one flat colour.
std::string WriteGif(const std::string& path, int frames) {
  GifEncoder::AnimatedGifEncoder gif;
  EXPECT_TRUE(gif.Start(win::Utf8ToUtf16(path)));
  gif.SetDelay(100);
  gif.SetRepeat(0);
  for (int i = 0; i < frames; ++i) {
    Gdiplus::Bitmap frame(12, 8);
    for (uint32_t& p : frame.Pixels().pixels) p = 0xFF000000u | uint32_t(i * 25) << 16 | uint32_t(250 - i * 25);
    EXPECT_TRUE(gif.AddFrame(&frame));
  }
  EXPECT_TRUE(gif.Finish());
  return path;
}

TEST_F(PictureExchangeTest, OpenedImagesReplaceThePagesWithOnePagePerFrame) {
  const std::string gif = WriteGif(folder + "/ten.gif", 10);
  gdi::FrameImage decoded;
  ASSERT_TRUE(decoded.Load(win::Utf8ToUtf16(gif).c_str()));
  ASSERT_EQ(decoded.GetFrameCount(), 10u);
  struct Case {
    int32_t maxPages;
    bool centred;
    int32_t pages;
    int32_t x, y;  // where the frame lands
  };
  // The client and the page are 160 x 120: centred, a 12 x 8 image stands at
  // (74, 56); otherwise at the last image position.
  const Case cases[] = {{3, false, 3, 0, 0}, {0, true, 10, 74, 56}, {20, false, 10, 74, 56}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxPages);
    window->InsertPage(1, false, false);
    window->GetCurrentParam()->color = 0x80123456;
    // Through the command, which answers false whatever happens.
    const std::u16string path = win::Utf8ToUtf16(gif);
    VoravadiParam record{};
    record.text = path.c_str();
    record.value = c.maxPages;
    record.flag = c.centred;
    EXPECT_FALSE(VoravadiCommand(handle, 515, reinterpret_cast<intptr_t>(&record)));
    ASSERT_EQ(window->GetPageCount(), c.pages);
    EXPECT_EQ(window->GetCurrentPageIndex(), 0);
    EXPECT_EQ(Page(), window->GetPage(0));
    EXPECT_EQ(window->GetCurrentParam()->color, 0x80123456u);
    for (int32_t i = 0; i < c.pages; ++i) {
      SCOPED_TRACE(i);
      ExpectFrameAt(window->GetPage(i), decoded.SelectFrame(i)->Pixels(), c.x, c.y);
    }
    if (c.centred) {
      EXPECT_EQ(window->GetOptions().maskFlags, 3u);
      const RECT& shown = window->GetOptions().drawRect;
      EXPECT_EQ(std::vector<long>({shown.left, shown.top, shown.right, shown.bottom}),
                std::vector<long>({74, 56, 86, 64}));
      // The user is asked to confirm the area, in the window's own words.
      EXPECT_EQ(MaskTip(), u"double click to confirm the drawing area");
    } else {
      EXPECT_EQ(MaskTip(), u"");
    }
    window->SetBoardMode(0, false);
  }

  // A file that does not load leaves the pages as they were.
  window->InsertPage(1, false, true);
  CVoravadiFactory* current = Page();
  const int32_t before = window->GetPageCount();
  for (const std::string& bad : {Write("note.txt", "not an image"), folder + "/missing.gif"}) {
    EXPECT_FALSE(window->OpenImage(win::Utf8ToUtf16(bad), 0, false)) << bad;
    EXPECT_EQ(window->GetPageCount(), before) << bad;
    EXPECT_EQ(Page(), current) << bad;
    EXPECT_EQ(window->GetCurrentPageIndex(), 1) << bad;
  }
}

// Files of a few dozen bytes whose headers declare an 8192 by 8192 picture
// their data cannot fill: none opens, counts frames or is inserted, and
// the pages stay as they were.
TEST_F(PictureExchangeTest, SmallFilesDeclaringHugePicturesAreRefusedEverywhere) {
  // A GIF screen of that size around one pixel, and a PNG cut in its data.
  const std::string screen(
      "\x47\x49\x46\x38\x39\x61\x00\x20\x00\x20\x81\x00\x00\x00\x00\x00\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\x2C\x00"
      "\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3B",
      41);
  const std::string png(
      "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x20\x00\x00\x00\x20\x00\x08\x06\x00"
      "\x00\x00\x72\xAA\xCA\x59\x00\x00\x00\x10\x49\x44\x41\x54\x78\x9C\xED\xC1\x01\x0D\x00\x00\x00\xC2\xA0\xF7\x4F"
      "\x6D\x0E\x37\xDC\x8C\x37\x7D",
      61);
  // An 8 by 8 JPEG whose frame header is made to say 8192 by 8192.
  gdi::Bitmap small = *gdi::Bitmap::Create(8, 8);
  std::string jpeg = *gdi::EncodeImage(small, gdi::ImageEncoders()[2].clsid);
  const size_t sof = jpeg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  jpeg.replace(sof + 5, 4, std::string("\x20\x00\x20\x00", 4));

  window->InsertPage(1, false, true);
  CVoravadiFactory* current = Page();
  const int32_t pages = window->GetPageCount();
  struct Case {
    const char* name;
    const std::string& bytes;
  };
  const Case cases[] = {{"screen.gif", screen}, {"cut.png", png}, {"blocks.jpg", jpeg}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string path = win::Utf8ToUtf16(Write(c.name, c.bytes));
    VoravadiParam record{};
    record.text = path.c_str();
    record.count = -1;
    EXPECT_TRUE(VoravadiCommand(handle, 2053, reinterpret_cast<intptr_t>(&record)));
    EXPECT_EQ(record.count, 0);
    EXPECT_FALSE(VoravadiCommand(handle, 515, reinterpret_cast<intptr_t>(&record)));
    EXPECT_EQ(window->GetPageCount(), pages);
    EXPECT_EQ(Page(), current);
    EXPECT_FALSE(window->InsertPicture(path));
    EXPECT_EQ(Placed(), nullptr);
  }
}

// A placed picture with frames (the GIF maker's placement) puts each frame
// on a page of its own; the picture stays the caller's, on its first frame.
TEST_F(PictureExchangeTest, PlacedPictureFramesGoOnePerPage) {
  const std::string gif = WriteGif(folder + "/three.gif", 3);
  gdi::FrameImage decoded;
  ASSERT_TRUE(decoded.Load(win::Utf8ToUtf16(gif).c_str()));
  std::unique_ptr<Gdiplus::Bitmap> picture(Gdiplus::Bitmap::FromFile(win::Utf8ToUtf16(gif).c_str()));
  ASSERT_EQ(picture->GetLastStatus(), Gdiplus::Ok);
  ASSERT_EQ(picture->GetFrameCount(), 3u);
  EXPECT_EQ(picture->Pixels().pixels, decoded.SelectFrame(0)->Pixels().pixels);

  const Gdiplus::Matrix identity;
  window->AddImageFrames(Gdiplus::PointF{30.6f, 20.2f}, &identity, picture.get());
  ASSERT_EQ(window->GetPageCount(), 3);
  EXPECT_EQ(window->GetCurrentPageIndex(), 0);
  EXPECT_EQ(Page(), window->GetPage(0));
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ExpectFrameAt(window->GetPage(i), decoded.SelectFrame(i)->Pixels(), 30, 20);
  }
  EXPECT_EQ(picture->GetActiveFrame(), 0u);
  EXPECT_EQ(picture->Pixels().pixels, decoded.SelectFrame(0)->Pixels().pixels);

  // The GIF maker's placement of an inserted animated picture ends there:
  // on a board of one page, one page per frame at the placement's point.
  while (window->GetPageCount() > 1) window->DeletePage(1);
  Paint()->ClearAll();
  ASSERT_TRUE(window->InsertPicture(win::Utf8ToUtf16(gif)));
  ASSERT_NE(Placed(), nullptr);
  Placed()->gifMode = true;
  Page()->CloseFloatLayer(true);
  ASSERT_EQ(window->GetPageCount(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ExpectFrameAt(window->GetPage(i), decoded.SelectFrame(i)->Pixels(), 20, 20);
  }

  // With two pages or more nothing is placed.
  window->AddImageFrames(Gdiplus::PointF{0, 0}, &identity, picture.get());
  EXPECT_EQ(window->GetPageCount(), 3);
  ExpectFrameAt(window->GetPage(1), decoded.SelectFrame(1)->Pixels(), 20, 20);

  // A one-frame picture on the one page it has.
  while (window->GetPageCount() > 1) window->DeletePage(1);
  const std::u16string png = win::Utf8ToUtf16(WritePng("one.png", 5, 4));
  const std::unique_ptr<Gdiplus::Bitmap> single(Gdiplus::Bitmap::FromFile(png.c_str()));
  ASSERT_EQ(single->GetFrameCount(), 1u);
  EXPECT_EQ(single->SelectActiveFrame(1), Gdiplus::InvalidParameter);
  window->AddImageFrames(Gdiplus::PointF{0, 0}, &identity, single.get());
  EXPECT_EQ(window->GetPageCount(), 1);
}

// Framing the drawing in board mode 1 asks for confirmation by the mask's tip.
TEST_F(PictureExchangeTest, FramingTheContentShowsTheConfirmationTip) {
  const char16_t key[] = u"confirm_drawing_area", text[] = u"confirm here";
  VoravadiParam record{};
  record.flag = reinterpret_cast<intptr_t>(key);
  record.text = text;
  ASSERT_TRUE(VoravadiCommand(handle, 2624, reinterpret_cast<intptr_t>(&record)));
  EXPECT_EQ(MaskTip(), u"");
  window->SetBoardMode(1, true);
  EXPECT_EQ(MaskTip(), u"confirm here");
}

}  // namespace
}  // namespace deskpane::test
