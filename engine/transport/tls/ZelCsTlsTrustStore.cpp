#include "ZelCsTlsTrustStore.h"

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace {

struct FileStamp
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long seconds = 0, nanoseconds = 0;

    bool operator==(const FileStamp &o) const
    {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
               seconds == o.seconds && nanoseconds == o.nanoseconds;
    }
};

FileStamp StampOf(const std::string &path)
{
    FileStamp stamp;
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0)
        return stamp;
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.seconds = st.st_mtim.tv_sec;
    stamp.nanoseconds = st.st_mtim.tv_nsec;
    return stamp;
}

struct Entry
{
    std::vector<FileStamp> stamps;
    std::vector<bool> read;
    X509_STORE *store = nullptr;
};

using Key = std::pair<std::vector<std::string>, unsigned long>;

std::mutex s_lock;
std::atomic<unsigned long> s_reads{0};

// Kept for the process: contexts made from a store may be in use while the
// process ends.
std::map<Key, Entry> &Stores()
{
    static auto *stores = new std::map<Key, Entry>;
    return *stores;
}

}  // namespace

X509_STORE *ZelCsTlsSharedTrustStore(const std::vector<std::string> &files, unsigned long flags,
                                     std::vector<bool> *read)
{
    std::vector<FileStamp> stamps;
    for (const std::string &file : files)
        stamps.push_back(StampOf(file));
    std::lock_guard<std::mutex> hold(s_lock);
    Entry &entry = Stores()[Key(files, flags)];
    if (entry.store == nullptr || !(entry.stamps == stamps))
    {
        X509_STORE *store = X509_STORE_new();
        if (store == nullptr)
            return nullptr;
        s_reads.fetch_add(1);
        X509_STORE_set_flags(store, flags);
        std::vector<bool> loaded(files.size(), false);
        bool whole = true;
        for (size_t i = 0; i < files.size(); ++i)
        {
            loaded[i] = !files[i].empty() && X509_STORE_load_file(store, files[i].c_str()) == 1;
            whole = whole && (files[i].empty() || loaded[i]);
        }
        X509_STORE_free(entry.store);
        entry.store = nullptr;
        if (!whole)
        {
            // A list that could not be read is read again by the next
            // asker, not kept until the file changes.
            *read = std::move(loaded);
            return store;
        }
        entry.store = store;
        entry.stamps = std::move(stamps);
        entry.read = std::move(loaded);
    }
    *read = entry.read;
    X509_STORE_up_ref(entry.store);
    return entry.store;
}

unsigned long ZelCsTlsTrustStoreReadCountForTest(void) { return s_reads.load(); }
