// Stand-in of the UI framework's core runtime: a core object that
// initialises and creates the entry object, and an entry object whose run
// marks a login and a main window with the client's two instance
// properties, joins the per-user window registry, and holds the main thread
// in a message loop until the main window is closed. Every call is
// journaled; HEARTH_SCRIPT makes calls fail (see hearth/Hearth.h).
#include "hearth/Hearth.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "hearth/MessageBus.h"
#include "hearth/Services.h"
#include "hearth/StandinJournal.h"
#include "hearth/XParam.h"
#include "win/Desktop.h"
#include "win/Environment.h"
#include "win/Process.h"
#include "win/Text.h"
#include "win/Window.h"
#include "win/WindowRegistry.h"

#define HEARTH_EXPORT extern "C" __attribute__((visibility("default")))

namespace hearth {
IMessageBus* DefaultMessageBus();  // MessageBus.cpp
IXParam* NewXParam();              // XParam.cpp
void RecordDroppedObject(const win::GUID& classId, const std::u16string& name);  // Services.cpp
}

namespace {

constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);
constexpr const char* kInstancePrefix = "Local\\{{239B7D43-86D5-4E5C-ADE6-CEC42155B475}}";

std::string ScriptValue(const char* key) {
  const char* script = std::getenv("HEARTH_SCRIPT");
  if (!script) return "";
  std::istringstream words(script);
  std::string word;
  const std::string prefix = std::string(key) + "=";
  while (words >> word)
    if (word.compare(0, prefix.size(), prefix) == 0) return word.substr(prefix.size());
  return "";
}

std::string GuidText(const win::GUID& g) {
  char text[40];
  snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
           g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// The client's instance name: the prefix and the program name that the
// launcher put into the environment, without ".exe".
std::string InstanceName() {
  std::string name = win::GetEnvironmentVariable("exename").value_or("");
  for (size_t at; (at = name.find(".exe")) != std::string::npos;) name.erase(at, 4);
  return kInstancePrefix + name;
}

win::LRESULT WindowProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
  if (message == win::WM_CLOSE) {
    standin::Journal("Hearth WM_CLOSE");
    win::PostQuitMessage(0);
    return 0;
  }
  return win::DefWindowProcA(window, message, wParam, lParam);
}

