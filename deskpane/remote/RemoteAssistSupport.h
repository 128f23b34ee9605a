// What the remote-assistance window and its pages share: the session
// values, the command record that travels on the bus in a parameter
// object, the client's texts, the skins, and the edition icon.
#pragma once

#include <cstdint>
#include <string>

#include "BoardSupport.h"
#include "BusMsgHandler.h"
#include "hearth/XParam.h"

namespace deskpane {

inline constexpr char16_t kToUiNotify[] = u"im.biz.remoteassist.to.uinotify";
inline constexpr char16_t kPagesNotify[] = u"im.biz.remoteassist.from.pagesnotify";
inline constexpr char16_t kConnectSuccess[] = u"im.biz.remoteassist.connectsuccess";
inline constexpr char16_t kAgreeCtrl[] = u"im.biz.remoteassist.agreeCtrl";
inline constexpr char16_t kRejectCtrl[] = u"im.biz.remoteassist.rejectCtrl";
inline constexpr char16_t kReqLogout[] = u"im.ui.reqlogout";
inline constexpr char16_t kReqExit[] = u"im.ui.reqexit";
inline constexpr char16_t kU2uNotify[] = u"im.biz.remoteassist.u2unotify";
inline constexpr char16_t kNotifyEnd[] = u"im.biz.remoteassist.notifyend";
inline constexpr char16_t kControlWndClose[] = u"im.biz.remoteassist.controlwndclose";
inline constexpr char16_t kStatusInfo[] = u"im.biz.remoteassist.deskpaneNotifyStatusInfo";

// Who is on the line: filled by the window's Start, copied into each page
// when it is made.
struct RemoteAssistSession {
  int32_t Role = 0;  // 0: this side asked; 1: this side was asked
  std::u16string SUID;
  std::u16string DUID;
  std::u16string DDispName;
  std::u16string SDispName;
};

// A display name longer than 6 characters: its first 6 and "...".
std::u16string ShortenDisplayName(const std::u16string& name);

// The payload of the remote-assistance messages.
struct RemoteAssistCommand {
  uint8_t command = 0;
  uint8_t type = 0;
  std::u16string reserved;
  std::u16string userid;
  std::u16string suserid;
  std::u16string userNick;
  std::u16string sessionid;

  // Reads the names present; false (the record unchanged) when the object
  // is null or no parameter object.
  bool Read(hearth::IHearthUnknown* parameter);
  // A new parameter object with the seven values; raises com::ComError
  // when the core makes none.
  UnknownPtr Write() const;
};

// The parameter-object face of the object, counted; null when it has none.
lattice::CComPtr<hearth::IXParam> QueryXParam(hearth::IHearthUnknown* object);
// A new, empty parameter object from the core runtime; raises
// com::ComError when there is none.
lattice::CComPtr<hearth::IXParam> NewXParam();

// The client's text for the key; empty (and a log line) without one.
std::u16string RemoteText(const std::u16string& key);
// Every "xx" of the text replaced by the name.
std::u16string ReplaceXx(std::u16string text, const std::u16string& name);

// A counted reference to the descendant with the control id.
lattice::CComPtr<IUIComponent> FindControl(IUIComponent* root, const char16_t* id);
void ShowControl(IUIComponent* control, bool show);
bool IsControlEnabled(IUIComponent* control);
void EnableControl(IUIComponent* control, bool enable);

// Posts a command record with only the command set on the pages' message.
void PostPageCommand(uint8_t command, const char16_t* callerTag);

// Registers the window's and the pages' skins with the framework.
void RegisterRemoteAssistSkins();

// The edition icon for the value of the `env` variable (null when unset):
// 224 for exactly "beta", else 225; and the process's own, read once.
int32_t EditionIconFor(const char* env);
int32_t EditionIcon();
// The library's icon resource of that number (224 or 225) at the window
// icon's size, loaded once and shared as the system shares a loaded icon;
// null for any other number.
void* LoadEditionIcon(int32_t id);

}  // namespace deskpane
