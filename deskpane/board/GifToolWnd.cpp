// The GIF maker's tool strip (see GifToolWnd.h).
#include "GifToolWnd.h"

#include <cstdio>

#include "DeskpaneLog.h"
#include "ToolPanels.h"
#include "win/Text.h"

namespace deskpane {

namespace {

// Turns the strip's control events into engine commands and into events fired at parent_, and
// greys buttons according to the answers. SetUp runs on event 2026 for the strip's own component
// and fills parent_ and speed_, which the later handlers depend on. Event 273 is routed by control
// id to a button's method, and slider event 2040 goes to SpeedChanged. A negative answer from the
// parent means the action can't be repeated, so its button goes off. Event 2 drops parent_, after
// which adding and deleting do nothing.
constexpr uint32_t kSetFrameDelay = 2050, kWholeOperate = 1408;
constexpr uint32_t kAddFrame = 7325, kDeleteFrame = 7326, kWholeOperateChanged = 7329, kPreview = 7330;

// Folds only ASCII A to Z. The sizes are compared first because the loop indexes b by a's length.
bool SameId(std::u16string_view a, std::u16string_view b) {
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

lattice::CComPtr<IUIComponent> Child(IUIComponent* parent, const char16_t* id) {
  lattice::CComPtr<IUIComponent> child;
  if (parent != nullptr) parent->FindChild(id, child.Out());
  return child;
}

// "0.5" and the like followed by the client's word for seconds.
std::u16string SpeedTip(int32_t tenths) {
  char number[32];
  // The slider counts tenths of a second: 5 gives "0.5" and 12 gives "1.2".
  std::snprintf(number, sizeof number, "%.1f", double(tenths) / 10);
  std::u16string word;
  try {
    word = LoadLocalizedText(u"second");
  } catch (const com::ComError& error) {
    DESKPANE_LOG(1, u"CGifToolWnd: no text for seconds (0x%08X); using our own", unsigned(error.Error()));
    word = u"s";
  }
  return win::Utf8ToUtf16(number) + word;
}

}  // namespace

void CGifToolWnd::SetButtonState(const std::u16string& id, bool enabled, const std::u16string& pictureName) {
  lattice::CComPtr<IUIComponent> button = Child(GetComponent(), id.c_str());
  if (!button) return;
  try {
    // Enable holds -1 for true, and a failed read counts as disabled. The early return leaves the
    // picture alone too, so a picture set elsewhere survives a call that doesn't change the state.
    if ((GetShortProperty(button.Get(), u"Enable", 0) == -1) == enabled) return;
    SetShortProperty(button.Get(), u"Enable", enabled ? -1 : 0);
    if (!pictureName.empty())
      SetStringProperty(button.Get(), u"ButtonImage",
                        u"Voravadi/" + pictureName + (enabled ? u".png" : u"_disable.png"));
  } catch (const com::ComError&) {
  }
}

void CGifToolWnd::EnableWholeOperate(bool enabled) {
  try {
    // Without the box the writes fail quietly; the switch still applies.
    lattice::CComPtr<IUIComponent> box = Child(GetComponent(), u"ID_GIF_WHOLE_OPERATE");
    SetShortProperty(box.Get(), u"Enable", enabled ? -1 : 0);
    if (!enabled) {
      // Cleared before the switch, because SwitchWholeOperate reads Check back and would otherwise
      // pass on the old setting.
      SetIntProperty(box.Get(), u"Check", 0);
      SwitchWholeOperate();
    }
  } catch (const com::ComError&) {
  }
}

int32_t CGifToolWnd::GetPreviewDelay() const {
  if (!speed_) return 0;
  // Tenths of a second to milliseconds: the default 5 gives 500.
  return GetIntProperty(speed_.Get(), u"Value", 5) * 100;
}

void CGifToolWnd::SetUp() {
  IUIComponent* own = GetComponent();
  // Comes before EnableWholeOperate: when that switches the flag off, SwitchWholeOperate reports
  // it to parent_ and skips the report if there is none.
  own->GetParent(parent_.Out());
  speed_ = Child(own, u"ID_GIF_SPEED_ADJUST");
  EnableWholeOperate(wholeOperateEnabled_);
  if (speed_) {
    CXParam position;
    position.SetLMask(8);
    position.SetBNotify(1);
    position.SetLValue(5);
    speed_->SendCommand(509, position.Get());
    try {
      SetStringProperty(speed_.Get(), u"ToolTip", SpeedTip(5));
    } catch (const com::ComError&) {
    }
  }
  // The value is read back from the slider, so the engine starts with what the slider really
  // holds: 500 ms for 5, or 0 without a slider.
  SendCommand(kSetFrameDelay, speed_ ? intptr_t(GetIntProperty(speed_.Get(), u"Value", 5)) * 100 : 0);
  if (!parent_) return;

  // As wide as the GIF window.
  win::RECT strip{0, 0, 0, 0}, parent{0, 0, 0, 0};
  own->GetRect(&strip);
  parent_->GetRect(&parent);
  strip.right = strip.left + (parent.right - parent.left);
  own->SetRect(strip, 1);
  lattice::CUICallHelper::ResetSizeRect(own);

  SetButtonState(u"ID_GIF_DELETE", false, u"delete_frame");
  SetButtonState(u"ID_GIF_PREVIEW", false, u"gif_preview");
  if (!editingAllowed_) SetButtonState(u"ID_GIF_ADD", false, u"add_frame");
  CXParam repaint;
  repaint.SetErase();
  parent_->SendCommand(261, repaint.Get());
}

void CGifToolWnd::SpeedChanged(IUIComponent* slider, int32_t value) {
  // Ignores events from other sliders and those that arrive before SetUp has found speed_.
  if (slider == nullptr || !speed_ || slider != speed_.Get()) return;
  try {
    SetStringProperty(slider, u"ToolTip", SpeedTip(value));
  } catch (const com::ComError&) {
  }
  SendCommand(kSetFrameDelay, intptr_t(value) * 100);
}

intptr_t CGifToolWnd::FireAtParent(uint32_t event, intptr_t wParam, intptr_t lParam) {
  if (!parent_) return 0;
  CXParam param;
  param.SetUiMsg(event);
  param.SetWParam(wParam);
  param.SetLParam(lParam);
  parent_->FireEvent(event, param.Get());
  // The answer comes back in the object that was sent, so it is read after the event has been
  // fired.
  return param.GetLResult();
}

void CGifToolWnd::Add() {
  if (!parent_) return;
  // CGifWnd answers -1 when it refuses a frame, but also when the frame just added reaches its
  // limit. With a limit of 30, the add that makes the 30th frame already greys the button.
  if (FireAtParent(kAddFrame, 0, 0) < 0) SetButtonState(u"ID_GIF_ADD", false, u"add_frame");
  SetButtonState(u"ID_GIF_DELETE", true, u"delete_frame");
  SetButtonState(u"ID_GIF_PREVIEW", true, u"gif_preview");
}

void CGifToolWnd::Delete() {
  if (!parent_) return;
  // CGifWnd answers -1 once a single frame is left, so going from two frames to one turns both
  // buttons off.
  if (FireAtParent(kDeleteFrame, 0, 0) < 0) {
    SetButtonState(u"ID_GIF_DELETE", false, u"delete_frame");
    SetButtonState(u"ID_GIF_PREVIEW", false, u"gif_preview");
  }
  SetButtonState(u"ID_GIF_ADD", true, u"add_frame");
}

void CGifToolWnd::SwitchWholeOperate() {
  try {
    lattice::CComPtr<IUIComponent> box = Child(GetComponent(), u"ID_GIF_WHOLE_OPERATE");
    const int32_t check = GetIntProperty(box.Get(), u"Check", 0);
    // The engine gets a plain 0 or 1, while the parent gets the Check value as read.
    SendCommand(kWholeOperate, check != 0);
    if (parent_) FireAtParent(kWholeOperateChanged, check, 0);
  } catch (const com::ComError&) {
  }
}

void CGifToolWnd::TogglePreview() {
  preview_ = !preview_;
  if (!parent_) return;
  try {
    if (preview_) {
      // Written directly, because the preview button is normally enabled already and
      // SetButtonState would then return before changing its picture.
      SetChildStringProperty(GetComponent(), u"ID_GIF_PREVIEW", u"ButtonImage", u"Voravadi/gif_preview_stop.png");
      SetButtonState(u"ID_GIF_ADD", false, u"add_frame");
      SetButtonState(u"ID_GIF_DELETE", false, u"delete_frame");
      SetButtonState(u"ID_GIF_WHOLE_OPERATE", false, u"");
    } else {
      SetChildStringProperty(GetComponent(), u"ID_GIF_PREVIEW", u"ButtonImage", u"Voravadi/gif_preview.png");
      SetButtonState(u"ID_GIF_ADD", true, u"add_frame");
      SetButtonState(u"ID_GIF_DELETE", true, u"delete_frame");
    }
  } catch (const com::ComError&) {
  }
  // Stands outside the try block, so the parent hears of the switch even when a button write
  // raised ComError.
  FireAtParent(kPreview, 0, preview_ ? 1 : 0);
}

bool CGifToolWnd::HandleEvent(IUIComponent*, uint32_t event, win::HWND, intptr_t wParam, intptr_t,
                              intptr_t* result) {
  switch (event) {
    case 2026:
      // wParam names the component the event is about; for another component the event is accepted
      // without running SetUp.
      if (GetComponent() != nullptr && reinterpret_cast<IUIComponent*>(wParam) == GetComponent()) SetUp();
      return true;
    case 2040:
      if (const auto* change = reinterpret_cast<const SliderEventRecord*>(wParam))
        SpeedChanged(change->slider, change->value);
      return true;
    case 273: {
      const auto* record = reinterpret_cast<const ControlEventRecord*>(wParam);
      if (record == nullptr || record->controlId == nullptr) return false;
      const std::u16string_view id = record->controlId;
      if (SameId(id, u"ID_GIF_ADD")) Add();
      else if (SameId(id, u"ID_GIF_DELETE")) Delete();
      else if (SameId(id, u"ID_GIF_WHOLE_OPERATE")) SwitchWholeOperate();
      else if (SameId(id, u"ID_GIF_PREVIEW")) TogglePreview();
      else return false;
      return true;
    }
    case 2:
      parent_.Reset();
      *result = 0;
      return true;
    default: return false;
  }
}

}  // namespace deskpane
