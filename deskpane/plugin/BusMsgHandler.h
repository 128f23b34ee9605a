// Deskpane's base for objects that receive messages from the client's
// message bus, and the helpers that post on it.
//
// A derived class registers its messages in __RegistAll_In_Map with
// AddRegisterMessage, naming a member function that takes the message name
// and the message's parameter. Posts name their sender "%s@%s" of the
// caller tag and this library's file name.
#pragma once

#include <cstdint>
#include <string>

#include "com/Automation.h"
#include "com/Com.h"
#include "hearth/MessageBus.h"
#include "tackle/MsgHandler.h"

namespace deskpane {

using tackle::UnknownPtr;

class CBusMsgHandler : public tackle::CBusMsgHandlerBase {
 public:
  CBusMsgHandler() : tackle::CBusMsgHandlerBase(true) {}
  // Registers every message the class handles.
  virtual com::HRESULT __RegistAll_In_Map() { return com::S_OK; }

  // Subscribes on the bus, then keeps an entry for the member function
  // under the name (replacing the one there); the bus's error stores
  // nothing.
  template <class Derived>
  com::HRESULT AddRegisterMessage(const char16_t* name, const char16_t* callerTag,
                                  void (Derived::*handler)(const std::u16string&, UnknownPtr), int32_t entryType,
                                  bool flagA, bool flagB) {
    static_assert(std::is_base_of_v<CBusMsgHandler, Derived>);
    return AddRegisterMessageEntry(name, callerTag, static_cast<tackle::MsgProc>(handler), entryType, flagA, flagB);
  }

 protected:
  com::HRESULT AddRegisterMessageEntry(const char16_t* name, const char16_t* callerTag, tackle::MsgProc handler,
                                       int32_t entryType, bool flagA, bool flagB);
};

// "%s@%s" of the tag (empty when null) and the file name of the module that
// holds this code.
std::u16string BusSender(const char16_t* callerTag);

// Post on the client's default bus through its operation 8 (with the flag)
// or 7 (without); the parameter may be null. A missing core or bus, or a
// refused post, raises com::ComError with the error.
void PostBusMessage(const char16_t* name, const char16_t* callerTag, hearth::IHearthUnknown* parameter,
                    int32_t value, bool flag);
void PostBusMessageNoFlag(const char16_t* name, const char16_t* callerTag, hearth::IHearthUnknown* parameter,
                          int32_t value);

}  // namespace deskpane
