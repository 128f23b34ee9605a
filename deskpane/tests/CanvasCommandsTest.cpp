// The canvas window's entry paths and input beyond the command tables: tool
// cursors from the host's module, Shift and mouse reports of the paint
// layer, a frame added as a copy of the current one, the window's client
// area, the copy shortcut without a focus layer, picture files and the text
// tool on a page.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>

#include "CanvasSupport.h"
#include "DrawingOperations.h"
#include "GifEncoder.h"
#include "PictureOperation.h"
#include "TextEditLayer.h"
#include "PictureLayer.h"
#include "gdi/ClientImage.h"
#include "win/Text.h"
#include "win/Clipboard.h"

namespace deskpane::test {
namespace {

using CanvasCommandsTest = CanvasFixture;

// Passes a resource number where the API takes a name, as Win32 allows for small integers. The
// pointer is a number in disguise and must not be read as text.
const char* Resource(uintptr_t id) { return reinterpret_cast<const char*>(id); }

TEST_F(CanvasCommandsTest, ToolCursorsComeFromTheHostsModuleOrTheSystem) {
  // Only the address matters. Being static, it stays the same from the table below through the
  // loop that hands it to the window.
  static char module;  // stands for the host's module handle
  struct Case {
    uint32_t command;
    bool withModule;
    win::HCURSOR cursor;
  };
  // The expected handles are loaded up front and compared by value later, so the test relies on
  // LoadCursorA returning the same handle for the same module and number.
  const Case cases[] = {
      {257, true, win::LoadCursorA(&module, Resource(213))},  // pen
      {272, true, win::LoadCursorA(&module, Resource(211))},  // eraser
      {261, true, win::LoadCursorA(&module, Resource(215))},  // vector picture
      {260, true, win::LoadCursorA(&module, Resource(212))},  // fish-eye
      {259, true, win::LoadCursorA(&module, Resource(214))},  // spray
      {288, true, win::LoadCursorA(nullptr, win::IDC_CROSS)},
      {289, true, win::LoadCursorA(nullptr, win::IDC_CROSS)},
      {290, true, win::LoadCursorA(nullptr, win::IDC_CROSS)},
      {258, true, win::LoadCursorA(nullptr, win::IDC_ARROW)},  // the line has none of its own
      {0, true, win::LoadCursorA(nullptr, win::IDC_ARROW)},
      {257, false, win::LoadCursorA(nullptr, win::IDC_ARROW)},  // no module given
      {288, false, win::LoadCursorA(nullptr, win::IDC_CROSS)},
  };
  for (const Case& c : cases) {
    // Sent in every turn because the window keeps the module between cases; 0 takes it away again.
    // Command 257 appears with and without it, which shows the fallback to the arrow, while 288
    // keeps the system cross either way.
    EXPECT_TRUE(VoravadiSetCommand(handle, 4262, c.withModule ? reinterpret_cast<intptr_t>(&module) : 0));
    EXPECT_TRUE(VoravadiCommand(handle, c.command, 0));
    // Clears what the previous case left. 288, 289 and 290 expect the same cross, so without this
    // a move that set no cursor at all would still pass.
    win::SetCursor(nullptr);
    win::MouseMoveForTesting(handle, 70, 50, 0);
    EXPECT_EQ(win::GetCursor(), c.cursor) << c.command << (c.withModule ? " with" : " without") << " the module";
  }
  VoravadiSetCommand(handle, 4262, 0);
}

TEST_F(CanvasCommandsTest, ShiftSquaresTheShapeToolsAndTheMouseIsReported) {
  // Key messages reach a layer through the page's focus layer, so the paint layer must have the
  // focus before Shift is pressed.
  Page()->SetFocusLayer(Paint());
  struct Case {
    uint32_t command;
    bool square, circle;
  };
  // One tool constrains the rectangle, one the ellipse, and the pen neither. Both flags are
  // checked for each tool, so one that set the wrong flag or both of them would show.
  for (const Case& c : {Case{288, true, false}, Case{289, false, true}, Case{257, false, false}}) {
    VoravadiCommand(handle, c.command, 0);
    win::KeyForTesting(handle, win::VK_SHIFT, true, 1);
    EXPECT_EQ(Operations::OPRectangle::constrain, c.square) << c.command;
    EXPECT_EQ(Operations::OPEllipse::constrain, c.circle) << c.command;
    win::KeyForTesting(handle, win::VK_SHIFT, false, 1);
    // The flags are static members shared by all windows in the process. A flag left set after
    // Shift is released would carry over into the next tool and into later tests.
    EXPECT_FALSE(Operations::OPRectangle::constrain || Operations::OPEllipse::constrain) << c.command;
  }
  target.codes.clear();
  win::ButtonForTesting(handle, win::WM_RBUTTONDOWN, 33, 44, win::MK_RBUTTON);
  win::ButtonForTesting(handle, win::WM_RBUTTONUP, 33, 44, 0);
  win::ButtonForTesting(handle, win::WM_LBUTTONDBLCLK, 50, 50, win::MK_LBUTTON);
  // Three mouse messages give exactly two reports: the right button is reported on its release,
  // not on its press, and the double click adds its own code.
  ASSERT_EQ(target.codes, (std::vector<int32_t>{kNotifyRightButtonUp, kNotifyDoubleClick}));
  EXPECT_EQ(target.parameters[0], win::MakeLParam(33, 44));
}

// The page composed on its root canvas, whether or not it is current.
const gdi::Bitmap& Composed(CVoravadiFactory* page) {
  RECT shown;
  // Everything is marked invalid first so that the flush composes the whole page and not just what
  // changed since the last one. The result refers to the page's live bitmap, so a caller that
  // needs the present pixels later must copy them.
  page->GetRootLayer()->InvalidateAll();
  page->FlushRegion(0, 0, CanvasFixture::kWidth, CanvasFixture::kHeight, &shown);
  return page->GetRootBitmap()->Pixels();
}

TEST_F(CanvasCommandsTest, AnAddedFrameStartsAsACopyOfTheCurrentOne) {
  // The colour travels as an ARGB value in the parameter. The pixel count further down looks for
  // exactly this value.
  VoravadiCommand(handle, 1282, intptr_t(0xFF2040C0));
  VoravadiCommand(handle, 257, 0);
  Drag({POINT{20, 30}, POINT{60, 50}, POINT{90, 40}});
  // The fixture's clip selection covers the whole page, so this stroke does reach the canvas. It
  // is the ink that the added frame must leave behind.
  Drag({POINT{2, 5}, POINT{40, 5}});  // above the drawing rectangle
  ASSERT_EQ(Paint()->drawn.size(), 2u);
  // Held by value, unlike the other uses of Composed, so it is a snapshot from before the frame is
  // added.
  const gdi::Bitmap current = Composed(Page());

  EXPECT_TRUE(VoravadiCommand(handle, 2051, 1));
  ASSERT_EQ(window->GetPageCount(), 2);
  EXPECT_EQ(window->GetCurrentPageIndex(), 0);
  // The new page sits at index 1 while index 0 stays current. Paint() therefore still means the
  // source page, and the new page's layer has to be fetched from the page itself.
  CVoravadiFactory* added = window->GetPage(1);
  auto* paint = dynamic_cast<Layers::CPaintLayer*>(added->GetPaintLayer());
  ASSERT_EQ(paint->drawn.size(), 1u);  // the copy is its first drawing
  // The source's two strokes arrive flattened into one picture operation with one undo checkpoint,
  // not as two separate strokes.
  EXPECT_NE(dynamic_cast<Operations::OPPicture*>(paint->drawn.front()), nullptr);
  EXPECT_EQ(paint->undoCheckpoints.size(), 1u);

  // Inside the drawing rectangle the new frame shows what the current one
  // shows; outside it nothing is drawn.
  const gdi::Bitmap& drawnBefore = Paint()->OwnCanvas()->GetBitmap()->Pixels();
  // The area outside is judged on the paint layers' own canvases. On the composed page the opaque
  // background would make every pixel look drawn.
  const gdi::Bitmap& drawnAfter = paint->OwnCanvas()->GetBitmap()->Pixels();
  const RECT inside = window->GetOptions().drawRect;
  // Guards the set-up: with a rectangle starting at the page's edge there would be no strip on the
  // left to check.
  ASSERT_EQ(inside.left, 10);
  const gdi::Bitmap& copy = Composed(added);
  int copied = 0, outsideBefore = 0, outsideAfter = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // Right and bottom are exclusive, so a pixel at x equal to inside.right counts as outside.
      const bool within = x >= inside.left && x < inside.right && y >= inside.top && y < inside.bottom;
      if (within) {
        ASSERT_EQ(copy.at(x, y), current.at(x, y)) << x << "," << y;
        copied += current.at(x, y) == 0xFF2040C0u;
      } else {
        // The shift leaves the alpha byte, so any pixel that is not fully transparent counts as
        // ink, whatever its colour.
        outsideBefore += (drawnBefore.at(x, y) >> 24) != 0;
        outsideAfter += (drawnAfter.at(x, y) >> 24) != 0;
      }
    }
  // These lower limits keep the comparison from passing on empty pages: there must be pen pixels
  // inside to copy and ink outside to leave out before the final zero means anything.
  EXPECT_GT(copied, 40);
  EXPECT_GT(outsideBefore, 20);
  EXPECT_EQ(outsideAfter, 0);
}

TEST_F(CanvasCommandsTest, TheWindowShowsItsPageAndGreyBeyondIt) {
  VoravadiCommand(handle, 1282, intptr_t(0xFF2040C0));
  VoravadiCommand(handle, 257, 0);
  // The stroke ends near the page's lower right corner, beyond the 100 by 80 window used last, so
  // that window has to cut the drawing off and not scale it.
  Drag({POINT{20, 30}, POINT{60, 50}, POINT{150, 110}});
  struct Case {
    int width, height;
  };
  // The page is 160 by 120. The first window matches it, the second is 200 by 150 and needs grey
  // from x 160 and y 120 on, and the third shows just the page's upper left part.
  for (const Case& c : {Case{kWidth, kHeight}, Case{kWidth + 40, kHeight + 30}, Case{100, 80}}) {
    ASSERT_TRUE(win::MoveWindow(handle, 0, 0, c.width, c.height, true));
    // The client image changes when a paint message is handled, so the window is invalidated and
    // the queue emptied before the image is read.
    window->InvalidateRect(nullptr, false);
    Pump();
    const std::optional<gdi::Bitmap> shown = gdi::GetWindowClientImage(handle);
    ASSERT_TRUE(shown.has_value()) << c.width;
    ASSERT_EQ(shown->width, c.width);
    // Composed after the client image was taken, so this call cannot be what brought the window up
    // to date.
    const gdi::Bitmap& page = Composed(Page());
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        // The condition also keeps page.at within the page: in the larger window x and y run past
        // its last column and row.
        const uint32_t expected = x < kWidth && y < kHeight ? page.at(x, y) : 0xFF808080u;
        ASSERT_EQ(shown->at(x, y), expected) << x << "," << y << " in " << c.width << "x" << c.height;
      }
  }
}

