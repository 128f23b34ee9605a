// The drawing board over the component framework's stand-in, with skins
// built here, engine commands to a recorder and the real canvas window.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "VoravadiEntry.h"
#include "VoravadiWindow.h"
#include "VoravadiWnd.h"
#include "hearth/Services.h"
#include "gdi/FrameImage.h"
#include "gdi/Desktop.h"
#include "win/Display.h"
#include "win/Text.h"

namespace deskpane {
namespace {

using lattice::CComPtr;
using lattice::CUIComponent;

struct Sent {
  uint32_t code;
  intptr_t value;
  bool operator==(const Sent&) const = default;
};
std::vector<Sent> g_sent;
std::u16string g_insertedPath;
std::u16string g_fontName;
bool g_answer = false;  // what the history queries answer

bool RecordSent(void*, uint32_t code, intptr_t value) {
  if (code == 514 && value != 0)
    g_insertedPath = static_cast<const char16_t*>(reinterpret_cast<const VoravadiParam*>(value)->text);
  if (code == 1284) g_fontName = reinterpret_cast<const char16_t*>(value);
  g_sent.push_back({code, code == 514 || code == 1284 ? 1 : value});
  return code >= 1537 && code <= 1539 ? g_answer : true;
}

CComPtr<CUIComponent> Node(const char16_t* id, win::RECT rect = {0, 0, 0, 0}) { return CUIComponent::Make(id, rect); }

void SetInt(CUIComponent* c, const char16_t* name, int32_t value) { c->SetProperty(name, com::MakeVariantI4(value)); }
void SetShortValue(CUIComponent* c, const char16_t* name, int16_t value) {
  com::VARIANT v;
  v.vt = com::VT_I2;
  v.iVal = value;
  c->SetProperty(name, v);
}
std::u16string TextOf(IUIComponent* c, const char16_t* name) { return GetStringProperty(c, name, u"(none)"); }
int16_t Enable(IUIComponent* c) { return GetShortProperty(c, u"Enable", 99); }

struct DrawingBoardTest : ::testing::Test {
  DrawingBoardTest() {
    win::SetMonitorsForTesting({win::MakeMonitorForTesting(1, win::RECT{0, 0, 400, 300}, true)}, 0);
    static const bool registered = [] {
      win::WNDCLASSA c{};
      c.lpfnWndProc = win::DefWindowProcA;
      c.lpszClassName = "Drawing board test window";
      return win::RegisterClassA(&c) != 0;
    }();
    EXPECT_TRUE(registered);
    boardWindow = win::CreateWindowExA(0, "Drawing board test window", "", win::WS_POPUP | win::WS_VISIBLE, 0, 0, 400,
                                       300, nullptr, nullptr, nullptr, nullptr);
    RegisterSkins();
    g_sent.clear();
    g_insertedPath.clear();
    g_answer = false;
    SetVoravadiCommandForTesting(&RecordSent);
    clock = 500;
    SetBoardClockForTesting([this] { return clock; });
    hearth::TakePerfTasksForTesting();
    hearth::ClearTextsForTesting();
    SetSavedBoardRectForTesting({0, 0, 0, 0});
  }
  ~DrawingBoardTest() override {
    dispatch.reset();
    SetVoravadiCommandForTesting(nullptr);
    SetBoardClockForTesting(nullptr);
    SetOpenFileDialogForTesting(nullptr);
    lattice::ClearSkinsForTesting();
    hearth::ClearTextsForTesting();
    win::DestroyWindow(boardWindow);
    win::ResetMonitorsForTesting();
  }

