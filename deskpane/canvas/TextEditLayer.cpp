// The text edit layer (see TextEditLayer.h).
#include "TextEditLayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "AdjustLayer.h"
#include "DeskpaneLog.h"
#include "GraphicsCanvas.h"
#include "TextOperation.h"
#include "TipLayers.h"
#include "VoravadiFactory.h"
#include "VoravadiWnd.h"
#include "win/Clipboard.h"
#include "win/Desktop.h"
#include "win/Window.h"

namespace Layers {

using deskpane::InteractOn;

namespace {

// Lets the user type, select and edit several lines of text straight on the canvas, then turns
// them into a text operation. The first press starts the edit at that point, and a press outside
// the text ends it with commit. The text lives in line records with cached sizes, and the caret
// and anchor positions index into them; caret placement, hit tests, bounds and drawing all rely on
// those sizes. Edits therefore change the text, measure the record again, then call Repaint, which
// moves the caret and frame along. After EndEdit the layer may be deleted.
const deskpane::InteractMapEntry kTextEditEntries[] = {
    InteractOn<1, &CTextEditLayer::Init>(deskpane::kMsgCreate),
    InteractOn<1, &CTextEditLayer::OnSetFocus>(deskpane::kMsgSetFocus),
    InteractOn<1, &CTextEditLayer::OnKillFocus>(deskpane::kMsgKillFocus),
    InteractOn<100, &CTextEditLayer::OnSetCursor>(deskpane::kMsgSetCursor),
    InteractOn<20, &CTextEditLayer::OnKeyDown>(deskpane::kMsgKeyDown),
    InteractOn<20, &CTextEditLayer::OnChar>(deskpane::kMsgChar),
    InteractOn<100, &CTextEditLayer::OnMouseMove>(deskpane::kMsgMouseMove),
    InteractOn<100, &CTextEditLayer::OnLeftDown>(deskpane::kMsgLButtonDown),
    InteractOn<100, &CTextEditLayer::OnLeftUp>(deskpane::kMsgLButtonUp),
    InteractOn<20, &CTextEditLayer::OnFrameAdjust>(kMsgAdjustRecord),
    InteractOn<20, &CTextEditLayer::OnCommit>(deskpane::kMsgFloatComplete),
};

class GdiplusLineMeasurer final : public ILineMeasurer {
 public:
  Gdiplus::RectF Measure(const std::u16string& text, const Gdiplus::Font& font, bool typographic) const override {
    // Measuring needs some Graphics, and a one-pixel bitmap gives one without a window.
    Gdiplus::Bitmap scratch(1, 1);
    Gdiplus::Graphics g(&scratch);
    // Both formats measure trailing spaces (0x800).
    std::unique_ptr<Gdiplus::StringFormat> format(typographic ? Gdiplus::StringFormat::GenericTypographic()->Clone()
                                                              : new Gdiplus::StringFormat);
    // Without the flag a space typed at the end would add no width and the caret would not move.
    // The typographic format is cloned first because GDI+ shares the generic one.
    format->SetFormatFlags(typographic ? format->GetFormatFlags() | 0x800 : 0x800);
    Gdiplus::RectF box;
    // An empty layout rectangle sets no limit, so the text is measured without wrapping.
    g.MeasureString(text.c_str(), int32_t(text.size()), &font, Gdiplus::RectF(0, 0, 0, 0), format.get(), &box);
    return box;
  }
};

// Rounds halves up, 12.5 to 13 and 12.4 to 12; meant for sizes, which are not negative.
int32_t Round(Gdiplus::REAL value) { return int32_t(value + 0.5f); }

constexpr int kVkBack = 8, kVkEscape = 27, kVkEnd = 35, kVkHome = 36, kVkLeft = 37, kVkUp = 38, kVkRight = 39,
              kVkDown = 40, kVkDelete = 46;

}  // namespace

const ILineMeasurer& DefaultLineMeasurer() {
  static const GdiplusLineMeasurer measurer;
  return measurer;
}

DESKPANE_MESSAGE_MAP(CTextEditLayer, deskpane::CInteractLayer, kTextEditEntries);

bool CTextEditLayer::CParamObserver::Update(deskpane::ISubject* subject) {
  if (auto* params = dynamic_cast<deskpane::CPaintParam*>(subject)) owner->ApplyParams(*params);
  return true;
}

CTextEditLayer::CTextEditLayer() { name = u"TextEditLayer"; }

// Detaches first, so the parameters cannot call into a dead observer. The frame may already have
// been deleted elsewhere, hence the IsLayer check before the delete.
CTextEditLayer::~CTextEditLayer() {
  if (observed != nullptr) observed->Detach(&observer);
  if (frame != nullptr && factory != nullptr && factory->IsLayer(frame)) delete frame;
  DropCaret();
}

win::HWND CTextEditLayer::Window() const {
  return factory != nullptr && factory->window != nullptr ? factory->window->hwnd() : nullptr;
}

// Reads faceName, fontSize and style, so these must be set before. The size is in pixels, the same
// unit as the caret's height. Cached line sizes are out of date afterwards until each record is
// measured again.
void CTextEditLayer::MakeFont() {
  font.reset(CreateTipFont(faceName.c_str(), Gdiplus::REAL(fontSize), style, Gdiplus::UnitPixel));
}

void CTextEditLayer::Init() {
  // Gives a font from the defaults even when there is no page; ApplyParams makes another only if
  // the parameters differ.
  MakeFont();
  if (auto* page = dynamic_cast<deskpane::CVoravadiFactory*>(factory)) {
    observed = &page->GetPaintParam();
    observed->Attach(&observer);
    ApplyParams(*observed);
  }
}

// A new colour needs only a repaint, while a change of font also makes the font again and measures
// each line.
void CTextEditLayer::ApplyParams(const deskpane::CPaintParam& params) {
  colour = params.color;
  if (params.fontName != faceName || params.fontSize != fontSize || params.bold != bold || params.italic != italic ||
      params.underline != underline) {
    faceName = params.fontName;
    fontSize = params.fontSize;
    bold = params.bold;
    italic = params.italic;
    underline = params.underline;
    // The bits are GDI+'s font styles: bold with underline gives 1 + 4 = 5.
    style = (bold ? 1 : 0) | (italic ? 2 : 0) | (underline ? 4 : 0);
    MakeFont();
    for (auto& line : lines) MeasureRecord(*line);
  }
  // A caret's height is fixed when it is created, so a new font size needs a new caret.
  DropCaret();
  if (editing) {
    MakeCaret();
    Repaint(true);
  }
}

void CTextEditLayer::MakeCaret() {
  win::HWND window = Window();
  win::CreateCaret(window, nullptr, 2, fontSize);
  // Set before PlaceCaret, which does nothing without it. The caret is shown only once it is in
  // place.
  caretMade = true;
  PlaceCaret();
  win::ShowCaret(window);
}

void CTextEditLayer::DropCaret() {
  // Windows keeps one caret per message queue, so one that this layer did not make must be left
  // alone.
  if (!caretMade) return;
  win::HideCaret(nullptr);
  win::DestroyCaret();
  caretMade = false;
}

void CTextEditLayer::PlaceCaret() {
  if (!caretMade) return;
  const POINT at = CaretPoint(caret);
  win::SetCaretPos(int(at.x), int(at.y));
}

void CTextEditLayer::OnSetFocus() {
  // During BeginEdit the focus arrives before editing is set, so this does nothing then and
  // BeginEdit makes the caret itself. It serves a focus that comes back later.
  if (editing && !caretMade) MakeCaret();
}

void CTextEditLayer::OnKillFocus() { DropCaret(); }

// Left and top edges belong to the rectangle, right and bottom do not, so an empty one contains no
// point.
bool CTextEditLayer::Inside(const RECT& r, int32_t px, int32_t py) const {
  return px >= r.left && px < r.right && py >= r.top && py < r.bottom;
}

void CTextEditLayer::OnSetCursor(uintptr_t, int32_t px, int32_t py) {
  // The arrow marks where a press would end the edit; before the edit starts the I-beam shows
  // everywhere.
  const bool outside = editing && !Inside(textRect, px, py);
  win::SetCursor(win::LoadCursorA(nullptr, outside ? win::IDC_ARROW : win::IDC_IBEAM));
}

// Measures the first n characters. Caret columns and drawing use the typographic widths, the line
// records the plain ones. Without a font both sizes are 0.
LineSize CTextEditLayer::MeasureLine(const std::u16string& text, int32_t n, bool typographic) const {
  if (font == nullptr) return {};
  // An empty prefix still needs a height, so a letter stands in for it; otherwise an empty line
  // would collapse and its caret sit on the next one.
  if (n <= 0) return LineSize{0, Round(measurer->Measure(u"f", *font, true).Height)};
  const Gdiplus::RectF box = measurer->Measure(text.substr(0, size_t(n)), *font, typographic);
  return LineSize{Round(box.Width), Round(box.Height)};
}

// Must follow each change to a record's text, because bounds, hit tests and caret placement read
// the stored sizes and do not measure whole lines again.
void CTextEditLayer::MeasureRecord(TextLine& line) const {
  const LineSize size = MeasureLine(line.text, int32_t(line.text.size()), false);
  line.width = size.width;
  line.height = size.height;
}

// The room is counted from the origin, so it must be computed again whenever the origin moves.
// With a right bound of 800 and an origin at 300, a line may be 500 wide.
void CTextEditLayer::ComputeRoom() {
  roomRight = int32_t(std::labs(editBounds.right - origin.x));
  roomBelow = int32_t(std::labs(editBounds.bottom - origin.y));
}

// A press outside editBounds starts nothing.
void CTextEditLayer::BeginEdit(int32_t px, int32_t py) {
  if (!Inside(editBounds, px, py)) return;
  origin = POINT{px, py};
  ComputeRoom();
  if (factory != nullptr && frame == nullptr) {
    frame = factory->CreateLayer(deskpane::kLayerObjectAdjust, parent, 256, 0);
    if (auto* adjust = dynamic_cast<CObjectAdjustLayer*>(frame)) {
      // Makes the frame report its drags here, to OnFrameAdjust.
      adjust->SetTarget(this);
      adjust->SetBodyOptions(false, true);
      adjust->SetResizeMode(0);
      adjust->SetRotateMode(0);
      adjust->SetMoveLimits(editBounds);
    }
  }
  SetFocus();
  editing = true;
  if (!caretMade) MakeCaret();
  // Creates the first, empty line. The key and character handlers index lines by the caret and
  // need at least one.
  InsertLineBreak(0, 0, true);
  caret = anchor = Position{0, 0};
  Repaint(true);
}

// Ends the edit and, given a page, the layer's life; callers must return at once without touching
// a member. As the page's float layer it is closed by the page, otherwise it commits and deletes
// itself.
void CTextEditLayer::EndEdit(bool commit) {
  KillFocus();
  DropCaret();
  auto* page = dynamic_cast<deskpane::CVoravadiFactory*>(factory);
  auto* window = page != nullptr ? dynamic_cast<deskpane::CVoravadiWnd*>(page->window) : nullptr;
  if (page == nullptr) return;
  // From here the layer is gone: only the locals are used.
  if (page->GetFloatLayer() == this) {
    page->CloseFloatLayer(commit);
  } else {
    if (commit) Commit();
    delete this;
  }
  if (window != nullptr && window->GetOptions().boardMode == 3) {
    page->SetTool(0);
    window->Notify(kNotifyTextEditEnded, 0);
  } else {
    page->SetTool(page->GetTool());
  }
}

intptr_t CTextEditLayer::OnCommit(InteractMsg&) {
  Commit();
  return 0;
}

void CTextEditLayer::Commit() {
  // Text of nothing but empty lines leaves no operation behind.
  if (std::none_of(lines.begin(), lines.end(), [](const auto& line) { return !line->text.empty(); })) return;
  auto* page = dynamic_cast<deskpane::CVoravadiFactory*>(factory);
  if (page == nullptr) return;
  auto* text = dynamic_cast<Operations::OPText*>(page->CreateOperation(Operations::kText, 0, 0));
  deskpane::CInteractLayer* paint = page->GetPaintLayer();
  if (text == nullptr || paint == nullptr) {
    delete text;
    return;
  }
  // The records move into the operation, leaving null pointers that must be cleared before
  // anything walks the lines. This comes after the checks, so a failed commit keeps the text.
  for (auto& line : lines) text->AddLine(std::move(line));
  lines.clear();
  text->SetFont(faceName, fontSize, style);
  text->SetColor(colour);
  text->SetTextRect(textRect);
  text->AssignLayer(paint);
  paint->SetOperate(text);
  paint->ReleaseOperate(text, 0);
}

// Splits a line at a column: "hello" at 2 becomes "he" with "llo" below. At the end of a line the
// new one is empty, a line index past the last appends, and 0, 0 puts an empty line in front. With
// remeasure false the caller must measure the records itself.
TextLine* CTextEditLayer::InsertLineBreak(int32_t line, int32_t column, bool remeasure) {
  auto record = std::make_unique<TextLine>();
  const LineSize empty = MeasureLine(u"", 0, true);
  record->width = 0;
  record->height = empty.height;
  // Stays valid after the move, since the vector owns records by pointer and only the pointers
  // shift.
  TextLine* made = record.get();
  if (line <= 0 && column <= 0) {
    lines.insert(lines.begin(), std::move(record));
  } else if (line >= int32_t(lines.size())) {
    lines.push_back(std::move(record));
  } else {
    TextLine& split = *lines[size_t(line)];
    if (column >= 0 && column < int32_t(split.text.size())) {
      made->text = split.text.substr(size_t(column));
      split.text.resize(size_t(column));
      if (remeasure) MeasureRecord(split);
    }
    lines.insert(lines.begin() + line + 1, std::move(record));
  }
  if (remeasure) MeasureRecord(*made);
  return made;
}

// Leaves the record's size out of date, so the caller must measure it. A line out of range is
// ignored and the column is clamped.
void CTextEditLayer::InsertChar(int32_t line, int32_t column, char16_t character) {
  if (line < 0 || line >= int32_t(lines.size())) return;
  TextLine& record = *lines[size_t(line)];
  record.text.insert(size_t(std::clamp<int32_t>(column, 0, int32_t(record.text.size()))), 1, character);
}

void CTextEditLayer::BreakAtCaret() {
  InsertLineBreak(caret.line, caret.column, true);
  caret = anchor = Position{caret.line + 1, 0};
}

intptr_t CTextEditLayer::OnChar(InteractMsg& msg) {
  if (!editing || lines.empty()) return 0;
  const char16_t character = char16_t(msg.wParam);
  // Backspace, Escape and the like also arrive as characters, but OnKeyDown has handled them by
  // then; Enter is the one kept.
  if (character < 128 && character < 32 && character != 13) return 0;
  if (character == 127) return 0;
  if (character == 13) {
    BreakAtCaret();
    Repaint(true);
    return 0;
  }
  // Done before the line is looked up, because deleting can erase records and move the caret to
  // another line.
  if (hasSelection) DeleteSelection();
  TextLine& line = *lines[size_t(caret.line)];
  // Tried on a copy, so the line is changed only when the result fits the room to the right.
  std::u16string tried = line.text;
  tried.insert(size_t(caret.column), 1, character);
  const LineSize size = MeasureLine(tried, int32_t(tried.size()), false);
  if (size.width <= roomRight) {
    InsertChar(caret.line, caret.column, character);
    ++caret.column;
    anchor = caret;
    MeasureRecord(line);
  } else if (int64_t(lines.size() + 1) * size.height <= roomBelow) {
    BreakAtCaret();
  }
  Repaint(true);
  return 0;
}

// The caret may stand before or after the anchor, depending on the direction of the selection.
// Code that walks a selection goes through this to get start and end in text order.
std::pair<CTextEditLayer::Position, CTextEditLayer::Position> CTextEditLayer::Ordered() const {
  const bool caretFirst = caret.line < anchor.line || (caret.line == anchor.line && caret.column <= anchor.column);
  return caretFirst ? std::pair{caret, anchor} : std::pair{anchor, caret};
}

void CTextEditLayer::DeleteSelection() {
  if (!hasSelection) return;
  hasSelection = false;
  try {
    const auto [start, end] = Ordered();
    // The start is the one end of the selection that still exists after the deletion.
    caret = anchor = start;
    PlaceCaret();
    // Uses at(), so a line index out of range throws and is logged below instead of reading past
    // the vector.
    TextLine& first = *lines.at(size_t(start.line));
    if (start.line == end.line) {
      first.text.erase(size_t(start.column), size_t(end.column - start.column));
    } else {
      const TextLine& last = *lines.at(size_t(end.line));
      first.text = first.text.substr(0, size_t(start.column)) + last.text.substr(size_t(end.column));
      lines.erase(lines.begin() + start.line + 1, lines.begin() + end.line + 1);
    }
    MeasureRecord(first);
  } catch (const std::exception&) {
    // The line this function's record has always carried.
    deskpane::WriteLogLine(quorvel::GetDefaultLogger(), 2, u"TextEditLayer", 1018,
                           u"Layers::CTextEditLayer::DeleteSelectionunknow exception happened!!");
  }
  Repaint(true);
}

// Leaves the text alone and does nothing without a selection, so key handlers may call it
// unconditionally.
void CTextEditLayer::CollapseSelection(bool toStart) {
  if (!hasSelection) return;
  hasSelection = false;
  const auto [start, end] = Ordered();
  caret = anchor = toStart ? start : end;
  PlaceCaret();
  Repaint(false);
}

void CTextEditLayer::CopySelection() {
  if (!hasSelection) return;
  const auto [start, end] = Ordered();
  std::u16string text;
  for (int32_t i = start.line; i <= end.line && i < int32_t(lines.size()); ++i) {
    const std::u16string& line = lines[size_t(i)]->text;
    const size_t from = i == start.line ? size_t(start.column) : 0;
    const size_t to = i == end.line ? size_t(end.column) : line.size();
    // Windows clipboard text separates its lines with a carriage return and a line feed.
    if (i != start.line) text += u"\r\n";
    if (from < to && from <= line.size()) text += line.substr(from, to - from);
  }
  if (!win::OpenClipboard()) return;
  win::EmptyClipboard();
  // The block includes the terminator that the format requires: "ab" takes 6 bytes.
  std::string block(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * sizeof(char16_t));
  win::SetClipboardData(win::CF_UNICODETEXT, block);
  win::CloseClipboard();
}

void CTextEditLayer::Paste() {
  if (!win::OpenClipboard()) return;
  const std::optional<std::string> block = win::GetClipboardData(win::CF_UNICODETEXT);
  if (!block) {
    win::CloseClipboard();
    return;
  }
  // The text ends at its terminator or the block's end, and no more than
  // kMaxPastedChars of it is taken.
  std::u16string text(std::min(block->size() / 2, kMaxPastedChars), u'\0');
  std::memcpy(text.data(), block->data(), text.size() * 2);
  // find answers npos when there is no terminator, and min then keeps the full length.
  text.resize(std::min(text.size(), text.find(u'\0')));
  if (hasSelection) DeleteSelection();
  for (size_t i = 0; i < text.size() && caret.line < int32_t(lines.size()); ++i) {
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
      // Needed because InsertChar does not measure, and a break at the end of a line leaves that
      // line unmeasured as well.
      MeasureRecord(*lines[size_t(caret.line)]);
      BreakAtCaret();
      // Skips the line feed, so the pair makes one break.
      ++i;
      continue;
    }
    InsertChar(caret.line, caret.column, text[i]);
    ++caret.column;
  }
  anchor = caret;
  if (caret.line < int32_t(lines.size())) MeasureRecord(*lines[size_t(caret.line)]);
  Repaint(true);
  win::CloseClipboard();
}