// A paint finding nothing invalid and nothing to compose leaves the client
// image as it is; a paint the window was asked for or a new client size
// shows the surface again. Another drawer's mark on the
// image tells which happened.
TEST_F(CanvasCommandsTest, APaintShowsTheSurfaceAgainOnlyWhenSomethingChanged) {
  // Has to differ from what the page shows at (5, 5), or a repaint could not be told from no
  // repaint.
  constexpr uint32_t kMark = 0xFF010203u;
  struct Case {
    const char* what;
    std::function<void()> change;
    bool showsAgain;
  };
  // An ASSERT that fails inside a lambda leaves that lambda alone, so the loop would still go on
  // to its own checks.
  const Case cases[] = {
      {"a paint posted with nothing invalid", [&] { win::PostMessageA(handle, win::WM_PAINT, 0, 0); }, false},
      {"the window invalidated", [&] { window->InvalidateRect(nullptr, false); }, true},
      {"the client resized", [&] { ASSERT_TRUE(win::MoveWindow(handle, 0, 0, kWidth - 20, kHeight, true)); }, true},
  };
  for (const Case& c : cases) {
    // Each case starts at full size with everything painted. An invalid area left over from before
    // would wipe the mark whatever the case itself does.
    ASSERT_TRUE(win::MoveWindow(handle, 0, 0, kWidth, kHeight, true)) << c.what;
    window->InvalidateRect(nullptr, false);
    Pump();
    // The mark goes straight onto the client image and not onto the window's surface, so showing
    // the surface again is what removes it.
    ASSERT_TRUE(gdi::DrawWindowClientImage(handle, [&](gdi::Bitmap& image) { image.at(5, 5) = kMark; })) << c.what;
    c.change();
    Pump();
    const std::optional<gdi::Bitmap> shown = gdi::GetWindowClientImage(handle);
    ASSERT_TRUE(shown.has_value()) << c.what;
    EXPECT_EQ(shown->at(5, 5) != kMark, c.showsAgain) << c.what;
    if (c.showsAgain) EXPECT_EQ(shown->at(5, 5), Composed(Page()).at(5, 5)) << c.what;
  }
}

