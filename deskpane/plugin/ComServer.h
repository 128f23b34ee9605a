// Deskpane as an in-process COM server and UI plug-in: the module with its
// lock count, the object map of the four classes the client creates, the
// plug-in object with its component factory, and the exports the client's
// frame calls (DllCanUnloadNow, DllGetClassObject, GetFenUIPlugin).
#pragma once

#include <cstdint>

#include "com/Automation.h"
#include "com/Com.h"
#include "lattice/UIPlugin.h"

namespace deskpane {

inline constexpr com::GUID LIBID_ZireVodadUzo = com::Guid("392C7CA0-C764-40E0-933C-06AD7FAA1CF3");
inline constexpr com::CLSID CLSID_VoravadiWindow = com::Guid("7A589864-DABC-46A9-96B8-84BADDF44EB6");
inline constexpr com::CLSID CLSID_VoravadiPlugin = com::Guid("BBE29546-D5F8-4D69-92E2-F9AED5758908");
inline constexpr com::CLSID CLSID_Voravadi = com::Guid("E21B9EBB-A4F7-4CB8-9B8E-D1615EED90F3");
inline constexpr com::CLSID CLSID_RemoteAssistConnectionWnd = com::Guid("E49B3370-46EA-47BA-BCA2-87371864E235");
// Described by the type library, served by no one.
inline constexpr com::CLSID CLSID_NetWorkVoravadiBoard = com::Guid("D14C7BB9-5D17-4628-B7BC-FB444627C4CD");

inline constexpr com::IID IID_IVoravadiPlugin = com::Guid("62AF667D-7E94-480D-A697-C9C209879622");
inline constexpr com::IID IID_IVoravadi = com::Guid("853CA400-8F86-4D21-9326-96B73AA242FB");
inline constexpr com::IID IID_IRemoteAssistConnectionWnd = com::Guid("B98C4327-BCA0-4191-9363-A1098AD52AA2");

// The library's module: every COM object of the library holds one lock
// while it lives.
class CChatFrameModule : public com::ComModule {};
CChatFrameModule& ChatFrameModule();

// The UI plug-in's component factory: it answers from the framework's
// runtime component map, made on first need.
class CDynamicUIFactory final : public lattice::IUIFactory {
 public:
  com::HRESULT GetComponentFirstText(const char16_t* name, com::BSTR* text) override;
  com::HRESULT GetComponentCount(int32_t* count) override;
  com::HRESULT GetComponentName(int32_t index, com::BSTR* name) override;
  com::HRESULT GetComponentSecondText(const char16_t* name, com::BSTR* text) override;
  com::HRESULT RunComponentEntry(const char16_t* name, int32_t argument) override;
  com::HRESULT GetComponentMap(lattice::CRumtimeUIComponentMap** map) override;
};

// The one plug-in object; the host never frees it.
class CStandardUIPlugin final : public lattice::IUIPlugin {
 public:
  CStandardUIPlugin(std::u16string_view name, std::u16string_view description);
  com::HRESULT GetInfo(com::BSTR* name, com::BSTR* description) override;
  com::HRESULT GetFactory(lattice::IUIFactory** factory) override;
  com::HRESULT ForwardToExtension1(int32_t argument) override;
  com::HRESULT ForwardToExtension2(int32_t argument) override;
  com::HRESULT ForwardToExtension3() override;
  com::HRESULT SetHostValues(int32_t first, int32_t second) override;
  com::HRESULT ReleaseComponentMap() override;
  com::HRESULT GetHostValue(int32_t* value) override;

 private:
  com::CComBSTR name_;
  com::CComBSTR description_;
  CDynamicUIFactory factory_;
  int32_t hostValue_ = 0;
};

}  // namespace deskpane

extern "C" {
__attribute__((visibility("default"))) com::HRESULT DllCanUnloadNow();
__attribute__((visibility("default"))) com::HRESULT DllGetClassObject(const com::CLSID* clsid, const com::IID* iid,
                                                                      void** object);
__attribute__((visibility("default"))) lattice::IUIPlugin* GetFenUIPlugin();
}
