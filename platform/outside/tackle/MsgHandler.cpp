// Tackle's bus-handler base (see tackle/MsgHandler.h).
#include "tackle/MsgHandler.h"

#include <atomic>

#include "hearth/MessageBus.h"

namespace tackle {

// The weak reference the handler hands out: it names the handler until
// the handler's destructor cuts it off.
class WeakRefBlock final : public IWeakRef {
 public:
  explicit WeakRefBlock(CBusMsgHandlerBase* target) : target_(target) {}
  com::HRESULT QueryInterface(com::REFIID iid, void** object) override {
    if (object == nullptr) return com::E_POINTER;
    if (win::IsEqualGUID(iid, IID_IWeakRef) || win::IsEqualGUID(iid, com::IID_IUnknown)) {
      AddRef();
      *object = static_cast<IWeakRef*>(this);
      return com::S_OK;
    }
    *object = nullptr;
    return com::E_NOINTERFACE;
  }
  com::ULONG AddRef() override { return ++refs_; }
  com::ULONG Release() override {
    const com::ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  com::HRESULT Resolve(com::REFIID iid, void** object) override {
    if (object == nullptr) return com::E_POINTER;
    *object = nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    if (target_ == nullptr || !target_->TryAddRef()) return com::E_FAIL;
    IMsgHandler* handler = target_;
    const com::HRESULT hr = handler->QueryInterface(iid, object);
    handler->Release();
    return hr;
  }
  void Cut() {
    std::lock_guard<std::mutex> guard(lock_);
    target_ = nullptr;
  }

 private:
  ~WeakRefBlock() = default;
  std::atomic<com::ULONG> refs_{1};
  std::mutex lock_;
  CBusMsgHandlerBase* target_;
};

namespace {

// The subscription object the bus keeps: it reaches the handler through
// its weak reference only.
class Subscriber final : public hearth::IBusSubscriber {
 public:
  explicit Subscriber(IWeakRef* weak) : weak_(weak) { weak_->AddRef(); }
  int32_t QueryInterface(const win::GUID&, void** object) override {
    if (object != nullptr) *object = nullptr;
    return com::E_NOINTERFACE;
  }
  unsigned long AddRef() override { return ++refs_; }
  unsigned long Release() override {
    const unsigned long left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  void Deliver(const char16_t* name, hearth::IHearthUnknown* parameter) override {
    void* object = nullptr;
    if (com::Failed(weak_->Resolve(IID_IMsgHandler, &object)) || object == nullptr) return;
    auto* handler = static_cast<IMsgHandler*>(object);
    handler->OnMsg(name, parameter, 0, 0);
    handler->Release();
  }

 private:
  ~Subscriber() { weak_->Release(); }
  std::atomic<unsigned long> refs_{1};
  IWeakRef* weak_;
};

com::HRESULT DefaultBus(hearth::IMessageBus** bus) {
  *bus = nullptr;
  hearth::IHearthCore* core = nullptr;
  GetHearth(&core);
  if (core == nullptr) return com::E_FAIL;
  const int32_t status = core->GetDefaultMessageBus(bus);
  core->Release();
  if (status < 0) return status;
  return *bus != nullptr ? com::S_OK : com::E_FAIL;
}

}  // namespace

CBusMsgHandlerBase::CBusMsgHandlerBase(bool) : weak_(new WeakRefBlock(this)) {}

CBusMsgHandlerBase::~CBusMsgHandlerBase() {
  weak_->Cut();
  weak_->Release();
  // The bus forgets a handler that is gone.
  if (subscribed_) RemoveAllRegisteredMessage(u"CBusMsgHandlerBase::~CBusMsgHandlerBase");
}

bool CBusMsgHandlerBase::TryAddRef() {
  if (outer_ != nullptr) return false;  // an aggregate's part is not resolved weakly
  com::ULONG count = refs_.load();
  while (count != 0)
    if (refs_.compare_exchange_weak(count, count + 1)) return true;
  return false;
}

com::HRESULT CBusMsgHandlerBase::GetWeakRef(IWeakRef** weak) {
  if (weak == nullptr) return com::E_POINTER;
  weak_->AddRef();
  *weak = weak_;
  return com::S_OK;
}

com::HRESULT CBusMsgHandlerBase::OnMsg(const char16_t* name, hearth::IHearthUnknown* parameter, intptr_t first,
                                       intptr_t second) {
  std::shared_ptr<MsgProcEntryBase> entry;
  {
    std::lock_guard<std::mutex> guard(entriesLock_);
    auto found = entries_.find(name != nullptr ? name : u"");
    if (found == entries_.end()) return com::S_FALSE;
    entry = found->second;
  }
  if (entry != nullptr) entry->Invoke(this, name, parameter, first, second);
  return com::S_OK;
}

com::HRESULT CBusMsgHandlerBase::AddRegisterMessageImp(const char16_t* name, const char16_t* callerTag,
                                                       int32_t entryType, bool flagA, bool flagB) {
  hearth::IMessageBus* bus = nullptr;
  com::HRESULT hr = DefaultBus(&bus);
  if (com::Failed(hr)) return hr;
  auto* subscriber = new Subscriber(weak_);
  subscribed_ = true;
  hr = bus->Subscribe(name != nullptr ? name : u"", callerTag, static_cast<const void*>(this), subscriber,
                      entryType, flagA, flagB);
  subscriber->Release();
  bus->Release();
  return hr;
}

com::HRESULT CBusMsgHandlerBase::RemoveAllRegisteredMessage(const char16_t* callerTag) {
  hearth::IMessageBus* bus = nullptr;
  com::HRESULT hr = DefaultBus(&bus);
  if (com::Failed(hr)) return hr;
  hr = bus->UnsubscribeAll(static_cast<const void*>(this), callerTag);
  bus->Release();
  return hr;
}

void CBusMsgHandlerBase::SetMsgProcEntry(const char16_t* name, std::shared_ptr<MsgProcEntryBase> entry) {
  std::lock_guard<std::mutex> guard(entriesLock_);
  entries_[name != nullptr ? name : u""] = std::move(entry);
}

size_t CBusMsgHandlerBase::MsgProcEntryCount() const {
  std::lock_guard<std::mutex> guard(entriesLock_);
  return entries_.size();
}

}  // namespace tackle
