// The settings of the configuration store, one row per setting in descriptor
// order (the order in which start-up reads them). The descriptor lists become
// the constant descriptor tables; the accessor lists, the accessors'
// declarations and definitions.
//
// Lists of strings: X(member, value name, migrated).
// Strings: X(member, value name, created, migrated, memory only).
// Unsigned: X(member, value name, default, created, migrated, memory only).
// Booleans: X(member, value name, default, created, migrated, memory only).
// Every list and string row starts empty. The accessor rows name each
// function in full, as callers spell it.
#ifndef APP_CONFIGURATION_SETTINGS_H
#define APP_CONFIGURATION_SETTINGS_H

#define APP_CONFIG_LISTS(X)                                 \
    X(Microphones, "MicrophonesV01", 1)                     \
    X(Speakers, "SpeakersV01", 1)                           \
    X(Cameras, "CamerasV01", 1)                             \
    X(SarvoProxies, "Sarvo Proxies", 0)                     \
    X(PortalHistory, "Portal History", 0)                   \
    X(AudioDb, "Audio Device Selection DB V01", 1)          \
    X(VideoDb, "Video Device Selection DB V01", 1)          \
    X(WhiteList, "Sharable Window White List", 1)           \
    X(ReverseProxies, "Reverse Proxies", 0)                 \
    X(ApprovedDomainNames, "Approved Domain Names List", 0)

// Accessors of the lists: X(member, count getter, entry getter, clear, add).
#define APP_CONFIG_LIST_ACCESSORS(X)                                                                            \
    X(Microphones, AppConfigurationGetNumOfMicrophones, AppConfigurationGetMicrophoneAt,                        \
      AppConfigurationClearMicrophones, AppConfigurationAddMicrophone)                                          \
    X(Speakers, AppConfigurationGetNumOfSpeakers, AppConfigurationGetSpeakerAt, AppConfigurationClearSpeakers,  \
      AppConfigurationAddSpeaker)                                                                               \
    X(Cameras, AppConfigurationGetNumOfCameras, AppConfigurationGetCameraAt, AppConfigurationClearCameras,      \
      AppConfigurationAddCamera)                                                                                \
    X(SarvoProxies, AppConfigurationGetNumOfSarvoProxies, AppConfigurationGetSarvoProxyAt,                      \
      AppConfigurationClearSarvoProxies, AppConfigurationAddSarvoProxy)                                         \
    X(PortalHistory, AppConfigurationGetNumOfPortalHistory, AppConfigurationGetPortalHistoryAtUnchecked_,       \
      AppConfigurationClearPortalHistory, AppConfigurationAddPortalHistory)                                     \
    X(AudioDb, AppConfigurationGetNumOfAudioDeviceSelectionDb, AppConfigurationGetAudioDeviceSelectionDbAt,     \
      AppConfigurationClearAudioDeviceSelectionDb, AppConfigurationAddToAudioDeviceSelectionDb)                 \
    X(VideoDb, AppConfigurationGetNumOfVideoDeviceSelectionDb, AppConfigurationGetVideoDeviceSelectionDbAt,     \
      AppConfigurationClearVideoDeviceSelectionDb, AppConfigurationAddToVideoDeviceSelectionDb)                 \
    X(WhiteList, AppConfigurationGetNumOfSharableWindowWhiteList, AppConfigurationGetSharableWindowWhiteListAt, \
      AppConfigurationClearSharableWindowWhiteList, AppConfigurationAddSharableWindowWhiteList)                 \
    X(ReverseProxies, AppConfigurationGetNumOfReverseProxies, AppConfigurationGetReverseProxyAt,                \
      AppConfigurationClearReverseProxies, AppConfigurationAddReverseProxy)