// Keeps the caret's pixel position instead of its column, since characters differ in width. toLine
// must be a valid index, which both callers check.
void CTextEditLayer::VerticalMove(int32_t toLine) {
  const TextLine& from = *lines[size_t(caret.line)];
  const int32_t x = MeasureLine(from.text, caret.column, true).width;
  caret.line = toLine;
  const TextLine& to = *lines[size_t(toLine)];
  caret.column = HitTestColumn(to, x, to.width);
  anchor = caret;
  Repaint(true);
}

intptr_t CTextEditLayer::OnKeyDown(InteractMsg& msg) {
  if (!editing || lines.empty()) return 0;
  const int key = int(msg.wParam);
  // The high bit tells that the key is down. With Control held the plain keys below are never
  // reached.
  if ((win::GetKeyState(win::VK_CONTROL) & 0x8000) != 0) {
    switch (key) {
      case 'A':
      case 'a':
        // The caret goes to the start and the anchor to the end; Ordered accepts either direction.
        caret = Position{0, 0};
        anchor = Position{int32_t(lines.size()) - 1, int32_t(lines.back()->text.size())};
        hasSelection = true;
        Repaint(false);
        break;
      case 'C':
      case 'c': CopySelection(); break;
      case 'V':
      case 'v': Paste(); break;
      case 'X':
      case 'x':
        // Copying leaves the selection in place, and the deletion relies on that.
        CopySelection();
        DeleteSelection();
        break;
      default: break;
    }
    return 0;
  }
  TextLine& line = *lines[size_t(caret.line)];
  switch (key) {
    case kVkBack:
      if (hasSelection) {
        DeleteSelection();
      } else if (caret.column > 0) {
        line.text.erase(size_t(caret.column - 1), 1);
        MeasureRecord(line);
        --caret.column;
      } else if (caret.line > 0) {
        TextLine& previous = *lines[size_t(caret.line - 1)];
        const int32_t joinAt = int32_t(previous.text.size());
        // The text is joined before the erase, which destroys the record `line` refers to. "ab"
        // and "cd" become "abcd" with the caret at column 2, the old end of the upper line.
        previous.text += line.text;
        lines.erase(lines.begin() + caret.line);
        caret = Position{caret.line - 1, joinAt};
        MeasureRecord(previous);
      }
      anchor = caret;
      Repaint(true);
      break;
    case kVkEscape: EndEdit(false); return 0;  // the layer is gone
    case kVkEnd:
    case kVkHome: {
      CollapseSelection(true);
      // Looks the line up again, because collapsing may have moved the caret off the one `line`
      // refers to.
      const int32_t column = key == kVkEnd ? int32_t(lines[size_t(caret.line)]->text.size()) : 0;
      if (column != caret.column) {
        caret.column = column;
        anchor = caret;
        Repaint(true);
      }
      break;
    }
    case kVkLeft:
      if (hasSelection) {
        CollapseSelection(true);
      } else {
        if (caret.column > 0)
          --caret.column;
        else if (caret.line > 0)
          caret = Position{caret.line - 1, int32_t(lines[size_t(caret.line - 1)]->text.size())};
        anchor = caret;
        PlaceCaret();
      }
      break;
    case kVkRight:
      if (hasSelection) {
        CollapseSelection(false);
      } else {
        const bool atEnd = caret.line == int32_t(lines.size()) - 1 && caret.column >= int32_t(line.text.size());
        // At the very end of the text the caret stays; at the end of another line it steps to the
        // start of the next.
        if (!atEnd) {
          if (caret.column < int32_t(line.text.size()))
            ++caret.column;
          else
            caret = Position{caret.line + 1, 0};
        }
        anchor = caret;
        PlaceCaret();
      }
      break;
    case kVkUp:
      CollapseSelection(true);
      if (caret.line >= 1) VerticalMove(caret.line - 1);
      break;
    case kVkDown:
      CollapseSelection(true);
      if (caret.line + 1 < int32_t(lines.size())) VerticalMove(caret.line + 1);
      break;
    case kVkDelete:
      if (hasSelection) {
        DeleteSelection();
        break;
      }
      if (caret.column < int32_t(line.text.size())) {
        line.text.erase(size_t(caret.column), 1);
      } else if (caret.line + 1 < int32_t(lines.size())) {
        // At the end of a line Delete pulls the next one up. The caret keeps its position, which
        // is still valid.
        line.text += lines[size_t(caret.line + 1)]->text;
        lines.erase(lines.begin() + caret.line + 1);
      }
      MeasureRecord(line);
      Repaint(true);
      break;
    default: break;
  }
  return 0;
}