TEST(CanvasPage, ANewMaskLeavesTwoHundredSquareClear) {
  CVoravadiFactory page(nullptr, 400, 300, 1);
  // This page has no window behind it, so the test registers the canvas layer kinds itself, before
  // BuildLayers creates the layers.
  Layers::RegisterCanvasLayers(page);
  page.BuildLayers();
  auto* mask = dynamic_cast<Layers::IMaskActions*>(page.GetMaskLayer());
  ASSERT_NE(mask, nullptr);
  // The page is 400 by 300, so the expected 200 by 200 hole cannot be confused with the page's own
  // size.
  const RECT hole = mask->GetHole();
  EXPECT_EQ(hole.left, 0);
  EXPECT_EQ(hole.top, 0);
  EXPECT_EQ(hole.right, 200);
  EXPECT_EQ(hole.bottom, 200);
}

TEST(CanvasPage, TheWorkRectangleFollowsTheBoardMode) {
  // The two rectangles differ on all four sides, so the result tells which one was used.
  const RECT selected{10, 20, 110, 90}, hole{30, 40, 60, 80};
  struct Case {
    int mode;
    bool withMask;
    RECT expected;
  };
  // Mode 3 takes the clip selection even though a mask exists. Modes 0 and 1 take the mask's hole,
  // and mode 1 without a mask falls back to the whole page, not to the selection, which is set in
  // every case.
  const Case cases[] = {{3, true, selected}, {0, true, hole}, {1, true, hole}, {1, false, RECT{0, 0, 400, 300}}};
  for (const Case& c : cases) {
    CVoravadiFactory page(nullptr, 400, 300, c.mode);
    Layers::RegisterCanvasLayers(page);
    page.BuildLayers();
    page.SetClipOptions(-1, &selected, false, false);
    page.SetMaskOptions(-1, &hole, false, false);
    // A layer is taken off its page by deleting it; the page is then asked for its rectangle with
    // no mask left.
    if (!c.withMask) delete page.GetMaskLayer();
    const RECT got = page.GetWorkRect();
    EXPECT_TRUE(got.left == c.expected.left && got.top == c.expected.top && got.right == c.expected.right &&
                got.bottom == c.expected.bottom)
        << c.mode << (c.withMask ? " with" : " without") << " a mask: " << got.left << "," << got.top << ","
        << got.right << "," << got.bottom;
  }
}

