#include "PwSonicPipeline.h"

#include <cstring>

#include "PwListenerLifecycle.h"

namespace PwSonicCore {

PwBuffer::PwBuffer(int capacity) : capacity(capacity), data(new char[size_t(capacity)]) {}

PwBuffer::~PwBuffer()
{
    delete[] data;
}

PwCondition::PwCondition(pthread_mutex_t* mutex) : mutex_(mutex)
{
    pthread_cond_init(&cond_, nullptr);
}

PwCondition::~PwCondition()
{
    pthread_cond_destroy(&cond_);
}

void PwCondition::signal()
{
    pthread_cond_signal(&cond_);
}

void PwCondition::wait()
{
    pthread_cond_wait(&cond_, mutex_);
}

PwBlockingQueue::PwBlockingQueue(int capacity)
    : condition_(&mutex_), capacity_(capacity), slots_(new PwBuffer*[size_t(capacity)]())
{
    pthread_mutex_init(&mutex_, nullptr);
}

PwBlockingQueue::~PwBlockingQueue()
{
    delete[] slots_;
    pthread_mutex_destroy(&mutex_);
}

// One condition serves takers and putters alike, and a put or take signals
// it only on the edge it alone can see (empty to one, full to one less): a
// single waiter of each kind at most, as the pipeline has.
bool PwBlockingQueue::Put(PwBuffer* block)
{
    pthread_mutex_lock(&mutex_);
    if (stopped_)
    {
        pthread_mutex_unlock(&mutex_);
        return false;
    }
    while (count_ >= capacity_ && !stopped_)
        condition_.wait();
    // A put woken by Stop lands in the stopped queue; Reset discards it.
    slots_[writeIndex_] = block;
    writeIndex_ = (writeIndex_ + 1) % capacity_;
    const bool wasEmpty = count_ == 0;
    if (count_ < capacity_)
        ++count_;
    if (wasEmpty)
        condition_.signal();
    pthread_mutex_unlock(&mutex_);
    return true;
}

PwBuffer* PwBlockingQueue::Take()
{
    pthread_mutex_lock(&mutex_);
    if (stopped_)
    {
        pthread_mutex_unlock(&mutex_);
        return nullptr;
    }
    while (count_ == 0 && !stopped_)
        condition_.wait();
    PwBuffer* block = slots_[readIndex_];
    slots_[readIndex_] = nullptr;
    readIndex_ = (readIndex_ + 1) % capacity_;
    if (count_ == capacity_)
        condition_.signal();
    if (count_ > 0)
        --count_;
    pthread_mutex_unlock(&mutex_);
    return block;
}

void PwBlockingQueue::Stop()
{
    pthread_mutex_lock(&mutex_);
    if (!stopped_)
    {
        for (int i = 0; i < capacity_; ++i)
            slots_[i] = nullptr;
        stopped_ = true;
        condition_.signal();
    }
    pthread_mutex_unlock(&mutex_);
}

void PwBlockingQueue::Reset()
{
    pthread_mutex_lock(&mutex_);
    if (stopped_)
    {
        count_ = 0;
        readIndex_ = 0;
        writeIndex_ = 0;
        for (int i = 0; i < capacity_; ++i)
            slots_[i] = nullptr;
        stopped_ = false;
    }
    pthread_mutex_unlock(&mutex_);
}

bool PwThread::Start()
{
    started_ = pthread_create(&handle_, nullptr, entry_, argument_) == 0;
    return started_;
}

void PwThread::Join()
{
    if (started_)
        pthread_join(handle_, nullptr);
    started_ = false;
}

PwSonicPipeline::PwSonicPipeline(IPwListenerLifecycle* lifecycle, int bufferSize, int sampleRate, int bitsPerSample,
                                 int channels)
    : bufferSize_(bufferSize),
      sampleRate_(sampleRate),
      bitsPerSample_(bitsPerSample),
      channels_(channels),
      decoder_(lifecycle),
      lifecycle_(lifecycle),
      thread_(&PwSonicWorker, this),
      blocks_{PwBuffer(bufferSize), PwBuffer(bufferSize), PwBuffer(bufferSize)}
{
    pthread_mutex_init(&mutex_, nullptr);
}

PwSonicPipeline::~PwSonicPipeline()
{
    Stop();
    pthread_mutex_destroy(&mutex_);
}

bool PwSonicPipeline::Start()
{
    pthread_mutex_lock(&mutex_);
    if (running_)
    {
        pthread_mutex_unlock(&mutex_);
        return false;
    }
    free_.Reset();
    filled_.Reset();
    for (PwBuffer& block : blocks_)
        free_.Put(&block);
    // Running before the thread exists, so that it never sees a pipeline
    // that is starting as stopped.
    running_ = true;
    thread_.Start();
    decoder_.Start();
    lifecycle_->BeginCapture();
    pthread_mutex_unlock(&mutex_);
    return true;
}

bool PwSonicPipeline::Stop()
{
    pthread_mutex_lock(&mutex_);
    if (!running_)
    {
        pthread_mutex_unlock(&mutex_);
        return false;
    }
    free_.Stop();
    filled_.Stop();
    decoder_.Stop();
    lifecycle_->EndCapture();
    thread_.Join();
    running_ = false;
    pthread_mutex_unlock(&mutex_);
    return true;
}

void PwSonicPipeline::PushCapture(const char* data, int length)
{
    PwBuffer* block = free_.Take();
    if (block == nullptr)
        return;
    // An empty block would end the analysis thread and leave this callback
    // waiting for a free block for ever: what does not fit is dropped and
    // the block goes back unused.
    if (length <= 0 || length > block->capacity)
    {
        free_.Put(block);
        return;
    }
    std::memcpy(block->data, data, size_t(length));
    block->length = length;
    filled_.Put(block);
}

void* PwSonicPipeline::PwSonicWorker(void* argument)
{
    auto* self = static_cast<PwSonicPipeline*>(argument);
    while (true)
    {
        PwBuffer* block = self->filled_.Take();
        if (!self->running_ || block == nullptr || block->length <= 0)
            break;
        const int samples = block->length / 2;
        self->decoder_.Feed(reinterpret_cast<const int16_t*>(block->data), samples);
        self->samplesFed_ += uint64_t(samples);
        self->free_.Put(block);
    }
    return nullptr;
}

}  // namespace PwSonicCore