  void RegisterSkins() {
    lattice::RegisterSkin(u"Voravadi/VoravadiWindow.xml", [this](const std::u16string& id) {
      auto root = Node(id.c_str(), {0, 0, 400, 300});
      root->SetWindow(boardWindow);
      SetInt(root.Get(), u"MinHeight", 250);
      root->Add(Node(u"ID_CLIENT_AREA_POS", {0, 40, 300, 260}));
      root->Add(Node(u"ID_TACKLE_WND", {300, 40, 400, 300}));
      CUIComponent* frame = root->Add(Node(u"ID_TOPRIGHT_FRAME"));
      CUIComponent* bar = frame->Add(Node(u"ID_TOPRIGHT_TOOLBAR"));
      for (const char16_t* button : {u"ID_PENPANNEL_BTN", u"ID_FONTPANNEL_BTN", u"ID_ERASERPANNEL_BTN",
                                     u"ID_TRANSFORM_BTN", u"ID_SPRAYPANNEL_BTN", u"ID_MAKEGIF_BTN"})
        bar->Add(Node(button));
      CUIComponent* history = root->Add(Node(u"ID_TOPLEFT_TOOLBAR"));
      for (const char16_t* button : {u"ID_TL_UNDO", u"ID_TL_REDO", u"ID_TL_CLEAR"})
        SetShortValue(history->Add(Node(button)), u"Enable", -1);  // as the skin shows them
      for (const char16_t* button : {u"ID_INSERT2CHAT", u"ID_DIRECT_SEND", u"ID_INPUT_IMAGE"}) root->Add(Node(button));
      return root;
    });
    lattice::RegisterSkin(u"Voravadi/ClientAreaWindow.xml", [](const std::u16string& id) { return Node(id.c_str()); });
    auto colourPanel = [](const std::u16string& id, int32_t size) {
      auto root = Node(id.c_str(), {300, 40, 400, 300});
      CUIComponent* palette = root->Add(Node(u"ID_COLOR_PALETTE", {10, 10, 60, 60}));
      SetStringProperty(palette, u"BackgroundImage", u"palette.png");
      root->Add(Node(u"ID_DRAW_COLOR", {10, 70, 30, 90}));
      SetInt(root->Add(Node(u"ID_TRANSPARENCE_ADJUST")), u"Max", 100);
      SetInt(root->Add(Node(u"ID_THICKNESS_ADJUST")), u"Value", size);
      return root;
    };
    lattice::RegisterSkin(u"Voravadi/PenPannel.xml", [=](const std::u16string& id) { return colourPanel(id, 4); });
    lattice::RegisterSkin(u"Voravadi/SprayPannel.xml", [=](const std::u16string& id) { return colourPanel(id, 3); });
    lattice::RegisterSkin(u"Voravadi/EraserPannel.xml", [](const std::u16string& id) {
      auto root = Node(id.c_str());
      SetInt(root->Add(Node(u"ID_THICKNESS_ADJUST")), u"Value", 20);
      return root;
    });
    lattice::RegisterSkin(u"Voravadi/FontPannel.xml", [](const std::u16string& id) {
      auto root = Node(id.c_str());
      root->Add(Node(u"ID_FontNameList"));
      root->Add(Node(u"ID_DRAW_COLOR", {10, 70, 30, 90}));
      SetInt(root->Add(Node(u"ID_THICKNESS_ADJUST")), u"Value", 14);
      return root;
    });
    lattice::RegisterSkin(u"Voravadi/TransformPannel.xml", [](const std::u16string& id) {
      auto root = Node(id.c_str());
      SetInt(root->Add(Node(u"ID_THICKNESS_ADJUST")), u"Value", 5);
      return root;
    });
  }

  // The board as the client makes it: through its class object, then its
  // skin loaded as a top-level component; the step takes 2 ms.
  void Open() {
    void* object = nullptr;
    ASSERT_EQ(com::ComCreateInstance<CVoravadiWindow>(module, nullptr, IID_IDispatch, &object), com::S_OK);
    dispatch.reset(static_cast<IDispatch*>(object));
    board = static_cast<CVoravadiWindow*>(static_cast<IDispatch*>(object));
    clockStep = 2;
    ASSERT_EQ(board->LoadUIComponent(nullptr), com::S_OK);
    clockStep = 0;
  }
  IUIComponent* Own() const { return board->GetComponent(); }
  IUIComponent* Find(const char16_t* id) const {
    CComPtr<IUIComponent> found;
    Own()->FindChild(id, found.Out());
    return found.Get();  // the tree keeps it
  }
  intptr_t Event(uint32_t event, intptr_t wParam = 0, intptr_t lParam = 0, int* handledOut = nullptr) {
    intptr_t result = 0;
    int handled = 0;
    EXPECT_EQ(board->DispatchEvent(Own(), event, boardWindow, wParam, lParam, &result, &handled), com::S_OK);
    if (handledOut != nullptr) *handledOut = handled;
    return result;
  }
  int Press(const char16_t* id) {
    ControlEventRecord record{0, 0, id};
    int handled = 0;
    Event(273, reinterpret_cast<intptr_t>(&record), 0, &handled);
    return handled;
  }

  struct DispatchRelease {
    void operator()(com::IUnknown* d) const {
      if (d != nullptr) d->Release();
    }
  };