#define APP_CONFIG_STRINGS(X)                                      \
    X(UserId, "User ID", 1, 0, 0)                                  \
    X(PasswordUnused, "Password", 1, 0, 0)                         \
    X(AuthTokenUnused, "Authentication Token", 1, 0, 0)            \
    X(ServerAddress, "Server Address", 1, 0, 0)                    \
    X(ServerPort, "Server Port", 1, 0, 0)                          \
    X(WebProxyAddress, "Web Proxy Address", 1, 1, 0)               \
    X(WebProxyPort, "Web Proxy Port", 1, 1, 0)                     \
    X(WebProxyUsername, "Web Proxy Username", 1, 1, 0)             \
    X(WebProxyPasswordUnused, "Web Proxy Password", 1, 1, 0)       \
    X(WebProxyScriptUrl, "Web Proxy PAC Script", 1, 1, 0)          \
    X(VerifyCertPortalAcct, "Account Without Certificate", 1, 0, 0) \
    X(PortalAddress, "Portal Address", 1, 0, 0)                    \
    X(PortalVersion, "Portal Version", 1, 0, 0)                    \
    X(RingtoneDevice, "Ringtone Device", 1, 1, 0)                  \
    X(SmIdentity, "SM Identity", 1, 0, 0)                          \
    X(EndPointLocationTag, "End Point Location Tag", 1, 0, 0)      \
    X(ClientExternalIp, "Client External IP Address", 1, 0, 0)     \
    X(Passphrase2Unused, "Passphrase2", 1, 0, 0)                   \
    X(ExternalAccessTokenUnused, "External Access Token", 1, 0, 0) \
    X(KioskCamera, "Kiosk Mode Camera", 1, 0, 0)                   \
    X(KioskMicrophone, "Kiosk Mode Microphone", 1, 0, 0)           \
    X(KioskSpeaker, "Kiosk Mode Speaker", 1, 0, 0)                 \
    X(OsDefaultMicrophone, "OS Default Mode Microphone", 1, 0, 0)  \
    X(OsDefaultSpeaker, "OS Default Mode Speaker", 1, 0, 0)        \
    X(SelectedCamera, "Selected Camera", 1, 0, 0)                  \
    X(SelectedMicrophone, "Selected Microphone", 1, 0, 0)          \
    X(SelectedSpeaker, "Selected Speaker", 1, 0, 0)                \
    X(LogLevelsAndCategories, "LogLevelsAndCategories", 0, 1, 1)   \
    X(Cert1, "CERT1Value", 0, 0, 1)                                \
    X(Cert2, "CERT2Value", 0, 0, 1)                                \
    X(Certpw, "CERTPWValue", 0, 0, 1)                              \
    X(Cafile, "CAFILEValue", 0, 0, 1)                              \
    X(Cadir, "CADIRValue", 0, 0, 1)                                \
    X(SarvoClientPlugins, "SarvoClientPlugins", 0, 0, 1)

// Accessors of the strings: X(member, getter, setter).
#define APP_CONFIG_STRING_ACCESSORS(X)                                                                            \
    X(UserId, AppConfigurationGetUserID, AppConfigurationSetUserID)                                               \
    X(ServerAddress, AppConfigurationGetServerAddress, AppConfigurationSetServerAddress)                          \
    X(ServerPort, AppConfigurationGetServerPort, AppConfigurationSetServerPort)                                   \
    X(WebProxyAddress, AppConfigurationGetWebProxyAddress, AppConfigurationSetWebProxyAddress)                    \
    X(WebProxyPort, AppConfigurationGetWebProxyPort, AppConfigurationSetWebProxyPort)                             \
    X(WebProxyUsername, AppConfigurationGetWebProxyUsername, AppConfigurationSetWebProxyUsername)                 \
    X(WebProxyScriptUrl, AppConfigurationGetWebProxyScriptUrl, AppConfigurationSetWebProxyScriptUrl)              \
    X(VerifyCertPortalAcct, AppConfigurationGetverifyCertPortalAcct, AppConfigurationSetverifyCertPortalAcct)     \
    X(PortalAddress, AppConfigurationGetPortalAddress, AppConfigurationSetPortalAddress)                          \
    X(PortalVersion, AppConfigurationGetPortalVersion, AppConfigurationSetPortalVersion)                          \
    X(RingtoneDevice, AppConfigurationGetRingtoneDeviceName, AppConfigurationSetRingtoneDeviceName)               \
    X(SmIdentity, AppConfigurationGetSarvoManagerId, AppConfigurationSetSarvoManagerId)                           \
    X(EndPointLocationTag, AppConfigurationGetEndPointLocationTag, AppConfigurationSetEndPointLocationTag)        \
    X(ClientExternalIp, AppConfigurationGetClientExternalIPAddress, AppConfigurationSetClientExternalIPAddress)   \
    X(KioskCamera, AppConfigurationGetSelectedCameraKioskMode, AppConfigurationSetSelectedCameraKioskMode)        \
    X(KioskMicrophone, AppConfigurationGetSelectedMicKioskMode, AppConfigurationSetSelectedMicKioskMode)          \
    X(KioskSpeaker, AppConfigurationGetSelectedSpkKioskMode, AppConfigurationSetSelectedSpkKioskMode)             \
    X(OsDefaultMicrophone, AppConfigurationGetSelectedMicOsDefaultMode,                                           \
      AppConfigurationSetSelectedMicOsDefaultMode)                                                                \
    X(OsDefaultSpeaker, AppConfigurationGetSelectedSpkOsDefaultMode, AppConfigurationSetSelectedSpkOsDefaultMode) \
    X(SelectedCamera, AppConfigurationGetSelectedCamera, AppConfigurationSetSelectedCamera)                       \
    X(SelectedMicrophone, AppConfigurationGetSelectedMicrophone, AppConfigurationSetSelectedMicrophone)           \
    X(SelectedSpeaker, AppConfigurationGetSelectedSpeaker, AppConfigurationSetSelectedSpeaker)                    \
    X(LogLevelsAndCategories, AppConfigurationGetLogLevelsAndCategories,                                          \
      AppConfigurationSetLogLevelsAndCategories)                                                                  \
    X(Cert1, AppConfigurationGetCert1, AppConfigurationSetCert1)                                                  \
    X(Cert2, AppConfigurationGetCert2, AppConfigurationSetCert2)                                                  \
    X(Certpw, AppConfigurationGetCertpw, AppConfigurationSetCertpw)                                               \
    X(Cafile, AppConfigurationGetCafile, AppConfigurationSetCafile)                                               \
    X(Cadir, AppConfigurationGetCadir, AppConfigurationSetCadir)                                                  \
    X(SarvoClientPlugins, AppConfigurationGetSarvoClientPlugins, AppConfigurationSetSarvoClientPlugins)

