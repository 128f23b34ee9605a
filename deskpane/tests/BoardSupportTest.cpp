// The drawing board's shared component devices over the component
// framework's stand-in.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BoardSupport.h"
#include "hearth/Services.h"
#include "win/Text.h"

namespace deskpane {
namespace {

int64_t IntValue(lattice::XParam* param, const std::u16string& name, com::VARTYPE expected) {
  com::VARIANT v;
  EXPECT_EQ(param->GetValue(name, &v), com::S_OK) << win::Utf16ToUtf8(name);
  EXPECT_EQ(v.vt, expected) << win::Utf16ToUtf8(name);
  int64_t value = 0;
  com::VariantToInt(v, &value);
  com::VariantClear(&v);
  return value;
}

TEST(BoardParameters, FieldsAreWrittenWithTheirTypesAndAnEmptyWrapperRaises) {
  CXParam param;
  param.SetErase();
  param.SetLeft(1);
  param.SetHeight(-4);
  param.SetLMask(8);
  param.SetBNotify(1);
  param.SetLValue(49);
  param.SetUiMsg(7332);
  param.SetWParam(1);
  param.SetSzString(u"宋体");
  struct Case {
    const char16_t* name;
    com::VARTYPE type;
    int64_t value;
  };
  const Case cases[] = {{u"Erase", com::VT_I2, -1},   {u"Left", com::VT_I4, 1},      {u"Height", com::VT_I4, -4},
                        {u"lMask", com::VT_I4, 8},    {u"bNotify", com::VT_INT, 1},  {u"lValue", com::VT_I4, 49},
                        {u"uiMsg", com::VT_UINT, 7332}, {u"wParam", com::VT_I4, 1}};
  for (const Case& c : cases) EXPECT_EQ(IntValue(param.Get(), c.name, c.type), c.value) << win::Utf16ToUtf8(c.name);
  EXPECT_EQ(param.GetSzString(), u"宋体");
  // Results read back: missing ones are 0 or empty.
  param.Get()->SetInt(u"lResult", -1);
  EXPECT_EQ(param.GetLResult(), -1);
  EXPECT_EQ(param.GetResult(), 0);
  EXPECT_EQ(param.GetSzText(), u"");

  CXParam empty(nullptr);
  EXPECT_THROW(empty.SetCheck(1), com::ComError);
  try {
    empty.GetResult();
    FAIL();
  } catch (const com::ComError& error) {
    EXPECT_EQ(error.Error(), com::E_POINTER);
  }
}

TEST(BoardProperties, ReadersFallBackAndWritersNeedAPropertyFace) {
  auto root = lattice::CUIComponent::Make(u"root");
  lattice::CUIComponent* slider = root->Add(lattice::CUIComponent::Make(u"ID_SLIDER"));
  lattice::CUIComponent* bare = root->Add(lattice::CUIComponent::Make(u"bare"));
  bare->SetHasProperties(false);

  EXPECT_EQ(GetIntProperty(slider, u"Value", 7), 7);  // not set yet
  EXPECT_EQ(SetIntProperty(slider, u"Value", 3), com::S_OK);
  EXPECT_EQ(GetIntProperty(slider, u"Value", 7), 3);
  EXPECT_EQ(GetIntProperty(slider, u"", 7), 7);
  EXPECT_EQ(GetIntProperty(bare, u"Value", 7), 7);
  EXPECT_EQ(GetIntProperty(nullptr, u"Value", 7), 7);
  EXPECT_EQ(SetShortProperty(slider, u"Enable", -1), com::S_OK);
  EXPECT_EQ(GetShortProperty(slider, u"Enable", 0), -1);
  EXPECT_EQ(SetIntProperty(bare, u"Value", 1), com::STG_E_INVALIDPARAMETER);
  EXPECT_EQ(SetStringProperty(bare, u"ToolTip", u"x"), com::STG_E_INVALIDPARAMETER);
  EXPECT_EQ(GetStringProperty(slider, u"ToolTip", u"none"), u"none");
  EXPECT_EQ(SetStringProperty(slider, u"ToolTip", u"tip"), com::S_OK);
  EXPECT_EQ(GetStringProperty(slider, u"ToolTip", u"none"), u"tip");
  EXPECT_EQ(GetStringProperty(slider, u"Value", u"none"), u"none");  // not a string

  // Through the parent, the id compared without regard to case.
  EXPECT_EQ(SetChildStringProperty(root.Get(), u"id_slider", u"ButtonImage", u"Voravadi/pen.png"), com::S_OK);
  EXPECT_EQ(GetStringProperty(slider, u"ButtonImage", u""), u"Voravadi/pen.png");
  EXPECT_EQ(SetChildIntProperty(root.Get(), u"ID_SLIDER", u"Check", 1), com::S_OK);
  EXPECT_EQ(GetIntProperty(slider, u"Check", 0), 1);
  EXPECT_EQ(SetChildIntProperty(root.Get(), u"missing", u"Check", 1), com::E_FAIL);
  EXPECT_EQ(SetChildIntProperty(root.Get(), u"", u"Check", 1), com::E_FAIL);
  EXPECT_EQ(SetChildIntProperty(nullptr, u"ID_SLIDER", u"Check", 1), com::E_FAIL);
}

TEST(BoardTexts, LocalizedTextsComeFromTheRuntimeAndMissingKeysRaise) {
  hearth::ClearTextsForTesting();
  hearth::SetTextForTesting(u"", u"second", u"秒");
  hearth::SetTextForTesting(u"other", u"ini_font_name", u"Sans");
  EXPECT_EQ(LoadLocalizedText(u"second"), u"秒");
  EXPECT_THROW(LoadLocalizedText(u"ini_font_name"), com::ComError);
  hearth::ClearTextsForTesting();
}

// A panel that records what reached it.
class RecordingPanel : public CBasePannel {
 public:
  RecordingPanel() : CBasePannel(u"Voravadi/TestPanel.xml", u"ID_PANEL") {}
  bool HandleEvent(IUIComponent*, uint32_t event, win::HWND, intptr_t, intptr_t, intptr_t* result) override {
    events.push_back(event);
    if (event == 2026) clock += step;
    if (event != 7) return false;
    *result = 42;
    return true;
  }
  std::vector<uint32_t> events;
  uint32_t step = 0;
  static inline uint32_t clock = 1000;
};

TEST(BoardEvents, TheConventionTimesSkinLoadsAndPassesOnWhatIsNotHandled) {
  SetBoardClockForTesting([] { return RecordingPanel::clock; });
  hearth::TakePerfTasksForTesting();
  RecordingPanel panel;
  intptr_t result = 5;
  int handled = 5;
  EXPECT_EQ(panel.DispatchEvent(nullptr, 7, nullptr, 0, 0, nullptr, &handled), com::E_FAIL);
  EXPECT_EQ(panel.DispatchEvent(nullptr, 7, nullptr, 0, 0, &result, nullptr), com::E_FAIL);
  EXPECT_TRUE(panel.events.empty());
  EXPECT_EQ(handled, 5);

  EXPECT_EQ(panel.DispatchEvent(nullptr, 7, nullptr, 0, 0, &result, &handled), com::S_OK);
  EXPECT_EQ(result, 42);
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(panel.DispatchEvent(nullptr, 8, nullptr, 0, 0, &result, &handled), com::S_OK);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(handled, 0);

  // Skin loads: a step of 0 ms queues nothing, 3 ms one task.
  for (uint32_t step : {0u, 3u}) {
    panel.step = step;
    EXPECT_EQ(panel.DispatchEvent(nullptr, 2026, nullptr, 0, 0, &result, &handled), com::S_OK);
    EXPECT_EQ(handled, 1);
  }
  const std::vector<hearth::PerfTask> tasks = hearth::TakePerfTasksForTesting();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].kind, 2);
  EXPECT_EQ(tasks[0].elapsedMs, 3u);
  EXPECT_EQ(tasks[0].className, u"deskpane::(anonymous namespace)::RecordingPanel");
  EXPECT_EQ(tasks[0].label, u"CreateComponentFinished");
  EXPECT_EQ(tasks[0].last, 0);