  com::ComModule module;
  win::HWND boardWindow = nullptr;
  CVoravadiWindow* board = nullptr;
  std::unique_ptr<com::IUnknown, DispatchRelease> dispatch;
  uint32_t clock = 0;
  uint32_t clockStep = 0;
};

TEST_F(DrawingBoardTest, StartUpSelectsThePenAndDisablesTheHistory) {
  SetBoardClockForTesting([this] { return clock += clockStep; });
  Open();
  ASSERT_NE(Own(), nullptr);
  ASSERT_NE(board->GetCanvas(), nullptr);
  EXPECT_NE(FindVoravadiWnd(board->GetCanvas()), nullptr);
  // The pen tool, then the pen panel's colour and width (slider at 4), and
  // the transparency slider moved to opaque.
  EXPECT_EQ(g_sent, (std::vector<Sent>{{257, 0}, {1282, intptr_t(0xFF000000)}, {1281, 4}}));
  EXPECT_EQ(board->GetCurrentTool(), 257u);
  EXPECT_EQ(board->GetMaxFrames(), 30);
  EXPECT_EQ(board->GetCurrentPanelButton(), u"ID_PENPANNEL_BTN");
  auto* pen = dynamic_cast<CUIComponent*>(Find(u"ID_PENPANNEL_BTN"));
  ASSERT_EQ(pen->Commands().size(), 1u);
  EXPECT_EQ(pen->Commands()[0].code, 65u);
  EXPECT_EQ(pen->Commands()[0].integers.at(u"Check"), 1);
  for (const char16_t* base : {u"undo", u"redo", u"clear"}) {
    IUIComponent* button = Find((u"ID_TL_" + std::u16string(base)).c_str());
    EXPECT_EQ(Enable(button), 0);
    EXPECT_EQ(TextOf(button, u"ButtonImage"), u"Voravadi/" + std::u16string(base) + u"_disable.png");
  }
  EXPECT_EQ(dynamic_cast<CUIComponent*>(Own())->Commands().back().code, 261u);
  // The engine knows the target: its notifications reach the buttons.
  FindVoravadiWnd(board->GetCanvas())->Notify(8193, 0);
  EXPECT_EQ(Enable(Find(u"ID_TL_UNDO")), -1);
  EXPECT_EQ(TextOf(Find(u"ID_TL_UNDO"), u"ButtonImage"), u"Voravadi/undo.png");
  // The same state again writes nothing.
  SetStringProperty(Find(u"ID_TL_UNDO"), u"ButtonImage", u"kept");
  FindVoravadiWnd(board->GetCanvas())->Notify(8193, 0);
  EXPECT_EQ(TextOf(Find(u"ID_TL_UNDO"), u"ButtonImage"), u"kept");

  // Only the board's own skin load of 1 ms or more is reported (each panel
  // load took 2 ms of the clock too).
  const std::vector<hearth::PerfTask> tasks = hearth::TakePerfTasksForTesting();
  ASSERT_FALSE(tasks.empty());
  // The run-time type is the COM object made around the board.
  EXPECT_EQ(tasks.back().className, u"com::ComObject<deskpane::CVoravadiWindow>");
  EXPECT_EQ(tasks.back().label, u"CreateComponentFinished");
  clockStep = 0;
  Event(2026, 0);
  EXPECT_TRUE(hearth::TakePerfTasksForTesting().empty());
}

TEST_F(DrawingBoardTest, PanelsSendTheirToolsAndSettings) {
  Open();
  g_sent.clear();
  struct Case {
    const char16_t* button;
    std::vector<Sent> sent;
  };
  // Each panel made on first use sends its settings, then the board its
  // tool. The font panel: its face (1284), size 14, the colour made opaque.
  const Case cases[] = {
      {u"ID_FONTPANNEL_BTN", {{1284, 1}, {1283, 14}, {1282, intptr_t(0xFF000000)}, {513, 0}}},
      {u"ID_ERASERPANNEL_BTN", {{1286, 20}, {272, 0}}},
      {u"ID_TRANSFORM_BTN", {{1287, 50}, {260, 0}}},                           // slider 5: radius 50
      {u"ID_SPRAYPANNEL_BTN", {{1289, 15}, {1282, intptr_t(0xFF000000)}, {259, 0}}},  // slider 3: radius 15
      {u"ID_SPRAYPANNEL_BTN", {}},                                             // the current panel's button
      {u"id_penpannel_btn", {{1282, intptr_t(0xFF000000)}, {257, 0}}},         // shown again, with the colour
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(win::Utf16ToUtf8(c.button));
    g_sent.clear();
    EXPECT_EQ(Press(c.button), 1);
    EXPECT_EQ(g_sent, c.sent);
  }
  // The font list: the system's outline families, each once; the client's
  // face missing (no text), the first item is chosen.
  CComPtr<IUIComponent> list;
  board->GetFontPanel()->GetComponent()->FindChild(u"ID_FontNameList", list.Out());
  const std::vector<std::u16string>& items = dynamic_cast<CUIComponent*>(list.Get())->ListItems();
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items, OutlineFontFamilies());
  EXPECT_EQ(std::set<std::u16string>(items.begin(), items.end()).size(), items.size());
  EXPECT_EQ(g_fontName, items.front());
  EXPECT_EQ(board->GetFontPanel()->GetFontName(), items.front());
  IUIComponent* spraySize = nullptr;
  CComPtr<IUIComponent> found;
  board->GetSprayPanel()->GetComponent()->FindChild(u"ID_THICKNESS_ADJUST", found.Out());
  spraySize = found.Get();
  EXPECT_EQ(TextOf(spraySize, u"ToolTip"), u"30");
  CComPtr<IUIComponent> transformSize;
  board->GetTransformPanel()->GetComponent()->FindChild(u"ID_THICKNESS_ADJUST", transformSize.Out());
  EXPECT_EQ(TextOf(transformSize.Get(), u"ToolTip"), u"50");
  EXPECT_FALSE(board->GetSprayPanel()->GetComponent()->IsVisible());
  EXPECT_TRUE(board->GetPenPanel()->GetComponent()->IsVisible());