#define APP_CONFIG_UNSIGNEDS(X)                                                   \
    X(MediaLowPort, "Media Low Port", 50000, 1, 1, 0)                             \
    X(MediaHighPort, "Media High Port", 65535, 1, 1, 0)                           \
    X(CurrentLanguage, "Current Language", 0, 1, 1, 0)                            \
    X(SpeakerVolume, "Speaker Volume V01", 26214, 1, 1, 0)                        \
    X(MicrophoneStreamVolumeGain, "Microphone Stream Volume Gain", 65535, 1, 1, 0) \
    X(MicrophoneMasterVolume, "Microphone Master Volume", 19661, 1, 1, 0)         \
    X(JoinRetryTimer, "JoinRetryTimer", 6, 1, 1, 0)                               \
    X(ProxySettings, "Proxy Settings", 24, 1, 1, 0)                               \
    X(VideoPreferences, "Video Preferences", 0, 1, 1, 0)                          \
    X(SpeakerVolumeBoost, "Speaker Volume Boost", 0, 1, 1, 0)                     \
    X(FeccController, "Fecc Controller", 1, 1, 0, 0)                              \
    X(FeccEndpoint, "Fecc Endpoint", 0, 1, 0, 0)                                  \
    X(EpmpSecured, "Epmp Secured", 0, 1, 1, 0)                                    \
    X(SelfViewPipStatus, "Self View PIP Status", 1, 1, 1, 0)                      \
    X(SelfViewLoopbackPolicy, "Self View Loopback Policy", 2, 1, 1, 0)            \
    X(SuppressUpdateCheck, "Suppress Update Check", 0, 1, 1, 0)                   \
    X(AudioIpPrecedence, "Audio IP Precedence", 0, 1, 1, 0)                       \
    X(VideoIpPrecedence, "Video IP Precedence", 0, 1, 1, 0)                       \
    X(ApplicationIpPrecedence, "Application IP Precedence", 0, 1, 1, 0)           \
    X(MessageIpPrecedence, "Message IP Precedence", 0, 1, 1, 0)                   \
    X(TextIpPrecedence, "Text IP Precedence", 0, 1, 1, 0)                         \
    X(OamIpPrecedence, "OAM IP Precedence", 0, 1, 1, 0)                           \
    X(SignalingIpPrecedence, "Signaling IP Precedence", 0, 1, 1, 0)               \
    X(CameraStartStopTimer, "CameraStartStopTimer", 500, 1, 1, 0)                 \
    X(DeviceSelectionMethod, "Device Selection Method V02", 0, 1, 1, 0)           \
    X(LostDeviceReportTimer, "LostDeviceReportTimer", 500, 1, 1, 0)               \
    X(AecAgcMethod, "AEC and AGC Method V02", 0, 1, 1, 0)                         \
    X(BaseBaseLayerEncodeBwLimit, "Base Base Layer Encode BW Limit", 93000, 1, 1, 0) \
    X(MinimumShowBw, "Minimum Show BW", 50000, 1, 1, 0)                           \
    X(DesktopShareFps, "Desktop Share FPS", 2, 1, 1, 0)                           \
    X(WindowShareFps, "Window Share FPS", 3, 1, 1, 0)                             \
    X(BindUserWaitTimeout, "BindUser Wait Timeout", 90, 1, 1, 0)                  \
    X(DualCoreHighCpuThreshold, "Dual Core High CPU Threshold", 85, 1, 1, 0)      \
    X(QuadCoreHighCpuThreshold, "Quad Core High CPU Threshold", 90, 1, 1, 0)      \
    X(MinQuadCoreCpuScore, "Min Quad Core CPU Score", 10000, 1, 1, 0)             \
    X(ResourceMonWindowSize, "Resource Monitoring Window Size", 5, 1, 1, 0)       \
    X(ResourceMonProvingWindowSize, "Resource Monitoring Proving Window Size", 2, 1, 1, 0) \
    X(NumberOfTiles, "Number of Tiles V02", 16, 1, 1, 0)                          \
    X(MaxCaptureWidth, "MaxCaptureWidth", 0, 0, 1, 1)                             \
    X(MaxCaptureHeight, "MaxCaptureHeight", 0, 0, 1, 1)                           \
    X(MiniDumpType, "MiniDumpType", 0, 0, 1, 1)

