// The settings of the configuration store, one row per setting in descriptor
// order (the order in which start-up reads them). Each list is expanded twice:
// once into the constant descriptor tables, once into the accessors.
//
// Lists of strings: X(member, value name, migrated, count getter, entry
// getter, clear, add); rows without accessors use APP_CONFIG_NO_ACCESSORS.
// Strings: X(member, value name, created, migrated, memory only).
// Unsigned: X(member, value name, default, created, migrated, memory only).
// Booleans: X(member, value name, default, created, migrated, memory only).
// Every list and string row starts empty.
#ifndef APP_CONFIGURATION_SETTINGS_H
#define APP_CONFIGURATION_SETTINGS_H

#define APP_CONFIG_LISTS(X)                                                                                         \
    X(Microphones, "MicrophonesV01", 1, GetNumOfMicrophones, GetMicrophoneAt, ClearMicrophones, AddMicrophone)      \
    X(Speakers, "SpeakersV01", 1, GetNumOfSpeakers, GetSpeakerAt, ClearSpeakers, AddSpeaker)                        \
    X(Cameras, "CamerasV01", 1, GetNumOfCameras, GetCameraAt, ClearCameras, AddCamera)                              \
    X(SarvoProxies, "Sarvo Proxies", 0, GetNumOfSarvoProxies, GetSarvoProxyAt, ClearSarvoProxies, AddSarvoProxy)    \
    X(PortalHistory, "Portal History", 0, GetNumOfPortalHistory, GetPortalHistoryAtUnchecked_, ClearPortalHistory,  \
      AddPortalHistory)                                                                                             \
    X(AudioDb, "Audio Device Selection DB V01", 1, GetNumOfAudioDeviceSelectionDb, GetAudioDeviceSelectionDbAt,     \
      ClearAudioDeviceSelectionDb, AddToAudioDeviceSelectionDb)                                                     \
    X(VideoDb, "Video Device Selection DB V01", 1, GetNumOfVideoDeviceSelectionDb, GetVideoDeviceSelectionDbAt,     \
      ClearVideoDeviceSelectionDb, AddToVideoDeviceSelectionDb)                                                     \
    X(WhiteList, "Sharable Window White List", 1, GetNumOfSharableWindowWhiteList, GetSharableWindowWhiteListAt,    \
      ClearSharableWindowWhiteList, AddSharableWindowWhiteList)                                                     \
    X(ReverseProxies, "Reverse Proxies", 0, GetNumOfReverseProxies, GetReverseProxyAt, ClearReverseProxies,         \
      AddReverseProxy)                                                                                              \
    X(ApprovedDomainNames, "Approved Domain Names List", 0, APP_CONFIG_NO_ACCESSORS, , , )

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
#define APP_CONFIG_STRING_ACCESSORS(X)                                                      \
    X(UserId, GetUserID, SetUserID)                                                         \
    X(ServerAddress, GetServerAddress, SetServerAddress)                                    \
    X(ServerPort, GetServerPort, SetServerPort)                                             \
    X(WebProxyAddress, GetWebProxyAddress, SetWebProxyAddress)                              \
    X(WebProxyPort, GetWebProxyPort, SetWebProxyPort)                                       \
    X(WebProxyUsername, GetWebProxyUsername, SetWebProxyUsername)                           \
    X(WebProxyScriptUrl, GetWebProxyScriptUrl, SetWebProxyScriptUrl)                        \
    X(VerifyCertPortalAcct, GetverifyCertPortalAcct, SetverifyCertPortalAcct)               \
    X(PortalAddress, GetPortalAddress, SetPortalAddress)                                    \
    X(PortalVersion, GetPortalVersion, SetPortalVersion)                                    \
    X(RingtoneDevice, GetRingtoneDeviceName, SetRingtoneDeviceName)                         \
    X(SmIdentity, GetSarvoManagerId, SetSarvoManagerId)                                     \
    X(EndPointLocationTag, GetEndPointLocationTag, SetEndPointLocationTag)                  \
    X(ClientExternalIp, GetClientExternalIPAddress, SetClientExternalIPAddress)             \
    X(KioskCamera, GetSelectedCameraKioskMode, SetSelectedCameraKioskMode)                  \
    X(KioskMicrophone, GetSelectedMicKioskMode, SetSelectedMicKioskMode)                    \
    X(KioskSpeaker, GetSelectedSpkKioskMode, SetSelectedSpkKioskMode)                       \
    X(OsDefaultMicrophone, GetSelectedMicOsDefaultMode, SetSelectedMicOsDefaultMode)        \
    X(OsDefaultSpeaker, GetSelectedSpkOsDefaultMode, SetSelectedSpkOsDefaultMode)           \
    X(SelectedCamera, GetSelectedCamera, SetSelectedCamera)                                 \
    X(SelectedMicrophone, GetSelectedMicrophone, SetSelectedMicrophone)                     \
    X(SelectedSpeaker, GetSelectedSpeaker, SetSelectedSpeaker)                              \
    X(LogLevelsAndCategories, GetLogLevelsAndCategories, SetLogLevelsAndCategories)         \
    X(Cert1, GetCert1, SetCert1)                                                            \
    X(Cert2, GetCert2, SetCert2)                                                            \
    X(Certpw, GetCertpw, SetCertpw)                                                         \
    X(Cafile, GetCafile, SetCafile)                                                         \
    X(Cadir, GetCadir, SetCadir)                                                            \
    X(SarvoClientPlugins, GetSarvoClientPlugins, SetSarvoClientPlugins)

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
#define APP_CONFIG_UNSIGNED_GETTERS(X)                                                                           \
    X(MediaLowPort, GetMediaLowPort) X(MediaHighPort, GetMediaHighPort) X(CurrentLanguage, GetCurrentLanguage)   \
    X(SpeakerVolume, GetSpeakerVolume) X(MicrophoneStreamVolumeGain, GetMicrophoneStreamVolumeGain)              \
    X(MicrophoneMasterVolume, GetMicrophoneMasterVolume) X(JoinRetryTimer, GetJoinRetryTimer)                    \
    X(VideoPreferences, GetVideoPreferences) X(SpeakerVolumeBoost, GetSpeakerVolumeBoost)                        \
    X(FeccController, GetFeccController) X(FeccEndpoint, GetFeccEndpoint) X(EpmpSecured, GetEpmpSecured)         \
    X(SelfViewPipStatus, GetSelfViewPIPStatus) X(SelfViewLoopbackPolicy, GetSelfViewLoopbackPolicy)              \
    X(SuppressUpdateCheck, GetSuppressUpdateCheck) X(AudioIpPrecedence, GetAudioIpPrecedence)                    \
    X(VideoIpPrecedence, GetVideoIpPrecedence) X(ApplicationIpPrecedence, GetApplicationIpPrecedence)            \
    X(MessageIpPrecedence, GetMessageIpPrecedence) X(TextIpPrecedence, GetTextIpPrecedence)                      \
    X(OamIpPrecedence, GetOamIpPrecedence) X(SignalingIpPrecedence, GetSignalingIpPrecedence)                    \
    X(CameraStartStopTimer, GetCameraStartStopTimer) X(DeviceSelectionMethod, GetDeviceSelectionMethod)          \
    X(LostDeviceReportTimer, GetLostDeviceReportTimer) X(AecAgcMethod, GetAecAgcMethod)                          \
    X(BaseBaseLayerEncodeBwLimit, GetBaseBaseLayerEncodeBwLimit) X(MinimumShowBw, GetMinimumShowBw)              \
    X(DesktopShareFps, GetDesktopShareFps) X(WindowShareFps, GetWindowShareFps)                                  \
    X(BindUserWaitTimeout, GetBindUserWaitTimeout) X(DualCoreHighCpuThreshold, GetDualCoreHighCpuThreshold)      \
    X(QuadCoreHighCpuThreshold, GetQuadCoreHighCpuThreshold) X(MinQuadCoreCpuScore, GetMinQuadCoreCpuScore)      \
    X(ResourceMonWindowSize, GetResourceMonWindowSize)                                                           \
    X(ResourceMonProvingWindowSize, GetResourceMonProvingWindowSize) X(NumberOfTiles, GetNumberOfTiles)          \
    X(MaxCaptureWidth, GetMaxCaptureWidth) X(MaxCaptureHeight, GetMaxCaptureHeight)                              \
    X(MiniDumpType, GetMiniDumpType) X(CurrentSarvoProxy, GetCurrentSarvoProxy)

