// The custom interfaces of the library's COM classes, in the type
// library's slot order.
#pragma once

#include <cstdint>

#include "ComServer.h"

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

}  // namespace deskpane