// Plain getters and setters of the unsigned values: X(member, name). Getters
// and setters with behaviour of their own are written out in the source.
#define APP_CONFIG_UNSIGNED_GETTERS(X)                                               \
    X(MediaLowPort, AppConfigurationGetMediaLowPort)                                 \
    X(MediaHighPort, AppConfigurationGetMediaHighPort)                               \
    X(CurrentLanguage, AppConfigurationGetCurrentLanguage)                           \
    X(SpeakerVolume, AppConfigurationGetSpeakerVolume)                               \
    X(MicrophoneStreamVolumeGain, AppConfigurationGetMicrophoneStreamVolumeGain)     \
    X(MicrophoneMasterVolume, AppConfigurationGetMicrophoneMasterVolume)             \
    X(JoinRetryTimer, AppConfigurationGetJoinRetryTimer)                             \
    X(VideoPreferences, AppConfigurationGetVideoPreferences)                         \
    X(SpeakerVolumeBoost, AppConfigurationGetSpeakerVolumeBoost)                     \
    X(FeccController, AppConfigurationGetFeccController)                             \
    X(FeccEndpoint, AppConfigurationGetFeccEndpoint)                                 \
    X(EpmpSecured, AppConfigurationGetEpmpSecured)                                   \
    X(SelfViewPipStatus, AppConfigurationGetSelfViewPIPStatus)                       \
    X(SelfViewLoopbackPolicy, AppConfigurationGetSelfViewLoopbackPolicy)             \
    X(SuppressUpdateCheck, AppConfigurationGetSuppressUpdateCheck)                   \
    X(AudioIpPrecedence, AppConfigurationGetAudioIpPrecedence)                       \
    X(VideoIpPrecedence, AppConfigurationGetVideoIpPrecedence)                       \
    X(ApplicationIpPrecedence, AppConfigurationGetApplicationIpPrecedence)           \
    X(MessageIpPrecedence, AppConfigurationGetMessageIpPrecedence)                   \
    X(TextIpPrecedence, AppConfigurationGetTextIpPrecedence)                         \
    X(OamIpPrecedence, AppConfigurationGetOamIpPrecedence)                           \
    X(SignalingIpPrecedence, AppConfigurationGetSignalingIpPrecedence)               \
    X(CameraStartStopTimer, AppConfigurationGetCameraStartStopTimer)                 \
    X(DeviceSelectionMethod, AppConfigurationGetDeviceSelectionMethod)               \
    X(LostDeviceReportTimer, AppConfigurationGetLostDeviceReportTimer)               \
    X(AecAgcMethod, AppConfigurationGetAecAgcMethod)                                 \
    X(BaseBaseLayerEncodeBwLimit, AppConfigurationGetBaseBaseLayerEncodeBwLimit)     \
    X(MinimumShowBw, AppConfigurationGetMinimumShowBw)                               \
    X(DesktopShareFps, AppConfigurationGetDesktopShareFps)                           \
    X(WindowShareFps, AppConfigurationGetWindowShareFps)                             \
    X(BindUserWaitTimeout, AppConfigurationGetBindUserWaitTimeout)                   \
    X(DualCoreHighCpuThreshold, AppConfigurationGetDualCoreHighCpuThreshold)         \
    X(QuadCoreHighCpuThreshold, AppConfigurationGetQuadCoreHighCpuThreshold)         \
    X(MinQuadCoreCpuScore, AppConfigurationGetMinQuadCoreCpuScore)                   \
    X(ResourceMonWindowSize, AppConfigurationGetResourceMonWindowSize)               \
    X(ResourceMonProvingWindowSize, AppConfigurationGetResourceMonProvingWindowSize) \
    X(NumberOfTiles, AppConfigurationGetNumberOfTiles)                               \
    X(MaxCaptureWidth, AppConfigurationGetMaxCaptureWidth)                           \
    X(MaxCaptureHeight, AppConfigurationGetMaxCaptureHeight)                         \
    X(MiniDumpType, AppConfigurationGetMiniDumpType)                                 \
    X(CurrentSarvoProxy, AppConfigurationGetCurrentSarvoProxy)

