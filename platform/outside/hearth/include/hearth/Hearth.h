// The interface of the UI framework's core runtime Hearth, as the launcher
// binds it.
//
// The library is loaded by absolute path from beside the program and its C
// entry points are looked up by name. The core object and the objects it
// creates are reference-counted objects whose tables of operations are
// called by slot, so the slot order below is the interface: the core's
// release is slot 2, its object creation slot 10 and its initialisation
// slot 20; the entry object's release is slot 2, its run slot 3 and its
// sub-process run slot 4. The reserved slots are never called by the
// launcher. Statuses are 32-bit and negative on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "win/Guid.h"

namespace hearth {

class IMessageBus;

class IHearthUnknown {
 public:
  virtual int32_t QueryInterface(const win::GUID& iid, void** object) = 0;  // slot 0
  virtual unsigned long AddRef() = 0;                                      // slot 1
  virtual unsigned long Release() = 0;                                     // slot 2

 protected:
  ~IHearthUnknown() = default;
};

class IHearthCore : public IHearthUnknown {
 public:
  virtual void Reserved3() = 0;
  virtual void Reserved4() = 0;
  virtual void Reserved5() = 0;
  virtual void Reserved6() = 0;
  virtual void Reserved7() = 0;
  virtual void Reserved8() = 0;
  virtual void Reserved9() = 0;
  // Slot 10: creates an object of the class with the interface; `name` is a
  // system string (may be empty).
  virtual int32_t CreateObject(const win::GUID& classId, const char16_t* name, const win::GUID& iid,
                            void** object) = 0;
  // Slot 11: a new reference to the runtime's default message bus
  // (hearth/MessageBus.h); negative when there is none.
  virtual int32_t GetDefaultMessageBus(IMessageBus** bus) = 0;
  virtual void Reserved12() = 0;
  virtual void Reserved13() = 0;
  virtual void Reserved14() = 0;
  // Slot 15: drops the object the runtime keeps for the class under the
  // name (may be empty).
  virtual int32_t DropObject(const win::GUID& classId, const char16_t* name) = 0;
  virtual void Reserved16() = 0;
  virtual void Reserved17() = 0;
  virtual void Reserved18() = 0;
  virtual void Reserved19() = 0;
  virtual int32_t Initialize() = 0;  // slot 20

 protected:
  ~IHearthCore() = default;
};

// The UI framework's entry object ({38A4EB27-59B4-49D6-B94B-E5A17195490F},
// interface {44F831A4-118D-4423-9F69-D04105F8B4D1}).
class IUiEntryObject : public IHearthUnknown {
 public:
  // Slot 3: holds the calling (main) thread for the life of the client.
  virtual int32_t Run(void* instance, int showCommand) = 0;
  // Slot 4: offers a sub-process launch; 0 when it handled it.
  virtual int32_t RunSubProcess(void* instance, int showCommand) = 0;

 protected:
  ~IUiEntryObject() = default;
};

inline constexpr win::GUID kUiEntryObjectClass = {
    0x38A4EB27, 0x59B4, 0x49D6, {0xB9, 0x4B, 0xE5, 0xA1, 0x71, 0x95, 0x49, 0x0F}};
inline constexpr win::GUID kUiEntryObjectInterface = {
    0x44F831A4, 0x118D, 0x4423, {0x9F, 0x69, 0xD0, 0x41, 0x05, 0xF8, 0xB4, 0xD1}};

// The runtime's per-user context ({9C315FDA-A748-4C85-87A1-67DC6E4EFB35},
// interface {ACCE8EDF-EE64-4058-B76D-A0EE6A019FD2}): slot 15 gives the name
// of the signed-in user's folder, valid while the object lives.
class IUserContext : public IHearthUnknown {
 public:
  virtual void Reserved3() = 0;
  virtual void Reserved4() = 0;
  virtual void Reserved5() = 0;
  virtual void Reserved6() = 0;
  virtual void Reserved7() = 0;
  virtual void Reserved8() = 0;
  virtual void Reserved9() = 0;
  virtual void Reserved10() = 0;
  virtual void Reserved11() = 0;
  virtual void Reserved12() = 0;
  virtual void Reserved13() = 0;
  virtual void Reserved14() = 0;
  virtual const char16_t* GetUserFolderName() = 0;  // slot 15

 protected:
  ~IUserContext() = default;
};

inline constexpr win::GUID kUserContextClass = {
    0x9C315FDA, 0xA748, 0x4C85, {0x87, 0xA1, 0x67, 0xDC, 0x6E, 0x4E, 0xFB, 0x35}};
inline constexpr win::GUID kUserContextInterface = {
    0xACCE8EDF, 0xEE64, 0x4058, {0xB7, 0x6D, 0xA0, 0xEE, 0x6A, 0x01, 0x9F, 0xD2}};

// The framework's component registry ({B215D1C5-92A1-4705-A92A-1CB87130B63F},
// interface {42871475-A021-41DB-89DB-759AD7D3AEF2}): components register
// under a name the registry gives.
class IComponentRegistry : public IHearthUnknown {
 public:
  virtual int32_t Register(void* adapter, std::u16string* name) = 0;              // slot 3
  virtual int32_t Unregister(const char16_t* name) = 0;                          // slot 4
  virtual int32_t CallByName(const char16_t* name, intptr_t argument) = 0;       // slot 5

 protected:
  ~IComponentRegistry() = default;
};

inline constexpr win::GUID kComponentRegistryClass = {
    0xB215D1C5, 0x92A1, 0x4705, {0xA9, 0x2A, 0x1C, 0xB8, 0x71, 0x30, 0xB6, 0x3F}};
inline constexpr win::GUID kComponentRegistryInterface = {
    0x42871475, 0xA021, 0x41DB, {0x89, 0xDB, 0x75, 0x9A, 0xD7, 0xD3, 0xAE, 0xF2}};

}  // namespace hearth

extern "C" {
// GetHearth: stores a new reference to the core object in *core.
typedef void (*GetHearthFn)(hearth::IHearthCore** core);
// task_pool::SetMainThreadID and task_pool::create_main_thread_window.
typedef void (*TaskPoolSetMainThreadIdFn)(uint32_t threadId);
typedef void (*TaskPoolCreateMainThreadWindowFn)(void);
}

#define HEARTH_LIBRARY_BASE_NAME "Hearth"
#define HEARTH_GET_HEARTH "GetHearth"
#define HEARTH_SET_MAIN_THREAD_ID "task_pool_SetMainThreadID"
#define HEARTH_CREATE_MAIN_THREAD_WINDOW "task_pool_create_main_thread_window"

// The stand-ins record their calls in the journal of
// hearth/StandinJournal.h. Hearth's behaviour is scripted through
// HEARTH_SCRIPT, blank-separated key=value words:
//   init_fail=1       Initialize (slot 20) fails
//   create_fail=1     CreateObject (slot 10) fails
//   user_folder=NAME  the per-user context's folder name (default "user")
//   registry_fail=1   the component registry refuses registrations
//   subprocess=N      RunSubProcess answers N (default 1: not handled)
//   no_login=1        Run makes no login window, only the main one
//   login_state=S     the login window starts "minimized", "hidden" or shown
//   return=1          Run returns at once instead of holding the thread
// and HEARTH_CHILD names a program Run starts (with posix_spawn, argument
// vector {program}) and waits for before it holds the thread. The run ends
// when the main window is closed (a "close" request of the window registry).
// Once its windows are registered, Run writes "ready" into the pipe that
// HEARTH_READY_FIFO names, so a test can wait for it without a timer.
