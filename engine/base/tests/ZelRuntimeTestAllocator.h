// A counting allocator for the runtime's tests: counts blocks and bytes
// outstanding, checks that every block comes back with the size it was asked
// for, and can refuse the N-th allocation so that clean-up paths run.
#ifndef ZEL_RUNTIME_TEST_ALLOCATOR_H
#define ZEL_RUNTIME_TEST_ALLOCATOR_H

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "ZelAllocator.h"

#if defined(__SANITIZE_THREAD__)
#include <dlfcn.h>
#endif

class ZelRuntimeTestAllocator
{
public:
    ZelRuntimeTestAllocator()
    {
        allocator_.allocate = &ZelRuntimeTestAllocator::Allocate;
        allocator_.free = &ZelRuntimeTestAllocator::Free;
        allocator_.maxSize = 0xFFFFFFFFu;
        allocator_.userData = this;
    }
    ZelRuntimeTestAllocator(const ZelRuntimeTestAllocator &) = delete;
    ZelRuntimeTestAllocator &operator=(const ZelRuntimeTestAllocator &) = delete;

    ZelAllocator *Get() { return &allocator_; }
    // Refuses the allocation number failAt (1-based) and every one after it
    // when sticky; 0 refuses nothing.
    void FailAt(long failAt, bool sticky = false)
    {
        failAt_ = failAt;
        sticky_ = sticky;
        calls_ = 0;
    }
    long Outstanding()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return (long)blocks_.size();
    }
    long SizeMismatches() const { return sizeMismatches_.load(); }
    long Calls() const { return calls_.load(); }

private:
    static void *Allocate(ZelAllocator *allocator, ZelUint32 size)
    {
        auto *self = static_cast<ZelRuntimeTestAllocator *>(allocator->userData);
        long call = ++self->calls_;
        if (self->failAt_ > 0 && (call == self->failAt_ || (self->sticky_ && call > self->failAt_)))
            return nullptr;
        void *block = std::malloc(size ? size : 1);
        if (block == nullptr)
            return nullptr;
        Poison(block, size);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->blocks_[block] = size;
        return block;
    }
    static void Free(ZelAllocator *allocator, void *block, ZelUint32 size)
    {
        auto *self = static_cast<ZelRuntimeTestAllocator *>(allocator->userData);
        if (block == nullptr)
            return;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            auto it = self->blocks_.find(block);
            if (it == self->blocks_.end() || it->second != size)
                self->sizeMismatches_++;
            if (it != self->blocks_.end())
                self->blocks_.erase(it);
        }
        std::free(block);
    }

    // Fills a new block with 0xA5, so that code which reads what it never
    // wrote does not find zeros. ThreadSanitizer already takes a new block as
    // written by the thread that allocated it, so under it the fill goes to
    // the C library's memset rather than through the sanitizer's, which
    // would record the same write once more for every word of every picture.
    static void Poison(void *block, ZelUint32 size)
    {
#if defined(__SANITIZE_THREAD__)
        using Fill = void *(*)(void *, int, size_t);
        static const Fill fill = [] {
            void *libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
            void *symbol = libc != nullptr ? dlsym(libc, "memset") : nullptr;
            return symbol != nullptr ? reinterpret_cast<Fill>(symbol) : static_cast<Fill>(&std::memset);
        }();
        fill(block, 0xA5, size);
#else
        std::memset(block, 0xA5, size);
#endif
    }

    ZelAllocator allocator_;
    std::mutex mutex_;
    std::unordered_map<void *, ZelUint32> blocks_;
    std::atomic<long> calls_{0};
    std::atomic<long> sizeMismatches_{0};
    long failAt_ = 0;
    bool sticky_ = false;
};

#endif  // ZEL_RUNTIME_TEST_ALLOCATOR_H