#define APP_CONFIG_UNSIGNED_SETTERS(X)                                               \
    X(MediaLowPort, AppConfigurationSetMediaLowPort)                                 \
    X(MediaHighPort, AppConfigurationSetMediaHighPort)                               \
    X(SpeakerVolume, AppConfigurationSetSpeakerVolume)                               \
    X(MicrophoneStreamVolumeGain, AppConfigurationSetMicrophoneStreamVolumeGain)     \
    X(MicrophoneMasterVolume, AppConfigurationSetMicrophoneMasterVolume)             \
    X(ProxySettings, AppConfigurationSetProxySettings)                               \
    X(VideoPreferences, AppConfigurationSetVideoPreferences)                         \
    X(SpeakerVolumeBoost, AppConfigurationSetSpeakerVolumeBoost)                     \
    X(FeccController, AppConfigurationSetFeccController)                             \
    X(FeccEndpoint, AppConfigurationSetFeccEndpoint)                                 \
    X(EpmpSecured, AppConfigurationSetEpmpSecured)                                   \
    X(SelfViewPipStatus, AppConfigurationSetSelfViewPIPStatus)                       \
    X(SelfViewLoopbackPolicy, AppConfigurationSetSelfViewLoopbackPolicy)             \
    X(SuppressUpdateCheck, AppConfigurationSetSuppressUpdateCheck)                   \
    X(AudioIpPrecedence, AppConfigurationSetAudioIpPrecedence)                       \
    X(VideoIpPrecedence, AppConfigurationSetVideoIpPrecedence)                       \
    X(ApplicationIpPrecedence, AppConfigurationSetApplicationIpPrecedence)           \
    X(MessageIpPrecedence, AppConfigurationSetMessageIpPrecedence)                   \
    X(TextIpPrecedence, AppConfigurationSetTextIpPrecedence)                         \
    X(OamIpPrecedence, AppConfigurationSetOamIpPrecedence)                           \
    X(SignalingIpPrecedence, AppConfigurationSetSignalingIpPrecedence)               \
    X(DeviceSelectionMethod, AppConfigurationSetDeviceSelectionMethod)               \
    X(AecAgcMethod, AppConfigurationSetAecAgcMethod)                                 \
    X(BaseBaseLayerEncodeBwLimit, AppConfigurationSetBaseBaseLayerEncodeBwLimit)     \
    X(MinimumShowBw, AppConfigurationSetMinimumShowBw)                               \
    X(DesktopShareFps, AppConfigurationSetDesktopShareFps)                           \
    X(WindowShareFps, AppConfigurationSetWindowShareFps)                             \
    X(BindUserWaitTimeout, AppConfigurationSetBindUserWaitTimeout)                   \
    X(DualCoreHighCpuThreshold, AppConfigurationSetDualCoreHighCpuThreshold)         \
    X(QuadCoreHighCpuThreshold, AppConfigurationSetQuadCoreHighCpuThreshold)         \
    X(MinQuadCoreCpuScore, AppConfigurationSetMinQuadCoreCpuScore)                   \
    X(ResourceMonWindowSize, AppConfigurationSetResourceMonWindowSize)               \
    X(ResourceMonProvingWindowSize, AppConfigurationSetResourceMonProvingWindowSize) \
    X(NumberOfTiles, AppConfigurationSetNumberOfTiles)                               \
    X(MaxCaptureWidth, AppConfigurationSetMaxCaptureWidth)                           \
    X(MaxCaptureHeight, AppConfigurationSetMaxCaptureHeight)                         \
    X(MiniDumpType, AppConfigurationSetMiniDumpType)                                 \
    X(CurrentSarvoProxy, AppConfigurationSetCurrentSarvoProxy)