  // Locked: a switch changes the panel and tool but sends nothing; unlocking
  // asks the history and sends the tool.
  Event(7328, 0, 1);
  EXPECT_EQ(Enable(Find(u"ID_INPUT_IMAGE")), 0);
  EXPECT_EQ(Enable(Find(u"ID_MAKEGIF_BTN")), 0);
  g_sent.clear();
  Press(u"ID_ERASERPANNEL_BTN");
  EXPECT_TRUE(g_sent.empty());
  EXPECT_EQ(board->GetCurrentTool(), 272u);
  Event(7330, 0, 0);
  EXPECT_EQ(g_sent, (std::vector<Sent>{{1537, 0}, {1538, 0}, {1539, 0}, {272, 0}}));
  EXPECT_EQ(Enable(Find(u"ID_INPUT_IMAGE")), -1);
  EXPECT_EQ(Enable(Find(u"ID_MAKEGIF_BTN")), -1);

  // The shared colour: alpha 128 moves the transparency slider of a "Max"
  // of 100 to 49.
  Event(7332, 1, intptr_t(0x80336699));
  Press(u"ID_PENPANNEL_BTN");
  CComPtr<IUIComponent> transparency;
  board->GetPenPanel()->GetComponent()->FindChild(u"ID_TRANSPARENCE_ADJUST", transparency.Out());
  const auto& commands = dynamic_cast<CUIComponent*>(transparency.Get())->Commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back().code, 509u);
  EXPECT_EQ(commands.back().integers.at(u"lValue"), 49);
  EXPECT_EQ(commands.back().integers.at(u"lMask"), 8);
  EXPECT_EQ(TextOf(transparency.Get(), u"ToolTip"), u"49");

  // A slider without a positive range leaves the colour's alpha alone.
  SetIntProperty(transparency.Get(), u"Max", 0);
  SliderEventRecord change{transparency.Get(), 0, 30};
  intptr_t result = 0;
  int handled = 0;
  g_sent.clear();
  board->GetPenPanel()->DispatchEvent(board->GetPenPanel()->GetComponent(), 2040, nullptr,
                                      reinterpret_cast<intptr_t>(&change), 0, &result, &handled);
  EXPECT_EQ(handled, 1);
  EXPECT_TRUE(g_sent.empty());
  EXPECT_EQ(board->GetPenPanel()->GetColour(), 0x80336699u);
  // With a range, position 100 of 100 is transparent and reaches the board.
  SetIntProperty(transparency.Get(), u"Max", 100);
  change.value = 100;
  board->GetPenPanel()->DispatchEvent(board->GetPenPanel()->GetComponent(), 2040, nullptr,
                                      reinterpret_cast<intptr_t>(&change), 0, &result, &handled);
  EXPECT_EQ(g_sent, (std::vector<Sent>{{1282, intptr_t(0x00336699)}}));
  EXPECT_EQ(board->GetDrawColour(), 0x00336699u);
}

