// The background, select and animate layers on a canvas window's page.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "CanvasSupport.h"
#include "GifEncoder.h"
#include "win/Text.h"

namespace deskpane::test {
namespace {

// Adds a temporary folder with picture writers, a shortcut for background notifications and a
// timer step to the canvas fixture.
struct CanvasLayersTest : CanvasFixture {
  CanvasLayersTest() {
    // The process number keeps test programs running side by side apart. Tests within one process
    // share the name, so the destructor has to empty it for the next one.
    folder = std::filesystem::temp_directory_path() / ("canvas_layers_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
  }
  ~CanvasLayersTest() override { std::filesystem::remove_all(folder); }

  std::u16string Path(const std::string& name) const { return win::Utf8ToUtf16((folder / name).string()); }
  // A GIF of solid frames written by the engine's own encoder, no delay set.
  std::u16string WriteGif(const std::string& name, const std::vector<uint32_t>& colours) {
    GifEncoder::AnimatedGifEncoder encoder;
    const std::u16string path = Path(name);
    EXPECT_TRUE(encoder.Start(path));
    for (uint32_t colour : colours) {
      // The 12 by 8 size is relied on by the animation tests, for the layer's width, its centring
      // and the points they read.
      Gdiplus::Bitmap frame(12, 8);
      Gdiplus::Graphics(&frame).Clear(Gdiplus::Color(colour));
      EXPECT_TRUE(encoder.AddFrame(&frame));
    }
    // The file is complete only after Finish, so the path is handed out after it.
    EXPECT_TRUE(encoder.Finish());
    return path;
  }
  std::u16string WritePng(const std::string& name, uint32_t colour) {
    Gdiplus::Bitmap picture(4, 4);
    // Clear stores the colour with its alpha instead of blending it, so 0x00FF0000 gives a fully
    // transparent picture.
    Gdiplus::Graphics(&picture).Clear(Gdiplus::Color(colour));
    const std::u16string path = Path(name);
    EXPECT_EQ(picture.Save(path.c_str(), gdi::ImageEncoders()[1].clsid), Gdiplus::Ok);
    return path;
  }
  // Hides the base fixture's accessor of the same name, so tests that want the layer itself must
  // write CanvasFixture::Background(). The operation is inserted as raw XML, unescaped.
  void Background(const std::u16string& operation) {
    Page()->ApplyNotification(u"<notify type=\"voravadi\"><factory><layer action=\"background\" id=\"" +
                              std::u16string(kBackgroundLayerId) + u"\">" + operation + u"</layer></factory></notify>");
  }
  static std::u16string Colour(const char16_t* tag, const char16_t* base64) {
    return std::u16string(u"<") + tag + u"><data><type>color</type><color>" + base64 + u"</color></data></" + tag + u">";
  }
  // Delivers the window's timer messages only (no painting).
  void Tick(uint32_t ms) {
    // Moves the test clock, then handles just this window's timer messages. The last argument of
    // PeekMessageA removes each message, without which the loop would not end. Paint messages stay
    // queued, so what a tick invalidated can still be examined.
    win::AdvanceTimersForTesting(ms);
    win::MSG msg;
    while (win::PeekMessageA(&msg, handle, win::WM_TIMER, win::WM_TIMER, 1)) win::DispatchMessageA(&msg);
  }
  Layers::CAnimateLayer* Animate() const { return dynamic_cast<Layers::CAnimateLayer*>(Page()->GetAnimateLayer()); }

  std::filesystem::path folder;
};

// Base64 of the integers 255, 0, 0, 255 (alpha, red, green, blue): blue.
constexpr char16_t kBlue[] = u"/wAAAAAAAAAAAAAA/wAAAA==";

TEST_F(CanvasLayersTest, ANewPageIsWhiteAndColourNotificationsAcceptTheElementInAnyCase) {
  EXPECT_EQ(RootPixel(60, 60), 0xFFFFFFFFu);
  struct Case {
    const char16_t* tag;
    uint32_t expected;
  };
  // Sent in this order, the page stays white for the unknown name, then turns blue, black and blue
  // again.
  const Case cases[] = {{u"operations", 0xFFFFFFFF}, {u"Operation", 0xFF0000FF}, {u"operation", 0xFF000000},
                        {u"OPERATION", 0xFF0000FF}};
  bool blue = false;
  for (const Case& c : cases) {
    // Alternate between blue and a text that does not decode (black). The
    // page routes only "operation" children; the layer itself takes the
    // element's name in any case.
    XmlDocument doc;
    ASSERT_TRUE(doc.LoadXml(Colour(c.tag, blue ? u"AAAA" : kBlue)));
    const XmlElement element = doc.GetDocumentElement();
    InteractMsg msg;
    // Sent straight to the layer, past the page's own filter on element names. The element travels
    // as an address, so it and its document must live through the call.
    msg.message = kMsgBackgroundLoad;
    msg.wParam = reinterpret_cast<uintptr_t>(&element);
    CanvasFixture::Background()->ProcessEvent(msg);
    EXPECT_EQ(msg.result, 0);
    // Flips only after a name the layer accepts, so every accepted case has to change the colour
    // and an ignored one would be noticed.
    if (std::u16string(c.tag) != u"operations") blue = !blue;
    EXPECT_EQ(RootPixel(60, 60), c.expected) << win::Utf16ToUtf8(c.tag);
  }
  // Through a whole notification document.
  Background(Colour(u"operation", kBlue));
  EXPECT_EQ(RootPixel(60, 60), 0xFF0000FFu);
}

// The page's outline shows through a clear picture background; a colour
// covers it.
TEST_F(CanvasLayersTest, TheOutlineShowsThroughAClearPictureOnly) {
  constexpr uint32_t kOutline = 0xFFFFE4C4u;
  // The picture is found by its registered identifier; the path "x" in the notification names no
  // usable file.
  CVoravadiWnd::RegisterLocalPicture(u"clear", WritePng("clear.png", 0x00FF0000));
  struct Case {
    const char* what;
    std::u16string operation;
    uint32_t onTheOutline;
  };
  // The cases build on one another on the same page: the last one shows that a colour also covers
  // the outline once a picture has let it through.
  const Case cases[] = {
      {"a colour", Colour(u"operation", kBlue), 0xFF0000FFu},
      {"a picture", u"<operation><data uniqueid=\"clear\" path=\"x\"><type>picture</type></data></operation>",
       kOutline},
      {"a colour after a picture", Colour(u"operation", kBlue), 0xFF0000FFu},
  };
  for (const Case& c : cases) {
    Background(c.operation);
    // Two points on the outline are read, one near the right edge and one near the bottom.
    EXPECT_EQ(RootPixel(148, 60), c.onTheOutline) << c.what;
    EXPECT_EQ(RootPixel(60, 108), c.onTheOutline) << c.what;
  }
}

TEST_F(CanvasLayersTest, PicturesWaitForTheirFileAndAColourDiscardsAWaitingOne) {
  const std::u16string red = WritePng("red.png", 0xFFFF0000);
  const std::u16string broken = Path("broken.png");
  { std::ofstream(win::Utf16ToUtf8(broken)) << "not a picture"; }
  auto picture = [&](const char16_t* id, const std::u16string& path) {
    Background(u"<operation><data uniqueid=\"" + std::u16string(id) + u"\" path=\"" + path +
               u"\"><type>picture</type></data></operation>");
  };
  Layers::CBackgroundLayer* layer = CanvasFixture::Background();
  // The path names a readable file, yet an identifier that is not registered makes the layer wait
  // instead of loading from that path.
  picture(u"unknown", red);
  EXPECT_NE(layer->waiting, nullptr);
  EXPECT_EQ(RootPixel(60, 60), 0xFFFFFFFFu);  // the old background stays visible
  Background(Colour(u"operation", kBlue));
  // The waiting picture must be dropped here, or it could replace the newer colour once its file
  // arrived.
  EXPECT_EQ(layer->waiting, nullptr);
  EXPECT_EQ(RootPixel(60, 60), 0xFF0000FFu);

  CVoravadiWnd::RegisterLocalPicture(u"broken", broken);
  picture(u"broken", broken);
  EXPECT_EQ(layer->waiting, nullptr);
  EXPECT_EQ(RootPixel(60, 60), 0xFF0000FFu);  // an unloadable picture leaves the background

  CVoravadiWnd::RegisterLocalPicture(u"red", red);
  // The path deliberately names the broken file, so a red page proves that the registered file was
  // used.
  picture(u"red", broken);  // the known identifier's file wins over the path
  EXPECT_EQ(RootPixel(60, 60), 0xFFFF0000u);

  // Without a unique identifier nothing changes.
  Background(u"<operation><data path=\"x\"><type>picture</type></data></operation>");
  EXPECT_EQ(RootPixel(60, 60), 0xFFFF0000u);

  // The background commands: a path that does not load keeps the picture.
  EXPECT_TRUE(VoravadiCommand(handle, 1345, reinterpret_cast<intptr_t>(broken.c_str())));
  EXPECT_EQ(RootPixel(60, 60), 0xFFFF0000u);
  EXPECT_TRUE(VoravadiCommand(handle, 1346, intptr_t(0xFF00FF00)));
  EXPECT_EQ(RootPixel(60, 60), 0xFF00FF00u);
}

TEST_F(CanvasLayersTest, TheConnectingAnimationPlaysAFrameEveryTwoHundredMilliseconds) {
  WriteGif("connecting.gif", {0xFFFF0000, 0xFF00FF00, 0xFF0000FF});
  // The command reports success although no layer is made, so its result does not tell whether an
  // animation exists.
  EXPECT_TRUE(VoravadiCommand(handle, 2640, 1));  // no resource folder yet: nothing
  EXPECT_EQ(Animate(), nullptr);
  const std::u16string resources = win::Utf8ToUtf16(folder.string());
  EXPECT_TRUE(VoravadiSetCommand(handle, 4259, reinterpret_cast<intptr_t>(resources.c_str())));
  EXPECT_TRUE(VoravadiCommand(handle, 2640, 1));
  Layers::CAnimateLayer* animate = Animate();
  ASSERT_NE(animate, nullptr);
  EXPECT_TRUE(animate->IsRunning());
  // The file sets no delay, so this is the layer's default.
  EXPECT_EQ(animate->delay, 200);
  EXPECT_EQ(animate->width, 12);
  // Centred on the page: (160 - 12) / 2 = 74.
  EXPECT_EQ(animate->x, (kWidth - 12) / 2);
  // Pairs of milliseconds and the frame expected after them. At 199 ms frame 0 still shows, at 200
  // frame 1, at 400 frame 2, and at 600 it wraps to 0. The two halves of 100 show that time adds
  // up over ticks, ending at 800 ms on frame 1, the green one read below.
  const std::vector<std::pair<uint32_t, uint32_t>> steps = {{199, 0}, {1, 1}, {200, 2}, {200, 0}, {100, 0}, {100, 1}};
  for (const auto& [ms, frame] : steps) {
    Tick(ms);
    EXPECT_EQ(animate->frame, frame) << ms;
  }
  EXPECT_EQ(RootPixel(animate->x + 3, animate->y + 3), 0xFF00FF00u);
  // Clicks pass through to the paint layer beneath.
  VoravadiCommand(handle, 257, 0);
  // Both ends of the stroke lie inside the 12 by 8 animation, so an animation that took the clicks
  // would leave nothing drawn.
  Drag({POINT{animate->x + 2, animate->y + 2}, POINT{animate->x + 8, animate->y + 5}});
  EXPECT_EQ(Paint()->drawn.size(), 1u);
  EXPECT_TRUE(VoravadiCommand(handle, 2640, 0));
  // Stopping hides the layer without deleting it, which is why the pointer can still be used.
  EXPECT_FALSE(animate->IsRunning());
  EXPECT_FALSE(animate->IsVisible());
}

TEST_F(CanvasLayersTest, ASingleFrameRedrawsOnEveryTickAndAFailedLoadStops) {
  auto* animate = static_cast<Layers::CAnimateLayer*>(
      Page()->CreateLayer(kLayerAnimate, Page()->GetRootLayer(), kLayerTopBand, 0));
  animate->SetBounds(10, 10, 12, 8, false);
  animate->LoadAnimation(WriteGif("one.gif", {0xFF0000FF}).c_str());
  animate->Start();
  // Flushes the page so that nothing is invalid; the first check in the loop then sees only what
  // the tick did.
  RootPixel(0, 0);  // everything painted
  for (int i = 0; i < 3; ++i) {
    Tick(200);
    EXPECT_EQ(animate->frame, 0u);
    // With a single frame the index stays 0, so the redraw cannot depend on the index changing.
    // The RootPixel call after it flushes the page again and so prepares the next turn.
    EXPECT_TRUE(Page()->GetRootCanvas()->IsInvalid(12, 12)) << i;
    EXPECT_EQ(RootPixel(12, 12), 0xFF0000FFu);
  }
  animate->Stop();
  animate->LoadAnimation(Path("missing.gif").c_str());
  EXPECT_EQ(animate->delay, 200);
  // Start does not notice the failed load: the layer counts as running until its first tick finds
  // nothing to play and stops it.
  animate->Start();
  EXPECT_TRUE(animate->IsRunning());
  Tick(200);
  EXPECT_FALSE(animate->IsRunning());
  EXPECT_EQ(animate->frame, 0u);
}

TEST_F(CanvasLayersTest, TheSelectLayerSpansItsDragWithTheFrameMargins) {
  auto* select = static_cast<Layers::CSelectLayer*>(
      Page()->CreateLayer(kLayerSelect, Page()->GetRootLayer(), kLayerTopBand, 0));
  ASSERT_NE(select, nullptr);
  select->SetBounds(0, 0, kWidth, kHeight, false);
  EXPECT_EQ(Page()->GetSelectLayer(), nullptr);  // only a floating select layer counts
  // Set by hand, as the test sends no button press that would fix the drag's starting corner.
  select->anchor = POINT{50, 40};
  struct Case {
    uint32_t kind;
    POINT point;
    RECT selection;
    intptr_t result;
  };
  // With the anchor at (50, 40), a move to (30, 70) spans 30 to 50 across and 40 to 70 down. The
  // frame adds 10 at the left, right and bottom and 20 at the top, giving {20, 20, 60, 80}. The
  // corners are sorted, so dragging left works too. The release also returns -1 where the move
  // returns 0.
  const Case cases[] = {{kMsgMouseMove, {30, 70}, {20, 20, 60, 80}, 0}, {kMsgLButtonUp, {80, 45}, {40, 20, 90, 55}, -1}};
  for (const Case& c : cases) {
    InteractMsg track;
    track.message = kMsgMouseTrack;
    track.wParam = c.kind;
    track.x = int32_t(c.point.x);
    track.y = int32_t(c.point.y);
    select->ProcessEvent(track);
    EXPECT_EQ(track.result, c.result);
    EXPECT_EQ(select->selection.left, c.selection.left);
    EXPECT_EQ(select->selection.top, c.selection.top);
    EXPECT_EQ(select->selection.right, c.selection.right);
    EXPECT_EQ(select->selection.bottom, c.selection.bottom);
  }
  RECT inner;
  // Taken from the last selection {40, 20, 90, 55}: 10 in from the left and top, 9 in from the
  // right and bottom. The right and bottom thus come to 81 and 46, one past the released point
  // (80, 45), as exclusive edges need.
  select->GetInnerRect(&inner);
  EXPECT_EQ(inner.left, 50);
  EXPECT_EQ(inner.top, 30);
  EXPECT_EQ(inner.right, 81);
  EXPECT_EQ(inner.bottom, 46);
}

}  // namespace
}  // namespace deskpane::test