#define APP_CONFIG_BOOLEANS(X)                                                          \
    X(Logging, "Enable Logging", 0, 1, 1, 0)                                            \
    X(AutoAnswer, "Enable Auto Answer", 0, 1, 1, 0)                                     \
    X(EntryTone, "Enable Entry Tone", 1, 1, 1, 0)                                       \
    X(ShowDialpad, "Enable Show Dialpad", 0, 1, 0, 0)                                   \
    X(ShowStartmeeting, "Enable Show Startmeeting", 0, 1, 0, 0)                         \
    X(EchoDetection, "Enable Echo Detection", 0, 1, 0, 0)                               \
    X(EchoCancellation, "Enable Acoustic Echo Cancellation V03", 1, 1, 0, 0)            \
    X(FullScreenVideo, "Enable Full Screen Video", 0, 1, 0, 0)                          \
    X(ShowToolbarInFullScreenVideo, "Show Toolbar in Full Screen Video", 0, 1, 0, 0)    \
    X(AudioAGC, "Enable Audio Auto Gain Control V03", 1, 1, 1, 0)                       \
    X(AutoStart, "Enable Auto Start", 1, 1, 1, 0)                                       \
    X(AutoLogIn, "Enable Auto LogIn", 1, 1, 1, 0)                                       \
    X(ShowConfParticipantName, "Enable Show Participant Name", 1, 1, 1, 0)              \
    X(MuteMicrophoneOnJoin, "Enable Mute Microphone On Join", 0, 1, 1, 0)               \
    X(HideCameraOnJoin, "Enable Hide Camera On Join", 0, 1, 1, 0)                       \
    X(MuteSpeakerOnJoin, "Enable Mute Speaker On Join", 0, 1, 1, 0)                     \
    X(EulaAgreed, "Enable Eula Agreed", 0, 1, 1, 0)                                     \
    X(Rendering, "Enable Rendering", 1, 1, 1, 0)                                        \
    X(HighReceiveFrameRate, "Enable High Receive Frame Rate", 0, 1, 1, 0)               \
    X(Backgrounding, "Enable Backgrounding", 1, 1, 1, 0)                                \
    X(PersonalRoomForSchedulingMeeting, "Enable Personal Room For Scheduling Meeting", 0, 1, 1, 0) \
    X(FullDisplaySharing, "Enable Full Display Sharing", 1, 1, 1, 0)                    \
    X(UpgradeToXmlCompleted, "UpgradeToXmlCompleted", 0, 1, 1, 0)                       \
    X(PreferredLayout, "Enable Preferred Layout", 1, 1, 1, 0)                           \
    X(DoNotChangeMicMasterVolume, "DoNotChangeMicMasterVolumeV01", 0, 1, 1, 0)          \
    X(SarvoProxyTls, "Enable Sarvo proxy TLS", 0, 1, 1, 0)                              \
    X(LowBackgroundTimeout, "Enable Low Background Timeout", 0, 1, 1, 0)                \
    X(LetterBoxScaling, "Allow Letter Box Scaling", 1, 1, 1, 0)                         \
    X(LocalAppShare, "EnableLocalAppShare", 0, 1, 1, 1)                                 \
    X(LogWindow, "EnableLogWindow", 0, 0, 1, 1)                                         \
    X(ForceAudioCaptureEnergy, "ForceAudioCaptureEnergy", 0, 0, 1, 0)                   \
    X(RemoteControlInterface, "EnableRemoteControlInterface", 0, 0, 1, 0)               \
    X(AudioOnly, "EnableAudioOnly", 0, 0, 0, 1)                                         \
    X(PortalIsCac2, "PortalIsCac2", 0, 0, 1, 0)