TEST_F(DrawingBoardTest, HistoryColourAndPictureInsertion) {
  Open();
  // Undo with the engine answering no further step: all three disabled.
  Press(u"ID_TL_UNDO");
  EXPECT_EQ(g_sent.back(), (Sent{1539, 0}));
  EXPECT_EQ(TextOf(Find(u"ID_TL_UNDO"), u"ButtonImage"), u"Voravadi/undo_disable.png");
  // The engine answering yes: enabled with the plain pictures.
  g_answer = true;
  g_sent.clear();
  Press(u"ID_TL_REDO");
  EXPECT_EQ(g_sent, (std::vector<Sent>{{770, 0}, {1537, 0}, {1538, 0}, {1539, 0}}));
  EXPECT_EQ(TextOf(Find(u"ID_TL_REDO"), u"ButtonImage"), u"Voravadi/redo.png");
  EXPECT_EQ(Enable(Find(u"ID_TL_CLEAR")), -1);
  g_sent.clear();
  Press(u"ID_TL_CLEAR");
  EXPECT_EQ(g_sent, (std::vector<Sent>{{1, 0}}));
  EXPECT_EQ(Enable(Find(u"ID_TL_CLEAR")), 0);
  EXPECT_EQ(TextOf(Find(u"ID_TL_CLEAR"), u"ButtonImage"), u"Voravadi/clear_disable.png");
  EXPECT_EQ(Press(u"ID_DIRECT_SEND"), 1);
  EXPECT_EQ(Press(u"ID_SOMETHING_ELSE"), 0);
  EXPECT_EQ(Press(nullptr), 0);

  // Colour: without "wParam" only red, green and blue change.
  Event(7332, 1, intptr_t(0x80102030));
  Event(7332, 0, intptr_t(0x00FF0000));
  EXPECT_EQ(board->GetDrawColour(), 0x80FF0000u);

  // Insertion: a cancelled dialog sends nothing; an accepted one sends 514
  // with the path. The filter is the client's text, or ours without it.
  std::vector<OpenFileRequest> asked;
  std::u16string answer;
  SetOpenFileDialogForTesting([&](const OpenFileRequest& request, std::u16string* path) {
    asked.push_back(request);
    *path = answer;
    return !answer.empty();
  });
  g_sent.clear();
  Press(u"ID_INPUT_IMAGE");
  EXPECT_TRUE(g_sent.empty());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].filter.find(std::u16string(u"*.PNG\0", 6)), std::u16string::npos);
  EXPECT_EQ(asked[0].defaultExtension, u"*.JPG;*.JPEG;*.GIF;*.BMP;*.PNG");
  EXPECT_EQ(asked[0].flags, 0x0008040Cu);
  EXPECT_EQ(asked[0].owner, boardWindow);
  hearth::SetTextForTesting(u"", u"open_file_dialog_fliter", u"Images|*.png|");
  answer = u"/tmp/picture.png";
  Press(u"id_input_image");
  EXPECT_EQ(g_sent, (std::vector<Sent>{{514, 1}}));
  EXPECT_EQ(g_insertedPath, u"/tmp/picture.png");
  EXPECT_EQ(asked.back().filter, std::u16string(u"Images\0*.png\0", 13));
}

TEST_F(DrawingBoardTest, TheEndStoresTheRectangleForTheNextBoard) {
  Open();
  const win::HWND canvas = board->GetCanvas();
  Own()->SetRect({20, 30, 320, 130}, 1);  // 100 high, below "MinHeight" 250
  int handled = 1;
  Event(2, 0, 0, &handled);
  EXPECT_EQ(handled, 0);
  EXPECT_EQ(FindVoravadiWnd(canvas), nullptr);
  EXPECT_FALSE(win::IsWindow(canvas));
  const win::RECT saved = SavedBoardRect();
  EXPECT_EQ(std::vector<long>({saved.left, saved.top, saved.right, saved.bottom}),
            std::vector<long>({20, 30, 320, 280}));

  dispatch.reset();
  Open();
  win::RECT rect{0, 0, 0, 0};
  Own()->GetRect(&rect);
  EXPECT_EQ(std::vector<long>({rect.left, rect.top, rect.right, rect.bottom}), std::vector<long>({20, 30, 320, 280}));
}

// The board's drawing as the engine saves it to a PNG file, read back;
// empty when nothing could be saved.
gdi::Bitmap BoardPng(win::HWND canvas) {
  char name[] = "/tmp/deskpane-board-XXXXXX";
  const int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  close(fd);
  gdi::FrameImage image;
  gdi::Bitmap pixels;
  if (FindVoravadiWnd(canvas)->SaveImage(2, win::Utf8ToUtf16(name)) && image.Load(win::Utf8ToUtf16(name).c_str()))
    pixels = image.GetImage()->Pixels();
  unlink(name);
  return pixels;
}

size_t CountColour(const gdi::Bitmap& image, uint32_t colour) {
  size_t n = 0;
  for (uint32_t p : image.pixels) n += (p & 0xFFFFFFu) == (colour & 0xFFFFFFu);
  return n;
}

