#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "CanvasSupport.h"
#include "TextEditLayer.h"
#include "TextOperation.h"
#include "win/Clipboard.h"
#include "win/Desktop.h"
#include "win/Text.h"

namespace deskpane::test {
namespace {

// Every character 7 pixels wide, every line 20 high, in both formats.
class FixedAdvance final : public Layers::ILineMeasurer {
 public:
  Gdiplus::RectF Measure(const std::u16string& text, const Gdiplus::Font&, bool) const override {
    return Gdiplus::RectF(0, 0, Gdiplus::REAL(7 * text.size()), 20);
  }
};

struct TextEditLayerTest : CanvasFixture {
  void SetUp() override {
    char pattern[] = "/tmp/deskpane-text-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    win::SetClipboardBusyForTesting(0);
  }
  void TearDown() override {
    win::SetKeyStateForTesting(win::VK_CONTROL, false);
    std::filesystem::remove_all(folder);
  }
  // The page's edit layer, editing from (10, 10) within the bounds.
  Layers::CTextEditLayer* Begin(const RECT& bounds = RECT{0, 0, kWidth, kHeight}) {
    Page()->SetTool(kToolText);
    auto* edit = dynamic_cast<Layers::CTextEditLayer*>(Page()->GetFloatLayer());
    EXPECT_NE(edit, nullptr);
    if (edit == nullptr) return nullptr;
    edit->measurer = &fixed;
    edit->SetEditBounds(bounds);
    Press(edit, 10, 10);
    EXPECT_TRUE(edit->editing);
    return edit;
  }
  static void Press(CInteractLayer* layer, int32_t x, int32_t y) {
    InteractMsg msg;
    msg.message = kMsgLButtonDown;
    msg.x = x;
    msg.y = y;
    layer->ProcessEvent(msg);
  }
  static void Type(CInteractLayer* layer, const std::u16string& text) {
    for (char16_t c : text) {
      InteractMsg msg;
      msg.message = kMsgChar;
      msg.wParam = c;
      layer->ProcessEvent(msg);
    }
  }
  static void Key(CInteractLayer* layer, int key, bool control = false) {
    win::SetKeyStateForTesting(win::VK_CONTROL, control);
    InteractMsg msg;
    msg.message = kMsgKeyDown;
    msg.wParam = uintptr_t(key);
    layer->ProcessEvent(msg);
    win::SetKeyStateForTesting(win::VK_CONTROL, false);
  }
  void PutText(const std::u16string& text) {
    ASSERT_TRUE(win::OpenClipboard());
    ASSERT_TRUE(win::EmptyClipboard());
    ASSERT_TRUE(win::SetClipboardData(win::CF_UNICODETEXT,
                                      std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * 2)));
    ASSERT_TRUE(win::CloseClipboard());
  }
  std::u16string ClipboardText() {
    EXPECT_TRUE(win::OpenClipboard());
    const std::optional<std::string> block = win::GetClipboardData(win::CF_UNICODETEXT);
    win::CloseClipboard();
    if (!block) return u"(none)";
    std::u16string text(block->size() / 2, u'\0');
    std::memcpy(text.data(), block->data(), text.size() * 2);
    return text.substr(0, text.find(u'\0'));
  }