#define APP_CONFIG_UNSIGNED_SETTERS(X)                                                                           \
    X(MediaLowPort, SetMediaLowPort) X(MediaHighPort, SetMediaHighPort) X(SpeakerVolume, SetSpeakerVolume)       \
    X(MicrophoneStreamVolumeGain, SetMicrophoneStreamVolumeGain)                                                 \
    X(MicrophoneMasterVolume, SetMicrophoneMasterVolume) X(ProxySettings, SetProxySettings)                      \
    X(VideoPreferences, SetVideoPreferences) X(SpeakerVolumeBoost, SetSpeakerVolumeBoost)                        \
    X(FeccController, SetFeccController) X(FeccEndpoint, SetFeccEndpoint) X(EpmpSecured, SetEpmpSecured)         \
    X(SelfViewPipStatus, SetSelfViewPIPStatus) X(SelfViewLoopbackPolicy, SetSelfViewLoopbackPolicy)              \
    X(SuppressUpdateCheck, SetSuppressUpdateCheck) X(AudioIpPrecedence, SetAudioIpPrecedence)                    \
    X(VideoIpPrecedence, SetVideoIpPrecedence) X(ApplicationIpPrecedence, SetApplicationIpPrecedence)            \
    X(MessageIpPrecedence, SetMessageIpPrecedence) X(TextIpPrecedence, SetTextIpPrecedence)                      \
    X(OamIpPrecedence, SetOamIpPrecedence) X(SignalingIpPrecedence, SetSignalingIpPrecedence)                    \
    X(DeviceSelectionMethod, SetDeviceSelectionMethod) X(AecAgcMethod, SetAecAgcMethod)                          \
    X(BaseBaseLayerEncodeBwLimit, SetBaseBaseLayerEncodeBwLimit) X(MinimumShowBw, SetMinimumShowBw)              \
    X(DesktopShareFps, SetDesktopShareFps) X(WindowShareFps, SetWindowShareFps)                                  \
    X(BindUserWaitTimeout, SetBindUserWaitTimeout) X(DualCoreHighCpuThreshold, SetDualCoreHighCpuThreshold)      \
    X(QuadCoreHighCpuThreshold, SetQuadCoreHighCpuThreshold) X(MinQuadCoreCpuScore, SetMinQuadCoreCpuScore)      \
    X(ResourceMonWindowSize, SetResourceMonWindowSize)                                                           \
    X(ResourceMonProvingWindowSize, SetResourceMonProvingWindowSize) X(NumberOfTiles, SetNumberOfTiles)          \
    X(MaxCaptureWidth, SetMaxCaptureWidth) X(MaxCaptureHeight, SetMaxCaptureHeight)                              \
    X(MiniDumpType, SetMiniDumpType) X(CurrentSarvoProxy, SetCurrentSarvoProxy)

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
#define APP_CONFIG_BOOLEAN_GETTERS(X)                                                                         \
    X(Logging, GetLogging) X(AutoAnswer, GetAutoAnswer) X(EntryTone, EntryToneEnabled)                        \
    X(ShowDialpad, GetShowDialpad) X(ShowStartmeeting, GetShowStartmeeting)                                   \
    X(EchoCancellation, GetEchoCancellation) X(FullScreenVideo, GetFullScreenVideo)                           \
    X(ShowToolbarInFullScreenVideo, GetShowToolbarInFullScreenVideo) X(AudioAGC, GetAudioAGC)                 \
    X(AutoStart, GetAutoStart) X(AutoLogIn, GetAutoLogIn) X(ShowConfParticipantName, GetShowConfParticipantName) \
    X(MuteMicrophoneOnJoin, GetMuteMicrophoneOnJoin) X(HideCameraOnJoin, GetHideCameraOnJoin)                 \
    X(MuteSpeakerOnJoin, GetMuteSpeakerOnJoin) X(EulaAgreed, GetEulaAgreed) X(Rendering, GetRendering)        \
    X(HighReceiveFrameRate, GetHighReceiveFrameRate) X(Backgrounding, GetBackgrounding)                       \
    X(PersonalRoomForSchedulingMeeting, GetPersonalRoomForSchedulingMeeting)                                  \
    X(FullDisplaySharing, GetFullDisplaySharing) X(UpgradeToXmlCompleted, GetUpgradeToXmlCompleted)           \
    X(PreferredLayout, GetPreferredLayout) X(DoNotChangeMicMasterVolume, GetDoNotChangeMicMasterVolume)       \
    X(SarvoProxyTls, GetSarvoProxyTls) X(LowBackgroundTimeout, GetLowBackgroundTimeout)                       \
    X(LetterBoxScaling, GetLetterBoxScaling) X(LocalAppShare, GetLocalAppShare) X(LogWindow, GetLogWindow)    \
    X(ForceAudioCaptureEnergy, GetForceAudioCaptureEnergy) X(RemoteControlInterface, GetRemoteControlInterface) \
    X(AudioOnly, GetAudioOnly) X(PortalIsCac2, GetPortalIsCac2)