// With the real engine: a stroke drawn with the mouse on the canvas shows in
// the board's saved PNG, and undo and redo move the history buttons.
TEST_F(DrawingBoardTest, AStrokeOnTheRealCanvasAndTheHistoryButtonsFollowTheEngine) {
  SetVoravadiCommandForTesting(nullptr);
  Open();
  const win::HWND canvas = board->GetCanvas();
  ASSERT_NE(canvas, nullptr);
  Event(7332, 1, intptr_t(0xFFD01020));
  ControlEventRecord spray{0, 0, u"ID_SPRAYPANNEL_BTN"}, pen{0, 0, u"ID_PENPANNEL_BTN"};
  Event(273, reinterpret_cast<intptr_t>(&spray));
  Event(273, reinterpret_cast<intptr_t>(&pen));  // the pen again, with the colour
  const size_t before = CountColour(BoardPng(canvas), 0xD01020);

  win::ButtonForTesting(canvas, win::WM_LBUTTONDOWN, 40, 40, win::MK_LBUTTON);
  for (int x = 45; x <= 140; x += 5) win::MouseMoveForTesting(canvas, x, 40 + (x - 40) / 2, win::MK_LBUTTON);
  win::ButtonForTesting(canvas, win::WM_LBUTTONUP, 140, 90, 0);
  const gdi::Bitmap drawn = BoardPng(canvas);
  EXPECT_EQ(before, 0u);
  EXPECT_GT(CountColour(drawn, 0xD01020), 50u);
  EXPECT_EQ(Enable(Find(u"ID_TL_UNDO")), -1);
  EXPECT_EQ(Enable(Find(u"ID_TL_CLEAR")), -1);
  EXPECT_EQ(Enable(Find(u"ID_TL_REDO")), 0);

  EXPECT_EQ(Press(u"ID_TL_UNDO"), 1);
  EXPECT_EQ(Enable(Find(u"ID_TL_UNDO")), 0);
  EXPECT_EQ(Enable(Find(u"ID_TL_REDO")), -1);
  EXPECT_EQ(TextOf(Find(u"ID_TL_REDO"), u"ButtonImage"), u"Voravadi/redo.png");
  EXPECT_EQ(CountColour(BoardPng(canvas), 0xD01020), 0u);

  EXPECT_EQ(Press(u"ID_TL_REDO"), 1);
  EXPECT_EQ(Enable(Find(u"ID_TL_UNDO")), -1);
  EXPECT_EQ(Enable(Find(u"ID_TL_REDO")), 0);
  EXPECT_EQ(TextOf(Find(u"ID_TL_UNDO"), u"ButtonImage"), u"Voravadi/undo.png");
  EXPECT_GT(CountColour(BoardPng(canvas), 0xD01020), 50u);
}

// The frame drives the board through its adapter: the skin loaded by
// Initialize, registration with the framework's registry by Start and Stop.
TEST_F(DrawingBoardTest, TheAdapterLoadsTheSkinAndRegistersOnce) {
  void* object = nullptr;
  ASSERT_EQ(com::ComCreateInstance<CVoravadiWindow>(module, nullptr, lattice::IID_IUIAdapter, &object), com::S_OK);
  auto* adapter = static_cast<lattice::IUIAdapter*>(object);
  dispatch.reset(adapter);
  board = static_cast<CVoravadiWindow*>(adapter);
  SetBoardClockForTesting([this] { return clock += 1; });
  ASSERT_EQ(adapter->Initialize(), com::S_OK);
  ASSERT_NE(board->GetCanvas(), nullptr);
  bool initialised = false;
  for (const hearth::PerfTask& task : hearth::TakePerfTasksForTesting()) initialised |= task.label == u"Initialize";
  EXPECT_TRUE(initialised);

  com::VARIANT_BOOL flag = 5;
  EXPECT_EQ(adapter->IsStarted(nullptr), com::STG_E_INVALIDPARAMETER);
  // A stop without a start succeeds and leaves the flags clear.
  EXPECT_EQ(adapter->Stop(), com::S_OK);
  EXPECT_EQ(adapter->IsStarted(&flag), com::S_OK);
  EXPECT_EQ(flag, com::VARIANT_FALSE);
  // A refused registration is returned and leaves the board unstarted.
  setenv("HEARTH_SCRIPT", "registry_fail=1", 1);
  EXPECT_EQ(adapter->Start(), com::E_FAIL);
  EXPECT_EQ(board->GetRegistrationName(), u"");
  unsetenv("HEARTH_SCRIPT");
  EXPECT_EQ(adapter->Start(), com::S_OK);
  EXPECT_EQ(adapter->IsStarted(&flag), com::S_OK);
  EXPECT_EQ(flag, com::VARIANT_TRUE);
  const std::u16string name = board->GetRegistrationName();
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(adapter->Start(), com::E_FAIL);  // already started
  EXPECT_EQ(board->GetRegistrationName(), name);
  EXPECT_EQ(adapter->RegistryCall(7), 7);

  EXPECT_EQ(adapter->GetHostFlag(&flag), com::S_OK);
  EXPECT_EQ(flag, com::VARIANT_FALSE);
  adapter->SetHostFlag();
  EXPECT_EQ(adapter->GetHostFlag(&flag), com::S_OK);
  EXPECT_EQ(flag, com::VARIANT_TRUE);
  adapter->ClearHostFlag();
  EXPECT_EQ(adapter->Reserved1(), com::E_NOTIMPL);
  EXPECT_EQ(adapter->Place(nullptr, 10, 20, 300, 250, 0), com::S_OK);
  int32_t l = 0, t = 0, r = 0, b = 0;
  EXPECT_EQ(adapter->GetRect(&l, &t, &r, &b), com::S_OK);
  EXPECT_EQ(std::vector<int32_t>({l, t, r, b}), std::vector<int32_t>({10, 20, 310, 270}));

  // The board's end stops the adapter as well.
  int handled = 1;
  Event(2, 0, 0, &handled);
  EXPECT_EQ(handled, 0);
  EXPECT_EQ(board->GetRegistrationName(), u"");
  EXPECT_EQ(adapter->IsStarted(&flag), com::S_OK);
  EXPECT_EQ(flag, com::VARIANT_FALSE);
  EXPECT_EQ(adapter->RegistryCall(7), com::E_FAIL);
}

