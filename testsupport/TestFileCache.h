// Files a test makes with an outside program (certificates from openssl or
// a Python script), made once per build rather than once per test process.
//
// A recipe is the full text of what decides the files (the inputs and the
// maker's own text). The first process that asks for a recipe makes the
// files in a temporary folder inside the cache and renames the folder to
// the recipe's entry, so a process running at the same time either sees the
// whole entry or none; two makers at once both make, and one rename wins.
// Every caller gets its own copy of the files in a folder of its own, so a
// test that writes beside them or removes them touches no other test.
//
// The cache is the folder ".test-files" beside the running program, i.e. in
// the build tree; the day is part of every recipe, so certificates with a
// validity of days are never older than a day when handed out. An entry
// keeps the recipe it was made for and is used only when that matches; where
// the cache cannot be written the files are made afresh for the caller.
#ifndef QUORVEL_TEST_FILE_CACHE_H
#define QUORVEL_TEST_FILE_CACHE_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include "TestFiles.h"

namespace quorveltest {
namespace filecache {

inline std::string ReadAll(const std::string &path) { return ReadFileText(path); }

inline std::string CacheRoot()
{
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty())
        return "";
    std::filesystem::path root = self.parent_path() / ".test-files";
    std::filesystem::create_directories(root, ec);
    return ec ? "" : root.string();
}

// Two independent 64-bit FNV-1a sums; an entry also keeps its recipe, so a
// collision only costs a fresh make.
inline std::string EntryName(const std::string &recipe)
{
    uint64_t a = 0xcbf29ce484222325ull, b = 0x84222325cbf29ce4ull;
    for (unsigned char c : recipe)
    {
        a = (a ^ c) * 0x100000001b3ull;
        b = (b ^ (unsigned char)(c + 0x5b)) * 0x100000001b3ull;
    }
    char name[40];
    snprintf(name, sizeof(name), "%016llx%016llx", (unsigned long long)a, (unsigned long long)b);
    return name;
}

static const char kRecipeFile[] = ".recipe";

// Copies the files of from (not its recipe) into into.
inline bool CopyFiles(const std::string &from, const std::string &into)
{
    std::error_code ec;
    std::filesystem::create_directories(into, ec);
    for (const auto &entry : std::filesystem::directory_iterator(from, ec))
    {
        if (entry.path().filename() == kRecipeFile)
            continue;
        std::filesystem::copy_file(entry.path(), std::filesystem::path(into) / entry.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing, ec);
        if (ec)
            return false;
    }
    return !ec;
}

// Puts the files make writes (into the folder it is given) for recipe into
// the folder into. Within one process the n-th request of the same recipe
// gets the n-th entry, so two requests give two sets as a fresh make would
// (two keys made for the same name differ). False when make fails.
inline bool Provide(const std::string &recipe, const std::function<bool(const std::string &)> &make,
                    const std::string &into)
{
    static std::mutex mutex;
    static std::map<std::string, int> asked;
    int occurrence;
    {
        std::lock_guard<std::mutex> lock(mutex);
        occurrence = asked[recipe]++;
    }
    const std::string full = recipe + "\n#" + std::to_string(occurrence) + "\nday " +
                             std::to_string((long long)(time(nullptr) / 86400)) + "\n";
    const std::string root = CacheRoot();
    std::error_code ec;
    if (!root.empty())
    {
        const std::string entry = root + "/" + EntryName(full);
        if (ReadAll(entry + "/" + kRecipeFile) == full)
            return CopyFiles(entry, into);
    }
    std::string work = (root.empty() ? std::string("/tmp") : root) + "/making-XXXXXX";
    if (mkdtemp(&work[0]) == nullptr)
        return false;
    bool ok = make(work);
    std::string from = work;
    bool kept = false;
    if (ok && !root.empty())
    {
        const std::string entry = root + "/" + EntryName(full);
        // A folder renames over no folder or an empty one only; if another
        // process got there first, its entry stands and this one is dropped.
        if (std::ofstream(work + "/" + kRecipeFile, std::ios::binary) << full)
        {
            if (rename(work.c_str(), entry.c_str()) == 0)
            {
                from = entry;
                kept = true;
            }
            else if (ReadAll(entry + "/" + kRecipeFile) == full)
                from = entry;
        }
    }
    ok = ok && CopyFiles(from, into);
    if (!kept)
        std::filesystem::remove_all(work, ec);
    return ok;
}

// The portal tests' certificates: what the script makecerts.py (run by
// python) writes, put into the folder into.
inline bool PortalCertificates(const std::string &python, const std::string &script, const std::string &into)
{
    return Provide(
        "makecerts\n" + python + "\n" + script + "\n" + ReadAll(script),
        [&](const std::string &folder) {
            return system((python + " '" + script + "' '" + folder + "' >/dev/null 2>&1").c_str()) == 0;
        },
        into);
}

}  // namespace filecache
}  // namespace quorveltest

#endif  // QUORVEL_TEST_FILE_CACHE_H
