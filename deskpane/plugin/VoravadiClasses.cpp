// The screen-capture class and the connection hook (see VoravadiClasses.h).
#include "VoravadiClasses.h"

#include "ResourceFolders.h"
#include "win/Window.h"

// The screenshot library's export, bound when the library loads: Deskpane
// does not load without it.
void InternalStartCapture(bool bShowWnd, bool bCopyToClipboard, bool bCloseQuorWnd, win::HWND hWnd,
                          const char16_t* szPicFilePath);

namespace deskpane {

com::HRESULT CVoravadiPlugin::OnConnect() {
  ClearVoravadiTempFolder(u"Voravadi");
  ClearVoravadiTempFolder(u"NWVoravadi");
  return com::S_OK;
}

CVoravadiProxy::CVoravadiProxy() {
  RemoveAllRegisteredMessage(u"CVoravadiProxy::FinalConstruct");
  __RegistAll_In_Map();  // registers nothing: the proxy waits for no message
}

com::HRESULT CVoravadiProxy::StartCapture(int32_t showWindow, int32_t copyToClipboard, int32_t closeMainWindow,
                                          void* window, const char16_t* pictureFile) {
  InternalStartCapture(showWindow != 0, copyToClipboard != 0, closeMainWindow != 0, static_cast<win::HWND>(window),
                       pictureFile);
  return com::S_OK;
}

}  // namespace deskpane
