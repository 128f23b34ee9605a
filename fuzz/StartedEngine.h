// Starts the engine for a fuzz target that drives a started one: the
// configuration, data and log folders in a fresh folder under /tmp named
// after the pattern (which ends in XXXXXX), a fixed endpoint identity, fatal
// messages only in the log. The process keeps the engine to its end; any
// failure aborts.
#pragma once

#include <stdlib.h>

#include <string>

#include "AppEndpointIdentifier.h"
#include "SarvoClient.h"

namespace fuzzengine {

inline void StartEngine(const char *folderPattern, SarvoClientEventCallback callback)
{
    std::string pattern = folderPattern;
    if (mkdtemp(pattern.data()) == nullptr) abort();
    const std::string folder = pattern;
    setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    const ZelUint8 companion[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    AppEndpointIdentifierSetForTest("0123456789ABCDEF0123456789ABCDEF", companion);
    static std::string logFolder = folder + "/";
    SarvoClientLogParams log{};
    log.levelsAndCategories = "fatal";
    log.folder = logFolder.c_str();
    if (!SarvoClientStart(callback, nullptr, &log, nullptr, nullptr, nullptr, nullptr, ZEL_FALSE)) abort();
}

}  // namespace fuzzengine
