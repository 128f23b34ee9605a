// The remote-assistance window (see RemoteAssistWnd.h).
#include "RemoteAssistWnd.h"

#include "DeskpaneLog.h"
#include "hearth/Hearth.h"
#include "hearth/Services.h"
#include "win/HotKey.h"
#include "win/Text.h"

namespace deskpane {

namespace {

constexpr char16_t kWaitingOther[] = u"remoteassist.titleWaitingOther";
constexpr char16_t kDisconnectedTitle[] = u"remoteassist.titleDisconnected";
constexpr int kVkEscape = 0x1B;

// Runs a post of the window; a failure is logged and the caller goes on.
template <class Post>
void TryPost(const char16_t* callerTag, Post post) {
  try {
    post();
  } catch (const com::ComError& error) {
    DESKPANE_LOG(1, u"%s: the bus post failed (0x%08X)", win::Utf16ToUtf8(callerTag).c_str(), unsigned(error.Error()));
  }
}

}  // namespace

CRemoteAssistConnectionWnd::CRemoteAssistConnectionWnd()
    : CBoardComponent(u"remote\\RemoteControl.xml", u"ID_RemoteControl_Window") {
  RegisterRemoteAssistSkins();
  __RegistAll_In_Map();
}

CRemoteAssistConnectionWnd::~CRemoteAssistConnectionWnd() {
  // A window still open goes with its object (its destruction events run
  // now, while the object is whole).
  if (win::HWND window = Window(); window != nullptr && win::IsWindow(window)) {
    win::UnregisterHotKey(window, hotKeyAtom_);
    win::DestroyWindow(window);
  }
  if (hotKeyAtom_ != 0) {
    win::GlobalDeleteAtom(hotKeyAtom_);
    hotKeyAtom_ = 0;
  }
}

com::HRESULT CRemoteAssistConnectionWnd::__RegistAll_In_Map() {
  constexpr char16_t kTag[] = u"CRemoteAssistConnectionWnd::__RegistAll_In_Map";
  using Self = CRemoteAssistConnectionWnd;
  constexpr int32_t kBiz = tackle::kHandlerEntryBiz, kUi = tackle::kHandlerEntryUi;
  AddRegisterMessage(kToUiNotify, kTag, &Self::OnRemoteAssistUINotify, kBiz, true, true);
  AddRegisterMessage(kPagesNotify, kTag, &Self::OnRemoteAssistUINotify, kBiz, true, true);
  AddRegisterMessage(kConnectSuccess, kTag, &Self::OnConnectSuccess, kBiz, true, true);
  AddRegisterMessage(kReqLogout, kTag, &Self::OnLogout, kUi, true, true);
  AddRegisterMessage(kReqExit, kTag, &Self::OnLogout, kUi, true, true);
  AddRegisterMessage(kAgreeCtrl, kTag, &Self::OnAgreeCtrl, kBiz, true, true);
  AddRegisterMessage(kRejectCtrl, kTag, &Self::OnRejectCtrl, kBiz, true, true);
  return com::S_OK;
}

// --- the client's calls ----------------------------------------------------

com::HRESULT CRemoteAssistConnectionWnd::Start(com::IUnknown* parameter) {
  if (parameter != nullptr) {
    // The client's objects are the core runtime's: the same three first slots.
    lattice::CComPtr<hearth::IXParam> values = QueryXParam(reinterpret_cast<hearth::IHearthUnknown*>(parameter));
    if (!values) return com::E_POINTER;
    int32_t role = 0;
    session_.Role = values->GetInt(u"Role", &role) >= 0 ? role : 0;
    auto text = [&](const char16_t* name) {
      std::u16string value;
      return values->GetString(name, &value) >= 0 ? value : std::u16string();
    };
    session_.SUID = text(u"SUID");
    session_.DUID = text(u"DUID");
    session_.SDispName = ShortenDisplayName(text(u"SDispName"));
    session_.DDispName = ShortenDisplayName(text(u"DDispName"));
  }
  Start();
  ShowPage(1, nullptr);
  return com::S_OK;
}

com::HRESULT CRemoteAssistConnectionWnd::HandleToUINotify(com::BSTR command, uint64_t, uint64_t) {
  if (command == nullptr || *command == 0) return com::E_FAIL;
  if (std::u16string_view(command) == u"notify_offline") peerOffline_ = true;
  return com::S_OK;
}

// --- bus handlers ----------------------------------------------------------

void CRemoteAssistConnectionWnd::OnRemoteAssistUINotify(const std::u16string&, UnknownPtr parameter) {
  RemoteAssistCommand record;
  if (!record.Read(parameter.Get())) return;
  switch (record.command) {
    case 2:
      if (session_.Role == 0) {
        record.command = 83;
        TryPost(u"CRemoteAssistConnectionWnd::OnRemoteAssistUINotify", [&] {
          UnknownPtr answered = record.Write();
          ShowPage(2, answered.Get());
          PostBusMessage(kU2uNotify, u"CRemoteAssistConnectionWnd::OnRemoteAssistUINotify", answered.Get(), 0, true);
        });
      } else {
        SetTitleKey(kWaitingOther);
        ShowPage(1, parameter.Get());
      }
      break;
    case 3:
    case 8:
    case 9:
    case 12:
    case 13:
    case 14:
    case 15:
    case 17:
      disconnected_ = true;
      SetTitleKey(kDisconnectedTitle);
      ShowPage(3, parameter.Get());
      break;
    case 5:
    case 6:
    case 7: ShowPage(2, parameter.Get()); break;
    case 81: SetTitleKey(kWaitingOther); break;
    case 82: CloseWindow(); break;
    case 83:
      SetTitleKey(u"remoteassist.titleConnecting");
      ShowPage(2, parameter.Get());
      break;
    case 84:
      CloseWindow();
      notifyEnd_ = true;
      break;
    default: break;
  }
  FlashConnectionWindow();
}

void CRemoteAssistConnectionWnd::OnConnectSuccess(const std::u16string&, UnknownPtr) {
  if (session_.Role == 0) {
    SetTitleKey(u"remoteassist.titleConnected");
    return;
  }
  notifyClose_ = false;
  CloseWindow();
}

void CRemoteAssistConnectionWnd::OnLogout(const std::u16string&, UnknownPtr) {
  notifyEnd_ = false;
  notifyClose_ = true;
  TryPost(u"CRemoteAssistConnectionWnd::OnLogout", [&] {
    UnknownPtr record = EndRecord();
    PostBusMessageNoFlag(kNotifyEnd, u"CRemoteAssistConnectionWnd::OnLogout", record.Get(), 0);
  });
  CloseWindow();
}

void CRemoteAssistConnectionWnd::OnAgreeCtrl(const std::u16string&, UnknownPtr) {
  SetTitleKey(u"remoteassist.titleControled");
}

void CRemoteAssistConnectionWnd::OnRejectCtrl(const std::u16string&, UnknownPtr) {
  SetTitleKey(u"remoteassist.titleConnecting");
}

// --- pages, title, flash ---------------------------------------------------

void CRemoteAssistConnectionWnd::ShowPage(int page, hearth::IHearthUnknown* parameter) {
  if (disconnected_ && page != 3) {
    SetTitleKey(kDisconnectedTitle);
    return;
  }
  auto prepare = [&](auto& holder) {
    if (holder) return;
    using Page = std::remove_reference_t<decltype(*holder.Get())>;
    if (!Page::CreateComponent(holder)) return;
    holder->SetSession(session_);
    holder->LoadUIComponent(GetComponent());
  };
  if (page == 1) prepare(page1_);
  if (page == 2) prepare(page2_);
  if (page == 3) prepare(page3_);
  auto show = [](CRemoteAssistPage* which, bool visible) {
    if (which != nullptr && which->GetComponent() != nullptr) which->GetComponent()->Show(visible);
  };
  if (page == 3) {
    show(page1_.Get(), false);
    show(page2_.Get(), false);
    show(page3_.Get(), false);
    void* face = nullptr;
    if (GetComponent() != nullptr && GetComponent()->QueryInterface(lattice::kIidWindowComponent, &face) >= 0 &&
        face != nullptr)
      static_cast<lattice::IUIWindowComponent*>(face)->Slot32(0);
    if (page3_) page3_->Update(parameter);
    return;
  }
  if (page == 1 && page1_) page1_->Update(parameter);
  if (page == 2 && page2_) page2_->Update(parameter);
  show(page1_.Get(), page == 1);
  show(page2_.Get(), page == 2);
  show(page3_.Get(), false);
}

void CRemoteAssistConnectionWnd::SetTitleKey(const std::u16string& key) {
  const std::u16string used = disconnected_ ? std::u16string(kDisconnectedTitle) : key;
  std::u16string caption = RemoteText(u"remoteassist.title");
  if (!used.empty()) caption += u"-" + RemoteText(used);
  if (GetComponent() == nullptr) return;
  GetComponent()->SetCaption(caption);
  GetComponent()->Update(1);
}

void CRemoteAssistConnectionWnd::FlashConnectionWindow() {
  const win::HWND window = Window();
  if (window == nullptr || win::GetForegroundWindow() == window) return;
  const win::FLASHWINFO flash{sizeof(win::FLASHWINFO), window, win::FLASHW_ALL | win::FLASHW_TIMER, 2, 0};
  win::FlashWindowEx(&flash);
}

void CRemoteAssistConnectionWnd::CloseWindow() {
  if (win::HWND window = Window()) win::PostMessageA(window, win::WM_CLOSE, 0, 0);
}

UnknownPtr CRemoteAssistConnectionWnd::EndRecord() const {
  RemoteAssistCommand record;
  record.command = 84;
  record.userid = session_.DUID;
  return record.Write();
}

// --- component events ------------------------------------------------------

bool CRemoteAssistConnectionWnd::HandleEvent(IUIComponent* component, uint32_t event, win::HWND, intptr_t wParam,
                                             intptr_t lParam, intptr_t* result) {
  switch (event) {
    case 2026:
      if (GetComponent() != nullptr && component == GetComponent()) OnCreateComponentFinished();
      return true;
    case 786:  // WM_HOTKEY
      if ((lParam & 0xFFFF) == intptr_t(win::MOD_SHIFT) && ((lParam >> 16) & 0xFFFF) == kVkEscape && page2_)
        page2_->CancelCtrlByHotKey();
      return true;
    case 16:  // WM_CLOSE: the framework closes the window afterwards
      OnClose();
      return false;
    case 2:  // destroyed: the adapter stops and the framework goes on
      OnDestroy();
      Stop();
      return false;
    case 274:  // WM_SYSCOMMAND
      if ((uintptr_t(wParam) & 0xFFF0) == lattice::kScClose) notifyEnd_ = true;
      return false;
    default: *result = 0; return false;
  }
}

void CRemoteAssistConnectionWnd::OnCreateComponentFinished() {
  IUIComponent* own = GetComponent();
  // The edition icon goes to the window through the component's window face.
  void* face = nullptr;
  if (own != nullptr && own->QueryInterface(lattice::kIidWindowComponent, &face) >= 0 && face != nullptr)
    static_cast<lattice::IUIWindowComponent*>(face)->SetIcon(LoadEditionIcon(EditionIcon()), 1);
  SetTitleKey(session_.Role == 0 ? kWaitingOther : u"remoteassist.titleWaitingThis");
  win::HWND window = GetComponent()->GetWindow();
  if (window == nullptr) window = lattice::CreateHostWindow(GetComponent(), this);
  if (hotKeyAtom_ == 0) {
    hotKeyAtom_ = win::GlobalAddAtomW(kRemoteAssistHotKeyAtom);
    // Without the hot key the window works; only Shift+Esc does nothing.
    if (hotKeyAtom_ != 0) win::RegisterHotKey(window, hotKeyAtom_, win::MOD_SHIFT, kVkEscape);
  }
  if (peerOffline_ && page1_) page1_->EnterOffline();
  if (window != nullptr) win::ShowWindow(window, win::SW_SHOW);
  BringToTop();
}

void CRemoteAssistConnectionWnd::OnClose() {
  if (notifyEnd_) {
    TryPost(u"CRemoteAssistConnectionWnd::OnClose", [&] {
      UnknownPtr record = EndRecord();
      PostBusMessage(kNotifyEnd, u"CRemoteAssistConnectionWnd::OnClose", record.Get(), 0, true);
    });
  }
  RemoveAllRegisteredMessage(u"CRemoteAssistConnectionWnd::OnClose");
  win::UnregisterHotKey(Window(), hotKeyAtom_);
  if (hotKeyAtom_ != 0) win::GlobalDeleteAtom(hotKeyAtom_);
  hotKeyAtom_ = 0;
}

void CRemoteAssistConnectionWnd::OnDestroy() {
  if (notifyClose_)
    TryPost(u"CRemoteAssistConnectionWnd::OnDestroy",
            [] { PostBusMessage(kControlWndClose, u"CRemoteAssistConnectionWnd::OnDestroy", nullptr, 0, true); });
  hearth::IHearthCore* core = nullptr;
  GetHearth(&core);
  if (core != nullptr) {
    core->DropObject(CLSID_RemoteAssistConnectionWnd, u"");
    core->Release();
  }
}

com::HRESULT CRemoteAssistConnectionWnd::FilterMessage(const win::MSG* message, bool* filtered) {
  if (message != nullptr && filtered != nullptr && message->message == win::WM_KEYDOWN &&
      message->wParam == win::WPARAM(kVkEscape))
    *filtered = true;
  return com::S_OK;
}

// --- the adapter -------------------------------------------------------------

com::HRESULT CRemoteAssistConnectionWnd::Initialize() {
  const uint32_t started = BoardTickCount();
  const com::HRESULT hr = LoadUIComponent(nullptr);
  ReportComponentStep(TypeName(), started, u"Initialize");
  return hr;
}

com::HRESULT CRemoteAssistConnectionWnd::IsStarted(com::VARIANT_BOOL* started) { return registration_.IsStarted(started); }

com::HRESULT CRemoteAssistConnectionWnd::Start() {
  const uint32_t began = BoardTickCount();
  const com::HRESULT hr = registration_.Register(static_cast<lattice::IUIAdapter*>(this));
  if (com::Failed(hr)) return hr;
  ReportComponentStep(TypeName(), began, u"start");
  registration_.MarkStarted();
  return com::S_OK;
}

com::HRESULT CRemoteAssistConnectionWnd::Stop() { return registration_.Unregister(); }

com::HRESULT CRemoteAssistConnectionWnd::SetHostFlag() { return registration_.SetHostFlag(true); }

com::HRESULT CRemoteAssistConnectionWnd::ClearHostFlag() { return registration_.SetHostFlag(false); }

com::HRESULT CRemoteAssistConnectionWnd::GetHostFlag(com::VARIANT_BOOL* flag) { return registration_.GetHostFlag(flag); }

com::HRESULT CRemoteAssistConnectionWnd::Show(int32_t show) {
  return GetComponent() != nullptr ? GetComponent()->Show(show != 0) : com::E_FAIL;
}

com::HRESULT CRemoteAssistConnectionWnd::IsVisible(com::VARIANT_BOOL* visible) {
  if (visible == nullptr) return com::E_POINTER;
  *visible = GetComponent() != nullptr && GetComponent()->IsVisible() ? com::VARIANT_TRUE : com::VARIANT_FALSE;
  return com::S_OK;
}

com::HRESULT CRemoteAssistConnectionWnd::Place(win::HWND, int32_t x, int32_t y, int32_t width, int32_t height,
                                               uint32_t) {
  if (GetComponent() == nullptr) return com::E_FAIL;
  return GetComponent()->SetRect(win::RECT{x, y, long(x) + width, long(y) + height}, 1);
}

com::HRESULT CRemoteAssistConnectionWnd::GetRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
  if (left == nullptr || top == nullptr || right == nullptr || bottom == nullptr) return com::E_POINTER;
  win::RECT rect{0, 0, 0, 0};
  if (GetComponent() != nullptr) GetComponent()->GetRect(&rect);
  *left = int32_t(rect.left), *top = int32_t(rect.top), *right = int32_t(rect.right), *bottom = int32_t(rect.bottom);
  return com::S_OK;
}

com::HRESULT CRemoteAssistConnectionWnd::Destroy() {
  if (win::HWND window = Window(); window != nullptr && win::IsWindow(window)) {
    win::DestroyWindow(window);
  } else if (GetComponent() != nullptr) {
    intptr_t result = 0;
    int handled = 0;
    DispatchEvent(GetComponent(), 2, nullptr, 0, 0, &result, &handled);
  }
  return com::S_OK;
}

com::HRESULT CRemoteAssistConnectionWnd::RegistryCall(intptr_t argument) { return registration_.Call(argument); }

}  // namespace deskpane
