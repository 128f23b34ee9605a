// The type library's data: its identity and count of descriptions, the
// served types under the object map's identifiers, and the COM interfaces
// keeping the vtable slots the library gives their operations.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "ComClasses.h"
#include "TypeLibrary.h"

namespace deskpane::typelib {
namespace {

// The vtable slot of a virtual member function (the Itanium C++ ABI keeps
// one plus the slot's byte offset in the pointer's first word).
template <class F>
int32_t SlotOf(F function) {
  uintptr_t raw = 0;
  std::memcpy(&raw, &function, sizeof raw);
  EXPECT_EQ(raw & 1, 1u) << "not a virtual function";
  return int32_t((raw - 1) / sizeof(void*));
}

TEST(TypeLibraryTest, DescribesEightyTypesAndServesSeven) {
  const Library& library = ZireVodadUzo();
  EXPECT_TRUE(win::IsEqualGUID(*library.libid, com::Guid("392C7CA0-C764-40E0-933C-06AD7FAA1CF3")));
  EXPECT_EQ(library.majorVersion, 1);
  EXPECT_EQ(library.minorVersion, 0);
  EXPECT_EQ(library.locale, 0x409u);
  EXPECT_EQ(library.resourceLanguage, 2052);
  EXPECT_EQ(library.help, u"ZireVodadUzo 1.0 类型库");
  ASSERT_EQ(library.types.size(), 80u);
  std::map<TypeKind, int> kinds;
  int served = 0;
  for (const TypeDescription& type : library.types) {
    ++kinds[type.kind];
    served += type.served;
    EXPECT_EQ(FindType(type.name), &type) << type.name << " once";
  }
  EXPECT_EQ(served, 7);
  EXPECT_EQ(kinds[TypeKind::kCoClass], 45);
  EXPECT_EQ(kinds[TypeKind::kInterface] + kinds[TypeKind::kDualInterface], 29);
  EXPECT_EQ(FindType("Missing"), nullptr);
  // Described but not served.
  const TypeDescription* board = FindType("NetWorkVoravadiBoard");
  ASSERT_NE(board, nullptr);
  EXPECT_FALSE(board->served);
  EXPECT_TRUE(win::IsEqualGUID(*board->guid, com::Guid("D14C7BB9-5D17-4628-B7BC-FB444627C4CD")));
  EXPECT_EQ(FindType("VoravadiPlugin")->baseOrDefault, "IVoravadiPlugin");
  EXPECT_EQ(FindType("IRemoteAssistConnectionWnd")->help, u"IRemoteAssistConnectionWnd 接口");
}

TEST(TypeLibraryTest, TheInterfacesKeepTheLibrarysSlots) {
  struct Case {
    const char* type;
    std::vector<int32_t> slots;  // of the C++ interface's operations, in member order
  };
  const Case cases[] = {
      {"IVoravadiPlugin",
       {SlotOf(&IVoravadiPlugin::OnConnect), SlotOf(&IVoravadiPlugin::OnDisconnect), SlotOf(&IVoravadiPlugin::Invite)}},
      {"IVoravadi", {SlotOf(&IVoravadi::StartCapture)}},
      {"IRemoteAssistConnectionWnd",
       {SlotOf(&IRemoteAssistConnectionWnd::Start), SlotOf(&IRemoteAssistConnectionWnd::HandleToUINotify)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const TypeDescription* type = FindType(c.type);
    ASSERT_NE(type, nullptr);
    ASSERT_EQ(type->members.size(), c.slots.size());
    for (size_t i = 0; i < c.slots.size(); ++i) EXPECT_EQ(type->members[i].vtableSlot, c.slots[i]);
  }
  EXPECT_EQ(FindType("IVoravadiPlugin")->members[2].dispatchId, 0x60010002);
  EXPECT_EQ(FindType("IVoravadi")->members[0].dispatchId, 1);
}

}  // namespace
}  // namespace deskpane::typelib
