// The drawing board (see VoravadiWindow.h).
#include "VoravadiWindow.h"

#include <algorithm>
#include <cstdio>

#include "DeskpaneLog.h"
#include "ResourceFolders.h"
#include "VoravadiEntry.h"
#include "hearth/Hearth.h"
#include "hearth/Services.h"
#include "win/Text.h"

namespace deskpane {

namespace {

// Runs the drawing board: it creates the canvas and tool panels, turns toolbar clicks into engine
// commands and keeps the buttons in step with the engine. StartUp runs on event 2026 and End on
// event 2; between them HandleEvent passes clicks to OnControl and the board's own events to their
// methods. Opening the GIF maker fires 7328, which locks the board; the engine's notification 8199
// becomes event 7331, and AreaConfirmed then sets the frames and fires 7330 to unlock it. The
// current tool and colour are held here, so they survive a lock or a change of panel.
constexpr uint32_t kToolPen = 257, kToolFont = 513, kToolEraser = 272, kToolTransform = 260, kToolSpray = 259;
constexpr uint32_t kCanUndo = 1537, kCanRedo = 1538, kCanClear = 1539;
constexpr uint32_t kUndo = 769, kRedo = 770, kClear = 1, kInsertPicture = 514, kNoTool = 0;

struct PanelButton {
  const char16_t* id;
  uint32_t tool;
};
constexpr PanelButton kPanelButtons[] = {{u"ID_PENPANNEL_BTN", kToolPen},
                                         {u"ID_FONTPANNEL_BTN", kToolFont},
                                         {u"ID_ERASERPANNEL_BTN", kToolEraser},
                                         {u"ID_TRANSFORM_BTN", kToolTransform},
                                         {u"ID_SPRAYPANNEL_BTN", kToolSpray}};

// Our own filter, for when the client's text cannot be had.
constexpr char16_t kFallbackFilter[] = u"Pictures (*.jpg;*.jpeg;*.gif;*.bmp;*.png)|*.JPG;*.JPEG;*.GIF;*.BMP;*.PNG|";

std::function<bool(const OpenFileRequest&, std::u16string*)> g_openDialog;
// Shared by all boards in the process: End writes it and StartUp reads it. The height leaves out a
// visible GIF window, and an all-zero rectangle means that no size is remembered yet.
win::RECT g_savedRect{0, 0, 0, 0};

// Compares ids without regard to case for A to Z; other characters must match exactly. Ids of
// different length are never equal, because both ends are given to std::equal.
bool SameId(std::u16string_view a, std::u16string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char16_t x, char16_t y) {
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
    return lower(x) == lower(y);
  });
}

lattice::CComPtr<IUIComponent> Child(IUIComponent* parent, const char16_t* id) {
  lattice::CComPtr<IUIComponent> child;
  if (parent != nullptr) parent->FindChild(id, child.Out());
  return child;
}

// Null is accepted, so callers can pass a panel or area that was not created.
void Repaint(IUIComponent* component) {
  if (component == nullptr) return;
  CXParam param;
  param.SetErase();
  component->SendCommand(261, param.Get());
}

// The value is -1 for enabled and 0 for disabled, the COM form of true and false. A missing child
// is passed over.
void SetChildShortProperty(IUIComponent* parent, const char16_t* id, int16_t value) {
  if (lattice::CComPtr<IUIComponent> child = Child(parent, id)) SetShortProperty(child.Get(), u"Enable", value);
}

}  // namespace

void SetOpenFileDialogForTesting(std::function<bool(const OpenFileRequest&, std::u16string*)> dialog) {
  g_openDialog = std::move(dialog);
}

win::RECT SavedBoardRect() { return g_savedRect; }
void SetSavedBoardRectForTesting(const win::RECT& rect) { g_savedRect = rect; }