  FixedAdvance fixed;
  std::string folder;
};

TEST_F(TextEditLayerTest, TypingEditsLinesAsTheKeysSay) {
  constexpr int kBack = 8, kHome = 36, kEnd = 35, kLeft = 37, kRight = 39, kDelete = 46;
  struct Step {
    int key;  // 0: type the text
    bool control;
    std::u16string text;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::u16string result;
    Layers::CTextEditLayer::Position caret;
  } cases[] = {
      {"Enter at the start makes an empty first line", {{0, false, u"ab"}, {kHome, false, u""}, {0, false, u"\r"}},
       u"\nab", {1, 0}},
      {"Ctrl+A then a character replaces everything",
       {{0, false, u"ab\rcd"}, {'A', true, u""}, {0, false, u"x"}}, u"x", {0, 1}},
      {"Backspace at a line's start joins it to the one above",
       {{0, false, u"ab\rcd"}, {kHome, false, u""}, {kBack, false, u""}}, u"abcd", {0, 2}},
      {"Delete at a line's end pulls the next line up",
       {{0, false, u"ab\rcd"}, {kLeft, false, u""}, {kLeft, false, u""}, {kLeft, false, u""}, {kDelete, false, u""}},
       u"abcd", {0, 2}},
      {"End and Right stop at the end of the text",
       {{0, false, u"abc"}, {kHome, false, u""}, {kEnd, false, u""}, {kRight, false, u""}}, u"abc", {0, 3}},
      {"control characters other than Enter do nothing", {{0, false, u"a\tb\x1b"}}, u"ab", {0, 2}},
      {"Ctrl+X cuts the selection", {{0, false, u"abc"}, {'A', true, u""}, {'X', true, u""}}, u"", {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layers::CTextEditLayer* edit = Begin();
    ASSERT_NE(edit, nullptr);
    for (const Step& s : c.steps) {
      if (s.key == 0)
        Type(edit, s.text);
      else
        Key(edit, s.key, s.control);
    }
    EXPECT_EQ(win::Utf16ToUtf8(edit->Text()), win::Utf16ToUtf8(c.result));
    EXPECT_EQ(edit->caret.line, c.caret.line);
    EXPECT_EQ(edit->caret.column, c.caret.column);
    edit->EndEdit(false);
  }
}

TEST_F(TextEditLayerTest, TypingPastTheRightEdgeBreaksTheLineAndDropsTheCharacter) {
  // Room to the right of x 10: 35 pixels, five characters.
  Layers::CTextEditLayer* edit = Begin(RECT{0, 0, 45, kHeight});
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->roomRight, 35);
  Type(edit, u"abcdefg");
  EXPECT_EQ(win::Utf16ToUtf8(edit->Text()), "abcde\ng");
  // With no room below either, a character is dropped outright.
  Layers::CTextEditLayer::Position before = edit->caret;
  edit->roomBelow = 40;
  Type(edit, u"hijkl");
  EXPECT_EQ(win::Utf16ToUtf8(edit->Text()), "abcde\nghijk");
  before = edit->caret;
  EXPECT_EQ(before.column, 5);
  // The caret is the window's, 2 wide and as tall as the font, shown at
  // the caret's place: line 1 (y 30), centred in the 20-pixel line.
  const win::CaretState state = win::GetCaretStateForTesting();
  EXPECT_TRUE(state.exists);
  EXPECT_TRUE(state.showing);
  EXPECT_EQ(state.width, 2);
  EXPECT_EQ(state.height, Page()->GetPaintParam().fontSize);
  EXPECT_EQ(state.position.x, 10 + 35);
  EXPECT_EQ(state.position.y, 30 + (20 - Page()->GetPaintParam().fontSize) / 2);
  edit->EndEdit(false);
  EXPECT_FALSE(win::GetCaretStateForTesting().exists) << "the caret goes with the edit";
}

TEST_F(TextEditLayerTest, ClipboardTextCopiesWithLineBreaksAndPastesBounded) {
  Layers::CTextEditLayer* edit = Begin();
  ASSERT_NE(edit, nullptr);
  Type(edit, u"xa\rbx");
  // Select from after the first x to before the last.
  edit->anchor = {0, 1};
  edit->caret = {1, 1};
  edit->hasSelection = true;
  Key(edit, 'C', true);
  EXPECT_EQ(win::Utf16ToUtf8(ClipboardText()), "a\r\nb");
  edit->EndEdit(false);

  struct Case {
    std::u16string pasted;
    std::string result;
  } cases[] = {{u"a\r\nb", "a\nb"}, {u"a\nb", "a\nb"}, {u"a\rb", "a\rb"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(win::Utf16ToUtf8(c.pasted));
    edit = Begin();
    PutText(c.pasted);
    Key(edit, 'V', true);
    EXPECT_EQ(win::Utf16ToUtf8(edit->Text()), c.result);
    EXPECT_EQ(edit->lines.size(), c.pasted == u"a\r\nb" ? 2u : 1u);
    edit->EndEdit(false);
  }
  // A paste longer than the bound keeps its first part only.
  edit = Begin();
  PutText(std::u16string(Layers::kMaxPastedChars + 100, u'z'));
  Key(edit, 'V', true);
  EXPECT_EQ(edit->Text().size(), Layers::kMaxPastedChars);
  edit->EndEdit(false);
}

TEST_F(TextEditLayerTest, UpAndDownKeepTheColumnNearestTheCaret) {
  Layers::CTextEditLayer* edit = Begin();
  ASSERT_NE(edit, nullptr);
  Type(edit, u"abcdef\rab\rabcdefgh");
  edit->caret = edit->anchor = {2, 5};
  Key(edit, 38);  // Up: x 35 is past "ab" (14)
  EXPECT_EQ(edit->caret.line, 1);
  EXPECT_EQ(edit->caret.column, 2);
  Key(edit, 38);  // Up again from x 14
  EXPECT_EQ(edit->caret.column, 2);
  edit->caret = edit->anchor = {0, 5};
  Key(edit, 40);
  Key(edit, 40);
  EXPECT_EQ(edit->caret.line, 2);
  EXPECT_EQ(edit->caret.column, 2);

  // The nearest boundary: "abcdef" has boundaries every 7 pixels.
  const Operations::TextLine& line = *edit->lines[0];
  struct Probe {
    int32_t x, column;
  } probes[] = {{-3, 0}, {3, 0}, {4, 1}, {17, 2}, {18, 3}, {21, 3}, {38, 5}, {39, 6}, {42, 6}, {90, 6}};
  for (const Probe& p : probes) EXPECT_EQ(edit->HitTestColumn(line, p.x, line.width), p.column) << "x " << p.x;
  edit->EndEdit(false);
}

TEST_F(TextEditLayerTest, EscapeDiscardsAndAClickOutsideCommitsOneTextOperation) {
  Layers::CTextEditLayer* edit = Begin();
  ASSERT_NE(edit, nullptr);
  Type(edit, u"gone");
  Key(edit, 27);
  EXPECT_TRUE(Paint()->drawn.empty());
  EXPECT_NE(Page()->GetFloatLayer(), nullptr) << "the text tool makes a fresh layer";

  edit = Begin();
  ASSERT_NE(edit, nullptr);
  Type(edit, u"ab\rcde");
  const RECT typed = edit->textRect;
  EXPECT_EQ(typed.right - typed.left, 21);
  EXPECT_EQ(typed.bottom - typed.top, 40);
  Page()->GetRootLayer()->InvalidateAll();
  RECT shown;
  Page()->FlushRegion(0, 0, kWidth, kHeight, &shown);
  Page()->GetRootBitmap()->Save(u"/tmp/deskpane-text-edit.png", gdi::ImageEncoders()[1].clsid);
  Press(edit, 150, 110);  // outside the text: commit
  ASSERT_EQ(Paint()->drawn.size(), 1u);
  auto* text = dynamic_cast<Operations::OPText*>(Paint()->drawn[0]);
  ASSERT_NE(text, nullptr);
  ASSERT_EQ(text->lines.size(), 2u);
  EXPECT_EQ(win::Utf16ToUtf8(text->lines[0]->text), "ab");
  EXPECT_EQ(win::Utf16ToUtf8(text->lines[1]->text), "cde");
  EXPECT_EQ(text->textRect.left, typed.left);
  EXPECT_EQ(text->textRect.bottom, typed.bottom);
  EXPECT_EQ(text->fontSize, Page()->GetPaintParam().fontSize);

  // In board mode 3 the tool goes back to none and the target hears 8211.
  window->GetOptions().boardMode = 3;
  edit = Begin();
  ASSERT_NE(edit, nullptr);
  Key(edit, 27);
  EXPECT_EQ(target.Count(Layers::kNotifyTextEditEnded), 1u);
  EXPECT_EQ(Page()->GetTool(), 0u);
}

}  // namespace
}  // namespace deskpane::test

// The GDI+ layer ends fontconfig at exit (FcFini). When no drawn text still
// holds its configuration, that frees the configuration, and fontconfig
// (2.14) leaves a block of its configuration parse behind: a process that
// measures text but never draws any, as most of these tests, shows it. Only
// blocks allocated inside fontconfig are suppressed, in this test binary.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
