// The base of the SDK's long-lived services (the debug log, the worker
// pools): a name, a lifecycle state and a kind, behind one fixed table of
// virtual operations whose slot order every module keeps.
//
// The accessors are not locked: state is an atomic so that pool threads may
// read it while another thread stops the pool; name and kind are set by the
// owner before the module is shared.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace Kq::Common {

enum ModuleState : int32_t {
  Initialising = 0,
  Initialised = 1,
  Starting = 2,
  Running = 3,
  Stopping = 5,
  Stopped = 6,
  Created = 8,
};

class Module {
 public:
  Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  virtual int Init(int value, const void* argument);  // slot 0
  virtual int Uninit();                                // slot 1
  virtual int Start();                                 // slot 2
  virtual int Stop(int flags);                         // slot 3
  virtual int Run();                                   // slot 4
  virtual int Resume();                                // slot 5, overridden by none
  virtual void SetName(const char* text);              // slot 6
  virtual const char* Name() const;                    // slot 7
  virtual int State() const;                           // slot 8
  virtual void SetState(int value);                    // slot 9
  virtual int Kind() const;                            // slot 10
  virtual void SetKind(int value);                     // slot 11
  virtual int ConstantQuery() const;                   // slot 12, answers 40
  virtual ~Module();                                   // slot 13

  // The worker pool's names for the same slots.
  int Fini() { return Uninit(); }
  const char* GetName() const { return Name(); }
  int GetState() const { return State(); }
  int GetKind() const { return Kind(); }

 private:
  std::string name_;
  std::atomic<int32_t> state_{Created};
  int32_t kind_ = 0;
};

}  // namespace Kq::Common