  // Loading the skin sends 2026 to the new component's code object.
  lattice::RegisterSkin(u"Voravadi/TestPanel.xml",
                        [](const std::u16string& id) { return lattice::CUIComponent::Make(id, {0, 0, 40, 30}); });
  auto parent = lattice::CUIComponent::Make(u"board");
  panel.events.clear();
  EXPECT_EQ(panel.LoadUIComponent(parent.Get()), com::S_OK);
  EXPECT_EQ(panel.events, std::vector<uint32_t>({2026}));
  lattice::CComPtr<IUIComponent> found;
  EXPECT_EQ(parent->FindChild(u"ID_PANEL", found.Out()), com::S_OK);
  EXPECT_EQ(found.Get(), static_cast<IUIComponent*>(panel.GetComponent()));
  lattice::ClearSkinsForTesting();
  SetBoardClockForTesting(nullptr);
}

std::vector<std::pair<uint32_t, intptr_t>> g_sent;
bool Record(void*, uint32_t code, intptr_t value) {
  g_sent.emplace_back(code, value);
  return true;
}

TEST(BoardPanels, ThePaletteTakesPixelsOfAlphaFiftyAndTheCanvasGetsCommands) {
  char folder[] = "/tmp/deskpane-palette-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/palette.png";
  gdi::Bitmap pixels = *gdi::Bitmap::Create(3, 1);
  pixels.pixels = {0x32FF0000, 0x31FF0000, 0x3300FF00};  // alpha 50, 49, 51
  ASSERT_EQ(Gdiplus::Bitmap(pixels).Save(win::Utf8ToUtf16(path).c_str(), gdi::ImageEncoders()[1].clsid),
            Gdiplus::Ok);

  RecordingPanel panel;
  panel.SetPaletteImagePath(win::Utf8ToUtf16(path));
  struct Case {
    int32_t x, y;
    bool taken;
    uint32_t colour;
  };
  const Case cases[] = {{0, 0, true, 0x32FF0000}, {1, 0, false, 0x31FF0000}, {2, 0, true, 0x3300FF00},
                        {3, 0, false, 0}, {0, -1, false, 0}};
  for (const Case& c : cases) {
    uint32_t colour = 0;
    EXPECT_EQ(panel.PickPaletteColor(c.x, c.y, &colour), c.taken) << c.x << "," << c.y;
    EXPECT_EQ(colour, c.colour) << c.x << "," << c.y;
  }
  panel.SetPaletteImagePath(u"/nonexistent/palette.png");
  uint32_t colour = 0;
  EXPECT_FALSE(panel.PickPaletteColor(0, 0, &colour));
  std::filesystem::remove_all(folder);

  // Commands go to the canvas the owner gave.
  g_sent.clear();
  SetVoravadiCommandForTesting(&Record);
  panel.SetCanvas(reinterpret_cast<void*>(0x10));
  EXPECT_TRUE(panel.SendVoravadiCommand(1286, 20));
  EXPECT_EQ(g_sent, (std::vector<std::pair<uint32_t, intptr_t>>{{1286, 20}}));
  SetVoravadiCommandForTesting(nullptr);
  // The real entry refuses an unknown canvas.
  EXPECT_FALSE(panel.SendVoravadiCommand(1286, 20));

  auto target = lattice::CUIComponent::Make(u"board");
  panel.SetNotifyTarget(target.Get());
  EXPECT_EQ(panel.GetNotifyTarget(), target.Get());
  panel.ReleaseNotifyTarget();
  EXPECT_EQ(panel.GetNotifyTarget(), nullptr);
}

}  // namespace
}  // namespace deskpane
