// The core runtime's message bus, as the client's libraries post on it: the
// core (hearth/Hearth.h, slot 11) hands out its default bus, and a post
// names the message, its sender, a parameter object, a value and a flag.
//
// The stand-in delivers nothing: it keeps every post for tests to read, and
// tests can make the next posts fail.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hearth/Hearth.h"

#define HEARTH_API __attribute__((visibility("default")))

namespace hearth {

class IMessageBus : public IHearthUnknown {
 public:
  // Slot 3: posts the message; name and sender are system strings, the
  // parameter may be null (the bus takes its own reference). Negative on
  // failure.
  virtual int32_t PostMessage(const char16_t* name, const char16_t* sender, IHearthUnknown* parameter,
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
};

// Test hooks: the posts kept so far, handed over (and forgotten); the next
// `count` posts fail with E_FAIL and are not kept; waits until at least
// `count` posts are kept (without taking them).
HEARTH_API std::vector<BusPost> TakeBusPostsForTesting();
HEARTH_API void FailBusPostsForTesting(int count);
HEARTH_API void WaitForBusPostsForTesting(size_t count);

}  // namespace hearth

// For libraries linked against the runtime: a new reference to the core.
extern "C" HEARTH_API void GetHearth(hearth::IHearthCore** core);