// The first press starts the edit, one inside the text sets the caret and begins a selection, and
// one outside commits.
void CTextEditLayer::OnLeftDown(uintptr_t, int32_t px, int32_t py) {
  if (!editing) {
    BeginEdit(px, py);
    return;
  }
  if (Inside(textRect, px, py)) {
    // The anchor stays here while mouse moves carry the caret away from it.
    caret = anchor = HitTest(px, py);
    PlaceCaret();
    mouseSelecting = true;
    hasSelection = false;
    Repaint(false);
    return;
  }
  EndEdit(true);  // the layer is gone
}

void CTextEditLayer::OnMouseMove(uintptr_t, int32_t px, int32_t py) {
  if (!mouseSelecting) return;
  // HitTest clamps to the text, so dragging beyond it selects up to the nearest end.
  caret = HitTest(px, py);
  hasSelection = !(caret == anchor);
  Repaint(false);
}

void CTextEditLayer::OnLeftUp(uintptr_t, int32_t, int32_t) {
  if (!mouseSelecting) return;
  mouseSelecting = false;
  hasSelection = !(caret == anchor);
  const RECT old = textRect;
  textRect = TextBounds();
  Invalidate(RECT{std::min(old.left, textRect.left), std::min(old.top, textRect.top),
                  std::max(old.right, textRect.right), std::max(old.bottom, textRect.bottom)});
  PlaceCaret();
}