// Boolean getters X(member, getter), enable/disable pairs X(member, on, off)
// and setters X(member, setter). "Enable Echo Detection" has its own getter.
#define APP_CONFIG_BOOLEAN_GETTERS(X)                                                        \
    X(Logging, AppConfigurationGetLogging)                                                   \
    X(AutoAnswer, AppConfigurationGetAutoAnswer)                                             \
    X(EntryTone, AppConfigurationEntryToneEnabled)                                           \
    X(ShowDialpad, AppConfigurationGetShowDialpad)                                           \
    X(ShowStartmeeting, AppConfigurationGetShowStartmeeting)                                 \
    X(EchoCancellation, AppConfigurationGetEchoCancellation)                                 \
    X(FullScreenVideo, AppConfigurationGetFullScreenVideo)                                   \
    X(ShowToolbarInFullScreenVideo, AppConfigurationGetShowToolbarInFullScreenVideo)         \
    X(AudioAGC, AppConfigurationGetAudioAGC)                                                 \
    X(AutoStart, AppConfigurationGetAutoStart)                                               \
    X(AutoLogIn, AppConfigurationGetAutoLogIn)                                               \
    X(ShowConfParticipantName, AppConfigurationGetShowConfParticipantName)                   \
    X(MuteMicrophoneOnJoin, AppConfigurationGetMuteMicrophoneOnJoin)                         \
    X(HideCameraOnJoin, AppConfigurationGetHideCameraOnJoin)                                 \
    X(MuteSpeakerOnJoin, AppConfigurationGetMuteSpeakerOnJoin)                               \
    X(EulaAgreed, AppConfigurationGetEulaAgreed)                                             \
    X(Rendering, AppConfigurationGetRendering)                                               \
    X(HighReceiveFrameRate, AppConfigurationGetHighReceiveFrameRate)                         \
    X(Backgrounding, AppConfigurationGetBackgrounding)                                       \
    X(PersonalRoomForSchedulingMeeting, AppConfigurationGetPersonalRoomForSchedulingMeeting) \
    X(FullDisplaySharing, AppConfigurationGetFullDisplaySharing)                             \
    X(UpgradeToXmlCompleted, AppConfigurationGetUpgradeToXmlCompleted)                       \
    X(PreferredLayout, AppConfigurationGetPreferredLayout)                                   \
    X(DoNotChangeMicMasterVolume, AppConfigurationGetDoNotChangeMicMasterVolume)             \
    X(SarvoProxyTls, AppConfigurationGetSarvoProxyTls)                                       \
    X(LowBackgroundTimeout, AppConfigurationGetLowBackgroundTimeout)                         \
    X(LetterBoxScaling, AppConfigurationGetLetterBoxScaling)                                 \
    X(LocalAppShare, AppConfigurationGetLocalAppShare)                                       \
    X(LogWindow, AppConfigurationGetLogWindow)                                               \
    X(ForceAudioCaptureEnergy, AppConfigurationGetForceAudioCaptureEnergy)                   \
    X(RemoteControlInterface, AppConfigurationGetRemoteControlInterface)                     \
    X(AudioOnly, AppConfigurationGetAudioOnly)                                               \
    X(PortalIsCac2, AppConfigurationGetPortalIsCac2)

