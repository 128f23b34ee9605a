// Test helpers of the base runtime's core: the OS layer started for the
// duration of a test, a listener that keeps copies of every record, and an
// allocator that counts (and can refuse) requests.
#ifndef ZEL_CORE_TEST_SUPPORT_H
#define ZEL_CORE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ZelAllocator.h"
#include "ZelLog.h"
#include "ZelOs.h"

namespace zeltest {

// Starts the OS layer for one scope.
class OsScope
{
public:
    OsScope() { ok_ = ZelOsInitialize(); }
    ~OsScope()
    {
        if (ok_)
            ZelOsUninitialize();
    }
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

struct CapturedRecord
{
    ZelLogLevel level;
    ZelInt32 category;
    std::string file;
    ZelInt32 line;
    std::string function;
    std::string message;
    std::string threadName;
    ZelTime time;
};

// A listener that wants every level of every category (or of the given
// categories) and keeps a copy of every record.
class CapturingListener
{
public:
    CapturingListener()
    {
        ZelLogListenerConstruct(&listener_, &CapturingListener::OnRecord, this, ZelAllocatorGetDefault());
        ZelLogCategorySet all;
        ZelLogCategorySetConstruct(&all, ZelAllocatorGetDefault());
        ZelLogGetAllCategories(&all);
        ZelLogLock();
        for (ZelUint32 level = 0; level < ZEL_LOG_LEVEL_COUNT; level++)
            ZelLogCategorySetAssign(&listener_.levelCategories[level], &all);
        ZelLogCategorySetAssign(&listener_.categories, &all);
        listener_.levels = ZEL_LOG_LEVEL_SET_ALL_LEVELS;
        ZelLogUnlock();
        ZelLogCategorySetDestruct(&all);
        ZelLogAddListener(&listener_);
    }
    ~CapturingListener()
    {
        ZelLogRemoveListener(&listener_);
        ZelLogListenerDestruct(&listener_);
    }

    std::vector<CapturedRecord> Records()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }

    // Records at level whose message contains text.
    std::vector<CapturedRecord> Find(ZelLogLevel level, const std::string &text)
    {
        // Filtered under the lock: tests poll this, and copying every record
        // first made each poll cost the whole log.
        std::vector<CapturedRecord> found;
        std::lock_guard<std::mutex> lock(mutex_);
        for (const CapturedRecord &r : records_)
            if (r.level == level && r.message.find(text) != std::string::npos)
                found.push_back(r);
        return found;
    }

    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.clear();
    }

    ZelLogListener *listener() { return &listener_; }

private:
    static void OnRecord(ZelLogListener *listener, const ZelLogRecord *record)
    {
        CapturingListener *self = (CapturingListener *)listener->userData;
        CapturedRecord copy{record->level,
                            record->category,
                            record->file ? record->file : "",
                            record->line,
                            record->function ? record->function : "",
                            record->message ? record->message : "",
                            record->threadName ? record->threadName : "",
                            record->time};
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->records_.push_back(copy);
    }

    ZelLogListener listener_;
    std::mutex mutex_;
    std::vector<CapturedRecord> records_;
};

// An allocator over the heap that counts outstanding blocks and bytes and can
// refuse the N-th request (1-based; 0 never).
class CountingAllocator
{
public:
    explicit CountingAllocator(ZelUint32 maxSize = ZEL_ALLOCATOR_MAX_SIZE_UNLIMITED)
    {
        ZelAllocatorConstruct(&allocator_, &CountingAllocator::Allocate, &CountingAllocator::Free, maxSize, this);
    }
    ZelAllocator *get() { return &allocator_; }
    long outstandingBlocks() const { return blocks_.load(); }
    long long outstandingBytes() const { return bytes_.load(); }
    long requests() const { return requests_.load(); }
    void FailRequest(long n) { failAt_.store(n); }

private:
    static void *Allocate(ZelAllocator *allocator, ZelUint32 size)
    {
        CountingAllocator *self = (CountingAllocator *)allocator->userData;
        long n = ++self->requests_;
        if (self->failAt_.load() == n)
            return nullptr;
        void *block = malloc(size ? size : 1);
        if (block) {
            self->blocks_++;
            self->bytes_ += size;
        }
        return block;
    }
    static void Free(ZelAllocator *allocator, void *block, ZelUint32 size)
    {
        CountingAllocator *self = (CountingAllocator *)allocator->userData;
        if (!block)
            return;
        self->blocks_--;
        self->bytes_ -= size;
        free(block);
    }

    ZelAllocator allocator_;
    std::atomic<long> blocks_{0};
    std::atomic<long long> bytes_{0};
    std::atomic<long> requests_{0};
    std::atomic<long> failAt_{0};
};

}  // namespace zeltest

#endif  // ZEL_CORE_TEST_SUPPORT_H
