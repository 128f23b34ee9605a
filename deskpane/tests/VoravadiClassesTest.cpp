// The connection hook's clean-up, and the library's side of the screenshot
// link and of its bus senders, through the built libDeskpane.so.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ComClasses.h"
#include "RemoteAssistSupport.h"
#include "ResourceFolders.h"
#include "win/Text.h"

namespace deskpane {
namespace {

namespace fs = std::filesystem;

std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) out.append(chunk, n);
  const int code = pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(code) ? WEXITSTATUS(code) : -1;
  return out;
}

struct TempDir {
  TempDir() {
    char pattern[] = "/tmp/deskpane-voravadi-XXXXXX";
    EXPECT_NE(mkdtemp(pattern), nullptr);
    path = pattern;
  }
  ~TempDir() { fs::remove_all(path); }
  std::string path;
};

TEST(VoravadiPlugin, ConnectEmptiesBothTemporaryFoldersAndMissingOnesAreFine) {
  TempDir root;
  fs::create_directories(root.path + "/bin");
  SetProgramPathForTesting(win::Utf8ToUtf16(root.path + "/bin/Quorvel"));
  setenv("HEARTH_SCRIPT", "user_folder=bob", 1);
  void* object = nullptr;
  ASSERT_EQ(com::ComCreateInstance<CVoravadiPlugin>(ChatFrameModule(), nullptr, IID_IVoravadiPlugin, &object),
            com::S_OK);
  auto* plugin = static_cast<IVoravadiPlugin*>(object);
  // Nothing there yet.
  EXPECT_EQ(plugin->OnConnect(), com::S_OK);

  const std::string temp = root.path + "/bin/images/Voravadi/temp/bob/";
  for (const char* file : {"Voravadi/a.png", "Voravadi/sub/kept.png", "NWVoravadi/b.png", "Other/c.png"}) {
    fs::create_directories(fs::path(temp + file).parent_path());
    std::ofstream(temp + file) << "x";
  }
  EXPECT_EQ(plugin->OnConnect(), com::S_OK);
  EXPECT_FALSE(fs::exists(temp + "Voravadi/a.png"));
  EXPECT_FALSE(fs::exists(temp + "NWVoravadi/b.png"));
  EXPECT_TRUE(fs::exists(temp + "Voravadi/sub/kept.png"));
  EXPECT_TRUE(fs::exists(temp + "Other/c.png"));
  EXPECT_EQ(plugin->OnDisconnect(), com::S_OK);
  com::CComBSTR user(u"someone");
  EXPECT_EQ(plugin->Invite(user.Get()), com::S_OK);
  EXPECT_EQ(plugin->Invite(nullptr), com::S_OK);
  plugin->Release();
  unsetenv("HEARTH_SCRIPT");
  SetProgramPathForTesting(u"");
}

TEST(VoravadiProxy, AnswersItsInterfaceAndTheBusHandlerOnly) {
  void* object = nullptr;
  ASSERT_EQ(com::ComCreateInstance<CVoravadiProxy>(ChatFrameModule(), nullptr, IID_IVoravadi, &object), com::S_OK);
  auto* proxy = static_cast<IVoravadi*>(object);
  void* handler = nullptr;
  EXPECT_EQ(proxy->QueryInterface(tackle::IID_IMsgHandler, &handler), com::S_OK);
  static_cast<tackle::IMsgHandler*>(handler)->Release();
  void* other = nullptr;
  EXPECT_EQ(proxy->QueryInterface(IID_IVoravadiPlugin, &other), com::E_NOINTERFACE);
  // It waits for no message.
  for (const hearth::BusSubscription& s : hearth::BusSubscriptionsForTesting())
    EXPECT_NE(s.owner, static_cast<const void*>(static_cast<tackle::CBusMsgHandlerBase*>(
                           static_cast<CVoravadiProxy*>(proxy))));
  proxy->Release();
}

fs::path LibraryFolder() { return fs::path(DESKPANE_LIBRARY).parent_path(); }