#define APP_CONFIG_BOOLEAN_SWITCHES(X)                                                                         \
    X(Logging, EnableLogging, DisableLogging) X(AutoAnswer, EnableAutoAnswer, DisableAutoAnswer)               \
    X(EntryTone, EnableEntryTone, DisableEntryTone) X(ShowDialpad, EnableShowDialpad, DisableShowDialpad)      \
    X(ShowStartmeeting, EnableShowStartmeeting, DisableShowStartmeeting)                                       \
    X(EchoDetection, EnableEchoDetection, DisableEchoDetection)                                                \
    X(EchoCancellation, EnableEchoCancellation, DisableEchoCancellation)                                       \
    X(FullScreenVideo, EnableFullScreenVideo, DisableFullScreenVideo)                                          \
    X(ShowToolbarInFullScreenVideo, EnableShowToolbarInFullScreenVideo, DisableShowToolbarInFullScreenVideo)   \
    X(AudioAGC, EnableAudioAGC, DisableAudioAGC) X(AutoStart, EnableAutoStart, DisableAutoStart)               \
    X(AutoLogIn, EnableAutoLogIn, DisableAutoLogIn)                                                            \
    X(ShowConfParticipantName, EnableShowConfParticipantName, DisableShowConfParticipantName)                  \
    X(MuteMicrophoneOnJoin, EnableMuteMicrophoneOnJoin, DisableMuteMicrophoneOnJoin)                           \
    X(HideCameraOnJoin, EnableHideCameraOnJoin, DisableHideCameraOnJoin)                                       \
    X(MuteSpeakerOnJoin, EnableMuteSpeakerOnJoin, DisableMuteSpeakerOnJoin)                                    \
    X(EulaAgreed, EnableEulaAgreed, DisableEulaAgreed) X(Rendering, EnableRendering, DisableRendering)         \
    X(HighReceiveFrameRate, EnableHighReceiveFrameRate, DisableHighReceiveFrameRate)                           \
    X(Backgrounding, EnableBackgrounding, DisableBackgrounding)                                                \
    X(PersonalRoomForSchedulingMeeting, EnablePersonalRoomForSchedulingMeeting,                                \
      DisablePersonalRoomForSchedulingMeeting)                                                                 \
    X(FullDisplaySharing, EnableFullDisplaySharing, DisableFullDisplaySharing)                                 \
    X(PreferredLayout, EnablePreferredLayout, DisablePreferredLayout)                                          \
    X(SarvoProxyTls, EnableSarvoProxyTls, DisableSarvoProxyTls)                                                \
    X(LowBackgroundTimeout, EnableLowBackgroundTimeout, DisableLowBackgroundTimeout)                           \
    X(LetterBoxScaling, AllowLetterBoxScaling, DisallowLetterBoxScaling)                                       \
    X(LogWindow, EnableLogWindow, DisableLogWindow) X(AudioOnly, EnableAudioOnly, DisableAudioOnly)

