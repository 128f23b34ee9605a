#include "Module.h"

#include <gtest/gtest.h>

#include "ContextMenu.h"
#include "Overlays.h"
#include "ShellextFixture.h"

namespace shellext::testing {
namespace {

using namespace com;

struct Outer : IUnknown {
  int refs = 1;
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
};

IClassFactory* FactoryOf(const CLSID& clsid) {
  IClassFactory* factory = nullptr;
  EXPECT_EQ(DllGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  return factory;
}

TEST(ShellextModule, ClassObjectsForTheFiveClassesOnly) {
  const CLSID classes[] = {OverlayClassOf(OverlayKind::Error).clsid, OverlayClassOf(OverlayKind::Ignore).clsid,
                           OverlayClassOf(OverlayKind::SyncDone).clsid, OverlayClassOf(OverlayKind::Syncing).clsid,
                           CLSID_SyncContextMenu};
  for (const CLSID& clsid : classes) {
    IClassFactory* factory = FactoryOf(clsid);
    ASSERT_NE(factory, nullptr) << GuidToString(clsid);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "a class object held from outside";
    factory->Release();
  }
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(DllGetClassObject(IID_IShellIconOverlayIdentifier, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
}

TEST(ShellextModule, ObjectsKeepTheModuleAndOnlyTheDoneOverlayAggregates) {
  IClassFactory* syncing = FactoryOf(OverlayClassOf(OverlayKind::Syncing).clsid);
  IClassFactory* done = FactoryOf(OverlayClassOf(OverlayKind::SyncDone).clsid);
  IClassFactory* menu = FactoryOf(CLSID_SyncContextMenu);
  Outer outer;
  void* object = nullptr;
  EXPECT_EQ(syncing->CreateInstance(&outer, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
  ASSERT_EQ(done->CreateInstance(&outer, IID_IUnknown, &object), S_OK);
  auto* inner = static_cast<IUnknown*>(object);
  IShellIconOverlayIdentifier* overlay = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IShellIconOverlayIdentifier, reinterpret_cast<void**>(&overlay)), S_OK);
  EXPECT_EQ(outer.refs, 2);
  overlay->Release();
  IUnknown* menuObject = nullptr;
  ASSERT_EQ(menu->CreateInstance(nullptr, IID_IContextMenu3, reinterpret_cast<void**>(&menuObject)), S_OK);
  syncing->Release();
  done->Release();
  menu->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "two live objects";
  inner->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  menuObject->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ShellextModule, OverlayInfoNamesTheModuleAndItsIcon) {
  struct Case {
    OverlayKind kind;
    int index;
  };
  for (const Case c : {Case{OverlayKind::Syncing, -203}, Case{OverlayKind::SyncDone, -202},
                       Case{OverlayKind::Ignore, -201}, Case{OverlayKind::Error, -208}}) {
    IClassFactory* factory = FactoryOf(OverlayClassOf(c.kind).clsid);
    IShellIconOverlayIdentifier* overlay = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, OverlayClassOf(c.kind).iid, reinterpret_cast<void**>(&overlay)), S_OK);
    factory->Release();
    char16_t file[260] = {};
    int index = 0;
    DWORD flags = 0;
    ASSERT_EQ(overlay->GetOverlayInfo(file, 260, &index, &flags), S_OK);
    EXPECT_EQ(std::u16string(file), ModulePath());
    EXPECT_EQ(ModulePath().front(), u'/');
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(flags, 3u);
    char16_t small[4] = {u'x', u'x', u'x', u'x'};
    ASSERT_EQ(overlay->GetOverlayInfo(small, 4, &index, &flags), S_OK);
    EXPECT_EQ(std::u16string(small), ModulePath().substr(0, 3)) << "cut to the capacity with its NUL";
    int priority = 0;
    EXPECT_EQ(overlay->GetPriority(&priority), S_OK);
    EXPECT_EQ(priority, 2);
    overlay->Release();
  }
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

}  // namespace
}  // namespace shellext::testing
