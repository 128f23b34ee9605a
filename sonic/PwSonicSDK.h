// The sound-wave token detector's exported interface. A host creates one
// CPwSonicSDK, gives it a callback object and starts it; the detector then
// listens on the default microphone and reports each token it hears.
//
// Reports come on the detector's analysis thread (onDetectTokenBegin,
// onDetectTokenEnd) and on the thread that calls Stop (OnDetectTokenStop).
// A callback must not call Stop from a token report: Stop waits for the
// analysis thread. Copies share one detector; it lives until the process
// ends.
#pragma once

#include <atomic>

#define PWSONICSDK_API __attribute__((visibility("default")))

class PWSONICSDK_API PwListenerLifecycleCb
{
public:
    // A preamble was heard: a token starts.
    virtual void onDetectTokenBegin() = 0;
    // Capture has stopped.
    virtual void OnDetectTokenStop() = 0;
    // A token has ended; the text (empty when it could not be decoded) is
    // valid during the call only.
    virtual void onDetectTokenEnd(const wchar_t* token) = 0;

protected:
    ~PwListenerLifecycleCb() = default;
};

namespace PwSonicCore {
class PwListenerLifecycleImp;
}

class PWSONICSDK_API CPwSonicSDK : public PwListenerLifecycleCb
{
public:
    CPwSonicSDK();
    CPwSonicSDK(const CPwSonicSDK& other);
    CPwSonicSDK& operator=(const CPwSonicSDK& other);

    // Null silences the reports.
    void SetCallback(PwListenerLifecycleCb* callback);
    void Start();
    void Stop();

    void onDetectTokenBegin() override;
    void OnDetectTokenStop() override;
    void onDetectTokenEnd(const wchar_t* token) override;

private:
    friend struct PwSonicTestAccess;

    PwSonicCore::PwListenerLifecycleImp* impl_;
    // Set on the host's thread, read on the analysis thread.
    std::atomic<PwListenerLifecycleCb*> callback_{nullptr};
};

extern "C++" PWSONICSDK_API int fnPwSonicSDK();
extern PWSONICSDK_API int nPwSonicSDK;
