// The layer that holds text while the user types it on the board: lines, a
// caret, a selection by mouse or keys, a frame that moves the text, and
// Unicode text through the clipboard. Committing turns the lines into one
// text operation on the paint layer; the page then destroys the layer.
//
// Text is measured through ILineMeasurer, so caret placement, hit tests and
// line breaks can be checked with a measurer of known advances.
// Everything runs on the canvas window's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Interact.h"
#include "OperationRecord.h"
#include "PaintParam.h"
#include "VoravadiFactory.h"
#include "gdi/Gdiplus.h"

namespace Layers {

using deskpane::InteractMsg;
using deskpane::POINT;
using deskpane::RECT;
using Operations::TextLine;

class ILineMeasurer {
 public:
  virtual ~ILineMeasurer() = default;
  // The box of the text on one line (its width and height used), with the typographic format (trailing
  // spaces measured) or the default one.
  virtual Gdiplus::RectF Measure(const std::u16string& text, const Gdiplus::Font& font, bool typographic) const = 0;
};
// GDI+'s measurement with the two formats.
const ILineMeasurer& DefaultLineMeasurer();

// The most characters a paste inserts; the rest is dropped.
inline constexpr size_t kMaxPastedChars = 65536;
inline constexpr int32_t kNotifyTextEditEnded = 8211;

struct LineSize {
  int32_t width = 0;
  int32_t height = 0;
};

class CTextEditLayer : public deskpane::CInteractLayer, public ITextEditBounds {
  DESKPANE_DECLARE_MESSAGE_MAP()

 public:
  class CParamObserver : public deskpane::IObserver {
   public:
    explicit CParamObserver(CTextEditLayer* owner) : owner(owner) {}
    bool Update(deskpane::ISubject* subject) override;
    CTextEditLayer* owner;
  };
  struct Position {
    int32_t line = 0;
    int32_t column = 0;
    bool operator==(const Position&) const = default;
  };

  CTextEditLayer();
  ~CTextEditLayer() override;

  void SetEditBounds(const RECT& bounds) override { editBounds = bounds; }
  void BeginEdit(int32_t x, int32_t y);
  // Gives up the focus and the caret, then has the page close the layer
  // (committing first when asked); the layer is gone when this returns.
  void EndEdit(bool commit);
  void Commit();

  void InsertChar(int32_t line, int32_t column, char16_t character);
  TextLine* InsertLineBreak(int32_t line, int32_t column, bool remeasure);
  void DeleteSelection();
  void CollapseSelection(bool toStart);
  void CopySelection();
  void Paste();
  Position HitTest(int32_t x, int32_t y);
  int32_t HitTestColumn(const TextLine& line, int32_t x, int32_t lineWidth);
  POINT CaretPoint(Position at);
  RECT TextBounds() const;
  void Repaint(bool updateFrame);
  // Width and height of the first n characters, rounded to whole pixels.
  LineSize MeasureLine(const std::u16string& text, int32_t n, bool typographic) const;
  void MeasureRecord(TextLine& line) const;
  void ApplyParams(const deskpane::CPaintParam& params);
  std::u16string Text() const;  // the lines joined by "\n", for tests and logs

  void Draw(deskpane::CBaseCanvas* canvas, const RECT& destination, const RECT& source) override;

  CParamObserver observer{this};
  deskpane::CPaintParam* observed = nullptr;
  std::vector<std::unique_ptr<TextLine>> lines;
  Position caret;
  Position anchor;
  bool mouseSelecting = false;
  bool hasSelection = false;
  bool editing = false;
  deskpane::CInteractLayer* frame = nullptr;
  POINT origin{0, 0};
  std::u16string faceName = u"新宋体";
  int32_t fontSize = 18;
  int32_t style = 0;
  bool bold = false, italic = false, underline = false;
  std::unique_ptr<Gdiplus::Font> font;
  uint32_t colour = 0xFF000000;
  RECT textRect{0, 0, 0, 0};
  RECT editBounds{0, 0, 0, 0};
  int32_t roomRight = 0;
  int32_t roomBelow = 0;
  const ILineMeasurer* measurer = &DefaultLineMeasurer();
  bool caretMade = false;

  // The map's handlers.
  void Init();
  void OnSetFocus();
  void OnKillFocus();
  void OnSetCursor(uintptr_t keys, int32_t x, int32_t y);
  intptr_t OnKeyDown(InteractMsg& msg);
  intptr_t OnChar(InteractMsg& msg);
  void OnMouseMove(uintptr_t keys, int32_t x, int32_t y);
  void OnLeftDown(uintptr_t keys, int32_t x, int32_t y);
  void OnLeftUp(uintptr_t keys, int32_t x, int32_t y);
  intptr_t OnFrameAdjust(InteractMsg& msg);
  intptr_t OnCommit(InteractMsg& msg);

 private:
  win::HWND Window() const;
  void MakeCaret();
  void DropCaret();
  void PlaceCaret();
  void MakeFont();
  void ComputeRoom();
  bool Inside(const RECT& r, int32_t x, int32_t y) const;
  std::pair<Position, Position> Ordered() const;
  void BreakAtCaret();
  void VerticalMove(int32_t toLine);
};

}  // namespace Layers
