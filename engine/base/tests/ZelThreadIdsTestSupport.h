// The process's threads by kernel id, for tests that a step starts or ends
// none: Linux does not hand an id out again soon.
#ifndef ZEL_THREAD_IDS_TEST_SUPPORT_H
#define ZEL_THREAD_IDS_TEST_SUPPORT_H

#include <dirent.h>

#include <set>
#include <string>

namespace zeltest {

inline std::set<std::string> ThreadIds()
{
    std::set<std::string> ids;
    DIR *dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return ids;
    while (dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.')
            ids.insert(entry->d_name);
    closedir(dir);
    return ids;
}

}  // namespace zeltest

#endif  // ZEL_THREAD_IDS_TEST_SUPPORT_H
