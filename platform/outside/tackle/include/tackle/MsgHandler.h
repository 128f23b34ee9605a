// Tackle's message-bus handler base: an object that the core runtime's
// default bus (hearth/MessageBus.h) knows only through a weak reference,
// with a map from message name to the entry that delivers the message to
// one of the object's member functions.
//
// A handler registers each message it wants with AddRegisterMessageImp and
// ends them all with RemoveAllRegisteredMessage (each names its caller with
// a tag, the class name, two colons and the function name). The bus calls
// OnMsg on the thread that registered, and only while the object lives:
// registration does not keep it alive.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "com/Com.h"
#include "hearth/Hearth.h"

namespace tackle {

inline constexpr com::IID IID_IMsgHandler = com::Guid("E09EE811-9BA1-4B2F-8B68-BA776961461B");
inline constexpr com::IID IID_IWeakRef = com::Guid("6D0F4C31-2E8B-4B7A-9A55-1F3C0E7B92A4");
inline constexpr com::IID IID_ISupportWeakRef = com::Guid("6D0F4C32-2E8B-4B7A-9A55-1F3C0E7B92A4");

// A weak reference: Resolve hands out a counted interface of the object
// while it lives, E_FAIL once its last reference went.
struct IWeakRef : com::IUnknown {
  virtual com::HRESULT Resolve(com::REFIID iid, void** object) = 0;

 protected:
  ~IWeakRef() = default;
};

struct ISupportWeakRef : com::IUnknown {
  virtual com::HRESULT GetWeakRef(IWeakRef** weak) = 0;  // slot 3

 protected:
  ~ISupportWeakRef() = default;
};

// The bus's view of a handler: slot 4 receives a message with its
// parameter (may be null) and two values the handler ignores.
struct IMsgHandler : ISupportWeakRef {
  virtual com::HRESULT OnMsg(const char16_t* name, hearth::IHearthUnknown* parameter, intptr_t first,
                             intptr_t second) = 0;

 protected:
  ~IMsgHandler() = default;
};

// What kind of registration an entry is; the client's libraries use 2 (the
// client's own requests) and 3 (business messages).
enum HandlerEntryType : int32_t { kHandlerEntryUi = 2, kHandlerEntryBiz = 3 };

// A counted reference to a parameter object.
class UnknownPtr {
 public:
  UnknownPtr() = default;
  UnknownPtr(hearth::IHearthUnknown* object) : object_(object) {  // NOLINT: takes its own reference
    if (object_ != nullptr) object_->AddRef();
  }
  UnknownPtr(const UnknownPtr& other) : UnknownPtr(other.object_) {}
  UnknownPtr& operator=(const UnknownPtr& other) {
    if (other.object_ != nullptr) other.object_->AddRef();
    if (object_ != nullptr) object_->Release();
    object_ = other.object_;
    return *this;
  }
  ~UnknownPtr() {
    if (object_ != nullptr) object_->Release();
  }
  hearth::IHearthUnknown* Get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  hearth::IHearthUnknown* object_ = nullptr;
};

class CBusMsgHandlerBase;

// Delivers one message to the handler object.
class MsgProcEntryBase {
 public:
  virtual ~MsgProcEntryBase() = default;
  virtual void Invoke(CBusMsgHandlerBase* handler, const char16_t* name, hearth::IHearthUnknown* parameter,
                      intptr_t first, intptr_t second) = 0;
};

template <class MemberFunction>
class MsgProcEntry_t final : public MsgProcEntryBase {
 public:
  explicit MsgProcEntry_t(MemberFunction function) : function_(function) {}
  // Nothing happens without a handler or a member function.
  void Invoke(CBusMsgHandlerBase* handler, const char16_t* name, hearth::IHearthUnknown* parameter, intptr_t,
              intptr_t) override {
    if (handler == nullptr || function_ == nullptr) return;
    const std::u16string message = name != nullptr ? name : u"";
    (handler->*function_)(message, UnknownPtr(parameter));
  }

 private:
  MemberFunction function_;
};

using MsgProc = void (CBusMsgHandlerBase::*)(const std::u16string& name, UnknownPtr parameter);
using MsgProcEntry = MsgProcEntry_t<MsgProc>;

class WeakRefBlock;

// The base: an atomic reference count (the COM object around it counts in
// it) and weak references handed to the bus.
class CBusMsgHandlerBase : public com::ComObjectRoot, public IMsgHandler {
 public:
  explicit CBusMsgHandlerBase(bool multiThreaded = true);
  virtual ~CBusMsgHandlerBase();
  CBusMsgHandlerBase(const CBusMsgHandlerBase&) = delete;
  CBusMsgHandlerBase& operator=(const CBusMsgHandlerBase&) = delete;

  com::HRESULT GetWeakRef(IWeakRef** weak) override;
  // Finds the entry of the name and runs it; S_FALSE when there is none.
  com::HRESULT OnMsg(const char16_t* name, hearth::IHearthUnknown* parameter, intptr_t first,
                     intptr_t second) override;

  // Subscribes this object to the message on the default bus; the bus's
  // error when there is no bus or it refuses.
  com::HRESULT AddRegisterMessageImp(const char16_t* name, const char16_t* callerTag, int32_t entryType,
                                     bool flagA, bool flagB);
  // Ends every subscription of this object.
  com::HRESULT RemoveAllRegisteredMessage(const char16_t* callerTag);

  // Stores the entry under the name (null: the empty name), replacing the
  // entry there.
  void SetMsgProcEntry(const char16_t* name, std::shared_ptr<MsgProcEntryBase> entry);
  size_t MsgProcEntryCount() const;

  // A counted reference while the count is not 0 (for the weak reference).
  bool TryAddRef();

 private:
  mutable std::mutex entriesLock_;
  std::map<std::u16string, std::shared_ptr<MsgProcEntryBase>> entries_;
  WeakRefBlock* weak_ = nullptr;
  bool subscribed_ = false;
};

}  // namespace tackle
