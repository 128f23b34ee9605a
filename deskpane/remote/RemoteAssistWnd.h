// The remote-assistance window (coclass RemoteAssistConnectionWnd): the
// small window through which each side follows and steers a session. The
// client creates it through COM, drives it as a component, starts it with
// the session values, and from then on talks to it over the message bus.
// It shows one of three pages, sets its title from the client's texts,
// flashes when something happens, and holds the hot key Shift+Esc for
// giving control back.
#pragma once

#include <cstdint>
#include <string>

#include "BusMsgHandler.h"
#include "ComInterfaces.h"
#include "Dispatch.h"
#include "RemoteAssistPages.h"
#include "RemoteAssistSupport.h"
#include "lattice/HostWindow.h"

namespace deskpane {

inline constexpr char16_t kRemoteAssistHotKeyAtom[] = u"ChirrupRemoteAssistHotkey";

class CRemoteAssistConnectionWnd : public CBusMsgHandler,
                                   public NoTypeInfoDispatch<lattice::IUIAdapter>,
                                   public CBoardComponent,
                                   public lattice::IUIWin32MessageFilter,
                                   public IRemoteAssistConnectionWnd {
 public:
  static constexpr com::IID kPrimaryIid = IID_IRemoteAssistConnectionWnd;
  static constexpr bool kAggregatable = false;
  CRemoteAssistConnectionWnd();
  ~CRemoteAssistConnectionWnd() override;
  void* FindInterface(com::REFIID iid) {
    if (win::IsEqualGUID(iid, tackle::IID_IMsgHandler)) return static_cast<tackle::IMsgHandler*>(this);
    if (win::IsEqualGUID(iid, lattice::IID_IUIAdapter)) return static_cast<lattice::IUIAdapter*>(this);
    return win::IsEqualGUID(iid, IID_IRemoteAssistConnectionWnd) ? static_cast<IRemoteAssistConnectionWnd*>(this)
                                                                 : nullptr;
  }
  com::HRESULT __RegistAll_In_Map() override;

  // IRemoteAssistConnectionWnd.
  com::HRESULT Start(com::IUnknown* parameter) override;
  com::HRESULT HandleToUINotify(com::BSTR command, uint64_t wParam, uint64_t lParam) override;

  // The adapter the client's frame drives.
  com::HRESULT Initialize() override;
  com::HRESULT FirstHook() override { return com::S_OK; }
  com::HRESULT IsStarted(com::VARIANT_BOOL* started) override;
  com::HRESULT Start() override;
  com::HRESULT Stop() override;
  com::HRESULT SecondHook() override { return com::S_OK; }
  com::HRESULT Reserved1() override { return com::E_NOTIMPL; }
  com::HRESULT Reserved2() override { return com::E_NOTIMPL; }
  com::HRESULT Reserved3() override { return com::E_NOTIMPL; }
  com::HRESULT Reserved4() override { return com::E_NOTIMPL; }
  com::HRESULT SetHostFlag() override;
  com::HRESULT ClearHostFlag() override;
  com::HRESULT GetHostFlag(com::VARIANT_BOOL* flag) override;
  com::HRESULT Show(int32_t show) override;
  com::HRESULT IsVisible(com::VARIANT_BOOL* visible) override;
  com::HRESULT Place(win::HWND after, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t flags) override;
  com::HRESULT GetRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) override;
  com::HRESULT BringToTop() override { return com::S_OK; }
  com::HRESULT SendToBack() override { return com::S_OK; }
  com::HRESULT Destroy() override;
  com::HRESULT Animate(int32_t, int32_t) override { return com::S_OK; }
  com::HRESULT SetSkinColour(uint32_t) override { return com::S_OK; }
  com::HRESULT RegistryCall(intptr_t argument) override;
  com::HRESULT SetShadow(int32_t) override { return com::S_OK; }

  // The message filter: Esc never reaches the window.
  // (Its second and third slots are the adapter's Reserved1 and Reserved2.)
  com::HRESULT PreTranslateMessage(const win::MSG*) override { return com::E_NOTIMPL; }
  com::HRESULT FilterMessage(const win::MSG* message, bool* filtered) override;

  const RemoteAssistSession& Session() const { return session_; }
  CRemoteCtrlToConnectPage* ToConnectPage() const { return page1_.Get(); }
  CRemoteCtrlConnectedPage* ConnectedPage() const { return page2_.Get(); }
  CRemoteCtrlStatusPage* StatusPage() const { return page3_.Get(); }
  win::HWND Window() const { return GetComponent() != nullptr ? GetComponent()->GetWindow() : nullptr; }
  bool Disconnected() const { return disconnected_; }
  win::ATOM HotKeyAtom() const { return hotKeyAtom_; }

 protected:
  bool HandleEvent(IUIComponent* component, uint32_t event, win::HWND window, intptr_t wParam, intptr_t lParam,
                   intptr_t* result) override;

 private:
  void OnRemoteAssistUINotify(const std::u16string& name, UnknownPtr parameter);
  void OnConnectSuccess(const std::u16string& name, UnknownPtr parameter);
  void OnLogout(const std::u16string& name, UnknownPtr parameter);
  void OnAgreeCtrl(const std::u16string& name, UnknownPtr parameter);
  void OnRejectCtrl(const std::u16string& name, UnknownPtr parameter);
  void OnCreateComponentFinished();
  void OnClose();
  void OnDestroy();
  void ShowPage(int page, hearth::IHearthUnknown* parameter);
  void SetTitleKey(const std::u16string& key);
  void FlashConnectionWindow();
  void CloseWindow();
  // The end notice: command 84 with the other side's id.
  UnknownPtr EndRecord() const;

  lattice::CComPtr<CRemoteCtrlToConnectPage> page1_;
  lattice::CComPtr<CRemoteCtrlConnectedPage> page2_;
  lattice::CComPtr<CRemoteCtrlStatusPage> page3_;
  bool notifyClose_ = true;
  bool peerOffline_ = false;
  bool notifyEnd_ = false;
  bool disconnected_ = false;
  win::ATOM hotKeyAtom_ = 0;
  RemoteAssistSession session_;
  CAdapterRegistration registration_;
};

}  // namespace deskpane
