// The COM classes of the object map. Each holds a module lock while it
// lives (through com::ComObject). Their interfaces keep the type library's
// slot order.
#pragma once

#include <cstdint>

#include "ComServer.h"
#include "VoravadiWindow.h"

namespace deskpane {

struct IVoravadiPlugin : com::IUnknown {
  virtual com::HRESULT OnConnect() = 0;
  virtual com::HRESULT OnDisconnect() = 0;
  virtual com::HRESULT Invite(com::BSTR user) = 0;

 protected:
  ~IVoravadiPlugin() = default;
};

struct IVoravadi : com::IUnknown {
  virtual com::HRESULT StartCapture(int32_t showWindow, int32_t copyToClipboard, int32_t closeMainWindow, void* window,
                                    const char16_t* pictureFile) = 0;

 protected:
  ~IVoravadi() = default;
};

struct IRemoteAssistConnectionWnd : com::IUnknown {
  virtual com::HRESULT Start(com::IUnknown* parameter) = 0;
  virtual com::HRESULT HandleToUINotify(com::BSTR command, uint64_t wParam, uint64_t lParam) = 0;

 protected:
  ~IRemoteAssistConnectionWnd() = default;
};

class CVoravadiPlugin : public com::ComObjectRoot, public IVoravadiPlugin {
 public:
  static constexpr com::IID kPrimaryIid = IID_IVoravadiPlugin;
  static constexpr bool kAggregatable = true;
  void* FindInterface(com::REFIID iid) {
    return win::IsEqualGUID(iid, IID_IVoravadiPlugin) ? static_cast<IVoravadiPlugin*>(this) : nullptr;
  }
  com::HRESULT OnConnect() override { return com::E_NOTIMPL; }
  com::HRESULT OnDisconnect() override { return com::E_NOTIMPL; }
  com::HRESULT Invite(com::BSTR) override { return com::E_NOTIMPL; }
};

class CVoravadiProxy : public com::ComObjectRoot, public IVoravadi {
 public:
  static constexpr com::IID kPrimaryIid = IID_IVoravadi;
  static constexpr bool kAggregatable = true;
  void* FindInterface(com::REFIID iid) {
    return win::IsEqualGUID(iid, IID_IVoravadi) ? static_cast<IVoravadi*>(this) : nullptr;
  }
  com::HRESULT StartCapture(int32_t, int32_t, int32_t, void*, const char16_t*) override { return com::E_NOTIMPL; }
};

class CRemoteAssistConnectionWnd : public com::ComObjectRoot, public IRemoteAssistConnectionWnd {
 public:
  static constexpr com::IID kPrimaryIid = IID_IRemoteAssistConnectionWnd;
  static constexpr bool kAggregatable = false;
  void* FindInterface(com::REFIID iid) {
    return win::IsEqualGUID(iid, IID_IRemoteAssistConnectionWnd) ? static_cast<IRemoteAssistConnectionWnd*>(this)
                                                                 : nullptr;
  }
  com::HRESULT Start(com::IUnknown*) override { return com::E_NOTIMPL; }
  com::HRESULT HandleToUINotify(com::BSTR, uint64_t, uint64_t) override { return com::E_NOTIMPL; }
};

}  // namespace deskpane