// Returns 0 when the toolbar or the button is not found and 1 otherwise, even if setting a
// property failed.
int SetToolbarButtonState(IUIComponent* component, const std::u16string& buttonId, bool enabled,
                          const std::u16string& pictureBase) {
  lattice::CComPtr<IUIComponent> bar = Child(component, u"ID_TOPLEFT_TOOLBAR");
  lattice::CComPtr<IUIComponent> button = Child(bar.Get(), buttonId.c_str());
  if (!button) return 0;
  try {
    const bool isEnabled = GetShortProperty(button.Get(), u"Enable", 0) == -1;
    // A button already in the wanted state keeps its picture, so repeated calls cost no property
    // writes.
    if (isEnabled == enabled) return 1;
    // For the base "undo" this gives Voravadi/undo.png when enabled and Voravadi/undo_disable.png
    // when disabled.
    const std::u16string picture = u"Voravadi/" + pictureBase + (enabled ? u".png" : u"_disable.png");
    SetShortProperty(button.Get(), u"Enable", enabled ? -1 : 0);
    SetStringProperty(button.Get(), u"ButtonImage", picture);
  } catch (const com::ComError&) {
  }
  return 1;
}

std::u16string FrameLimitMessage(const std::u16string& format, int32_t limit) {
  // One integer conversion: flags, width and precision, then d or i;
  // "%%" is a plain percent sign; anything else refuses the format.
  int conversions = 0;
  // The text is handed to snprintf as a format, so it is checked in full before any of it is used.
  // A conversion such as %s would make snprintf read the integer as a pointer.
  bool usable = true;
  for (size_t i = 0; i < format.size() && usable; ++i) {
    const char16_t c = format[i];
    if (c != u'%') continue;
    if (i + 1 < format.size() && format[i + 1] == u'%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < format.size() && std::u16string_view(u"-+ 0").find(format[j]) != std::u16string_view::npos) ++j;
    while (j < format.size() && format[j] >= u'0' && format[j] <= u'9') ++j;
    if (j < format.size() && format[j] == u'.') {
      ++j;
      while (j < format.size() && format[j] >= u'0' && format[j] <= u'9') ++j;
    }
    // Refuses a percent sign at the end of the text, a letter other than d or i, and a conversion
    // with more than seven characters between the percent sign and its letter.
    if (j >= format.size() || (format[j] != u'd' && format[j] != u'i') || j - i > 8) {
      usable = false;
      break;
    }
    ++conversions;
    i = j;
  }
  // Exactly one number must appear. With limit 30, "Max %d (100%%)" becomes "Max 30 (100%)", while
  // an empty text has no conversion and gets the sentence at the end.
  if (usable && conversions == 1) {
    std::u16string text;
    for (size_t i = 0; i < format.size(); ++i) {
      if (format[i] != u'%') {
        text += format[i];
        continue;
      }
      // Reading one character ahead stays inside the text, because the first pass refused a lone
      // percent sign at the end.
      if (format[i + 1] == u'%') {
        text += u'%';
        ++i;
        continue;
      }
      size_t j = i + 1;
      while (format[j] != u'd' && format[j] != u'i') ++j;
      const std::string conversion = win::Utf16ToUtf8(format.substr(i, j - i + 1));
      char number[64];
      // Only the single conversion reaches snprintf, never the text around it. A very large width
      // is cut to the 63 characters that fit.
      std::snprintf(number, sizeof number, conversion.c_str(), int(limit));
      text += win::Utf8ToUtf16(number);
      i = j;
    }
    return text;
  }
  return u"A GIF can have at most " + win::Utf8ToUtf16(std::to_string(limit)) + u" frames.";
}

// Codes in kNotifyCommands switch a toolbar button, and 8199 is passed on to the board as event
// 7331. Other codes are accepted without effect.
bool CVoravadiNotifyTarget::Notify(int32_t code, intptr_t) {
  for (const NotifyCommandRow& row : kNotifyCommands) {
    if (row.code != code) continue;
    // Widens the id character by character, which is right as long as the table's ids are plain
    // ASCII.
    const std::u16string id(row.command, row.command + std::char_traits<char>::length(row.command));
    const char16_t* base = code == kNotifyUndoOn || code == kNotifyUndoOff   ? u"undo"
                           : code == kNotifyRedoOn || code == kNotifyRedoOff ? u"redo"
                                                                             : u"clear";
    SetToolbarButtonState(board_.Get(), id, row.enable, base);
    return true;
  }
  if (code == 8199 && board_) {
    CXParam param;
    param.SetUiMsg(7331);
    param.SetWParam(0);
    param.SetLParam(0);
    board_->FireEvent(7331, param.Get());
  }
  return true;
}

CVoravadiWindow::~CVoravadiWindow() {
  // Needed when End did not run: the notify target dies with the board, so the engine must drop
  // its pointer first. End clears both members, which makes this a no-op afterwards.
  if (notifyTarget_ != nullptr && canvas_ != nullptr) VoravadiSetCommand(canvas_, 4257, 0);
}

// The engine decides what is possible; the three answers are collected first and then shown on the
// buttons.
void CVoravadiWindow::RefreshHistoryButtons() {
  const bool undo = CallVoravadiCommand(canvas_, kCanUndo, 0);
  const bool redo = CallVoravadiCommand(canvas_, kCanRedo, 0);
  const bool clear = CallVoravadiCommand(canvas_, kCanClear, 0);
  SetToolbarButtonState(Own(), u"ID_TL_UNDO", undo, u"undo");
  SetToolbarButtonState(Own(), u"ID_TL_REDO", redo, u"redo");
  SetToolbarButtonState(Own(), u"ID_TL_CLEAR", clear, u"clear");
}

// Builds the board once its component has loaded. The canvas comes first because the panels are
// given its handle, and the notify target is connected last, when the buttons it switches have
// their starting state.
void CVoravadiWindow::StartUp() {
  IUIComponent* own = Own();
  toolArea_ = Child(own, u"ID_TACKLE_WND");
  toolBar_ = Child(Child(own, u"ID_TOPRIGHT_FRAME").Get(), u"ID_TOPRIGHT_TOOLBAR");
  maxFrames_ = ReadGuiConfigInt(u"GIF_WND", u"MAX_FRAME_COUNT", 30);
  currentTool_ = kToolPen;

  // A client area that already exists is kept together with its canvas.
  if (clientArea_ == nullptr) {
    // This child marks where the drawing area goes; its rectangle sizes both the client area and
    // the canvas.
    if (lattice::CComPtr<IUIComponent> place = Child(own, u"ID_CLIENT_AREA_POS")) {
      win::RECT where{0, 0, 0, 0};
      place->GetRect(&where);
      if (CreateComponent(clientArea_)) {
        clientArea_->LoadUIComponent(own);
        if (IUIComponent* area = clientArea_->GetComponent()) {
          area->SetRect(where, 1);
          lattice::CUICallHelper::ResetSizeRect(area);
        }
        canvas_ = clientArea_->CreateCanvas(where);
        if (canvas_ != nullptr && win::IsWindow(canvas_)) CallVoravadiCommand(canvas_, kToolPen, 0);
      }
    }
  }

  windowRect_ = g_savedRect;
  const bool gifShown = GifVisible();
  // The saved height excludes the GIF window, so it is added back while that window shows: a saved
  // bottom of 400 and a GIF height of 80 give 480. End does the opposite.
  if (gifShown) windowRect_.bottom += GifHeight();
  if (windowRect_.right - windowRect_.left > 0 && windowRect_.bottom - windowRect_.top > 0)
    own->SetRect(windowRect_, 1);

  if (CreateComponent(pen_)) {
    pen_->SetNotifyTarget(own);
    pen_->SetDrawColor(drawColour_);
    // The canvas is set before loading, since the panel's setup on event 2026 sends its size to
    // it.
    pen_->SetCanvas(canvas_);
    pen_->LoadUIComponent(toolArea_.Get());
    currentPanel_.Reset(pen_->GetComponent());
  }
  // The pen is put in place directly, without SwitchPanel, so the button, tool and panel members
  // are set by hand and must agree.
  currentButton_ = u"ID_PENPANNEL_BTN";

  if (toolBar_) {
    if (lattice::CComPtr<IUIComponent> button = Child(toolBar_.Get(), currentButton_.c_str())) {
      CXParam param;
      param.SetCheck(1);
      button->SendCommand(65, param.Get());
    }
    if (gifShown) SetChildIntProperty(toolBar_.Get(), u"ID_MAKEGIF_BTN", u"Check", 1);
  }
  // All three start disabled; the engine's notifications or a later refresh turn them on.
  SetToolbarButtonState(own, u"ID_TL_UNDO", false, u"undo");
  SetToolbarButtonState(own, u"ID_TL_REDO", false, u"redo");
  SetToolbarButtonState(own, u"ID_TL_CLEAR", false, u"clear");

  notifyTarget_ = std::make_unique<CVoravadiNotifyTarget>(own);
  // The cast to the base class comes before the cast to an integer, so the engine receives the
  // address of the CBaseNotifyTarget part.
  VoravadiSetCommand(canvas_, 4257, reinterpret_cast<intptr_t>(static_cast<CBaseNotifyTarget*>(notifyTarget_.get())));
  Repaint(own);
}

void CVoravadiWindow::End() {
  // The engine lets go of the notify target before it is destroyed on the next line; the other
  // order would leave it a dangling pointer.
  VoravadiSetCommand(canvas_, 4257, 0);
  notifyTarget_.reset();
  IUIComponent* own = Own();
  win::RECT rect{0, 0, 0, 0};
  if (own != nullptr) own->GetRect(&rect);
  // Measured while the GIF window still exists, so that the remembered height is that of the board
  // alone.
  if (GifVisible()) rect.bottom -= GifHeight();
  try {
    lattice::IUIProperty* properties = own != nullptr ? own->AsProperty() : nullptr;
    com::VARIANT value;
    int64_t minimum = 0;
    // Taking off the GIF height can leave less than the skin's minimum. With top 100, bottom 350
    // and MinHeight 300, the bottom becomes 400.
    if (properties != nullptr && com::Succeeded(properties->GetProperty(u"MinHeight", &value)) &&
        com::VariantToInt(value, &minimum) && rect.bottom - rect.top < minimum)
      rect.bottom = rect.top + long(minimum);
    com::VariantClear(&value);
  } catch (const com::ComError&) {
  }
  g_savedRect = rect;
  if (canvas_ != nullptr) {
    // The canvas is unregistered while its handle is still valid, then destroyed if its window
    // still exists. The null afterwards keeps the destructor from using it.
    VoravadiUnregisterCanvas(canvas_);
    if (win::IsWindow(canvas_)) win::DestroyWindow(canvas_);
    canvas_ = nullptr;
  }
}

// Hides the current panel, then shows the one for this button, creating it on first use. A click
// on the current button does nothing.
void CVoravadiWindow::SwitchPanel(const std::u16string& id) {
  if (SameId(id, currentButton_)) return;
  if (currentPanel_) currentPanel_->Show(false);
  currentButton_ = id;
  uint32_t tool = kNoTool;
  for (const PanelButton& button : kPanelButtons)
    if (SameId(id, button.id)) tool = button.tool;

  CBasePannel* panel = nullptr;
  CColourPannel* coloured = nullptr;
  CFontPannel* text = nullptr;
  // Works on each panel member whatever its type. If the panel cannot be created, panel stays null
  // and the board goes on with the tool but without a visible panel.
  auto take = [&](auto& member) {
    using Panel = typename std::decay_t<decltype(member)>::element_type;
    const bool made = member == nullptr;
    if (made) {
      if (!CreateComponent(member)) return;
      // As in StartUp, the canvas and notify target are set before loading because the panel sends
      // its size during setup.
      member->SetCanvas(canvas_);
      member->SetNotifyTarget(Own());
      member->LoadUIComponent(toolArea_.Get());
    } else if (member->GetComponent() != nullptr) {
      member->GetComponent()->Show(true);
    }
    panel = member.get();
    // Decided at compile time, since the eraser and transform panels have no SetDrawColor.
    if constexpr (std::is_base_of_v<CColourPannel, Panel>) coloured = member.get();
    if constexpr (std::is_same_v<CFontPannel, Panel>) text = member.get();
  };
  if (tool == kToolPen) take(pen_);
  if (tool == kToolFont) take(font_);
  if (tool == kToolEraser) take(eraser_);
  if (tool == kToolSpray) take(spray_);
  if (tool == kToolTransform) take(transform_);
  // The shared colour is passed on after loading, when the transparency slider exists and can be
  // moved to match. This also updates a panel that was hidden while another one changed the
  // colour.
  if (coloured != nullptr) coloured->SetDrawColor(drawColour_);
  if (text != nullptr) text->SetDrawColor(drawColour_);

  currentTool_ = tool;
  // While the board is locked the choice is only remembered; Lock sends currentTool_ when the lock
  // ends.
  if (locked_ == 0) CallVoravadiCommand(canvas_, tool, 0);
  currentPanel_.Reset(panel != nullptr ? panel->GetComponent() : nullptr);
  Repaint(currentPanel_.Get());
  UpdateWholeOperate();
}

// Whole-frame operation is enabled in the GIF window just while the text tool is current.
void CVoravadiWindow::UpdateWholeOperate() {
  if (gifWnd_ != nullptr) gifWnd_->EnableWholeOperate(currentButton_ == u"ID_FONTPANNEL_BTN");
}

bool CVoravadiWindow::GifVisible() const {
  return gifWnd_ != nullptr && gifWnd_->GetComponent() != nullptr && gifWnd_->GetComponent()->IsVisible();
}

// Reads the rectangle whether or not the window is shown, so LayOut can still use it after hiding.
// It is 0 without a component.
int32_t CVoravadiWindow::GifHeight() const {
  win::RECT rect{0, 0, 0, 0};
  if (gifWnd_ != nullptr && gifWnd_->GetComponent() != nullptr) gifWnd_->GetComponent()->GetRect(&rect);
  return int32_t(rect.bottom - rect.top);
}

// Goes through the board's own component, so the event comes back to HandleEvent: 7328 with lParam
// 1 ends in Lock(1).
void CVoravadiWindow::FireAtOwn(uint32_t event, intptr_t wParam, intptr_t lParam) {
  if (Own() == nullptr) return;
  CXParam param;
  param.SetUiMsg(event);
  param.SetWParam(wParam);
  param.SetLParam(lParam);
  Own()->FireEvent(event, param.Get());
}

std::u16string CVoravadiWindow::TextOr(const char16_t* key, const char16_t* fallback) const {
  try {
    return LoadLocalizedText(key);
  } catch (const com::ComError& error) {
    // The keys are this file's own constants, free of conversions.
    const std::u16string line = u"CVoravadiWindow: no text for " + std::u16string(key) + u" (0x%08X); using our own";
    DESKPANE_LOG(1, line.c_str(), unsigned(error.Error()));
    return fallback;
  }
}

// Makes room for the GIF window or gives the room back. With a height of 80, a bottom of 400
// becomes 320 when it opens and 400 again when it closes. The change is relative, so it must run
// once per opening or closing.
void CVoravadiWindow::LayOut(bool gifShown) {
  const int32_t d = gifShown ? GifHeight() : -GifHeight();
  IUIComponent* area = clientArea_ != nullptr ? clientArea_->GetComponent() : nullptr;
  for (IUIComponent* part : {toolArea_.Get(), area}) {
    if (part == nullptr) continue;
    win::RECT rect{0, 0, 0, 0};
    part->GetRect(&rect);
    rect.bottom -= d;
    part->SetRect(rect, 1);
    lattice::CUICallHelper::ResetSizeRect(part);
  }
  lattice::CUICallHelper::ResetSizeRect(Own());
  Repaint(Own());
  Repaint(toolArea_.Get());
}

// Opens the GIF maker or, after a confirmation, closes it. Clicks are ignored while the board is
// locked, which includes the time between opening and confirming the area.
void CVoravadiWindow::ToggleGifMaker() {
  if (locked_ != 0) return;
  // A window whose skin did not load is made again.
  if (gifWnd_ != nullptr && gifWnd_->GetComponent() == nullptr) gifWnd_.reset();
  const bool made = gifWnd_ == nullptr;
  if (made) {
    if (!CreateComponent(gifWnd_)) return;
    gifWnd_->SetCanvas(canvas_);
    // A failed load leaves the window object without a component; the check at the top discards it
    // on the next click.
    if (com::Failed(gifWnd_->LoadUIComponent(Own())) || gifWnd_->GetComponent() == nullptr) return;
    UpdateWholeOperate();
  }
  IUIComponent* gif = gifWnd_->GetComponent();
  bool shown = true;
  // A window made in this call is always to be opened, even if it already reports itself visible
  // after loading.
  if (!made && gif->IsVisible()) {
    const std::u16string text = TextOr(u"close_gif_warning", u"Close the GIF maker? The frames will be lost.");
    const std::u16string caption = TextOr(u"warning", u"Warning");
    // Any answer but 6 keeps the GIF maker open with its frames.
    if (lattice::CUICallHelper::UIMessageBox(GetComponent()->GetWindow(), text, caption, 0x24) != 6) return;
    gifWnd_->ResetFrames();
    VoravadiParam mode{};
    CallVoravadiCommand(canvas_, 2065, reinterpret_cast<intptr_t>(&mode));
    // Dropping the frames and leaving GIF mode can change what may be undone, so the engine is
    // asked again.
    RefreshHistoryButtons();
    shown = false;
  }
  gif->Show(shown);
  if (shown) {
    frameCount_ = 1;
    VoravadiParam mode{};
    mode.value = 1;
    mode.flag = 1;
    CallVoravadiCommand(canvas_, 2065, reinterpret_cast<intptr_t>(&mode));
    // Locks the board until AreaConfirmed fires 7330 with 0. Frame editing is held back for the
    // same period.
    FireAtOwn(7328, 0, 1);
    gifWnd_->EnableFrameEditing(false);
  }
  LayOut(shown);
}

// Runs when the drawing area for the GIF is confirmed. The frame count is settled first, then the
// board is unlocked, and frame editing is allowed last.
void CVoravadiWindow::AreaConfirmed() {
  if (maxFrames_ < frameCount_) {
    // The empty fallback contains no conversion, so a missing text leads to FrameLimitMessage's
    // own sentence with the limit in it.
    const std::u16string text = FrameLimitMessage(TextOr(u"gif_frame_exceed_limit", u""), maxFrames_);
    const std::u16string caption = TextOr(u"voravadi_title", u"Drawing board");
    lattice::CUICallHelper::UIMessageBox(GetComponent() != nullptr ? GetComponent()->GetWindow() : nullptr, text, caption, 0);
    // A count above the limit is cut, not refused: 45 frames with a limit of 30 become 30.
    frameCount_ = maxFrames_;
  }
  if (gifWnd_ != nullptr) gifWnd_->SetFrameCount(frameCount_);
  FireAtOwn(7330, 0, 0);
  if (gifWnd_ != nullptr) gifWnd_->EnableFrameEditing(true);
}

void CVoravadiWindow::InsertPicture() {
  std::u16string filter;
  try {
    filter = LoadLocalizedText(u"open_file_dialog_fliter");
  } catch (const com::ComError& error) {
    DESKPANE_LOG(1, u"InsertPicture: no dialog filter text (0x%08X); using our own", unsigned(error.Error()));
    filter = kFallbackFilter;
  }
  // Filter texts separate descriptions and patterns with bars, while the dialog's form uses zero
  // characters. A bar at the end, as in kFallbackFilter, yields the closing double zero together
  // with the string's terminator.
  std::replace(filter.begin(), filter.end(), u'|', u'\0');
  OpenFileRequest request{filter, u"*.JPG;*.JPEG;*.GIF;*.BMP;*.PNG", 0x0008040C,
                          GetComponent() != nullptr ? GetComponent()->GetWindow() : nullptr};
  std::u16string path;
  // A cancelled dialog or an empty path leaves the canvas untouched.
  if (!g_openDialog || !g_openDialog(request, &path) || path.empty()) return;
  VoravadiParam record{};
  // The record points into the local path, so the pointer is good only until this function
  // returns.
  record.text = path.c_str();
  CallVoravadiCommand(canvas_, kInsertPicture, reinterpret_cast<intptr_t>(&record));
}

void CVoravadiWindow::SetToolButtonsEnabled(bool enabled) {
  const int16_t state = enabled ? -1 : 0;
  for (const char16_t* id : {u"ID_INSERT2CHAT", u"ID_DIRECT_SEND", u"ID_INPUT_IMAGE"})
    SetChildShortProperty(Own(), id, state);
}

// Any nonzero value locks and 0 unlocks. Locks are not counted, so one unlock ends several. The
// value is stored first because SwitchPanel and ToggleGifMaker go by it.
void CVoravadiWindow::Lock(intptr_t locked) {
  locked_ = locked;
  try {
    if (locked != 0) {
      SetToolbarButtonState(Own(), u"ID_TL_UNDO", false, u"undo");
      SetToolbarButtonState(Own(), u"ID_TL_REDO", false, u"redo");
      SetToolbarButtonState(Own(), u"ID_TL_CLEAR", false, u"clear");
      SetToolButtonsEnabled(false);
      // Takes the tool away from the canvas while currentTool_ keeps the user's choice.
      CallVoravadiCommand(canvas_, kNoTool, 0);
      if (toolBar_) SetChildShortProperty(toolBar_.Get(), u"ID_MAKEGIF_BTN", 0);
    } else {
      // The lock disabled these buttons regardless of the history, so their state has to come from
      // the engine again.
      RefreshHistoryButtons();
      SetToolButtonsEnabled(true);
      if (toolBar_) SetChildShortProperty(toolBar_.Get(), u"ID_MAKEGIF_BTN", -1);
      UpdateWholeOperate();
      // Sends the tool chosen last, which may have changed during the lock.
      CallVoravadiCommand(canvas_, currentTool_, 0);
    }
  } catch (const com::ComError&) {
  }
}

void CVoravadiWindow::SetColour(intptr_t full, intptr_t colour) {
  const uint32_t value = uint32_t(colour);
  // The pen and spray report a full colour; the font panel's is opaque by rule, so only its red,
  // green and blue are taken. With 0x80FF0000 current, 0xFF00FF00 from the font panel gives
  // 0x8000FF00.
  drawColour_ = full != 0 ? value : (value & 0x00FFFFFFu) | (drawColour_ & 0xFF000000u);
}

// Returns true for an id handled here; false, also for a null id, leaves the event to the
// framework.
bool CVoravadiWindow::OnControl(const char16_t* id) {
  if (id == nullptr) return false;
  for (const PanelButton& button : kPanelButtons)
    if (SameId(id, button.id)) {
      SwitchPanel(id);
      return true;
    }
  if (SameId(id, u"ID_MAKEGIF_BTN")) {
    ToggleGifMaker();
    return true;
  }
  if (SameId(id, u"ID_TL_UNDO") || SameId(id, u"ID_TL_REDO")) {
    CallVoravadiCommand(canvas_, SameId(id, u"ID_TL_UNDO") ? kUndo : kRedo, 0);
    // One undo or redo can change both buttons, so all of them are refreshed.
    RefreshHistoryButtons();
    return true;
  }
  if (SameId(id, u"ID_TL_CLEAR")) {
    CallVoravadiCommand(canvas_, kClear, 0);
    SetToolbarButtonState(Own(), u"ID_TL_CLEAR", false, u"clear");
    return true;
  }
  if (SameId(id, u"ID_DIRECT_SEND")) return true;
  if (SameId(id, u"ID_INPUT_IMAGE")) {
    InsertPicture();
    return true;
  }
  return false;
}

com::HRESULT CVoravadiWindow::Initialize() {
  const uint32_t started = BoardTickCount();
  const com::HRESULT hr = LoadUIComponent(nullptr);
  ReportComponentStep(TypeName(), started, u"Initialize");
  return hr;
}

com::HRESULT CVoravadiWindow::IsStarted(com::VARIANT_BOOL* started) { return registration_.IsStarted(started); }

com::HRESULT CVoravadiWindow::Start() {
  const com::HRESULT hr = registration_.Register(static_cast<lattice::IUIAdapter*>(this));
  // A failed registration returns before MarkStarted, so the adapter does not count as started.
  if (com::Failed(hr)) return hr;
  // The board's own start hook adds nothing.
  ReportComponentStep(TypeName(), BoardTickCount(), u"start");
  registration_.MarkStarted();
  return com::S_OK;
}

com::HRESULT CVoravadiWindow::Stop() { return registration_.Unregister(); }

com::HRESULT CVoravadiWindow::SetHostFlag() { return registration_.SetHostFlag(true); }

com::HRESULT CVoravadiWindow::ClearHostFlag() { return registration_.SetHostFlag(false); }

com::HRESULT CVoravadiWindow::GetHostFlag(com::VARIANT_BOOL* flag) { return registration_.GetHostFlag(flag); }

com::HRESULT CVoravadiWindow::Show(int32_t show) { return ShowUIComponent(show != 0); }

com::HRESULT CVoravadiWindow::IsVisible(com::VARIANT_BOOL* visible) {
  if (visible == nullptr) return com::E_POINTER;
  *visible = IsUIComponentVisible() ? com::VARIANT_TRUE : com::VARIANT_FALSE;
  return com::S_OK;
}

com::HRESULT CVoravadiWindow::Place(win::HWND after, int32_t x, int32_t y, int32_t width, int32_t height,
                                    uint32_t flags) {
  return SetUIComponentPosition(after, x, y, width, height, flags);
}

com::HRESULT CVoravadiWindow::GetRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
  // All four pointers are checked before anything is written, so a failed call changes none of the
  // caller's values.
  if (left == nullptr || top == nullptr || right == nullptr || bottom == nullptr) return com::E_POINTER;
  win::RECT rect{0, 0, 0, 0};
  GetUIComponentGetRect(&rect);
  *left = int32_t(rect.left), *top = int32_t(rect.top), *right = int32_t(rect.right), *bottom = int32_t(rect.bottom);
  return com::S_OK;
}