// Moves the text along with its frame on action 3. Actions 0, 1, 2 and 4 are accepted without
// effect, others answer -1.
intptr_t CTextEditLayer::OnFrameAdjust(InteractMsg& msg) {
  const auto* record = reinterpret_cast<const AdjustRecord*>(msg.wParam);
  if (record == nullptr || record->action < 0 || record->action > 4) return -1;
  if (record->action == 3 && (record->dx != 0 || record->dy != 0)) {
    origin = POINT{origin.x + record->dx, origin.y + record->dy};
    ComputeRoom();
    // The frame reported this move, so it is not placed again.
    Repaint(false);
  }
  return 0;
}

CTextEditLayer::Position CTextEditLayer::HitTest(int32_t px, int32_t py) {
  if (lines.empty()) return {};
  int32_t line = int32_t(lines.size()) - 1;
  long top = origin.y;
  if (py < top) {
    line = 0;
  } else {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (py < top + lines[i]->height) {
        line = int32_t(i);
        break;
      }
      top += lines[i]->height;
    }
  }
  const TextLine& record = *lines[size_t(line)];
  return Position{line, HitTestColumn(record, px - int32_t(origin.x), record.width)};
}

// Finds the column boundary nearest to px by halving over prefix widths, which grow with the
// column. With three characters 10 wide each, 14 gives column 1 and 16 gives column 2, as the
// midpoint is 15.
int32_t CTextEditLayer::HitTestColumn(const TextLine& line, int32_t px, int32_t lineWidth) {
  const int32_t length = int32_t(line.text.size());
  if (px <= 0) return 0;
  if (px >= lineWidth) return length;
  auto widthOf = [&](int32_t k) { return MeasureLine(line.text, k, true).width; };
  int32_t lo = 0, hi = length - 1, k = length / 2;
  int32_t w = widthOf(k);
  while (true) {
    if (w == px) return k;
    if (w < px)
      lo = k;
    else
      hi = k;
    const int32_t next = (lo + hi + 1) / 2;
    // Rounding the middle up lets the search advance when lo and hi are neighbours; a middle that
    // repeats means it has closed in.
    if (next == k || lo >= hi) break;
    k = next;
    w = widthOf(k);
  }
  if (w >= px) {
    if (k - 1 < 0) return 0;
    const int32_t before = widthOf(k - 1);
    // The boundary lies between k - 1 and k, and the nearer one wins.
    return px < double(w + before) / 2 ? k - 1 : k;
  }
  if (k + 1 > length) return length;
  const int32_t after = widthOf(k + 1);
  return double(w + after) / 2 >= px ? k : k + 1;
}

