#include "PwSonicSDK.h"

#include "PwListenerLifecycle.h"

int nPwSonicSDK = 0;

int fnPwSonicSDK()
{
    return 42;
}

CPwSonicSDK::CPwSonicSDK() : impl_(new PwSonicCore::PwListenerLifecycleImp(this)) {}

CPwSonicSDK::CPwSonicSDK(const CPwSonicSDK& other) : impl_(other.impl_), callback_(other.callback_.load()) {}

CPwSonicSDK& CPwSonicSDK::operator=(const CPwSonicSDK& other)
{
    impl_ = other.impl_;
    callback_ = other.callback_.load();
    return *this;
}

void CPwSonicSDK::SetCallback(PwListenerLifecycleCb* callback)
{
    callback_ = callback;
}

void CPwSonicSDK::Start()
{
    if (impl_ != nullptr)
        impl_->Start();
}

void CPwSonicSDK::Stop()
{
    if (impl_ != nullptr)
        impl_->Stop();
}

void CPwSonicSDK::onDetectTokenBegin()
{
    if (PwListenerLifecycleCb* cb = callback_.load())
        cb->onDetectTokenBegin();
}

void CPwSonicSDK::OnDetectTokenStop()
{
    if (PwListenerLifecycleCb* cb = callback_.load())
        cb->OnDetectTokenStop();
}

void CPwSonicSDK::onDetectTokenEnd(const wchar_t* token)
{
    if (PwListenerLifecycleCb* cb = callback_.load())
        cb->onDetectTokenEnd(token);
}
