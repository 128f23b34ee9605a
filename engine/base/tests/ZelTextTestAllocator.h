// A counting allocator for the text and container tests: it records every
// request, checks that every block comes back with the size it was asked
// for, can refuse the N-th request (or every request from the N-th on) so
// that each clean-up path runs, and can lower its maximum size.
#ifndef ZEL_TEXT_TEST_ALLOCATOR_H
#define ZEL_TEXT_TEST_ALLOCATOR_H

#include <cstdlib>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "ZelAllocator.h"

class ZelTextTestAllocator
{
public:
    explicit ZelTextTestAllocator(ZelUint32 maxSize = 0xFFFFFFFFu)
    {
        // Filled by hand so that these tests need nothing of the heap module.
        allocator_.allocate = &Allocate;
        allocator_.free = &Free;
        allocator_.maxSize = maxSize;
        allocator_.userData = this;
    }

    ~ZelTextTestAllocator()
    {
        EXPECT_TRUE(live_.empty()) << live_.size() << " block(s) left outstanding";
        for (auto &entry : live_)
            std::free(entry.first);
    }

    ZelAllocator *get() { return &allocator_; }

    // Refuse request number n (1-based, counted from now); with every set,
    // refuse that one and all later ones.
    void FailAt(int n, bool every = false)
    {
        failAt_ = requests_ + n;
        failEvery_ = every;
    }
    void StopFailing() { failAt_ = -1; }

    int requests() const { return requests_; }
    int frees() const { return frees_; }
    size_t outstanding() const { return live_.size(); }
    // Sizes of the successful requests, in order.
    const std::vector<ZelUint32> &sizes() const { return sizes_; }
    void ClearLog() { sizes_.clear(); }

private:
    static void *Allocate(ZelAllocator *allocator, ZelUint32 size)
    {
        auto *self = static_cast<ZelTextTestAllocator *>(allocator->userData);
        ++self->requests_;
        if (self->failAt_ > 0 &&
            (self->requests_ == self->failAt_ || (self->failEvery_ && self->requests_ > self->failAt_)))
            return nullptr;
        if (size > allocator->maxSize)
            return nullptr;
        void *block = std::malloc(size == 0 ? 1 : size);
        self->live_[block] = size;
        self->sizes_.push_back(size);
        return block;
    }

    static void Free(ZelAllocator *allocator, void *block, ZelUint32 size)
    {
        auto *self = static_cast<ZelTextTestAllocator *>(allocator->userData);
        if (block == nullptr)
            return;
        auto found = self->live_.find(block);
        if (found == self->live_.end())
        {
            ADD_FAILURE() << "free of a block this allocator does not hold";
            return;
        }
        EXPECT_EQ(found->second, size) << "block given back with a different size";
        self->live_.erase(found);
        ++self->frees_;
        std::free(block);
    }

    ZelAllocator allocator_;
    std::map<void *, ZelUint32> live_;
    std::vector<ZelUint32> sizes_;
    int requests_ = 0;
    int frees_ = 0;
    int failAt_ = -1;
    bool failEvery_ = false;
};

#endif  // ZEL_TEXT_TEST_ALLOCATOR_H