POINT CTextEditLayer::CaretPoint(Position at) {
  if (lines.empty()) return POINT{0, 0};
  const int32_t line = std::clamp<int32_t>(at.line, 0, int32_t(lines.size()) - 1);
  long py = origin.y;
  for (int32_t i = 0; i < line; ++i) py += lines[size_t(i)]->height;
  const TextLine& record = *lines[size_t(line)];
  long px = origin.x;
  if (at.column > int32_t(record.text.size()))
    px += record.width;
  else if (at.column > 0)
    px += MeasureLine(record.text, at.column, true).width;
  // Centres the caret, which is fontSize high, in its line: a height of 27 with a size of 20 moves
  // it down by 3.
  py += (record.height - fontSize) / 2;
  return POINT{px, py};
}

// As wide as the widest record and as high as all together, from stored sizes, so changed records
// must be measured first.
RECT CTextEditLayer::TextBounds() const {
  int32_t widest = 0, total = 0;
  for (const auto& line : lines) {
    widest = std::max(widest, line->width);
    total += line->height;
  }
  return RECT{origin.x, origin.y, origin.x + widest, origin.y + total};
}

// Invalidates the union of old and new bounds, so that text which shrank or moved leaves no
// remains. Callers pass true when the text may have changed size and the frame must follow.
void CTextEditLayer::Repaint(bool updateFrame) {
  if (lines.empty()) return;
  const RECT old = textRect;
  textRect = TextBounds();
  Invalidate(RECT{std::min(old.left, textRect.left), std::min(old.top, textRect.top),
                  std::max(old.right, textRect.right), std::max(old.bottom, textRect.bottom)});
  PlaceCaret();
  if (updateFrame && frame != nullptr && factory != nullptr && factory->IsLayer(frame))
    if (auto* adjust = dynamic_cast<CObjectAdjustLayer*>(frame)) adjust->PlaceAround(textRect);
}

