// The library's front door as the client's frame uses it: loaded with
// dlopen, class objects through DllGetClassObject, the UI plug-in through
// GetFenUIPlugin.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ComClasses.h"
#include "ComServer.h"

namespace deskpane {
namespace {

using GetClassObjectFn = com::HRESULT (*)(const com::CLSID*, const com::IID*, void**);
using CanUnloadFn = com::HRESULT (*)();

struct PluginTest : ::testing::Test {
  PluginTest() {
    library = dlopen(DESKPANE_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    EXPECT_NE(library, nullptr) << dlerror();
    getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(library, "DllGetClassObject"));
    canUnload = reinterpret_cast<CanUnloadFn>(dlsym(library, "DllCanUnloadNow"));
    auto getPlugin = reinterpret_cast<lattice::GetFenUIPluginFn>(dlsym(library, "GetFenUIPlugin"));
    EXPECT_NE(getClassObject, nullptr);
    EXPECT_NE(canUnload, nullptr);
    EXPECT_NE(getPlugin, nullptr);
    plugin = getPlugin != nullptr ? getPlugin() : nullptr;
  }
  ~PluginTest() override {
    if (plugin != nullptr) plugin->ReleaseComponentMap();
    if (library != nullptr) dlclose(library);
  }
  com::IClassFactory* Factory(const com::CLSID& clsid) {
    void* object = nullptr;
    EXPECT_EQ(getClassObject(&clsid, &com::IID_IClassFactory, &object), com::S_OK);
    return static_cast<com::IClassFactory*>(object);
  }

  void* library = nullptr;
  GetClassObjectFn getClassObject = nullptr;
  CanUnloadFn canUnload = nullptr;
  lattice::IUIPlugin* plugin = nullptr;
};

// A framework component that answers with its name.
class NamedComponent : public lattice::CRuntimeUIComponent {
 public:
  explicit NamedComponent(std::u16string name) : name(std::move(name)) {}
  std::u16string GetFirstText() override { return name + u" first"; }
  std::u16string GetSecondText() override { return name + u" second"; }
  void Run(int32_t argument) override { runs.push_back(argument); }
  std::u16string name;
  std::vector<int32_t> runs;
};

std::u16string Take(com::BSTR text) {
  std::u16string copy(text, com::SysStringLen(text));
  com::SysFreeString(text);
  return copy;
}

TEST_F(PluginTest, TheObjectMapServesFourClassesAndRefusesTheRest) {
  struct Case {
    com::CLSID clsid;
    com::IID iid;
    bool aggregatable;
  };
  const Case served[] = {{CLSID_VoravadiWindow, IID_IDispatch, true},
                         {CLSID_VoravadiPlugin, IID_IVoravadiPlugin, true},
                         {CLSID_Voravadi, IID_IVoravadi, true},
                         {CLSID_RemoteAssistConnectionWnd, IID_IRemoteAssistConnectionWnd, false}};
  for (const Case& c : served) {
    SCOPED_TRACE(com::GuidToString(c.clsid));
    com::IClassFactory* factory = Factory(c.clsid);
    ASSERT_NE(factory, nullptr);
    // The class object is made once and cached.
    com::IClassFactory* again = Factory(c.clsid);
    EXPECT_EQ(again, factory);
    again->Release();

    void* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, c.iid, &object), com::S_OK);
    auto* unknown = static_cast<com::IUnknown*>(object);
    void* same = nullptr;
    EXPECT_EQ(unknown->QueryInterface(com::IID_IUnknown, &same), com::S_OK);
    static_cast<com::IUnknown*>(same)->Release();
    EXPECT_EQ(unknown->QueryInterface(com::IID_IClassFactory, &same), com::E_NOINTERFACE);
    EXPECT_EQ(same, nullptr);
    unknown->Release();

    // Aggregated: the outer object gets the inner IUnknown, or the class
    // refuses.
    struct Outer : com::IUnknown {
      com::HRESULT QueryInterface(com::REFIID, void**) override { return com::E_NOINTERFACE; }
      com::ULONG AddRef() override { return ++refs; }
      com::ULONG Release() override { return --refs; }
      com::ULONG refs = 1;
    } outer;
    void* inner = nullptr;
    const com::HRESULT hr = factory->CreateInstance(&outer, com::IID_IUnknown, &inner);
    if (c.aggregatable) {
      ASSERT_EQ(hr, com::S_OK);
      void* part = nullptr;
      ASSERT_EQ(static_cast<com::IUnknown*>(inner)->QueryInterface(c.iid, &part), com::S_OK);
      EXPECT_EQ(outer.refs, 2u);  // the part's references are the outer object's
      static_cast<com::IUnknown*>(part)->Release();
      static_cast<com::IUnknown*>(inner)->Release();
    } else {
      EXPECT_EQ(hr, com::CLASS_E_NOAGGREGATION);
      EXPECT_EQ(inner, nullptr);
    }
    EXPECT_EQ(outer.refs, 1u);
    factory->Release();
  }

