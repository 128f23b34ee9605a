// The remote-assistance window's three pages: page 1 while the request is
// answered, page 2 while the sides are connected (with the request for
// control and its return), and page 3, which turns the end of a session
// into a message the client's main window shows.
#pragma once

#include <new>

#include "BusMsgHandler.h"
#include "ComServer.h"
#include "RemoteAssistSupport.h"
#include "lattice/HostWindow.h"

namespace deskpane {

// What the pages share: the session copy, the initialisation run once (at
// the first update or event 2026 for the page's own component), and the
// button events.
class CRemoteAssistPage : public CBusMsgHandler, public CBoardComponent {
 public:
  static constexpr com::IID kPrimaryIid = tackle::IID_IMsgHandler;
  static constexpr bool kAggregatable = false;
  CRemoteAssistPage(const char16_t* skin, const char16_t* root) : CBoardComponent(skin, root) {}
  void* FindInterface(com::REFIID iid) {
    return win::IsEqualGUID(iid, tackle::IID_IMsgHandler) ? static_cast<tackle::IMsgHandler*>(this) : nullptr;
  }
  void SetSession(const RemoteAssistSession& session) { session_ = session; }
  const RemoteAssistSession& Session() const { return session_; }
  // Initialises, then acts on the command record in the parameter.
  virtual void Update(hearth::IHearthUnknown* parameter) = 0;

 protected:
  // Makes a page as the window does: one reference for the holder, the
  // page's messages registered. False (the holder emptied) when memory ran
  // out.
  template <class Page>
  static bool Make(lattice::CComPtr<Page>& holder) {
    auto* made = new (std::nothrow) com::ComObject<Page>(ChatFrameModule(), nullptr);
    if (made == nullptr) {
      holder.Reset();
      return false;
    }
    made->AddRef();
    made->__RegistAll_In_Map();
    holder.Reset(made);
    made->Release();
    return true;
  }

  void EnsureInitialised();
  virtual void Initialise() = 0;
  // A button of the page was used; true when the page knows it.
  virtual bool OnButton(const std::u16string& id) = 0;
  bool HandleEvent(IUIComponent* component, uint32_t event, win::HWND window, intptr_t wParam, intptr_t lParam,
                   intptr_t* result) override;
  // Runs a button's post; a failed post is logged and the page goes on.
  void PostCommand(uint8_t command, const char16_t* callerTag);
  lattice::CComPtr<IUIComponent> Find(const char16_t* id) { return FindControl(GetComponent(), id); }

  RemoteAssistSession session_;
  bool initialised_ = false;
};

class CRemoteCtrlToConnectPage : public CRemoteAssistPage, public lattice::IUIWin32MessageFilter {
 public:
  enum class State { kNone, kWaiting, kAsked, kAnswered, kConnecting, kConfirm, kOffline };
  CRemoteCtrlToConnectPage();
  static bool CreateComponent(lattice::CComPtr<CRemoteCtrlToConnectPage>& holder) { return Make(holder); }
  void Update(hearth::IHearthUnknown* parameter) override;
  // The window's peer went offline before the page showed.
  void EnterOffline();
  State GetState() const { return state_; }
  com::HRESULT PreTranslateMessage(const win::MSG*) override { return com::E_NOTIMPL; }
  com::HRESULT Reserved1() override { return com::E_NOTIMPL; }
  com::HRESULT Reserved2() override { return com::E_NOTIMPL; }
  // Keeps Esc from the window.
  com::HRESULT FilterMessage(const win::MSG* message, bool* filtered) override;

 protected:
  void Initialise() override;
  bool OnButton(const std::u16string& id) override;

 private:
  void Enter(State state, std::initializer_list<const char16_t*> shown);
  void SetText(const std::u16string& caption);
  State state_ = State::kNone;
};

class CRemoteCtrlConnectedPage : public CRemoteAssistPage {
 public:
  enum class State { kNone, kViewing, kInControl, kMayRequest, kAnswered };
  CRemoteCtrlConnectedPage();
  static bool CreateComponent(lattice::CComPtr<CRemoteCtrlConnectedPage>& holder) { return Make(holder); }
  com::HRESULT __RegistAll_In_Map() override;
  void Update(hearth::IHearthUnknown* parameter) override;
  // Shift+Esc: gives control back while in control.
  void CancelCtrlByHotKey();
  State GetState() const { return state_; }
  bool CanRequest() const { return canRequest_; }

 protected:
  void Initialise() override;
  bool OnButton(const std::u16string& id) override;

 private:
  void OnConnectSuccess(const std::u16string& name, UnknownPtr parameter);
  void OnAgreeCtrl(const std::u16string& name, UnknownPtr parameter);
  void OnRejectCtrl(const std::u16string& name, UnknownPtr parameter);
  void Enter(State state);
  State state_ = State::kNone;
  bool canRequest_ = true;
};

class CRemoteCtrlStatusPage : public CRemoteAssistPage {
 public:
  CRemoteCtrlStatusPage();
  static bool CreateComponent(lattice::CComPtr<CRemoteCtrlStatusPage>& holder) { return Make(holder); }
  void Update(hearth::IHearthUnknown* parameter) override;
  bool Reported() const { return reported_; }

 protected:
  void Initialise() override;
  bool OnButton(const std::u16string& id) override;

 private:
  void ShowMsgBox(const std::u16string& text, int32_t type);
  void PostUIEndNotify();
  bool reported_ = false;
  lattice::CComPtr<IUIComponent> text_;
  lattice::CComPtr<IUIComponent> image_;
};

}  // namespace deskpane
