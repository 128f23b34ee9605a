// Where fuzz targets keep the files an input makes: the memory-backed
// /dev/shm when the system has it and it is writable, so that no input waits
// on a disk that other work keeps busy (a replaced file's release on a disk
// that discards freed blocks waits for the device).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

inline bool MemoryFolderUsable()
{
    struct stat memory{};
    return stat("/dev/shm", &memory) == 0 && S_ISDIR(memory.st_mode) && access("/dev/shm", W_OK | X_OK) == 0;
}