#define APP_CONFIG_BOOLEAN_SETTERS(X)                                                                          \
    X(Logging, SetLogging) X(AutoAnswer, SetAutoAnswer) X(EntryTone, SetEntryTone) X(ShowDialpad, SetShowDialpad) \
    X(ShowStartmeeting, SetShowStartmeeting) X(EchoDetection, SetEchoDetection)                                \
    X(EchoCancellation, SetEchoCancellation) X(FullScreenVideo, SetFullScreenVideo)                            \
    X(ShowToolbarInFullScreenVideo, SetShowToolbarInFullScreenVideo) X(AudioAGC, SetAudioAGC)                  \
    X(AutoStart, SetAutoStart) X(AutoLogIn, SetAutoLogIn) X(ShowConfParticipantName, SetShowConfParticipantName) \
    X(MuteMicrophoneOnJoin, SetMuteMicrophoneOnJoin) X(HideCameraOnJoin, SetHideCameraOnJoin)                  \
    X(MuteSpeakerOnJoin, SetMuteSpeakerOnJoin) X(EulaAgreed, SetEulaAgreed) X(Rendering, SetRendering)         \
    X(Backgrounding, SetBackgrounding)                                                                         \
    X(PersonalRoomForSchedulingMeeting, SetPersonalRoomForSchedulingMeeting)                                   \
    X(UpgradeToXmlCompleted, SetUpgradeToXmlCompleted) X(LocalAppShare, SetLocalAppShare)                      \
    X(LogWindow, SetLogWindow) X(AudioOnly, SetAudioOnly) X(PortalIsCac2, SetPortalIsCac2)

#endif  // APP_CONFIGURATION_SETTINGS_H