#define APP_CONFIG_BOOLEAN_SWITCHES(X)                                                                         \
    X(Logging, AppConfigurationEnableLogging, AppConfigurationDisableLogging)                                  \
    X(AutoAnswer, AppConfigurationEnableAutoAnswer, AppConfigurationDisableAutoAnswer)                         \
    X(EntryTone, AppConfigurationEnableEntryTone, AppConfigurationDisableEntryTone)                            \
    X(ShowDialpad, AppConfigurationEnableShowDialpad, AppConfigurationDisableShowDialpad)                      \
    X(ShowStartmeeting, AppConfigurationEnableShowStartmeeting, AppConfigurationDisableShowStartmeeting)       \
    X(EchoDetection, AppConfigurationEnableEchoDetection, AppConfigurationDisableEchoDetection)                \
    X(EchoCancellation, AppConfigurationEnableEchoCancellation, AppConfigurationDisableEchoCancellation)       \
    X(FullScreenVideo, AppConfigurationEnableFullScreenVideo, AppConfigurationDisableFullScreenVideo)          \
    X(ShowToolbarInFullScreenVideo, AppConfigurationEnableShowToolbarInFullScreenVideo,                        \
      AppConfigurationDisableShowToolbarInFullScreenVideo)                                                     \
    X(AudioAGC, AppConfigurationEnableAudioAGC, AppConfigurationDisableAudioAGC)                               \
    X(AutoStart, AppConfigurationEnableAutoStart, AppConfigurationDisableAutoStart)                            \
    X(AutoLogIn, AppConfigurationEnableAutoLogIn, AppConfigurationDisableAutoLogIn)                            \
    X(ShowConfParticipantName, AppConfigurationEnableShowConfParticipantName,                                  \
      AppConfigurationDisableShowConfParticipantName)                                                          \
    X(MuteMicrophoneOnJoin, AppConfigurationEnableMuteMicrophoneOnJoin,                                        \
      AppConfigurationDisableMuteMicrophoneOnJoin)                                                             \
    X(HideCameraOnJoin, AppConfigurationEnableHideCameraOnJoin, AppConfigurationDisableHideCameraOnJoin)       \
    X(MuteSpeakerOnJoin, AppConfigurationEnableMuteSpeakerOnJoin, AppConfigurationDisableMuteSpeakerOnJoin)    \
    X(EulaAgreed, AppConfigurationEnableEulaAgreed, AppConfigurationDisableEulaAgreed)                         \
    X(Rendering, AppConfigurationEnableRendering, AppConfigurationDisableRendering)                            \
    X(HighReceiveFrameRate, AppConfigurationEnableHighReceiveFrameRate,                                        \
      AppConfigurationDisableHighReceiveFrameRate)                                                             \
    X(Backgrounding, AppConfigurationEnableBackgrounding, AppConfigurationDisableBackgrounding)                \
    X(PersonalRoomForSchedulingMeeting, AppConfigurationEnablePersonalRoomForSchedulingMeeting,                \
      AppConfigurationDisablePersonalRoomForSchedulingMeeting)                                                 \
    X(FullDisplaySharing, AppConfigurationEnableFullDisplaySharing, AppConfigurationDisableFullDisplaySharing) \
    X(PreferredLayout, AppConfigurationEnablePreferredLayout, AppConfigurationDisablePreferredLayout)          \
    X(SarvoProxyTls, AppConfigurationEnableSarvoProxyTls, AppConfigurationDisableSarvoProxyTls)                \
    X(LowBackgroundTimeout, AppConfigurationEnableLowBackgroundTimeout,                                        \
      AppConfigurationDisableLowBackgroundTimeout)                                                             \
    X(LetterBoxScaling, AppConfigurationAllowLetterBoxScaling, AppConfigurationDisallowLetterBoxScaling)       \
    X(LogWindow, AppConfigurationEnableLogWindow, AppConfigurationDisableLogWindow)                            \
    X(AudioOnly, AppConfigurationEnableAudioOnly, AppConfigurationDisableAudioOnly)

#define APP_CONFIG_BOOLEAN_SETTERS(X)                                                        \
    X(Logging, AppConfigurationSetLogging)                                                   \
    X(AutoAnswer, AppConfigurationSetAutoAnswer)                                             \
    X(EntryTone, AppConfigurationSetEntryTone)                                               \
    X(ShowDialpad, AppConfigurationSetShowDialpad)                                           \
    X(ShowStartmeeting, AppConfigurationSetShowStartmeeting)                                 \
    X(EchoDetection, AppConfigurationSetEchoDetection)                                       \
    X(EchoCancellation, AppConfigurationSetEchoCancellation)                                 \
    X(FullScreenVideo, AppConfigurationSetFullScreenVideo)                                   \
    X(ShowToolbarInFullScreenVideo, AppConfigurationSetShowToolbarInFullScreenVideo)         \
    X(AudioAGC, AppConfigurationSetAudioAGC)                                                 \
    X(AutoStart, AppConfigurationSetAutoStart)                                               \
    X(AutoLogIn, AppConfigurationSetAutoLogIn)                                               \
    X(ShowConfParticipantName, AppConfigurationSetShowConfParticipantName)                   \
    X(MuteMicrophoneOnJoin, AppConfigurationSetMuteMicrophoneOnJoin)                         \
    X(HideCameraOnJoin, AppConfigurationSetHideCameraOnJoin)                                 \
    X(MuteSpeakerOnJoin, AppConfigurationSetMuteSpeakerOnJoin)                               \
    X(EulaAgreed, AppConfigurationSetEulaAgreed)                                             \
    X(Rendering, AppConfigurationSetRendering)                                               \
    X(Backgrounding, AppConfigurationSetBackgrounding)                                       \
    X(PersonalRoomForSchedulingMeeting, AppConfigurationSetPersonalRoomForSchedulingMeeting) \
    X(UpgradeToXmlCompleted, AppConfigurationSetUpgradeToXmlCompleted)                       \
    X(LocalAppShare, AppConfigurationSetLocalAppShare)                                       \
    X(LogWindow, AppConfigurationSetLogWindow)                                               \
    X(AudioOnly, AppConfigurationSetAudioOnly)                                               \
    X(PortalIsCac2, AppConfigurationSetPortalIsCac2)

#endif  // APP_CONFIGURATION_SETTINGS_H