TEST(CanvasWindowLife, ADestroyedWindowsPagesNoLongerReachIt) {
  win::SetMonitorsForTesting({win::MakeMonitorForTesting(1, RECT{0, 0, 120, 90}, true)}, 0);
  {
    // The inner block ends the window object's life before the test monitors are reset.
    CVoravadiWnd window(true);  // not deleted by its window
    ASSERT_TRUE(window.Create(nullptr, RECT{0, 0, 120, 90}));
    CVoravadiFactory* page = window.GetCurrentPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->window, &window);
    // Gives the page a focus layer first, so that the null expected after the destruction is a
    // change and not the initial state.
    page->SetFocusLayer(page->GetPaintLayer());
    // This ends the native window while the C++ object lives on to the end of the block, which is
    // what keeps the page pointer usable in the checks below.
    ASSERT_TRUE(win::DestroyWindow(window.hwnd()));
    EXPECT_EQ(page->window, nullptr);
    EXPECT_EQ(page->focusLayer, nullptr);
  }
  win::ResetMonitorsForTesting();
}

// Adds a private folder to the canvas fixture. Its destructor runs before the base one, so the
// folder is gone while the window still exists.
struct CanvasFilesTest : CanvasFixture {
  CanvasFilesTest() {
    char pattern[] = "/tmp/deskpane-commands-XXXXXX";
    // mkdtemp replaces the X characters in place, so the pattern must be a writable array and is
    // read after the call.
    EXPECT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    // The base constructor has already made the window by now, so what reads this variable earlier
    // does not see the folder.
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    win::SetClipboardBusyForTesting(0);
  }
  ~CanvasFilesTest() override {
    // The key state is set outside the fixture, so Ctrl is released here to keep it from leaking
    // into the next test.
    win::SetKeyStateForTesting(win::VK_CONTROL, false);
    std::filesystem::remove_all(folder);
  }
  bool ClipboardHoldsACopy() {
    // EXPECT is used because an ASSERT cannot return from a function with a result. The data is
    // looked up before the clipboard is closed again.
    EXPECT_TRUE(win::OpenClipboard());
    const bool held = win::GetClipboardData(win::RegisterClipboardFormat("FenVoravadi")).has_value();
    EXPECT_TRUE(win::CloseClipboard());
    return held;
  }
  std::string folder;
};

