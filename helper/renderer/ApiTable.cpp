#include "ApiTable.h"

#include <map>
#include <string_view>

namespace quorvel::renderer {
namespace {

// One row per namespace, in table order. Methods are separated by blanks and
// written in table order, duplicates included. A method's name may be followed
// by markers:
//   "!"          the helper serves it itself (flag "1"); otherwise flag "0";
//   "+"          its bare name is registered in the reply-field table with no field;
//   "+a,b"       registered with the fields a and b, in this order.
struct NamespaceRow {
  const char* name;
  const char* methods;
};

constexpr NamespaceRow kNamespaces[] = {
    {"platform", "invokeAPI"},
    {"clip", "create! copy paste"},
    {"voravadi", "create! startCapture+ getVersion setDumpPrefix"},
    {"tray", "chatMsgNotify"},
    {"message",
     "listMessage+ listRedEnvelopeMessage+ getTop1UnreadMessage+ getMessageById+ "
     "getAndSaveMessageById+ decryptMessage+ sendCodeMessage+ getImageMessage+ "
     "getLinkMessage+ sendImageWithMediaId+ addCustomEmotion+ popCustomEmotionMenu+ "
     "getEmotionPackageList+ getEmotionPackageDetail+ showEmotionShop+ setMyEmotionPackage+ "
     "getMyEmotionPackage+ sendCustomMessage+ resendMessage+ forwardMessage+ "
     "forwardQuorbinFile+ recallMessage+ recallYunpanMsg+ shieldMessage+ shieldYunpanMsg+ "
     "comboForwardTotally+ comboForwardOneByOne+ deleteMessage+ batchDeleteMessage+ "
     "insertDefaultEmotion+ updateToRead+ updateToView+ listMemberStatus+ comboCopy+ "
     "openReadStatusViewer openOnlineDocModifyStatusViewer translateMsg undoTranslatedMsg "
     "openGeoLocationViewer openImageViewer openImageViewerEx openImageViewerWithUrl "
     "openVideoViewer previewAttach previewFile previewImage saveImageFile cancelSendMessage "
     "getMessageById+msg openMessageFile isReplySupport+ quoteMessage addEmotion sendTextMsg "
     "previewComboMessage listComboMsgInfo msgToClipboard editSpaceFileOnline "
     "localEditSpaceFile openLikeEmotionView listRecommendAnswers+ sendAnswerDirect "
     "editAnswer recommendAnswerFeedback copyMessage transformAudioToText "
     "undoTransformAudioToText sendLinkFile openLinkFile openLinkFileFolder editLinkFile "
     "openLinkFileByDentryLink openLinkFileFolderByDentryLink"},
    {"my",
     "getMyOpenId+ getProfileExtension+ setLocale+ getLocale+locale getOrgLogoByOrgId "
     "getOrgNameByOrgId getUserIsFromChina"},
    {"emotion",
     "addCustomEmotion+ popCustomEmotionMenu+ getEmotionPackageList+ getEmotionPackageDetail+ "
     "showEmotionShop+ setMyEmotionPackage+ getMyEmotionPackage+ insertDefaultEmotion+ "
     "getCustomEmotions+ sendImageWithMediaId+ getMyRecentUseDefaultEmotion+ "
     "addRecentUseDefaultEmotion+"},
    {"dynamicEmotion",
     "getTopicList+ getEmotionByTopic+ sendGifEmotion+ searchDynamicEmotionsWithCursor+ "
     "searchEmotionByKeyword+ getHotSearchWords+ getSearchHistory+ clearSearchHistory+"},
    {"functionalConvSetting",
     "setTop+ updateNotifyStatus+ openFunctionalConvSettingPanel+ "
     "closeFunctionalConvSettingPanel+"},
    {"user",
     "switchToOrgDept+ acceptFriendRequest+ getFriendRequestListV2+ getSwitchedOrgDept+ "
     "listFriends+ isNewUser+ listOrgConversations+ reportUser+ shieldUser+ getProfile+ "
     "getProfiles+ getOnlyProfiles+ batchGetProfile+ getProfileExtension+ getDisplayName+ "
     "batchGetDisplayName+ batchGetUserAlias+ getOrgRelations+ getOrgNodeList+ getAllFollows+ "
     "showProfile showFriendRequestProfile openOneBox openOneBox_V2 closeOneBox setWorkStatus "
     "collectBusinessCard"},
    {"externalContact",
     "listContacts+ listVisibleScopes+ getLabelGroupModels+ listExtContactFields+ "
     "addContacts+"},
    {"onebox",
     "listNewest+ getBusinessItems+ getWorkItemsBatch+ getAllWorkItems+ doAction+ "
     "getOAConvOnebox+ notifyClearOAOneBoxRedPoint+"},
    {"conference",
     "voipAcceptCall+ voipRejectCall+ voipHangupCall+ voipMuteMic+ voipMakeCall+ "
     "voipGetConfState+ videoAcceptCall+ videoRejectCall+ videoGetInviteInfo+ "
     "videoGetStartInfo+ videoMakeCall+ videoMakeCallWithCid+ videoOpenAddMemberComponent+ "
     "bizMakeCall+ bizMakeCallByMobile+ bizCallInviteInfo+ bizOpenMakeCallSelector+ "
     "closeBizCall+ createBizCall+ cancelBizCall+ videoOpenMakeCallSelector+ getConfig+ "
     "createConference+ pullConferenceList+ pullMembers+ statusIndication+ controlConference+ "
     "getMultipQuorBoxByUids+ postLog+ openBookMeetingWnd+"},
    {"conversation",
     "listMembers+ searchMember+ listConversations+ listGroups+ listJoinGroupValidation+ "
     "auditJoinGroupStatus+ cleanJoinGroupValidationByOwner+ getBaseConversation+ "
     "getBaseConversationV2+ getActiveCid+ canAddGroupMember+ getConversationRemindInfo+ "
     "setSendCodeContext+ getSendCodeContext+ closeSendCodeWnd+ activeConv+ "
     "openPublicGroupJoinModal+ getGroupAvatar+ getIntersectingOrg+ insertAtName2ChatInput+ "
     "showGroupAnnounceTip+ closeGroupAnnounceTip+ openGroupTaskSlideWnd+ "
     "clearConvUnreadCount+ showEditOnlineTip+ openMemberBusinessCardViewer+ "
     "showMemberBusinessCardTip+ closeMemberBusinessCardTip+ enterToComboForward+ "
     "exitComboForward+ closeFooterbar+"},
    {"groupsetting",
     "setTop showExpandUrl listMembers addMembers removeMembers quitGroup updateTitle "
     "transferOwner getUpgradeGroupOrgId+ convertToOrgGroup convertToServiceGroup "
     "disbandGroup updateJoinGroupSetting updateNotifyOffStatus "
     "updateCspaceOrgGroupSyncStatus searchMemberRealName updateSearchable updateAuthority "
     "updateShowHistory getGroupAnnounce sendOrUpdateGroupAnnounce setGroupAnnounceEditFlag "
     "listProfessionGroupLabelAndEnterpriseCount clearChatHistory setGroupNick getGroupNick"},
    {"grouplive",
     "getLiveRecords delLiveRecords downloadPlayback getLiveStats getAnchors addAnchors "
     "delAnchors getLivePageInfo signLiveUrl signPlaybackUrl switch2Conversation "
     "getLiveViewers startTiming stopTiming startTimingV2 stopTimingV2 fetchZorrelToken "
     "getLiveDetail fetchGraySetting stopLive shouldShowLiveCeiling "
     "exportLiveStatsInformation uploadLikesClick report applyLink cancelApplyLink "
     "getApplyLinkData hasApplied setApplied encryptLiveToken configureDebugging shareRecord "
     "liveToggleFullScreen getRecodLiveReadStats setRecodLiveReaded"},
    {"quor",
     "listQuor getQuorGroupInfo active jumpToMsg confirm confirmAll clearDeleteQuorList "
     "quorAgain canSendQuorToday changeQuorStatus listQuorCommentByType updateQuorFocus "
     "updateInvitationStatus getQuorReceiverUidsByRole updateTaskStatus getQuorReceiverByRole "
     "listQuorReceivers getQuorDetailById getGroupTaskDetailById openQuorSummaryModal "
     "closeQuorSummaryModal getQuorById batchGetQuors getActiveQuor getQuorRelatedUsers "
     "sendComment saveAsSpaceFile openUploadQuorAttachment openSendQuorModal openQuorWndByCId "
     "openQuorWndByMsg getSubTasks getSubGroupTasks updateTaskFinishStatus createQuorSummary "
     "updateQuorSummary openQuorDetailViewer closeQuorDetailViewer cancelInvitation "
     "getCheckInCode openCheckInQRCodeModal openSendQuorModalV2 pinMsg listGroupTasks "
     "createTask updateTask removeQuorComment recallQuor updateComment "
     "batchUpdateTaskExtension updateTaskReceivers remindReceiverCompleteTask "
     "createConversationBoard getBoardList updateConversationBoard "
     "updateConversationBoardOrder deleteConversationBoard listTasksByBoardId moveTask "
     "batchMoveTasks listGroupTags createTag bindTaskAndTag unbindTaskAndTag deleteTag "
     "updateTag addMemberRole updateMemberRole delMemberRole listMemberRole listTemplates "
     "setTemplateByCid notifyGroupTaskInit applyGroupTaskInit isInitialGroupTask setChatBot "
     "getChatBotStatus confirmAllComment uploadQuorSpaceFile previewComboMessage"},
    {"calendar",
     "listCalendar+ listHolidayArrangements+ createCalendar+ updateCalendar+ deleteCalendar+ "
     "updateExceptionDate+ updateAlert+ getCalendarDetail+ getRepeatCalendarByUniqueId+"},
    {"search",
     "setPlaceholder setKeyword getKeyword closeSearch focusInput searchAlias searchMessage "
     "searchUser searchSingleChatUser searchFunction searchGroup "
     "getMainSearchCurrentJumpModel jumpMainSearch detectSearchLevel"},
    {"event", "register! eventemit!"},
    {"channel", "registerSendProc! registerSubscribeProc! setChannelData+ getSubscribeList+json"},
    {"notification", "create+id close+"},
    {"download", "createTask+ cancelTask+ canEdit+ editFile+"},
    {"fileTask", "listAllTask+ clearAllTask+ clearTask+ cancelTask+ tryTaskAgain+"},
    {"syncTasks",
     "listSyncTasks+ clearAllSyncTasks+ deleteSyncTask+ enableQuorSync+ disableQuorSync+ "
     "getSyncState+ pauseSync+ resumeSync+"},
    {"syncShare", "listSyncShareItems+ openSyncFolder+ previewSyncFolder+ getSyncStatus+"},
    {"cspace",
     "openShareFileWnd+ closeShareFileWnd+ uploadFiles+ getTempSpace+ refreshToken+ "
     "openSendWorkWnd+ openPrintWnd+ setSilentMode+ getSilentMode+ preprocessShareLink+"},
    {"auth", "getAuthTmpCode+"},
    {"wifi", "getWifiStatus+ connectCompanyWifi+ getDynamicPassword+ closeWifiWnd+"},
    {"callcenter", "getCurrentCallingQuest+ startCallingQuest+"},
    {"robot", "getBotByBotUid+"},
    {"remote", "startRemote+ stopRemote+"},
    {"filetrans",
     "send+sessionId,fileType accept+ reject+ rerecv+ resend+ cancelRecv+ cancelSend+ "
     "listAllTask+"},
    {"fs",
     "open! appendB64! readFileSync! close! unlink! copy! rename! statSync! openSync! "
     "createArraySync! readSync! closeSync! unlinkSync! copySync! renameSync! selectFile "
     "openFileDialog+file_path openSaveDialog+file_path openFilesDialog+ openFolder "
     "openFolderDialog+ mkdirp!"},
    {"util",
     "log vipAlarm+ BILog BILogWithCode BILogWithRawMessage getVideoLogDirPath "
     "getCloudSettings copyLogFile appDataDir! tempDir! regAutoRun unregAutoRun browserUrl "
     "homeDir! setItem! getItem! getServerTime downloadDir! crashRender! crashBrowser "
     "checkNetwork xdev+xdev setItem getItem genThumbImg+"},
    {"window",
     "getName! getPostion setPosition getTile setTile focus show hide active isVisible close "
     "reload setMaximumSize setMinimumSize maximize moveTo isMaximize setResizable "
     "setAlwaysOnTop minimize isMinimize restore resizeTo setShowInTaskbar requestAttention "
     "regHotKey+ unRegHotKey+ unRegAllHotKey registerWnd+ postMessage+ openWindow+ "
     "openGroupAnnounce+ closeGroupAnnounce+ openGroupSetting+ closeGroupSetting+ "
     "openSearchUserWnd openChatFile closeChatFile openRecommendAnswerWnd "
     "closeRecommendAnswerWnd openCreateConversation showDevTools+ closeDevTools+ "
     "getFrameNames+names executeJavaScriptInFrame resolveData+ openQuorBoxFileWnd+ "
     "openSelectUserWnd+ openExtSelectUserWnd+ openBatImportContactsWnd+ "
     "openExtContactFilterWnd+ openExtContactAddWnd+ openImportExtContactsWnd+ "
     "closeStatusSettingWnd+ resizeStatusSettingWnd+ openMsgBox+ openAlert+ openConfirm+ "
     "openPrompt+ toast+ openSlidePanel setSlidePanelTitle openLocalSlidePanel "
     "closeLocalSlidePanel openModal openModalWithLocalPage openModalWithLocalPageEx "
     "openLiveWindow closeLiveWindow close openContactOrgQuitWnd startGroupLive "
     "chooseLiveGroup closeLiveWelcomeWnd closeLiveDetailWindow openFileEditInviteWnd "
     "closeFileEditInviteWnd openInviteNotifyWnd closeInviteNotifyWnd openGroupTaskWnd "
     "closeGroupTaskWnd openModalWithURL closeModalWnd openSingleConvSettingWnd "
     "closeSingleConvSettingWnd openWindowWithURL closeWindowById openCalendarWindow "
     "closeCalendarWindow"},
    {"cookie", "setPath get+cookies set+ delete+deleteNum deleteAllExcept flushStore+"},
    {"mem", "getAppMemInfo getLoginMemInfo"},
    {"dragdrop", "getDropedFiles"},
    {"video", "getvideo! getmacaddr! getlog! buffertest! getscreenproject!"},
    {"voip", "getvoip!"},
    {"app",
     "getenv! getVersion! getBrowserId! getLanguage+language getFontSize+fontSize openPath+ "
     "getFilePathByUrl+ getWebAppVisibilityState+ hasMicroApp+"},
    {"net",
     "setproxy! rpc! downloadfile! upload! uploadfile! onpush! onstatus! reset! onsyncmsg! "
     "ontwolong2!"},
    {"login",
     "getServerEnvType+serverEnvType setServerEnvType+serverEnvType "
     "getMainServerCookie+cookie logout+success notifyDeskpaneDocumentComplete+ "
     "getProxyInfor+proxyInfor"},
    {"update", "userCheckVersion+hasNewVersion"},
    {"orgFeatureSwitcher", "getValueByKeyForOrg+value getValueByOrgAndKeyForOrg+value isGrayUserByKey+value"},
    {"mail",
     "sendMailByCId+ showMailDetailWnd+ showMailDetailActionWnd+ setAssistantSettingsUsed+ "
     "isAssistantSettingsUsed+ closeMailDetailWnd+ showQuorMailDetail+ showQuorMailWnd+ "
     "showQuorMailWndByEmail+ sendMail+ getMailMessageReceiverMailWithoutEnc+ "
     "showMailNumberNotify+"},
    {"streamLineMode", "getStreamLineModeGroupName+ openStreamLineModeManageMenu+"},
};

// The two methods at the root, both served by the helper.
constexpr const char* kRootMethods[] = {"createSequenceId", "create"};

ApiTableCounts g_counts;

std::map<std::string, std::vector<std::string>>& ReplyFieldTable() {
  // Never destroyed: the renderer ends without running static destructors.
  static auto* table = new std::map<std::string, std::vector<std::string>>();
  return *table;
}

void AppendNamespace(std::string& text, const NamespaceRow& row) {
  text += ",\"";
  text += row.name;
  text += "\": {";
  std::string_view rest(row.methods);
  while (!rest.empty()) {
    size_t end = rest.find(' ');
    std::string_view token = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (token.empty()) continue;

    size_t plus = token.find('+');
    std::string_view head = token.substr(0, plus);
    bool native = !head.empty() && head.back() == '!';
    std::string_view method = native ? head.substr(0, head.size() - 1) : head;

    ++g_counts.methods;
    if (native) ++g_counts.nativeMethods;
    if (plus != std::string_view::npos) {
      ++g_counts.registeredMethods;
      std::string_view fields = token.substr(plus + 1);
      if (fields.empty()) {
        RegisterReplyField(std::string(method), std::string());
      }
      while (!fields.empty()) {
        size_t comma = fields.find(',');
        RegisterReplyField(std::string(method), std::string(fields.substr(0, comma)));
        fields = comma == std::string_view::npos ? std::string_view() : fields.substr(comma + 1);
      }
    }
    text += '"';
    text += method;
    text += native ? "\":\"1\"," : "\":\"0\",";
  }
  text.pop_back();  // the comma after the namespace's last method
  text += '}';
}

}  // namespace

std::string BuildApiTableJson() {
  static std::string* built = nullptr;
  if (built) return *built;

  auto* text = new std::string();
  *text += '{';
  for (size_t i = 0; i < std::size(kRootMethods); ++i) {
    if (i) *text += ',';
    *text += '"';
    *text += kRootMethods[i];
    *text += "\": \"1\"";
    ++g_counts.methods;
    ++g_counts.nativeMethods;
  }
  for (const NamespaceRow& row : kNamespaces) AppendNamespace(*text, row);
  *text += '}';
  built = text;
  return *built;
}

void RegisterReplyField(std::string method, std::string field) {
  auto& table = ReplyFieldTable();
  auto it = table.find(method);
  if (it == table.end()) {
    std::vector<std::string> fields;
    if (!field.empty()) fields.push_back(std::move(field));
    table.emplace(std::move(method), std::move(fields));
  } else if (!field.empty()) {
    it->second.push_back(std::move(field));
  }
}

const std::vector<std::string>* FindReplyFields(const std::string& method) {
  const auto& table = ReplyFieldTable();
  auto it = table.find(method);
  return it == table.end() ? nullptr : &it->second;
}

size_t ReplyFieldTableSize() { return ReplyFieldTable().size(); }

ApiTableCounts GetApiTableCounts() { return g_counts; }

}  // namespace quorvel::renderer
