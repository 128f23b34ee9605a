// The type library as data (see TypeLibrary.h).
#include "TypeLibrary.h"

#include "ComServer.h"

namespace deskpane::typelib {

namespace {

constexpr Member kVoravadiPluginMembers[] = {
    {0x60010000, 3, "HRESULT OnConnect()", u"方法 OnConnect"},
    {0x60010001, 4, "HRESULT OnDisconnect()", u"方法 OnDisconnect"},
    {0x60010002, 5, "HRESULT Invite([in] BSTR sUser)", u"方法 Invite"},
};
constexpr Member kVoravadiMembers[] = {
    {1, 3,
     "HRESULT StartCapture(long bShowWnd, long bCopyToClipboard, long bCloseQuorWnd, wireHWND hWnd, "
     "LPWSTR szPicFilePath)",
     u"StartCapture"},
};
constexpr Member kRemoteAssistMembers[] = {
    {1, 3, "HRESULT Start(IUnknown* pParam)", u"方法Start"},
    {2, 4, "HRESULT HandleToUINotify([in] BSTR command, [in] unsigned __int64 wParam, [in] unsigned __int64 lParam)",
     u"方法HandleToUINotify"},
};

constexpr TypeDescription Served(std::string_view name, TypeKind kind, const com::GUID* guid, bool creatable,
                                 std::string_view base, std::span<const Member> members, std::u16string_view help) {
  return {name, kind, guid, creatable, true, base, members, help};
}
constexpr TypeDescription Other(std::string_view name, TypeKind kind) {
  return {name, kind, nullptr, kind == TypeKind::kCoClass, false, {}, {}, {}};
}

constexpr TypeDescription kTypes[] = {
    Served("VoravadiWindow", TypeKind::kCoClass, &CLSID_VoravadiWindow, true, "IDispatch", {},
           u"VoravadiWindow Class"),
    Served("VoravadiPlugin", TypeKind::kCoClass, &CLSID_VoravadiPlugin, true, "IVoravadiPlugin", {},
           u"VoravadiPlugin Class"),
    Served("IVoravadiPlugin", TypeKind::kInterface, &IID_IVoravadiPlugin, false, "IUnknown", kVoravadiPluginMembers,
           u"Voravadi Manager 接口"),
    Served("Voravadi", TypeKind::kCoClass, &CLSID_Voravadi, true, "IVoravadi", {}, {}),
    Served("IVoravadi", TypeKind::kDualInterface, &IID_IVoravadi, false, "IUnknown", kVoravadiMembers, {}),
    Served("RemoteAssistConnectionWnd", TypeKind::kCoClass, &CLSID_RemoteAssistConnectionWnd, true,
           "IRemoteAssistConnectionWnd", {}, u"RemoteAssistConnectionWnd Class"),
    Served("IRemoteAssistConnectionWnd", TypeKind::kInterface, &IID_IRemoteAssistConnectionWnd, false, "IUnknown",
           kRemoteAssistMembers, u"IRemoteAssistConnectionWnd 接口"),
    // Described, creatable, but not in the object map.
    {"NetWorkVoravadiBoard", TypeKind::kCoClass, &CLSID_NetWorkVoravadiBoard, true, false, "IDispatch", {},
     u"NetWorkVoravadiBoard Class"},
    Other("ImAuthCodeMgr", TypeKind::kCoClass), Other("ChatFrame", TypeKind::kCoClass),
    Other("NameCard", TypeKind::kCoClass), Other("ContactInfoWndMgr", TypeKind::kCoClass),
    Other("ModifyPortraitWnd", TypeKind::kCoClass), Other("MatchPortrait", TypeKind::kCoClass),
    Other("ContactMakeUpMgr", TypeKind::kCoClass), Other("MatchEmotion", TypeKind::kCoClass),
    Other("EmotionMgrWnd", TypeKind::kCoClass), Other("PopupEmotionWnd", TypeKind::kCoClass),
    Other("RecentEmotionWnd", TypeKind::kCoClass), Other("PopupFlashWnd", TypeKind::kCoClass),
    Other("ShellInputEmotion", TypeKind::kCoClass), Other("Report", TypeKind::kCoClass),
    Other("IMAddContactAddDlg", TypeKind::kCoClass), Other("IMAddContactAddedDlg", TypeKind::kCoClass),
    Other("IMAddContactDlg", TypeKind::kCoClass), Other("TribeManagePagesMgr", TypeKind::kCoClass),
    Other("TribeOtherUIMgr", TypeKind::kCoClass), Other("TribeUIProtoHandler", TypeKind::kCoClass),
    Other("IMSecurityCodeAdapter", TypeKind::kCoClass), Other("IMNameCardAdapter", TypeKind::kCoClass),
    Other("IMNameCardClientAdapter", TypeKind::kCoClass), Other("PicViewWnd", TypeKind::kCoClass),
    Other("OperationDlg", TypeKind::kCoClass), Other("SysNotifyMngr", TypeKind::kCoClass),
    Other("SysNotifyWnd", TypeKind::kCoClass), Other("IMSearcherAdapter", TypeKind::kCoClass),
    Other("IMSearcherMgr", TypeKind::kCoClass), Other("ContactRecommendWnd", TypeKind::kCoClass),
    Other("HistoryBox", TypeKind::kCoClass), Other("MainPanelUI", TypeKind::kCoClass),
    Other("MultiSendSelWnd", TypeKind::kCoClass), Other("MultiChatOtherUIMgr", TypeKind::kCoClass),
    Other("SystemSubscriptionWnd", TypeKind::kCoClass), Other("HistoryMsgManagerWnd", TypeKind::kCoClass),
    Other("CGroupSendAdapter", TypeKind::kCoClass), Other("GroupSelMgrWnd", TypeKind::kCoClass),
    Other("GroupSelectWnd", TypeKind::kCoClass), Other("QuicklySendWnd", TypeKind::kCoClass),
    Other("INameCard", TypeKind::kInterface), Other("IContactInfoWndMgr", TypeKind::kInterface),
    Other("IModifyPortraitWnd", TypeKind::kInterface), Other("IMatchPortrait", TypeKind::kInterface),
    Other("IContactMakeUpMgr", TypeKind::kInterface), Other("IMatchEmotion", TypeKind::kInterface),
    Other("IEmotionItem", TypeKind::kInterface), Other("IEmotionMgrWnd", TypeKind::kInterface),
    Other("IPopupEmotionWnd", TypeKind::kInterface), Other("IPopupFlashWnd", TypeKind::kInterface),
    Other("IShellInputEmotion", TypeKind::kInterface), Other("ITribeManagePagesMgr", TypeKind::kInterface),
    Other("ITribeOtherUIMgr", TypeKind::kInterface), Other("IBaseBiz", TypeKind::kInterface),
    Other("IIMNameCardClientAdapter", TypeKind::kInterface), Other("IOperationDlg", TypeKind::kInterface),
    Other("ISysNotifyMngr", TypeKind::kInterface), Other("IDispathHrMsg", TypeKind::kInterface),
    Other("ISysNotifyWnd", TypeKind::kInterface), Other("IIMSearcherMgr", TypeKind::kInterface),
    Other("IContactRecommendWnd", TypeKind::kInterface), Other("IMultiSendSelWnd", TypeKind::kInterface),
    Other("IMultiChatOtherUIMgr", TypeKind::kInterface), Other("IGroupSelMgrWnd", TypeKind::kInterface),
    Other("IGroupSelectWnd", TypeKind::kInterface), Other("IQuicklySendWnd", TypeKind::kInterface),
    // The alias and its enumeration (TribeManage_Start -1 to TribeManage_Count 5).
    Other("TribeManagePage", TypeKind::kAlias), Other("TribeManagePageValues", TypeKind::kEnum),
    Other("tagRECT", TypeKind::kRecord),
    // The standard window-handle remoting types.
    Other("wireHWND", TypeKind::kAlias), Other("_RemotableHandle", TypeKind::kRecord),
    Other("_RemotableHandleUnion", TypeKind::kUnion),
};

constexpr Library kLibrary{&LIBID_ZireVodadUzo, 1, 0, 0x409, 2052, u"ZireVodadUzo 1.0 类型库", "stdole2.tlb",
                           kTypes};

}  // namespace

const Library& ZireVodadUzo() { return kLibrary; }

const TypeDescription* FindType(std::string_view name) {
  for (const TypeDescription& type : kTypes)
    if (type.name == name) return &type;
  return nullptr;
}

}  // namespace deskpane::typelib
