// The core runtime's message bus, as the client's libraries post on it: the
// core (hearth/Hearth.h, slot 11) hands out its default bus, and a post
// names the message, its sender, a parameter object, a value and a flag.
//
// Handlers subscribe to message names (slot 4) with a subscriber object the
// bus keeps until the subscription ends (slot 5); the subscriber decides
// whether its handler still lives. A post is delivered on the thread that
// subscribed, when that thread runs DispatchBusMessages (the client's UI
// thread does so from its message loop), never inside the post.
//
// The stand-in also keeps every post for tests to read, and tests can make
// the next posts fail (a failed post is neither kept nor delivered).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hearth/Hearth.h"

#define HEARTH_API __attribute__((visibility("default")))

namespace hearth {

// What a subscription hands the bus: told each message posted under the
// subscribed name, with the post's parameter (may be null).
class IBusSubscriber : public IHearthUnknown {
 public:
  virtual void Deliver(const char16_t* name, IHearthUnknown* parameter) = 0;  // slot 3

 protected:
  ~IBusSubscriber() = default;
};

class IMessageBus : public IHearthUnknown {
 public:
  // Slot 3: posts the message; name and sender are system strings, the
  // parameter may be null (the bus takes its own reference). Negative on
  // failure.
  virtual int32_t PostMessage(const char16_t* name, const char16_t* sender, IHearthUnknown* parameter,
                              int32_t value, bool flag) = 0;
  // Slot 4: subscribes the owner (any address that names the handler) to
  // the message name; a later subscription of the same owner and name
  // replaces the earlier one. The bus keeps a reference to the subscriber.
  // The caller tag names the registering function; the entry type and the
  // two flags are kept with the subscription.
  virtual int32_t Subscribe(const char16_t* name, const char16_t* callerTag, const void* owner,
                            IBusSubscriber* subscriber, int32_t entryType, bool flagA, bool flagB) = 0;
  // Slot 5: ends every subscription of the owner; what was posted to it and
  // not yet delivered is dropped.
  virtual int32_t UnsubscribeAll(const void* owner, const char16_t* callerTag) = 0;
  virtual void Reserved6() = 0;
  // Slot 7: posts without the flag.
  virtual int32_t PostMessageNoFlag(const char16_t* name, const char16_t* sender, IHearthUnknown* parameter,
                                    int32_t value) = 0;
  // Slot 8: posts with the flag.
  virtual int32_t PostBusMessage(const char16_t* name, const char16_t* sender, IHearthUnknown* parameter,
                                 int32_t value, bool flag) = 0;

 protected:
  ~IMessageBus() = default;
};

// One post as the stand-in bus kept it; the parameter holds a reference.
struct BusPost {
  std::u16string name;
  std::u16string sender;
  std::shared_ptr<IHearthUnknown> parameter;
  int32_t value = 0;
  bool flag = false;
  int slot = 3;  // the bus operation that took it: 3, 7 or 8
};

// One live subscription.
struct BusSubscription {
  std::u16string name;
  std::u16string callerTag;
  const void* owner = nullptr;
  int32_t entryType = 0;
  bool flagA = false;
  bool flagB = false;
};

// Runs the deliveries waiting for the calling thread's subscriptions,
// including those that the handlers' own posts add; the number run.
HEARTH_API size_t DispatchBusMessages();

// Test hooks: the posts kept so far, handed over (and forgotten); the next
// `count` posts fail with E_FAIL and are not kept; waits until at least
// `count` posts are kept (without taking them).
HEARTH_API std::vector<BusPost> TakeBusPostsForTesting();
HEARTH_API void FailBusPostsForTesting(int count);
HEARTH_API void WaitForBusPostsForTesting(size_t count);
// The live subscriptions, in the order they were made.
HEARTH_API std::vector<BusSubscription> BusSubscriptionsForTesting();

}  // namespace hearth

// For libraries linked against the runtime: a new reference to the core.
extern "C" HEARTH_API void GetHearth(hearth::IHearthCore** core);
