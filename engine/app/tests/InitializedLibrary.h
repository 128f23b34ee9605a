// The library initialised without the engine's start, for code that builds
// its own logic object: the logic's construction starts the device managers,
// and those need what the library's initialisation gives the thread and the
// process (the devices module in the module table, the thread in a COM
// apartment, the audio framework and COM mode settings). Going through the
// initialisation itself keeps that set-up the engine's own.
//
// The folder is made fresh from a pattern ending in XXXXXX under /tmp; the
// configuration and data folders and the log live in it, the endpoint
// identity is fixed and only fatal messages are logged. Usable from tests
// and fuzz targets alike (no test framework here).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "AppEndpointIdentifier.h"
#include "SarvoClient.h"
#include "TestPulseRuntime.h"

namespace applib {

class InitializedLibrary
{
  public:
    // False from Ok() when the folder or the initialisation failed; the
    // library is then left uninitialised.
    explicit InitializedLibrary(const char *folderPattern)
    {
        std::string pattern = folderPattern;
        if (mkdtemp(pattern.data()) == nullptr) return;
        folder_ = pattern;
        logFolder_ = folder_ + "/logs/";
        std::error_code ignored;
        std::filesystem::create_directories(logFolder_, ignored);
        setenv("XDG_CONFIG_HOME", (folder_ + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (folder_ + "/data").c_str(), 1);
        const ZelUint8 companion[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        AppEndpointIdentifierSetForTest("0123456789ABCDEF0123456789ABCDEF", companion);
        SarvoClientLogParams log{};
        log.levelsAndCategories = "fatal";
        log.folder = logFolder_.c_str();
        ok_ = SarvoClientInitialize(nullptr, nullptr, &log) != ZEL_FALSE;
    }
    ~InitializedLibrary()
    {
        if (ok_) SarvoClientUninitialize();
        if (folder_.empty()) return;
        AppEndpointIdentifierResetForTest();
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_DATA_HOME");
        quorveltest::RemovePulseRuntimeFolders(folder_ + "/config");
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    InitializedLibrary(const InitializedLibrary &) = delete;
    InitializedLibrary &operator=(const InitializedLibrary &) = delete;

    bool Ok() const { return ok_; }

  private:
    std::string folder_;
    std::string logFolder_;
    bool ok_ = false;
};

}  // namespace applib
