// The capture pipeline: three fixed audio blocks circulating between a free
// queue and a filled queue. The capture callback takes a free block, copies
// a device buffer into it and queues it as filled; the analysis thread takes
// filled blocks, feeds the tone decoder and returns them to the free queue.
//
// Owned by the lifecycle. Start and Stop come from the host's thread and are
// serialised by the pipeline mutex; PushCapture comes from the device's
// callback thread; the analysis thread makes every token report.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "PwSonicDecoder.h"

namespace PwSonicCore {

class IPwListenerLifecycle;

class PwBuffer
{
public:
    explicit PwBuffer(int capacity);
    virtual ~PwBuffer();
    PwBuffer(const PwBuffer&) = delete;
    PwBuffer& operator=(const PwBuffer&) = delete;

    int capacity;
    int length = 0;
    char* data;
};

// A condition variable bound to its queue's mutex.
class PwCondition
{
public:
    explicit PwCondition(pthread_mutex_t* mutex);
    virtual ~PwCondition();
    void signal();
    void wait();

private:
    pthread_mutex_t* mutex_;
    pthread_cond_t cond_;
};

// A bounded ring of block pointers; created stopped. Put and Take block,
// Stop and Reset do not.
class PwBlockingQueue
{
public:
    explicit PwBlockingQueue(int capacity);
    virtual ~PwBlockingQueue();
    PwBlockingQueue(const PwBlockingQueue&) = delete;
    PwBlockingQueue& operator=(const PwBlockingQueue&) = delete;

    // False when the queue is (or becomes, while waiting for room) stopped.
    bool Put(PwBuffer* block);
    // Null when the queue is stopped, or stopped while waiting.
    PwBuffer* Take();
    // Clears the slots, wakes every waiter.
    void Stop();
    // Empties a stopped queue and runs it again.
    void Reset();

private:
    bool stopped_ = true;
    pthread_mutex_t mutex_;
    PwCondition condition_;
    int capacity_;
    int count_ = 0;
    int readIndex_ = 0;
    int writeIndex_ = 0;
    PwBuffer** slots_;
};

class PwThread
{
public:
    using Entry = void* (*)(void*);
    PwThread(Entry entry, void* argument) : entry_(entry), argument_(argument) {}
    bool Start();
    void Join();

private:
    Entry entry_;
    void* argument_;
    pthread_t handle_{};
    bool started_ = false;
};

class PwSonicPipeline
{
public:
    PwSonicPipeline(IPwListenerLifecycle* lifecycle, int bufferSize, int sampleRate, int bitsPerSample, int channels);
    ~PwSonicPipeline();
    PwSonicPipeline(const PwSonicPipeline&) = delete;
    PwSonicPipeline& operator=(const PwSonicPipeline&) = delete;

    // True when the pipeline started now (and BeginCapture was called).
    bool Start();
    // True when the pipeline stopped now (and EndCapture was called).
    bool Stop();
    bool Running() const { return running_; }
    // From the capture callback: copies the bytes into a free block (waiting
    // for one) and queues it for analysis; dropped when the queues stop.
    void PushCapture(const char* data, int length);

    PwSonicDecoder& Decoder() { return decoder_; }
    // Samples the analysis thread has fed to the decoder since creation.
    uint64_t SamplesFedForTesting() const { return samplesFed_.load(); }

private:
    static void* PwSonicWorker(void* argument);

    std::atomic<bool> running_{false};
    int bufferSize_;
    int sampleRate_;
    int bitsPerSample_;
    int channels_;
    PwBlockingQueue free_{3};
    PwBlockingQueue filled_{3};
    PwSonicDecoder decoder_;
    IPwListenerLifecycle* lifecycle_;
    pthread_mutex_t mutex_;
    PwThread thread_;
    PwBuffer blocks_[3];
    std::atomic<uint64_t> samplesFed_{0};
};

}  // namespace PwSonicCore
