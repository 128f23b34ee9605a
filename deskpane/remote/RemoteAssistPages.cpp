// The remote-assistance pages (see RemoteAssistPages.h).
#include "RemoteAssistPages.h"

#include "DeskpaneLog.h"
#include "win/Text.h"
#include "ToolPanels.h"

namespace deskpane {

namespace {

constexpr char16_t kToConnectText[] = u"ID_TOCONNECT_TEXT";
constexpr char16_t kRequestCtrl[] = u"ID_REQUEST_CTRL";

bool SameId(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::u16string Caption(IUIComponent* control) {
  auto* component = static_cast<lattice::CUIComponent*>(control);
  return component != nullptr ? component->GetCaption() : std::u16string();
}

void SetCaption(IUIComponent* control, const std::u16string& caption) {
  if (control != nullptr) control->SetCaption(caption);
}

}  // namespace

// --- common --------------------------------------------------------------

void CRemoteAssistPage::EnsureInitialised() {
  if (initialised_ || GetComponent() == nullptr) return;
  initialised_ = true;
  Initialise();
}

bool CRemoteAssistPage::HandleEvent(IUIComponent* component, uint32_t event, win::HWND, intptr_t wParam, intptr_t,
                                    intptr_t*) {
  if (event == 2026) {
    if (GetComponent() != nullptr && component == GetComponent()) EnsureInitialised();
    return true;
  }
  if (event == 273) {
    const auto* record = reinterpret_cast<const ControlEventRecord*>(wParam);
    return record != nullptr && record->controlId != nullptr && OnButton(record->controlId);
  }
  return false;
}

void CRemoteAssistPage::PostCommand(uint8_t command, const char16_t* callerTag) {
  try {
    PostPageCommand(command, callerTag);
  } catch (const com::ComError& error) {
    DESKPANE_LOG(1, u"%s: posting command %u failed (0x%08X)", win::Utf16ToUtf8(callerTag).c_str(), unsigned(command), unsigned(error.Error()));
  }
}

// --- page 1 --------------------------------------------------------------

namespace {
constexpr const char16_t* kToConnectControls[] = {u"ID_END_RA",          u"ID_CONFIRM_ACCEPTVIEW", u"ID_CANCEL",
                                                  u"ID_ACCEPT_VIEW",     u"ID_REJECT_VIEW",        kToConnectText,
                                                  u"ID_TOCONNECT_TIPS",  u"ID_TOCONNECT_WARNING"};
}  // namespace

CRemoteCtrlToConnectPage::CRemoteCtrlToConnectPage()
    : CRemoteAssistPage(u"remote\\RemoteControl_ToConnect.xml", u"ID_RemoteControl_ToConnect") {}

void CRemoteCtrlToConnectPage::Enter(State state, std::initializer_list<const char16_t*> shown) {
  for (const char16_t* id : kToConnectControls) ShowControl(Find(id).Get(), false);
  for (const char16_t* id : shown) ShowControl(Find(id).Get(), true);
  state_ = state;
}

void CRemoteCtrlToConnectPage::SetText(const std::u16string& caption) {
  SetCaption(Find(kToConnectText).Get(), ReplaceXx(caption, session_.DDispName));
}

void CRemoteCtrlToConnectPage::Initialise() {
  if (session_.Role == 0) {
    Enter(State::kWaiting, {kToConnectText, u"ID_END_RA", u"ID_TOCONNECT_WARNING"});
    SetText(Caption(Find(kToConnectText).Get()));
  } else if (session_.Role == 1) {
    Enter(State::kAsked, {u"ID_ACCEPT_VIEW", u"ID_REJECT_VIEW", kToConnectText});
    SetText(RemoteText(u"remoteassist.beingrequestedText"));
  }
}

void CRemoteCtrlToConnectPage::EnterOffline() {
  EnsureInitialised();
  Enter(State::kOffline, {kToConnectText, u"ID_END_RA", u"ID_TOCONNECT_TIPS"});
  SetText(Caption(Find(kToConnectText).Get()));
  SetCaption(Find(u"ID_TOCONNECT_TIPS").Get(), RemoteText(u"remoteassist.notifyOfflineTips"));
}

void CRemoteCtrlToConnectPage::Update(hearth::IHearthUnknown* parameter) {
  EnsureInitialised();
  RemoteAssistCommand record;
  if (!record.Read(parameter) || record.command != 2) return;
  if (session_.Role != 0) {
    Enter(State::kConnecting, {kToConnectText});
    SetText(RemoteText(u"remoteassist.connectingText"));
    return;
  }
  Enter(State::kConfirm, {kToConnectText, u"ID_CONFIRM_ACCEPTVIEW", u"ID_CANCEL", u"ID_TOCONNECT_WARNING"});
  SetText(RemoteText(u"remoteassist.confirmacceptviewText"));
  if (lattice::CComPtr<IUIComponent> warning = Find(u"ID_TOCONNECT_WARNING")) {
    win::RECT rect{0, 0, 0, 0};
    warning->GetRect(&rect);
    rect.top += 19;
    warning->SetRect(rect, 1);
  }
  if (lattice::CComPtr<IUIComponent> image = Find(u"ID_IMAGE"))
    SetStringProperty(image.Get(), u"Image", u"RemoteAssist\\accept.png");
}

bool CRemoteCtrlToConnectPage::OnButton(const std::u16string& id) {
  if (SameId(id, u"ID_ACCEPT_VIEW")) {
    Enter(State::kAnswered, {kToConnectText});
    SetCaption(Find(kToConnectText).Get(), RemoteText(u"remoteassist.finishanswerviewText"));
    PostCommand(81, u"CRemoteCtrlToConnectPage::OnAcceptRequestView");
  } else if (SameId(id, u"ID_REJECT_VIEW") || SameId(id, u"ID_CANCEL")) {
    PostCommand(82, u"CRemoteCtrlToConnectPage::OnRejectRequestView");
  } else if (SameId(id, u"ID_CONFIRM_ACCEPTVIEW")) {
    PostCommand(83, u"CRemoteCtrlToConnectPage::OnConfirmAcceptView");
  } else if (SameId(id, u"ID_END_RA")) {
    PostCommand(84, u"CRemoteCtrlToConnectPage::OnBtnEnd");
  } else {
    return false;
  }
  return true;
}

com::HRESULT CRemoteCtrlToConnectPage::FilterMessage(const win::MSG* message, bool* filtered) {
  if (message != nullptr && filtered != nullptr && message->message == win::WM_KEYDOWN &&
      message->wParam == win::WPARAM(lattice::kVkEscape))
    *filtered = true;
  return com::S_OK;
}

// --- page 2 --------------------------------------------------------------

CRemoteCtrlConnectedPage::CRemoteCtrlConnectedPage()
    : CRemoteAssistPage(u"remote\\RemoteControl_Connected.xml", u"ID_RemoteControl_Connected") {}

com::HRESULT CRemoteCtrlConnectedPage::__RegistAll_In_Map() {
  constexpr char16_t kTag[] = u"CRemoteCtrlConnectedPage::__RegistAll_In_Map";
  AddRegisterMessage(kConnectSuccess, kTag, &CRemoteCtrlConnectedPage::OnConnectSuccess, tackle::kHandlerEntryBiz,
                     true, true);
  AddRegisterMessage(kAgreeCtrl, kTag, &CRemoteCtrlConnectedPage::OnAgreeCtrl, tackle::kHandlerEntryBiz, true, true);
  AddRegisterMessage(kRejectCtrl, kTag, &CRemoteCtrlConnectedPage::OnRejectCtrl, tackle::kHandlerEntryBiz, true,
                     true);
  return com::S_OK;
}

void CRemoteCtrlConnectedPage::Initialise() {
  SetCaption(Find(u"ID_UID_THISSIDE").Get(), session_.SDispName);
  SetCaption(Find(u"ID_UID_OTHERSIDE").Get(), session_.DDispName);
}

void CRemoteCtrlConnectedPage::Enter(State state) {
  for (const char16_t* id : {u"ID_CONNECTING_TEXT", u"ID_CONNECTING_TIPS", kRequestCtrl, u"ID_DISCONNECT",
                             u"ID_CONNECTING_WARNING", u"ID_REJECTCTRL_WARNING"})
    ShowControl(Find(id).Get(), true);
  lattice::CComPtr<IUIComponent> text = Find(u"ID_CONNECTING_TEXT");
  lattice::CComPtr<IUIComponent> button = Find(kRequestCtrl);
  const std::u16string with = u"与" + session_.DDispName;
  auto hide = [&](std::initializer_list<const char16_t*> ids) {
    for (const char16_t* id : ids) ShowControl(Find(id).Get(), false);
  };
  switch (state) {
    case State::kViewing:
      hide({u"ID_CONNECTING_TIPS", u"ID_REJECTCTRL_WARNING", u"ConnectingImage"});
      SetCaption(text.Get(), with + RemoteText(u"remoteassist.connectingInVievText"));
      break;
    case State::kInControl:
      hide({u"ID_CONNECTING_TIPS", u"ID_CONNECTING_WARNING"});
      SetCaption(text.Get(), with + RemoteText(u"remoteassist.connectingInCtrlText"));
      SetCaption(button.Get(), RemoteText(u"remoteassist.cancelCtrl"));
      EnableControl(button.Get(), true);
      break;
    case State::kMayRequest: {
      hide({u"ID_CONNECTING_TIPS", u"ID_REJECTCTRL_WARNING"});
      SetCaption(text.Get(), with + RemoteText(u"remoteassist.connectingInVievText"));
      SetCaption(button.Get(), RemoteText(u"remoteassist.requestBeCtrl"));
      EnableControl(button.Get(), true);
      lattice::CComPtr<IUIComponent> parent;
      if (GetComponent() != nullptr) GetComponent()->GetParent(parent.Out());
      SetCaption(parent.Get(),
                 RemoteText(u"remoteassist.title") + u"-" + RemoteText(u"remoteassist.titleConnected"));
      if (parent) parent->Update(1);
      break;
    }
    case State::kAnswered:
      hide({u"ID_CONNECTING_TIPS", kRequestCtrl, u"ID_DISCONNECT", u"ID_CONNECTING_WARNING",
            u"ID_REJECTCTRL_WARNING"});
      ShowControl(Find(u"ConnectingImage").Get(), true);
      SetCaption(text.Get(), RemoteText(u"remoteassist.finishanswerviewText"));
      break;
    case State::kNone: break;
  }
  state_ = state;
}

void CRemoteCtrlConnectedPage::Update(hearth::IHearthUnknown* parameter) {
  EnsureInitialised();
  RemoteAssistCommand record;
  if (!record.Read(parameter)) return;
  if (record.command == 5) Enter(State::kInControl);
  if (record.command == 6) Enter(State::kMayRequest);
  if (record.command == 83) Enter(State::kAnswered);
}

void CRemoteCtrlConnectedPage::OnConnectSuccess(const std::u16string&, UnknownPtr) {
  if (session_.Role == 0) Enter(State::kViewing);
}

void CRemoteCtrlConnectedPage::OnAgreeCtrl(const std::u16string&, UnknownPtr) {
  Enter(State::kInControl);
  canRequest_ = false;
}

void CRemoteCtrlConnectedPage::OnRejectCtrl(const std::u16string&, UnknownPtr) {
  Enter(State::kMayRequest);
  canRequest_ = true;
}

bool CRemoteCtrlConnectedPage::OnButton(const std::u16string& id) {
  if (SameId(id, kRequestCtrl)) {
    if (canRequest_) {
      EnableControl(Find(kRequestCtrl).Get(), false);
      PostCommand(85, u"CRemoteCtrlConnectedPage::OnBtnRequestCtrl");
    } else {
      PostCommand(86, u"CRemoteCtrlConnectedPage::OnBtnRequestCtrl");
      Enter(State::kMayRequest);
    }
    canRequest_ = !canRequest_;
    return true;
  }
  if (SameId(id, u"ID_DISCONNECT")) {
    PostCommand(84, u"CRemoteCtrlConnectedPage::OnBtnDisconnect");
    return true;
  }
  return false;
}

void CRemoteCtrlConnectedPage::CancelCtrlByHotKey() {
  if (canRequest_ || !IsControlEnabled(Find(kRequestCtrl).Get())) return;
  PostCommand(86, u"CRemoteCtrlConnectedPage::CancelCtrlByHotKey");
  Enter(State::kMayRequest);
  canRequest_ = true;
}

// --- page 3 --------------------------------------------------------------

CRemoteCtrlStatusPage::CRemoteCtrlStatusPage()
    : CRemoteAssistPage(u"remote\\RemoteControl_Status.xml", u"ID_RemoteControl_Status") {}

void CRemoteCtrlStatusPage::Initialise() {
  text_ = Find(u"ID_STATUS_TEXT");
  image_ = Find(u"ID_STATUS_IMAGE");
}

void CRemoteCtrlStatusPage::Update(hearth::IHearthUnknown* parameter) {
  EnsureInitialised();
  RemoteAssistCommand record;
  if (reported_ || !record.Read(parameter)) return;
  struct Row {
    uint8_t command;
    const char16_t* key;
    bool named;
    int32_t type;
  };
  static constexpr Row kRows[] = {{8, u"remoteassist.endbyotherText", true, 48},
                                  {9, u"remoteassist.othersidebusyText", false, 48},
                                  {12, u"remoteassist.timeoutText", false, 16},
                                  {13, u"remoteassist.selfVersionTooOldText", false, 16},
                                  {14, u"remoteassist.destVersionTooOldText", false, 16},
                                  {15, u"remoteassist.NetError", false, 16},
                                  {17, u"remoteassist.destNotOnline", false, 16}};
  const char16_t* key = nullptr;
  bool named = true;
  int32_t type = 48;
  if (record.command == 3) {
    key = session_.Role != 0 ? u"remoteassist.endbyotherText" : u"remoteassist.rejectbyotherText";
  } else {
    for (const Row& row : kRows)
      if (row.command == record.command) key = row.key, named = row.named, type = row.type;
  }
  if (key == nullptr) {
    PostUIEndNotify();
    return;
  }
  reported_ = true;
  const std::u16string text = RemoteText(key);
  ShowMsgBox(named ? ReplaceXx(text, session_.DDispName) : text, type);
}

void CRemoteCtrlStatusPage::ShowMsgBox(const std::u16string& text, int32_t type) {
  try {
    lattice::CComPtr<hearth::IXParam> values = NewXParam();
    const std::u16string title = RemoteText(u"remoteassist.title");
    values->SetString(u"Title", title.data(), title.size());
    values->SetString(u"Content", text.data(), text.size());
    values->SetInt(u"Type", type);
    PostBusMessage(kStatusInfo, u"CRemoteCtrlStatusPage::ShowMsgBox", values.Get(), 0, true);
  } catch (const com::ComError& error) {
    DESKPANE_LOG(1, u"CRemoteCtrlStatusPage::ShowMsgBox: the status report was not posted (0x%08X)",
                 unsigned(error.Error()));
  }
  PostUIEndNotify();
}

void CRemoteCtrlStatusPage::PostUIEndNotify() { PostCommand(84, u"CRemoteCtrlStatusPage::PostUIEndNotify"); }

bool CRemoteCtrlStatusPage::OnButton(const std::u16string& id) {
  if (!SameId(id, u"ID_OK")) return false;
  PostUIEndNotify();
  return true;
}

}  // namespace deskpane