std::u16string CTextEditLayer::Text() const {
  std::u16string all;
  for (size_t i = 0; i < lines.size(); ++i) {
    // A single line feed between lines, unlike the pair CopySelection writes.
    if (i > 0) all += u'\n';
    all += lines[i]->text;
  }
  return all;
}

void CTextEditLayer::Draw(deskpane::CBaseCanvas* target, const RECT&, const RECT&) {
  auto* graphicsCanvas = dynamic_cast<deskpane::CGraphicsCanvas*>(target);
  if (!editing || graphicsCanvas == nullptr || font == nullptr) return;
  Gdiplus::Graphics* g = graphicsCanvas->GetGraphics();
  const Gdiplus::SolidBrush text{Gdiplus::Color(colour)};
  const Gdiplus::SolidBrush selected{Gdiplus::Color(0xFFFFFFFF)};
  const Gdiplus::SolidBrush background{Gdiplus::Color(0x7D316AC4)};
  std::unique_ptr<Gdiplus::StringFormat> format(Gdiplus::StringFormat::GenericTypographic()->Clone());
  // The same typographic format the caret columns are measured with, so the pieces of a selected
  // line join up.
  format->SetFormatFlags(format->GetFormatFlags() | 0x800);
  const Gdiplus::SmoothingMode smoothing = g->GetSmoothingMode();
  g->SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  const auto [start, end] = Ordered();
  Gdiplus::REAL top = Gdiplus::REAL(origin.y);
  const Gdiplus::REAL left = Gdiplus::REAL(origin.x);
  for (int32_t i = 0; i < int32_t(lines.size()); ++i) {
    const std::u16string& line = lines[size_t(i)]->text;
    const bool touched = hasSelection && i >= start.line && i <= end.line;
    Gdiplus::Status status = Gdiplus::Ok;
    if (!touched) {
      status = g->DrawString(line.c_str(), int32_t(line.size()), font.get(), Gdiplus::PointF(left, top), format.get(),
                             &text);
    } else {
      // A line in the selection is drawn in up to three pieces. For "hello" selected from 1 to 3,
      // "h" and "lo" take the text colour, then "el" is drawn in white over the filled background,
      // starting at the width of "h".
      const int32_t from = i == start.line ? start.column : 0;
      const int32_t to = i == end.line ? std::min<int32_t>(end.column, int32_t(line.size())) : int32_t(line.size());
      const LineSize before = MeasureLine(line, from, true);
      const LineSize upToEnd = MeasureLine(line, to, true);
      if (from > 0)
        g->DrawString(line.c_str(), from, font.get(), Gdiplus::PointF(left, top), format.get(), &text);
      if (to < int32_t(line.size()))
        g->DrawString(line.c_str() + to, int32_t(line.size()) - to, font.get(),
                      Gdiplus::PointF(left + Gdiplus::REAL(upToEnd.width), top), format.get(), &text);
      g->FillRectangle(&background, int32_t(origin.x) + before.width, int32_t(top), upToEnd.width - before.width,
                       before.height);
      if (to > from)
        status = g->DrawString(line.c_str() + from, to - from, font.get(),
                               Gdiplus::PointF(left + Gdiplus::REAL(before.width), top), format.get(), &selected);
    }
    // A failed draw ends the loop but not the method, so the smoothing mode is still restored
    // below.
    if (status != Gdiplus::Ok) break;
    top += Gdiplus::REAL(lines[size_t(i)]->height);
  }
  g->SetSmoothingMode(smoothing);
}

}  // namespace Layers