TEST_F(CanvasFilesTest, CtrlCWithoutAFocusLayerCopiesNothing) {
  // Emptied first, so a copy found later can only come from the key messages below.
  ASSERT_TRUE(win::OpenClipboard());
  ASSERT_TRUE(win::EmptyClipboard());
  ASSERT_TRUE(win::CloseClipboard());
  auto* select = dynamic_cast<Layers::CSelectLayer*>(
      Page()->CreateLayer(kLayerSelect, Page()->GetRootLayer(), kLayerTopBand, 0));
  ASSERT_NE(select, nullptr);
  Page()->floatLayer = select;
  select->selection = RECT{30, 40, 40, 45};
  // The key message carries just the letter; whether Ctrl is down is a separate state that must be
  // set beforehand.
  win::SetKeyStateForTesting(win::VK_CONTROL, true);
  Page()->SetFocusLayer(nullptr);
  win::SendMessageA(handle, win::WM_KEYDOWN, 'C', 1);
  EXPECT_FALSE(ClipboardHoldsACopy());
  // The focus goes to the paint layer, not to the select layer: the shortcut needs a focus layer
  // but not the selection's own.
  Page()->SetFocusLayer(Paint());
  win::SendMessageA(handle, win::WM_KEYDOWN, 'c', 1);
  EXPECT_TRUE(ClipboardHoldsACopy());
}

TEST_F(CanvasCommandsTest, TheTextToolEditsWithinTheClipSelection) {
  auto* clip = dynamic_cast<ClipStandIn*>(Page()->GetClipLayer());
  ASSERT_NE(clip, nullptr);
  clip->selection = RECT{40, 40, 100, 100};
  EXPECT_TRUE(VoravadiCommand(handle, 513, 0));
  auto* edit = dynamic_cast<Layers::CTextEditLayer*>(Page()->GetFloatLayer());
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->editBounds.left, 40);
  EXPECT_EQ(edit->editBounds.bottom, 100);
  win::ButtonForTesting(handle, win::WM_LBUTTONDOWN, 20, 20, win::MK_LBUTTON);
  win::ButtonForTesting(handle, win::WM_LBUTTONUP, 20, 20, 0);
  EXPECT_FALSE(edit->editing);  // outside the selection
  win::ButtonForTesting(handle, win::WM_LBUTTONDOWN, 50, 60, win::MK_LBUTTON);
  win::ButtonForTesting(handle, win::WM_LBUTTONUP, 50, 60, 0);
  // The same layer still floats after both clicks, so the one outside the selection neither
  // started an edit nor replaced the layer.
  ASSERT_EQ(Page()->GetFloatLayer(), edit);
  EXPECT_TRUE(edit->editing);
  EXPECT_EQ(edit->origin.x, 50);

  // Without a clip layer the whole page takes text.
  VoravadiCommand(handle, 0, 0);
  delete Page()->GetClipLayer();
  EXPECT_TRUE(VoravadiCommand(handle, 513, 0));
  // Fetched anew, since the first edit layer need not have survived command 0.
  edit = dynamic_cast<Layers::CTextEditLayer*>(Page()->GetFloatLayer());
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->editBounds.right, kWidth);
  EXPECT_EQ(edit->editBounds.bottom, kHeight);
}

