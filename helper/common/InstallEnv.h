// The installation the helper belongs to and where its per-user data lives.
//
// The version file configurations/staticconfig.xml (in the version folder)
// gives the version and the program name; the program name gives the release
// channel, published in the environment variable `env`; the channel gives the
// data folder under the roaming application-data folder, unless the redirect
// file redirectAppData.dat there names another folder.
//
// Results are UTF-16 paths; composed folders end in '/'. Every value is
// cached for the life of the process once built. Main thread only: the caches
// are unlocked process-wide variables.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// Full path of the helper's executable, cached at first use.
const std::u16string& GetHelperModulePath();

// The executable's folder (ending in '/'), followed by the value Version of
// section Common of Vedaz.ini there and '/' when that value is not empty.
// Computed once.
const std::u16string& GetVersionFolder();

// Version text and program name (without ".exe") from the version file;
// read again while either cached value is still empty.
void GetStaticConfig(std::u16string& version, std::u16string& programName);

// "release", "rc" or "beta"; sets `env` to it on every call.
std::u16string GetChannel();
std::u16string GetRoamingAppDataDir();
std::u16string GetEditionFolderName();
std::u16string GetRedirectFilePath();
// First line of the redirect file, read once per process; empty when none.
std::u16string GetRedirectedAppDataDir();
// The redirected folder when there is one, else the channel's data folder.
std::u16string GetAppDataDir();

// The pieces the functions above are made of.
inline constexpr std::u16string_view kVersionMarker = u"\"VersionString\">";
inline constexpr std::u16string_view kVersionEnd = u"</item>";
inline constexpr std::u16string_view kExeNameMarker = u"\"ExeFileName\">";
inline constexpr std::u16string_view kExeNameEnd = u".exe</item>";

// Takes the version and program name from the decoded version file. A value
// whose marker is absent is left as it was; a marker without its closing
// text gives an empty value.
void ExtractStaticConfig(std::u16string_view text, std::u16string* version, std::u16string* programName);
std::u16string ChannelForProgramName(std::u16string_view programName);
std::u16string EditionFolderForChannel(std::u16string_view channel);

// Forgets every cached value (tests only).
void ResetInstallEnvForTesting();

}  // namespace quorvel