// The font panel takes the client's face when the list has it, follows the
// list's selection, and keeps its colour opaque; the eraser follows its
// slider.
TEST_F(DrawingBoardTest, FontAndEraserPanelsFollowTheirControls) {
  const std::vector<std::u16string> families = OutlineFontFamilies();
  ASSERT_GE(families.size(), 2u);
  hearth::SetTextForTesting(u"", u"ini_font_name", families[1]);
  Open();
  Press(u"ID_FONTPANNEL_BTN");
  CFontPannel* font = board->GetFontPanel();
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->GetFontName(), families[1]);
  EXPECT_EQ(g_fontName, families[1]);

  // The user picks the first face: the list notifies with code 2258.
  CComPtr<IUIComponent> list;
  font->GetComponent()->FindChild(u"ID_FontNameList", list.Out());
  auto* listNode = dynamic_cast<CUIComponent*>(list.Get());
  CXParam select;
  select.SetSelect(0);
  listNode->SendCommand(837, select.Get());
  const uint16_t notification[2] = {2258, 0};
  intptr_t result = 0;
  int handled = 0;
  font->DispatchEvent(font->GetComponent(), 273, nullptr, reinterpret_cast<intptr_t>(notification),
                      reinterpret_cast<intptr_t>(listNode->GetWindow()), &result, &handled);
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(font->GetFontName(), families[0]);
  EXPECT_EQ(g_fontName, families[0]);
  const uint16_t other[2] = {1, 0};
  font->DispatchEvent(font->GetComponent(), 273, nullptr, reinterpret_cast<intptr_t>(other), 0, &result, &handled);
  EXPECT_EQ(handled, 0);

  // A transparent colour becomes opaque on the font panel.
  g_sent.clear();
  font->SetDrawColor(0x00123456);
  EXPECT_EQ(font->GetColour(), 0xFF123456u);
  EXPECT_EQ(g_sent, (std::vector<Sent>{{1282, intptr_t(0xFF123456)}}));

  Press(u"ID_ERASERPANNEL_BTN");
  CEraserPannel* eraser = board->GetEraserPanel();
  CComPtr<IUIComponent> size;
  eraser->GetComponent()->FindChild(u"ID_THICKNESS_ADJUST", size.Out());
  SliderEventRecord change{size.Get(), 0, 35};
  g_sent.clear();
  eraser->DispatchEvent(eraser->GetComponent(), 2040, nullptr, reinterpret_cast<intptr_t>(&change), 0, &result,
                        &handled);
  EXPECT_EQ(g_sent, (std::vector<Sent>{{1286, 35}}));
  EXPECT_EQ(TextOf(size.Get(), u"ToolTip"), u"35");
}