TEST_F(CanvasFilesTest, CommandFiveFourteenPlacesAPictureFile) {
  gdi::Bitmap bitmap = *gdi::Bitmap::Create(6, 4);
  for (uint32_t& p : bitmap.pixels) p = 0xFF336699;
  const std::u16string path = win::Utf8ToUtf16(folder + "/six.png");
  {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the command opens it.
    std::ofstream(win::Utf16ToUtf8(path), std::ios::binary) << *gdi::EncodeImage(bitmap, gdi::ImageEncoders()[1].clsid);
  }
  const std::u16string missing = win::Utf8ToUtf16(folder + "/none.png");
  // The missing file goes first, while no layer floats yet, so the null check below shows that a
  // failed load places nothing.
  EXPECT_FALSE(VoravadiCommand(handle, 514, reinterpret_cast<intptr_t>(missing.c_str())));
  EXPECT_EQ(Page()->GetFloatLayer(), nullptr);
  EXPECT_TRUE(VoravadiCommand(handle, 514, reinterpret_cast<intptr_t>(path.c_str())));
  auto* placed = dynamic_cast<Layers::CPictureLayer*>(Page()->GetFloatLayer());
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(placed->path, path);
  EXPECT_EQ(placed->image->GetWidth(), 6u);
}

TEST_F(CanvasFilesTest, FrameCountPagesModesAndTheBoardThroughTheEntry) {
  GifEncoder::AnimatedGifEncoder encoder;
  const std::u16string gif = win::Utf8ToUtf16(folder + "/three.gif");
  ASSERT_TRUE(encoder.Start(gif));
  for (uint32_t colour : {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu}) {
    Gdiplus::Bitmap frame(8, 6);
    Gdiplus::Graphics(&frame).Clear(Gdiplus::Color(colour));
    ASSERT_TRUE(encoder.AddFrame(&frame));
  }
  ASSERT_TRUE(encoder.Finish());
  const std::u16string missing = win::Utf8ToUtf16(folder + "/none.gif");
  struct Count {
    const std::u16string* path;
    intptr_t frames;
  };
  for (const Count& c : {Count{&gif, 3}, Count{&missing, 0}}) {
    VoravadiParam record{};
    record.text = c.path->c_str();
    // A planted value: for the missing file the 0 must have been written by the command, which
    // reports success in both cases.
    record.count = 99;
    EXPECT_TRUE(VoravadiCommand(handle, 2053, reinterpret_cast<intptr_t>(&record)));
    EXPECT_EQ(record.count, c.frames);
  }

  // A quiet selection makes the page current as well.
  window->InsertPage(1, false, false);
  EXPECT_TRUE(VoravadiCommand(handle, 2054, 1));
  EXPECT_EQ(window->GetCurrentPageIndex(), 1);
  // The window keeps the current page both as an index and as a pointer, and the two must move
  // together.
  EXPECT_EQ(window->factory, window->GetPage(1));

  // The board mode is the value's low 16 bits.
  VoravadiParam mode{};
  // The high half holds 5 and the low half 3, so a mode read from the full value would not be 3.
  mode.value = 0x50003;
  EXPECT_TRUE(VoravadiCommand(handle, 2065, reinterpret_cast<intptr_t>(&mode)));
  EXPECT_EQ(window->GetOptions().boardMode, 3);

  // Disabling the board shows the page's grey veil layer; enabling hides it.
  EXPECT_TRUE(VoravadiCommand(handle, 2303, 0));
  EXPECT_FALSE(window->IsBoardEnabled());
  // Page() now means the page at index 1, which was made current above.
  EXPECT_TRUE(Page()->GetGrayedLayer()->IsVisible());
  EXPECT_TRUE(VoravadiCommand(handle, 2303, 1));
  EXPECT_FALSE(Page()->GetGrayedLayer()->IsVisible());

  EXPECT_TRUE(window->IsDropEnabled());
  EXPECT_TRUE(VoravadiCommand(handle, 2069, 0));
  EXPECT_FALSE(window->IsDropEnabled());
  EXPECT_TRUE(VoravadiCommand(handle, 2069, 1));
  EXPECT_TRUE(window->IsDropEnabled());
}

}  // namespace
}  // namespace deskpane::test