TEST(DeskpaneLibraryLink, DoesNotLoadWithoutTheScreenshotLibrary) {
  TempDir dir;
  for (const char* name : {"libDeskpane.so", "libHearth.so", "libLattice.so"}) {
    fs::copy_file(LibraryFolder() / name, fs::path(dir.path) / name);
    Shell("patchelf --set-rpath '$ORIGIN' " + dir.path + "/" + name);
  }
  int status = 0;
  std::string out = Shell(std::string(DESKPANE_LOAD_CHILD) + " " + dir.path + "/libDeskpane.so", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("libquorvel_voravadi.so"), std::string::npos) << out;

  // With the screenshot library beside it, the same copy loads.
  fs::copy_file(LibraryFolder() / "libquorvel_voravadi.so", fs::path(dir.path) / "libquorvel_voravadi.so");
  Shell("patchelf --set-rpath '$ORIGIN' " + dir.path + "/libquorvel_voravadi.so");
  out = Shell(std::string(DESKPANE_LOAD_CHILD) + " " + dir.path + "/libDeskpane.so", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(Shell("nm -D --undefined-only " + dir.path + "/libDeskpane.so").find("_Z20InternalStartCapturebbbP"),
            std::string::npos);
}

TEST(DeskpaneLibraryLink, TheRemoteWindowNamesTheLibraryInItsSenders) {
  void* library = dlopen(DESKPANE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto getClassObject =
      reinterpret_cast<com::HRESULT (*)(const com::CLSID*, const com::IID*, void**)>(dlsym(library, "DllGetClassObject"));
  ASSERT_NE(getClassObject, nullptr);
  com::IClassFactory* factory = nullptr;
  ASSERT_EQ(getClassObject(&CLSID_RemoteAssistConnectionWnd, &com::IID_IClassFactory,
                           reinterpret_cast<void**>(&factory)),
            com::S_OK);
  IRemoteAssistConnectionWnd* window = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IRemoteAssistConnectionWnd, reinterpret_cast<void**>(&window)),
            com::S_OK);
  lattice::IUIAdapter* adapter = nullptr;
  ASSERT_EQ(window->QueryInterface(lattice::IID_IUIAdapter, reinterpret_cast<void**>(&adapter)), com::S_OK);
  EXPECT_EQ(adapter->Initialize(), com::S_OK);
  lattice::CComPtr<hearth::IXParam> start = NewXParam();
  start->SetString(u"DUID", u"peer", 4);
  EXPECT_EQ(window->Start(reinterpret_cast<com::IUnknown*>(static_cast<hearth::IHearthUnknown*>(start.Get()))),
            com::S_OK);
  hearth::DispatchBusMessages();
  hearth::TakeBusPostsForTesting();

  RemoteAssistCommand connecting;
  connecting.command = 2;
  PostBusMessage(kToUiNotify, u"Test::Library", connecting.Write().Get(), 0, true);
  hearth::DispatchBusMessages();
  PostBusMessage(kReqLogout, u"Test::Library", nullptr, 0, true);
  hearth::DispatchBusMessages();
  adapter->Release();
  window->Release();
  factory->Release();
  std::u16string answer, logout, destroy;
  std::string names;
  for (const hearth::BusPost& post : hearth::TakeBusPostsForTesting()) {
    names += win::Utf16ToUtf8(post.name + u" " + post.sender) + "\n";
    if (post.name == kU2uNotify) answer = post.sender;
    if (post.name == kNotifyEnd) logout = post.sender;
    if (post.name == kControlWndClose) destroy = post.sender;
  }
  EXPECT_EQ(answer, u"CRemoteAssistConnectionWnd::OnRemoteAssistUINotify@libDeskpane.so");
  EXPECT_EQ(logout, u"CRemoteAssistConnectionWnd::OnLogout@libDeskpane.so");
  EXPECT_EQ(destroy, u"CRemoteAssistConnectionWnd::OnDestroy@libDeskpane.so") << names;
}

}  // namespace
}  // namespace deskpane
