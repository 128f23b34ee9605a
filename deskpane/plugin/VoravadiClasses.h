// The screen-capture class (coclass Voravadi), through which the client
// starts a region screenshot, and the drawing board's connection hook
// (coclass VoravadiPlugin).
#pragma once

#include "BusMsgHandler.h"
#include "ComInterfaces.h"

namespace deskpane {

class CVoravadiPlugin : public com::ComObjectRoot, public IVoravadiPlugin {
 public:
  static constexpr com::IID kPrimaryIid = IID_IVoravadiPlugin;
  static constexpr bool kAggregatable = true;
  void* FindInterface(com::REFIID iid) {
    return win::IsEqualGUID(iid, IID_IVoravadiPlugin) ? static_cast<IVoravadiPlugin*>(this) : nullptr;
  }
  // Empties the drawing board's temporary folders "Voravadi" and
  // "NWVoravadi"; S_OK also when they are missing.
  com::HRESULT OnConnect() override;
  com::HRESULT OnDisconnect() override { return com::S_OK; }
  com::HRESULT Invite(com::BSTR) override { return com::S_OK; }
};

class CVoravadiProxy : public CBusMsgHandler, public IVoravadi {
 public:
  static constexpr com::IID kPrimaryIid = IID_IVoravadi;
  static constexpr bool kAggregatable = true;
  CVoravadiProxy();
  void* FindInterface(com::REFIID iid) {
    if (win::IsEqualGUID(iid, tackle::IID_IMsgHandler)) return static_cast<tackle::IMsgHandler*>(this);
    return win::IsEqualGUID(iid, IID_IVoravadi) ? static_cast<IVoravadi*>(this) : nullptr;
  }
  // Hands the request to the screenshot library, which reports the end to
  // the window and on the bus; S_OK whatever happened.
  com::HRESULT StartCapture(int32_t showWindow, int32_t copyToClipboard, int32_t closeMainWindow, void* window,
                            const char16_t* pictureFile) override;
};

}  // namespace deskpane
