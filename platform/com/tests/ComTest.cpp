#include "com/Com.h"

#include <gtest/gtest.h>

#include <thread>

namespace com {
namespace {

constexpr IID IID_ITestThing = Guid("{11111111-2222-3333-4455-66778899AABB}");
constexpr IID IID_IOther = Guid("A0000000-0000-0000-0000-000000000001");
constexpr CLSID CLSID_Plain = Guid("C0000000-0000-0000-0000-000000000001");
constexpr CLSID CLSID_Aggregatable = Guid("C0000000-0000-0000-0000-000000000002");

struct ITestThing : IUnknown {
  virtual int Value() = 0;
};

std::atomic<int> g_destroyed{0};

template <bool Aggregatable>
class Thing : public ComObjectRoot, public ITestThing {
 public:
  static constexpr IID kPrimaryIid = IID_ITestThing;
  static constexpr bool kAggregatable = Aggregatable;
  ~Thing() { ++g_destroyed; }
  void* FindInterface(REFIID iid) { return IsEqualGUID(iid, IID_ITestThing) ? static_cast<ITestThing*>(this) : nullptr; }
  int Value() override { return 42; }
};

// An outer object that counts the references its inner object forwards.
struct Outer : IUnknown {
  int refs = 1;
  IUnknown* inner = nullptr;
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (IsEqualGUID(iid, IID_IUnknown)) {
      *object = this;
      ++refs;
      return S_OK;
    }
    return inner->QueryInterface(iid, object);
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
};

TEST(ComGuid, ParsesAndPrintsTheRegistryForm) {
  EXPECT_EQ(GuidToString(IID_ITestThing), "{11111111-2222-3333-4455-66778899AABB}");
  EXPECT_EQ(GuidToString(IID_IClassFactory), "{00000001-0000-0000-C000-000000000046}");
  GUID g{};
  for (const char* bad : {"", "{11111111-2222-3333-4455-66778899AABB", "11111111-2222-3333-4455-66778899AABG",
                          "11111111+2222-3333-4455-66778899AABB", "{11111111-2222-3333-4455-66778899AABBC}"})
    EXPECT_FALSE(ParseGuid(bad, g)) << bad;
}

TEST(ComClassTable, FactoriesLockTheModuleWhileHeldAndCreateObjects) {
  ComModule module;
  {
    ComClassTable table(module, {{CLSID_Plain, &ComCreateInstance<Thing<false>>},
                                 {CLSID_Aggregatable, &ComCreateInstance<Thing<true>>}});
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(table.GetClassObject(IID_IOther, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(table.GetClassObject(CLSID_Plain, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(module.CanUnloadNow(), S_FALSE);
    IClassFactory* again = nullptr;
    ASSERT_EQ(table.GetClassObject(CLSID_Plain, IID_IUnknown, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(again, factory) << "one class object per class for the module's life";
    again->Release();

    ITestThing* thing = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestThing, reinterpret_cast<void**>(&thing)), S_OK);
    EXPECT_EQ(thing->Value(), 42);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(thing->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(static_cast<void*>(unknown), static_cast<void*>(thing));
    unknown->Release();

    const int destroyedBefore = g_destroyed;
    void* refused = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IOther, &refused), E_NOINTERFACE);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(g_destroyed, destroyedBefore + 1) << "a refused interface destroys the new object";
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITestThing, nullptr), E_POINTER);

    factory->Release();
    EXPECT_EQ(module.GetLockCount(), 1) << "the live object still locks the module";
    thing->Release();
    EXPECT_EQ(module.CanUnloadNow(), S_OK);

    ASSERT_EQ(table.GetClassObject(CLSID_Plain, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(factory->LockServer(true), S_OK);
    factory->Release();
    EXPECT_EQ(module.CanUnloadNow(), S_FALSE);
    ASSERT_EQ(table.GetClassObject(CLSID_Plain, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(factory->LockServer(false), S_OK);
    factory->Release();
    EXPECT_EQ(module.CanUnloadNow(), S_OK);
  }
  EXPECT_EQ(module.GetLockCount(), 0);
}

TEST(ComClassTable, AggregationOnlyWhereTheClassAllowsIt) {
  ComModule module;
  ComClassTable table(module, {{CLSID_Plain, &ComCreateInstance<Thing<false>>},
                               {CLSID_Aggregatable, &ComCreateInstance<Thing<true>>}});
  Outer outer;
  void* object = nullptr;
  IClassFactory* plain = nullptr;
  ASSERT_EQ(table.GetClassObject(CLSID_Plain, IID_IClassFactory, reinterpret_cast<void**>(&plain)), S_OK);
  EXPECT_EQ(plain->CreateInstance(&outer, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
  plain->Release();

  IClassFactory* factory = nullptr;
  ASSERT_EQ(table.GetClassObject(CLSID_Aggregatable, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(factory->CreateInstance(&outer, IID_ITestThing, &object), CLASS_E_NOAGGREGATION)
      << "an outer object must ask for IUnknown";
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, &object), S_OK);
  factory->Release();
  outer.inner = static_cast<IUnknown*>(object);

  // The inner interfaces count their references on the outer object.
  ITestThing* thing = nullptr;
  ASSERT_EQ(outer.inner->QueryInterface(IID_ITestThing, reinterpret_cast<void**>(&thing)), S_OK);
  EXPECT_EQ(outer.refs, 2);
  EXPECT_EQ(thing->Value(), 42);
  IUnknown* viaInner = nullptr;
  ASSERT_EQ(thing->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaInner)), S_OK);
  EXPECT_EQ(viaInner, &outer) << "identity is the outer object's";
  EXPECT_EQ(outer.refs, 3);
  viaInner->Release();
  thing->Release();
  EXPECT_EQ(outer.refs, 1);
  EXPECT_EQ(module.GetLockCount(), 1);
  const int destroyedBefore = g_destroyed;
  outer.inner->Release();
  EXPECT_EQ(g_destroyed, destroyedBefore + 1);
  EXPECT_EQ(module.CanUnloadNow(), S_OK);
}

TEST(ComGlobalInterfaceTable, HoldsARegisteredInterfaceUntilRevoked) {
  // A counted object answering IUnknown and one interface of its own.
  struct Counted : ITestThing {
    std::atomic<int> refs{1};
    HRESULT QueryInterface(REFIID iid, void** object) override {
      if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_ITestThing)) {
        *object = nullptr;
        return E_NOINTERFACE;
      }
      *object = static_cast<ITestThing*>(this);
      AddRef();
      return S_OK;
    }
    ULONG AddRef() override { return ULONG(++refs); }
    ULONG Release() override { return ULONG(--refs); }
    int Value() override { return 7; }
  } object;

  IGlobalInterfaceTable* table = nullptr;
  ASSERT_EQ(GetStdGlobalInterfaceTable(&table), S_OK);
  uint32_t cookie = 0;
  ASSERT_EQ(table->RegisterInterfaceInGlobal(&object, IID_ITestThing, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(object.refs, 2) << "the table holds a reference";
  uint32_t refused = 5;
  EXPECT_EQ(table->RegisterInterfaceInGlobal(&object, IID_IOther, &refused), E_NOINTERFACE);
  EXPECT_EQ(refused, 0u);

  // Fetched from another thread: the same object, with a reference added.
  ITestThing* fetched = nullptr;
  std::thread([&] {
    EXPECT_EQ(table->GetInterfaceFromGlobal(cookie, IID_ITestThing, reinterpret_cast<void**>(&fetched)), S_OK);
  }).join();
  ASSERT_EQ(fetched, static_cast<ITestThing*>(&object));
  EXPECT_EQ(fetched->Value(), 7);
  fetched->Release();
  void* none = &object;
  EXPECT_EQ(table->GetInterfaceFromGlobal(cookie, IID_IOther, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);

  EXPECT_EQ(table->RevokeInterfaceFromGlobal(cookie), S_OK);
  EXPECT_EQ(object.refs, 1) << "revoking gives the reference back";
  EXPECT_EQ(table->RevokeInterfaceFromGlobal(cookie), E_INVALIDARG);
  EXPECT_EQ(table->GetInterfaceFromGlobal(cookie, IID_ITestThing, &none), E_INVALIDARG);
  table->Release();

  ComModule module;
  IGlobalInterfaceTable* fromModule = nullptr;
  ASSERT_EQ(module.GetGITPtr(&fromModule), S_OK);
  EXPECT_EQ(fromModule, table) << "the module hands out the standard table";
  fromModule->Release();
}

}  // namespace
}  // namespace com
