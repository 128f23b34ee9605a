// The small pieces that shell handlers use: global memory, the menu model
// and named mutexes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "win/GlobalMemory.h"
#include "win/Menu.h"
#include "win/NamedMutex.h"

namespace win {
namespace {

TEST(GlobalMemory, KeepsItsSizeAndZeroesOnRequest) {
  HGLOBAL memory = GlobalAlloc(GMEM_ZEROINIT, 37);
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(GlobalSize(memory), 37u);
  const auto* bytes = static_cast<const unsigned char*>(GlobalLock(memory));
  for (size_t i = 0; i < 37; ++i) EXPECT_EQ(bytes[i], 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % alignof(std::max_align_t), 0u);
  EXPECT_TRUE(GlobalUnlock(memory));
  EXPECT_EQ(GlobalFree(memory), nullptr);
  EXPECT_EQ(GlobalSize(nullptr), 0u);
  EXPECT_EQ(GlobalFree(nullptr), nullptr);
  EXPECT_EQ(GlobalAlloc(GMEM_FIXED, SIZE_MAX), nullptr);
}

TEST(Menu, InsertsByPositionAndReleasesItsBitmaps) {
  HMENU menu = CreatePopupMenu();
  EXPECT_FALSE(InsertMenuW(menu, 0, MF_STRING, 1, u"by command")) << "only by position";
  ASSERT_TRUE(InsertMenuW(menu, 0, MF_BYPOSITION, 1, u"b"));
  ASSERT_TRUE(InsertMenuW(menu, 0, MF_BYPOSITION | MF_DISABLED, 2, u"a"));
  ASSERT_TRUE(InsertMenuW(menu, 99, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr));
  std::vector<MenuItem> items = GetMenuItemsForTesting(menu);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].text, u"a");
  EXPECT_EQ(items[0].flags, MF_DISABLED);
  EXPECT_EQ(items[1].text, u"b");
  EXPECT_EQ(items[2].flags, MF_SEPARATOR);

  std::vector<HBITMAP_HANDLE> released;
  const auto release = [&](HBITMAP_HANDLE bitmap) { released.push_back(bitmap); };
  int first = 0, second = 0;
  MENUITEMINFOW info{sizeof info, MIIM_BITMAP | MIIM_DATA, &first, 7};
  ASSERT_TRUE(SetMenuItemInfoW(menu, 0, true, &info, release));
  info.hbmpItem = &second;
  ASSERT_TRUE(SetMenuItemInfoW(menu, 0, true, &info, release));
  EXPECT_EQ(released, std::vector<HBITMAP_HANDLE>{&first}) << "a replaced bitmap is released";
  info.hbmpItem = HBMMENU_CALLBACK;
  ASSERT_TRUE(SetMenuItemInfoW(menu, 1, true, &info, release));
  EXPECT_FALSE(SetMenuItemInfoW(menu, 3, true, &info, release));
  MENUINFO style{sizeof style, MIM_STYLE, MNS_CHECKORBMP};
  ASSERT_TRUE(SetMenuInfo(menu, &style));
  EXPECT_EQ(GetMenuStyleForTesting(menu), MNS_CHECKORBMP);
  EXPECT_EQ(GetMenuItemsForTesting(menu)[0].data, 7u);
  ASSERT_TRUE(DestroyMenu(menu));
  EXPECT_EQ(released, (std::vector<HBITMAP_HANDLE>{&first, &second})) << "the owner-draw value is no bitmap";
}

TEST(NamedMutex, TwoHoldersOfOneNameExcludeEachOther) {
  char pattern[] = "/tmp/named-mutex-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  setenv("XDG_RUNTIME_DIR", pattern, 1);
  std::optional<NamedMutex> a = NamedMutex::Open("one");
  std::optional<NamedMutex> b = NamedMutex::Open("one");
  std::optional<NamedMutex> other = NamedMutex::Open("two");
  ASSERT_TRUE(a && b && other);
  EXPECT_TRUE(a->Lock(std::chrono::milliseconds(0)));
  EXPECT_FALSE(b->Lock(std::chrono::milliseconds(0)));
  EXPECT_FALSE(b->Lock(std::chrono::milliseconds(20))) << "still held after the wait";
  EXPECT_TRUE(other->Lock(std::chrono::milliseconds(0)));
  a->Unlock();
  EXPECT_TRUE(b->Lock(std::chrono::milliseconds(0)));
  a.reset();
  b.reset();
  std::optional<NamedMutex> c = NamedMutex::Open("one");
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->Lock(std::chrono::milliseconds(0))) << "a destroyed holder lets go";
  for (const char* bad : {"", "a/b", ".", ".."}) EXPECT_FALSE(NamedMutex::Open(bad)) << bad;
  EXPECT_EQ(std::filesystem::status(std::string(pattern) + "/quorvel-locks").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace win