  void* object = reinterpret_cast<void*>(1);
  for (const com::CLSID& clsid : {CLSID_NetWorkVoravadiBoard, com::Guid("00000000-1111-2222-3333-444444444444")}) {
    EXPECT_EQ(getClassObject(&clsid, &com::IID_IClassFactory, &object), com::CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
  }
  EXPECT_EQ(getClassObject(&CLSID_VoravadiWindow, &com::IID_IClassFactory, nullptr), com::E_POINTER);
}

TEST_F(PluginTest, TheLibraryIsNeverUnloadedWhileTheProcessRuns) {
  EXPECT_EQ(canUnload(), com::S_FALSE);
  com::IClassFactory* factory = Factory(CLSID_VoravadiWindow);
  void* object = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, &object), com::S_OK);
  EXPECT_EQ(canUnload(), com::S_FALSE);
  static_cast<com::IUnknown*>(object)->Release();
  factory->Release();
  EXPECT_EQ(canUnload(), com::S_FALSE);
}

TEST_F(PluginTest, ThePluginObjectAnswersInSlotOrder) {
  ASSERT_NE(plugin, nullptr);
  com::BSTR name = nullptr, description = nullptr;
  EXPECT_EQ(plugin->GetInfo(nullptr, nullptr), com::S_OK);
  EXPECT_EQ(plugin->GetInfo(&name, &description), com::S_OK);
  EXPECT_EQ(Take(name), u"ChatUI");
  EXPECT_FALSE(Take(description).empty());
  EXPECT_EQ(plugin->GetInfo(&name, nullptr), com::S_OK);
  EXPECT_EQ(Take(name), u"ChatUI");

  EXPECT_EQ(plugin->ForwardToExtension1(1), com::E_FAIL);
  EXPECT_EQ(plugin->ForwardToExtension2(2), com::E_FAIL);
  EXPECT_EQ(plugin->ForwardToExtension3(), com::E_FAIL);

  int32_t value = -1;
  EXPECT_EQ(plugin->SetHostValues(5, 9), com::S_OK);
  EXPECT_EQ(plugin->GetHostValue(&value), com::S_OK);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(plugin->GetHostValue(nullptr), com::STG_E_INVALIDPARAMETER);

  EXPECT_EQ(plugin->ReleaseComponentMap(), com::S_OK);
  EXPECT_EQ(plugin->ReleaseComponentMap(), com::S_OK);
}

TEST_F(PluginTest, TheFactoryAnswersFromTheFrameworksComponentMap) {
  lattice::IUIFactory* factory = nullptr;
  ASSERT_EQ(plugin->GetFactory(&factory), com::S_OK);
  ASSERT_NE(factory, nullptr);
  lattice::CRumtimeUIComponentMap* map = nullptr;
  ASSERT_EQ(factory->GetComponentMap(&map), com::S_OK);
  ASSERT_NE(map, nullptr);
  NamedComponent board(u"board"), strip(u"strip");
  map->SetAt(u"strip", &strip);
  map->SetAt(u"board", &board);
  map->SetAt(u"empty", nullptr);

  int32_t count = 0;
  EXPECT_EQ(factory->GetComponentCount(&count), com::S_OK);
  EXPECT_EQ(count, 3);
  com::BSTR text = nullptr;
  EXPECT_EQ(factory->GetComponentName(0, &text), com::S_OK);
  EXPECT_EQ(Take(text), u"board");
  EXPECT_EQ(factory->GetComponentFirstText(u"strip", &text), com::S_OK);
  EXPECT_EQ(Take(text), u"strip first");
  EXPECT_EQ(factory->GetComponentSecondText(u"board", &text), com::S_OK);
  EXPECT_EQ(Take(text), u"board second");
  EXPECT_EQ(factory->RunComponentEntry(u"board", 42), com::S_OK);
  EXPECT_EQ(board.runs, std::vector<int32_t>({42}));

  // Errors: the out is left null.
  struct Case {
    const char* what;
    com::HRESULT hr;
  };
  text = reinterpret_cast<com::BSTR>(&count);
  const Case cases[] = {
      {"index 3", factory->GetComponentName(3, &text)},
      {"index -1", factory->GetComponentName(-1, &text)},
      {"missing name", factory->GetComponentFirstText(u"none", &text)},
      {"null component", factory->GetComponentSecondText(u"empty", &text)},
      {"run missing", factory->RunComponentEntry(u"none", 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.hr, com::E_FAIL) << c.what;
  EXPECT_EQ(text, nullptr);
  const Case nulls[] = {
      {"name out", factory->GetComponentName(0, nullptr)},
      {"first text name", factory->GetComponentFirstText(nullptr, &text)},
      {"second text out", factory->GetComponentSecondText(u"board", nullptr)},
      {"run name", factory->RunComponentEntry(nullptr, 1)},
      {"count out", factory->GetComponentCount(nullptr)},
      {"map out", factory->GetComponentMap(nullptr)},
      {"factory out", plugin->GetFactory(nullptr)},
  };
  for (const Case& c : nulls) EXPECT_EQ(c.hr, com::STG_E_INVALIDPARAMETER) << c.what;

  // Released, the next call starts a new, empty map.
  EXPECT_EQ(plugin->ReleaseComponentMap(), com::S_OK);
  EXPECT_EQ(factory->GetComponentCount(&count), com::S_OK);
  EXPECT_EQ(count, 0);
}

TEST_F(PluginTest, ExportsTheFrontDoorWithCLinkage) {
  for (const char* name : {"DllCanUnloadNow", "DllGetClassObject", "GetFenUIPlugin", "NewGifEncoder",
                           "DeleteGifEncoder"})
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  for (const char* name : {"DllRegisterServer", "DllUnregisterServer", "DllMain"})
    EXPECT_EQ(dlsym(library, name), nullptr) << name;
}

}  // namespace
}  // namespace deskpane