// A pick on the pen's palette keeps the transparency set, reaches the board
// and the engine; a pixel of alpha below 50 or a point beside the palette
// changes nothing.
TEST_F(DrawingBoardTest, APalettePickKeepsTheAlphaAndReachesTheBoard) {
  char folder[] = "/tmp/deskpane-skin-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  gdi::Bitmap pixels = *gdi::Bitmap::Create(2, 1);
  pixels.pixels = {0x32FF0000, 0x3100FF00};  // alpha 50, 49
  ASSERT_EQ(Gdiplus::Bitmap(pixels).Save(win::Utf8ToUtf16(std::string(folder) + "/palette.png").c_str(),
                                         gdi::ImageEncoders()[1].clsid),
            Gdiplus::Ok);
  lattice::SetResourceFolder(win::Utf8ToUtf16(std::string(folder) + "/"));
  Open();
  Event(7332, 1, intptr_t(0x80000000));
  Press(u"ID_SPRAYPANNEL_BTN");
  Press(u"ID_PENPANNEL_BTN");
  CPenPannel* pen = board->GetPenPanel();
  ASSERT_EQ(pen->GetColour(), 0x80000000u);
  struct Case {
    int x, y;
    intptr_t result;
    uint32_t colour;  // the board's after the pick
    std::vector<Sent> sent;
  };
  const Case cases[] = {{5, 5, 0, 0x80000000, {}},
                        {11, 10, -1, 0x80000000, {}},
                        {10, 10, 0, 0x80FF0000, {{1282, intptr_t(0x80FF0000)}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    g_sent.clear();
    intptr_t result = 5;
    int handled = 0;
    pen->DispatchEvent(pen->GetComponent(), 513, nullptr, 0, intptr_t(c.y) << 16 | c.x, &result, &handled);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(board->GetDrawColour(), c.colour);
    EXPECT_EQ(g_sent, c.sent);
  }
  lattice::SetResourceFolder(u"");
  std::filesystem::remove_all(folder);
}

// The colour swatch painted on a device context: a translucent colour shows
// the grey checkerboard through it; the font's swatch is the solid colour.
TEST_F(DrawingBoardTest, TheSwatchShowsTheTransparencyOverACheckerboard) {
  Open();
  board->GetPenPanel()->SetDrawColor(0x80FF0000);
  gdi::HDC screen = gdi::GetDC(win::GetDesktopWindow());
  gdi::HDC dc = gdi::CreateCompatibleDC(screen);
  gdi::HBITMAP bitmap = gdi::CreateCompatibleBitmap(screen, 100, 100);
  gdi::HBITMAP old = gdi::SelectObject(dc, bitmap);
  auto paint = [&](CBasePannel* panel) {
    intptr_t result = 5;
    int handled = 0;
    panel->DispatchEvent(panel->GetComponent(), 15, nullptr, reinterpret_cast<intptr_t>(dc), 0, &result, &handled);
    EXPECT_EQ(handled, 1);
    gdi::BITMAPINFO info{};
    info.bmiHeader.biWidth = 100;
    info.bmiHeader.biHeight = -100;
    std::vector<uint32_t> pixels(100 * 100);
    EXPECT_EQ(gdi::GetDIBits(dc, bitmap, 0, 100, pixels.data(), &info, gdi::DIB_RGB_COLORS), 100);
    return pixels;
  };
  auto near = [](uint32_t pixel, uint32_t expected) {
    for (int shift : {0, 8, 16})
      if (std::abs(int(pixel >> shift & 0xFF) - int(expected >> shift & 0xFF)) > 2) return false;
    return true;
  };
  // The swatch is (10, 70)-(30, 90): cells of 6 x 6, grey at the corners.
  std::vector<uint32_t> pen = paint(board->GetPenPanel());
  EXPECT_TRUE(near(pen[72 * 100 + 12], 0xF07070)) << std::hex << pen[72 * 100 + 12];  // over grey
  EXPECT_TRUE(near(pen[72 * 100 + 18], 0xFF7F7F)) << std::hex << pen[72 * 100 + 18];  // over white
  EXPECT_TRUE(near(pen[78 * 100 + 18], 0xF07070)) << std::hex << pen[78 * 100 + 18];  // the centre cell

  Press(u"ID_FONTPANNEL_BTN");
  board->GetFontPanel()->SetDrawColor(0x80FF0000);
  // The font's colour is opaque: the same red everywhere in the swatch.
  std::vector<uint32_t> font = paint(board->GetFontPanel());
  EXPECT_TRUE(near(font[72 * 100 + 12], 0xFF0000)) << std::hex << font[72 * 100 + 12];
  EXPECT_TRUE(near(font[72 * 100 + 18], 0xFF0000)) << std::hex << font[72 * 100 + 18];
  gdi::SelectObject(dc, old);
  gdi::DeleteObject(bitmap);
  gdi::DeleteDC(dc);
  gdi::ReleaseDC(win::GetDesktopWindow(), screen);
}

}  // namespace
}  // namespace deskpane
