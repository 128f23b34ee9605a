// What the remote-assistance window and its pages share (see RemoteAssistSupport.h).
#include "RemoteAssistSupport.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "DeskpaneLog.h"
#include "gdi/Icon.h"
#include "win/Resource.h"
#include "win/Text.h"
#include "hearth/Hearth.h"

namespace deskpane {

std::u16string ShortenDisplayName(const std::u16string& name) {
  return name.size() > 6 ? name.substr(0, 6) + u"..." : name;
}

lattice::CComPtr<hearth::IXParam> QueryXParam(hearth::IHearthUnknown* object) {
  lattice::CComPtr<hearth::IXParam> out;
  if (object == nullptr) return out;
  void* found = nullptr;
  if (object->QueryInterface(hearth::kXParamInterface, &found) >= 0 && found != nullptr)
    *out.Out() = static_cast<hearth::IXParam*>(found);
  return out;
}

lattice::CComPtr<hearth::IXParam> NewXParam() {
  hearth::IHearthCore* core = nullptr;
  GetHearth(&core);
  if (core == nullptr) throw com::ComError(com::E_POINTER);
  void* made = nullptr;
  const int32_t status = core->CreateObject(hearth::kXParamClass, u"", hearth::kXParamInterface, &made);
  core->Release();
  if (status < 0) throw com::ComError(status);
  if (made == nullptr) throw com::ComError(com::E_POINTER);
  lattice::CComPtr<hearth::IXParam> out;
  *out.Out() = static_cast<hearth::IXParam*>(made);
  return out;
}

namespace {

struct TextField {
  const char16_t* name;
  std::u16string RemoteAssistCommand::*field;
};
constexpr TextField kTextFields[] = {{u"reserved", &RemoteAssistCommand::reserved},
                                     {u"userid", &RemoteAssistCommand::userid},
                                     {u"suserid", &RemoteAssistCommand::suserid},
                                     {u"userNick", &RemoteAssistCommand::userNick},
                                     {u"sessionid", &RemoteAssistCommand::sessionid}};

}  // namespace

bool RemoteAssistCommand::Read(hearth::IHearthUnknown* parameter) {
  lattice::CComPtr<hearth::IXParam> values = QueryXParam(parameter);
  if (!values) return false;
  uint8_t byte = 0;
  if (values->GetByte(u"command", &byte) >= 0) command = byte;
  if (values->GetByte(u"type", &byte) >= 0) type = byte;
  for (const TextField& text : kTextFields) {
    std::u16string value;
    if (values->GetString(text.name, &value) >= 0) this->*text.field = std::move(value);
  }
  return true;
}

UnknownPtr RemoteAssistCommand::Write() const {
  lattice::CComPtr<hearth::IXParam> values = NewXParam();
  values->SetByte(u"command", command);
  values->SetByte(u"type", type);
  for (const TextField& text : kTextFields) {
    const std::u16string& value = this->*text.field;
    values->SetString(text.name, value.data(), value.size());
  }
  return UnknownPtr(values.Get());
}

std::u16string RemoteText(const std::u16string& key) {
  try {
    return LoadLocalizedText(key);
  } catch (const com::ComError& error) {
    DESKPANE_LOG(1, u"RemoteText: no text for %s (0x%08X)", win::Utf16ToUtf8(key).c_str(), unsigned(error.Error()));
    return std::u16string();
  }
}

std::u16string ReplaceXx(std::u16string text, const std::u16string& name) {
  for (size_t at = text.find(u"xx"); at != std::u16string::npos; at = text.find(u"xx", at + name.size()))
    text.replace(at, 2, name);
  return text;
}

lattice::CComPtr<IUIComponent> FindControl(IUIComponent* root, const char16_t* id) {
  lattice::CComPtr<IUIComponent> child;
  if (root != nullptr) root->FindChild(id, child.Out());
  return child;
}

void ShowControl(IUIComponent* control, bool show) {
  if (control != nullptr) control->Show(show);
}

bool IsControlEnabled(IUIComponent* control) {
  return control != nullptr && GetShortProperty(control, u"Enable", -1) != 0;
}

void EnableControl(IUIComponent* control, bool enable) {
  if (control != nullptr) SetShortProperty(control, u"Enable", enable ? -1 : 0);
}

void PostPageCommand(uint8_t command, const char16_t* callerTag) {
  RemoteAssistCommand record;
  record.command = command;
  UnknownPtr parameter = record.Write();
  PostBusMessage(kPagesNotify, callerTag, parameter.Get(), 0, true);
}

namespace {

using lattice::CUIComponent;

lattice::CComPtr<CUIComponent> Control(const char16_t* id, win::RECT rect, const char16_t* caption = nullptr) {
  lattice::CComPtr<CUIComponent> made = CUIComponent::Make(id, rect);
  if (caption != nullptr) made->SetCaption(caption);
  return made;
}

lattice::CComPtr<CUIComponent> WindowSkin(const std::u16string& root) {
  return CUIComponent::Make(root, {0, 0, 360, 220});
}

lattice::CComPtr<CUIComponent> ToConnectSkin(const std::u16string& root) {
  lattice::CComPtr<CUIComponent> page = CUIComponent::Make(root, {0, 30, 360, 220});
  page->Add(Control(u"ID_IMAGE", {20, 20, 84, 84}));
  page->Add(Control(u"ID_TOCONNECT_TEXT", {100, 20, 340, 60}, u"Waiting for xx to accept the request..."));
  page->Add(Control(u"ID_TOCONNECT_TIPS", {100, 60, 340, 90}));
  page->Add(Control(u"ID_TOCONNECT_WARNING", {20, 100, 340, 130}));
  page->Add(Control(u"ID_ACCEPT_VIEW", {160, 150, 240, 176}, u"Accept"));
  page->Add(Control(u"ID_REJECT_VIEW", {250, 150, 330, 176}, u"Reject"));
  page->Add(Control(u"ID_CONFIRM_ACCEPTVIEW", {160, 150, 240, 176}, u"Confirm"));
  page->Add(Control(u"ID_CANCEL", {250, 150, 330, 176}, u"Cancel"));
  page->Add(Control(u"ID_END_RA", {250, 150, 330, 176}, u"End"));
  return page;
}

lattice::CComPtr<CUIComponent> ConnectedSkin(const std::u16string& root) {
  lattice::CComPtr<CUIComponent> page = CUIComponent::Make(root, {0, 30, 360, 220});
  page->Add(Control(u"ConnectingImage", {20, 20, 84, 84}));
  page->Add(Control(u"ID_UID_THISSIDE", {100, 10, 220, 30}));
  page->Add(Control(u"ID_UID_OTHERSIDE", {230, 10, 340, 30}));
  page->Add(Control(u"ID_CONNECTING_TEXT", {100, 40, 340, 70}));
  page->Add(Control(u"ID_CONNECTING_TIPS", {100, 70, 340, 95}));
  page->Add(Control(u"ID_CONNECTING_WARNING", {20, 100, 340, 125}));
  page->Add(Control(u"ID_REJECTCTRL_WARNING", {20, 125, 340, 145}));
  page->Add(Control(u"ID_REQUEST_CTRL", {160, 150, 240, 176}));
  page->Add(Control(u"ID_DISCONNECT", {250, 150, 330, 176}, u"Disconnect"));
  return page;
}

lattice::CComPtr<CUIComponent> StatusSkin(const std::u16string& root) {
  lattice::CComPtr<CUIComponent> page = CUIComponent::Make(root, {0, 30, 360, 220});
  page->Add(Control(u"ID_STATUS_IMAGE", {20, 20, 84, 84}));
  page->Add(Control(u"ID_STATUS_TEXT", {100, 20, 340, 90}));
  page->Add(Control(u"ID_OK", {250, 150, 330, 176}, u"OK"));
  return page;
}

}  // namespace

void RegisterRemoteAssistSkins() {
  lattice::RegisterSkin(u"remote\\RemoteControl.xml", &WindowSkin);
  lattice::RegisterSkin(u"remote\\RemoteControl_ToConnect.xml", &ToConnectSkin);
  lattice::RegisterSkin(u"remote\\RemoteControl_Connected.xml", &ConnectedSkin);
  lattice::RegisterSkin(u"remote\\RemoteControl_Status.xml", &StatusSkin);
}

namespace {

// The window icon of each edition: a disc on a clear ground, one 32 x 32
// image of 32 bits in an icon file, made when the library is built.
constexpr int kIconSide = 32;
constexpr size_t kIconImageBytes = 40 + kIconSide * kIconSide * 4 + kIconSide * 4;
constexpr size_t kIconFileBytes = 6 + 16 + kIconImageBytes;

constexpr std::array<uint8_t, kIconFileBytes> MakeEditionIconFile(uint32_t argb) {
  std::array<uint8_t, kIconFileBytes> file{};
  size_t at = 0;
  auto put16 = [&](uint32_t v) {
    file[at++] = uint8_t(v);
    file[at++] = uint8_t(v >> 8);
  };
  auto put32 = [&](uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  put16(0);  // the directory: reserved, type 1 (icon), one image
  put16(1);
  put16(1);
  file[at++] = kIconSide;
  file[at++] = kIconSide;
  file[at++] = 0;  // no palette
  file[at++] = 0;
  put16(1);   // planes
  put16(32);  // bits per pixel
  put32(uint32_t(kIconImageBytes));
  put32(22);
  put32(40);  // the image's header: its height covers the colour rows and the mask
  put32(kIconSide);
  put32(kIconSide * 2);
  put16(1);
  put16(32);
  put32(0);
  put32(uint32_t(kIconImageBytes - 40));
  for (int i = 0; i < 4; ++i) put32(0);
  for (int y = kIconSide - 1; y >= 0; --y)  // bottom-up
    for (int x = 0; x < kIconSide; ++x) {
      const int dx = 2 * x + 1 - kIconSide, dy = 2 * y + 1 - kIconSide;
      put32(dx * dx + dy * dy <= (kIconSide - 2) * (kIconSide - 2) ? argb : 0);
    }
  // The mask stays all zero: the alpha decides what is clear.
  return file;
}

constexpr std::array<uint8_t, kIconFileBytes> kBetaIcon = MakeEditionIconFile(0xFFE08A1E);
constexpr std::array<uint8_t, kIconFileBytes> kReleaseIcon = MakeEditionIconFile(0xFF1E88E5);
constexpr win::ResourceEntry kIconResources[] = {
    {win::RT_GROUP_ICON, 224, kBetaIcon.data(), uint32_t(kBetaIcon.size())},
    {win::RT_GROUP_ICON, 225, kReleaseIcon.data(), uint32_t(kReleaseIcon.size())},
};

win::HMODULE IconModule() {
  static win::ModuleResources resources(kIconResources, kIconResources);
  return win::ModuleOfAddress(kIconResources);
}

}  // namespace

void* LoadEditionIcon(int32_t id) {
  static void* const beta = gdi::LoadIconFromModule(IconModule(), 224, kIconSide, kIconSide);
  static void* const release = gdi::LoadIconFromModule(IconModule(), 225, kIconSide, kIconSide);
  return id == 224 ? beta : id == 225 ? release : nullptr;
}

int32_t EditionIconFor(const char* env) { return env != nullptr && std::strcmp(env, "beta") == 0 ? 224 : 225; }

int32_t EditionIcon() {
  static const int32_t icon = [] {
    const char* value = std::getenv("env");
    // The variable is read into a buffer of 259 characters.
    std::string kept = value != nullptr ? std::string(value).substr(0, 259) : std::string();
    return EditionIconFor(value != nullptr ? kept.c_str() : nullptr);
  }();
  return icon;
}

}  // namespace deskpane