class EntryObject final : public hearth::IUiEntryObject {
 public:
  int32_t QueryInterface(const win::GUID&, void** object) override {
    if (object) *object = nullptr;
    return static_cast<int32_t>(0x80004002u);
  }
  unsigned long AddRef() override { return ++refs_; }
  unsigned long Release() override {
    standin::Journal("Hearth entry Release (2)");
    unsigned long left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  int32_t Run(void*, int showCommand) override {
    standin::Journal("Hearth entry Run (3) show=" + std::to_string(showCommand));
    return HoldMainThread(showCommand);
  }
  int32_t RunSubProcess(void*, int showCommand) override {
    std::string answer = ScriptValue("subprocess");
    int32_t result = answer.empty() ? 1 : (int32_t)std::strtol(answer.c_str(), nullptr, 10);
    standin::Journal("Hearth entry RunSubProcess (4) show=" + std::to_string(showCommand) +
                     " result=" + std::to_string(result));
    return result;
  }

 private:
  ~EntryObject() = default;

  static int32_t HoldMainThread(int showCommand) {
    if (const char* child = std::getenv("HEARTH_CHILD"); child && *child) {
      std::string error;
      auto process = win::ChildProcess::Start(child, {child}, &error);
      standin::Journal(std::string("Hearth child ") + (process ? "exit=" + std::to_string(process->Wait()) : error));
    }
    if (ScriptValue("return") == "1") return 0;

    win::WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.lpszClassName = "HearthStandInFrame";
    win::RegisterClassA(&windowClass);
    const std::string name = InstanceName();
    win::HWND mainWindow = win::CreateWindowExA(0, "HearthStandInFrame", "main", win::WS_OVERLAPPEDWINDOW, 0, 0,
                                                800, 600, nullptr, nullptr, nullptr, nullptr);
    win::ShowWindow(mainWindow, showCommand == win::SW_HIDE ? win::SW_HIDE : win::SW_SHOW);
    win::SetPropA(mainWindow, name.c_str(), reinterpret_cast<void*>(1));
    win::HWND loginWindow = nullptr;
    if (ScriptValue("no_login") != "1") {
      loginWindow = win::CreateWindowExA(0, "HearthStandInFrame", "login", win::WS_OVERLAPPEDWINDOW, 0, 0, 400,
                                         300, nullptr, nullptr, nullptr, nullptr);
      const std::string state = ScriptValue("login_state");
      if (state == "minimized")
        win::ShowWindow(loginWindow, win::SW_MINIMIZE);
      else if (state != "hidden")
        win::ShowWindow(loginWindow, win::SW_SHOW);
      win::SetPropA(loginWindow, (name + "_loginframe").c_str(), reinterpret_cast<void*>(1));
    }
    win::SetWindowRequestObserver([mainWindow, loginWindow](win::HWND window, win::WindowRequest request) {
      const char* which = window == loginWindow ? "login" : window == mainWindow ? "main" : "other";
      standin::Journal(std::string("Hearth window ") + which + " " + win::WindowRequestName(request));
    });
    win::StartWindowRegistry();
    standin::Journal("Hearth ready");
    // A test waits on this pipe until the windows are there to be found.
    if (const char* ready = std::getenv("HEARTH_READY_FIFO"); ready && *ready) {
      int fd = open(ready, O_WRONLY | O_CLOEXEC);
      if (fd >= 0) {
        ssize_t written = write(fd, "ready\n", 6);
        (void)written;
        close(fd);
      }
    }

    win::MSG message;
    while (win::GetMessageA(&message, nullptr, 0, 0) > 0) win::DispatchMessageA(&message);

    win::StopWindowRegistry();
    win::SetWindowRequestObserver(nullptr);
    if (loginWindow) win::DestroyWindow(loginWindow);
    win::DestroyWindow(mainWindow);
    standin::Journal("Hearth run ends");
    return 0;
  }

  std::atomic<unsigned long> refs_{1};
};

class UserContext final : public hearth::IUserContext {
 public:
  explicit UserContext(std::u16string name) : name_(std::move(name)) {}
  int32_t QueryInterface(const win::GUID&, void** object) override {
    if (object) *object = nullptr;
    return static_cast<int32_t>(0x80004002u);
  }
  unsigned long AddRef() override { return ++refs_; }
  unsigned long Release() override {
    const unsigned long left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  void Reserved3() override {}
  void Reserved4() override {}
  void Reserved5() override {}
  void Reserved6() override {}
  void Reserved7() override {}
  void Reserved8() override {}
  void Reserved9() override {}
  void Reserved10() override {}
  void Reserved11() override {}
  void Reserved12() override {}
  void Reserved13() override {}
  void Reserved14() override {}
  const char16_t* GetUserFolderName() override { return name_.c_str(); }

 private:
  std::atomic<unsigned long> refs_{1};
  std::u16string name_;
};

// Names components "component-<n>"; the names live for the process.
class ComponentRegistry final : public hearth::IComponentRegistry {
 public:
  int32_t QueryInterface(const win::GUID&, void** object) override {
    if (object) *object = nullptr;
    return static_cast<int32_t>(0x80004002u);
  }
  unsigned long AddRef() override { return ++refs_; }
  unsigned long Release() override {
    const unsigned long left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  int32_t Register(void* adapter, std::u16string* name) override {
    if (adapter == nullptr || name == nullptr) return static_cast<int32_t>(0x80004003u);
    if (ScriptValue("registry_fail") == "1") return kFail;
    std::lock_guard<std::mutex> guard(Lock());
    *name = win::Utf8ToUtf16("component-" + std::to_string(++Next()));
    Names()[*name] = adapter;
    standin::Journal("Hearth registry Register " + win::Utf16ToUtf8(*name));
    return 0;
  }
  int32_t Unregister(const char16_t* name) override {
    std::lock_guard<std::mutex> guard(Lock());
    if (name == nullptr || Names().erase(name) == 0) return kFail;
    standin::Journal("Hearth registry Unregister " + win::Utf16ToUtf8(name));
    return 0;
  }
  int32_t CallByName(const char16_t* name, intptr_t argument) override {
    std::lock_guard<std::mutex> guard(Lock());
    if (name == nullptr || Names().count(name) == 0) return kFail;
    return static_cast<int32_t>(argument);  // passed through unchanged
  }

 private:
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::map<std::u16string, void*>& Names() {
    static std::map<std::u16string, void*> names;
    return names;
  }
  static unsigned& Next() {
    static unsigned next = 0;
    return next;
  }
  std::atomic<unsigned long> refs_{1};
};

class Core final : public hearth::IHearthCore {
 public:
  int32_t QueryInterface(const win::GUID&, void** object) override {
    if (object) *object = nullptr;
    return static_cast<int32_t>(0x80004002u);
  }
  unsigned long AddRef() override { return ++refs_; }
  unsigned long Release() override {
    standin::Journal("Hearth core Release (2)");
    return --refs_;  // the core lives for the process
  }
  void Reserved3() override {}
  void Reserved4() override {}
  void Reserved5() override {}
  void Reserved6() override {}
  void Reserved7() override {}
  void Reserved8() override {}
  void Reserved9() override {}
  int32_t CreateObject(const win::GUID& classId, const char16_t* name, const win::GUID& iid, void** object) override {
    standin::Journal("Hearth core CreateObject (10) " + GuidText(classId) + " " + GuidText(iid) +
                     " name=" + win::Utf16ToUtf8(name ? name : u""));
    if (!object) return kFail;
    *object = nullptr;
    if (ScriptValue("create_fail") == "1") return kFail;
    if (std::memcmp(&classId, &hearth::kComponentRegistryClass, sizeof(win::GUID)) == 0 &&
        std::memcmp(&iid, &hearth::kComponentRegistryInterface, sizeof(win::GUID)) == 0) {
      *object = static_cast<hearth::IComponentRegistry*>(new ComponentRegistry());
      return 0;
    }
    if (std::memcmp(&classId, &hearth::kXParamClass, sizeof(win::GUID)) == 0 &&
        std::memcmp(&iid, &hearth::kXParamInterface, sizeof(win::GUID)) == 0) {
      *object = hearth::NewXParam();
      return 0;
    }
    if (std::memcmp(&classId, &hearth::kUserContextClass, sizeof(win::GUID)) == 0 &&
        std::memcmp(&iid, &hearth::kUserContextInterface, sizeof(win::GUID)) == 0) {
      const std::string folder = ScriptValue("user_folder");
      *object = static_cast<hearth::IUserContext*>(new UserContext(win::Utf8ToUtf16(folder.empty() ? "user" : folder)));
      return 0;
    }
    if (std::memcmp(&classId, &hearth::kUiEntryObjectClass, sizeof(win::GUID)) != 0 ||
        std::memcmp(&iid, &hearth::kUiEntryObjectInterface, sizeof(win::GUID)) != 0)
      return static_cast<int32_t>(0x80040111u);
    *object = static_cast<hearth::IUiEntryObject*>(new EntryObject());
    return 0;
  }
  int32_t GetDefaultMessageBus(hearth::IMessageBus** bus) override {
    standin::Journal("Hearth core GetDefaultMessageBus (11)");
    if (!bus) return static_cast<int32_t>(0x80004003u);
    *bus = hearth::DefaultMessageBus();
    (*bus)->AddRef();
    return 0;
  }
  void Reserved12() override {}
  void Reserved13() override {}
  void Reserved14() override {}
  int32_t DropObject(const win::GUID& classId, const char16_t* name) override {
    standin::Journal("Hearth core DropObject (15) " + GuidText(classId) + " name=" + win::Utf16ToUtf8(name ? name : u""));
    hearth::RecordDroppedObject(classId, name ? name : u"");
    return 0;
  }
  void Reserved16() override {}
  void Reserved17() override {}
  void Reserved18() override {}
  void Reserved19() override {}
  int32_t Initialize() override {
    bool fail = ScriptValue("init_fail") == "1";
    standin::Journal(std::string("Hearth core Initialize (20)") + (fail ? " failed" : ""));
    return fail ? kFail : 0;
  }

 private:
  std::atomic<unsigned long> refs_{1};
};

Core g_core;

}  // namespace

HEARTH_EXPORT void GetHearth(hearth::IHearthCore** core) {
  standin::Journal("Hearth GetHearth");
  if (!core) return;
  g_core.AddRef();
  *core = &g_core;
}

HEARTH_EXPORT void task_pool_SetMainThreadID(uint32_t threadId) {
  standin::Journal(std::string("Hearth task_pool::SetMainThreadID ") +
                   (threadId == win::GetCurrentThreadId() ? "main" : std::to_string(threadId)));
}

HEARTH_EXPORT void task_pool_create_main_thread_window(void) {
  standin::Journal("Hearth task_pool::create_main_thread_window");
}