// Sends event 2 to the board directly, which runs End and Stop through HandleEvent. Without a
// component there is nothing to end, and the call still succeeds.
com::HRESULT CVoravadiWindow::Destroy() {
  if (Own() != nullptr) {
    intptr_t result = 0;
    int handled = 0;
    DispatchEvent(Own(), 2, GetComponent()->GetWindow(), 0, 0, &result, &handled);
  }
  return com::S_OK;
}

com::HRESULT CVoravadiWindow::RegistryCall(intptr_t argument) { return registration_.Call(argument); }

bool CVoravadiWindow::HandleEvent(IUIComponent*, uint32_t event, win::HWND, intptr_t wParam, intptr_t lParam,
                                  intptr_t* result) {
  switch (event) {
    case 2026:
      // Child components raise 2026 as well; the board is built for its own alone.
      if (Own() != nullptr && reinterpret_cast<IUIComponent*>(wParam) == Own()) StartUp();
      return true;
    case 2:
      // The adapter is stopped before the framework's own handling.
      End();
      Stop();
      return false;
    case 273: {
      const auto* record = reinterpret_cast<const ControlEventRecord*>(wParam);
      return record != nullptr && OnControl(record->controlId);
    }
    case 7327: RefreshHistoryButtons(); return true;
    case 7328:
    // The two events share this handler and differ in lParam: the board fires 7328 with 1 and 7330
    // with 0.
    case 7330: Lock(lParam); return true;
    case 7329: return true;
    case 7331: AreaConfirmed(); return true;
    case 7332: SetColour(wParam, lParam); return true;
    default: *result = 0; return false;
  }
}

}  // namespace deskpane
