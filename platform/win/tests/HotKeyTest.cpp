#include <gtest/gtest.h>

#include "win/HotKey.h"

namespace {

win::LRESULT Proc(win::HWND w, win::UINT m, win::WPARAM wp, win::LPARAM lp) {
  return win::DefWindowProcA(w, m, wp, lp);
}

class HotKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win::WNDCLASSA wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = "HotKeyTestWindow";
    win::RegisterClassA(&wc);
    for (win::HWND& w : windows_)
      w = win::CreateWindowExA(0, "HotKeyTestWindow", "", win::WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                               nullptr);
    win::TakeFlashesForTesting();
  }
  void TearDown() override {
    for (win::HWND w : windows_) win::DestroyWindow(w);
    win::FailHotKeyRegistrationsForTesting(0);
  }
  win::HWND windows_[2] = {};
};

TEST_F(HotKeyTest, OneOwnerPerKeyAndThePressArrivesAsWmHotkey) {
  const win::HWND a = windows_[0], b = windows_[1];
  ASSERT_TRUE(win::RegisterHotKey(a, 0xC123, win::MOD_SHIFT, 0x1B));
  struct Case {
    win::HWND window;
    int id;
    win::UINT modifiers;
    win::UINT key;
    bool ok;
  };
  const Case cases[] = {{b, 1, win::MOD_SHIFT, 0x1B, false},    // the key is held by a
                        {a, 0xC123, win::MOD_CONTROL, 0x41, false},  // a's id is taken
                        {b, 0xC123, win::MOD_SHIFT, 0x41, true},     // ids are per window
                        {nullptr, 2, win::MOD_ALT, 0x42, false},     // no window
                        {b, 0x10000, win::MOD_ALT, 0x43, false}};    // id out of range
  for (const Case& c : cases)
    EXPECT_EQ(win::RegisterHotKey(c.window, c.id, c.modifiers, c.key), c.ok) << c.id << " " << c.key;

  ASSERT_TRUE(win::PressHotKeyForTesting(win::MOD_SHIFT, 0x1B));
  win::MSG msg{};
  ASSERT_TRUE(win::PeekMessageA(&msg, a, 0, 0, win::PM_REMOVE));
  EXPECT_EQ(msg.message, win::WM_HOTKEY);
  EXPECT_EQ(msg.wParam, 0xC123u);
  EXPECT_EQ(msg.lParam & 0xFFFF, win::LPARAM(win::MOD_SHIFT));
  EXPECT_EQ((msg.lParam >> 16) & 0xFFFF, 0x1B);
  EXPECT_FALSE(win::PressHotKeyForTesting(win::MOD_CONTROL, 0x1B));

  EXPECT_TRUE(win::UnregisterHotKey(a, 0xC123));
  EXPECT_FALSE(win::UnregisterHotKey(a, 0xC123));
  EXPECT_FALSE(win::PressHotKeyForTesting(win::MOD_SHIFT, 0x1B));
  EXPECT_TRUE(win::UnregisterHotKey(b, 0xC123));

  win::FailHotKeyRegistrationsForTesting(1);
  EXPECT_FALSE(win::RegisterHotKey(a, 7, win::MOD_SHIFT, 0x1B));
  EXPECT_TRUE(win::RegisterHotKey(a, 7, win::MOD_SHIFT, 0x1B));
  EXPECT_TRUE(win::UnregisterHotKey(a, 7));
  EXPECT_EQ(win::CountHotKeysForTesting(), 0u);

  // A destroyed window's hot key is free again.
  ASSERT_TRUE(win::RegisterHotKey(a, 8, win::MOD_ALT, 0x44));
  win::DestroyWindow(a);
  windows_[0] = nullptr;
  EXPECT_FALSE(win::PressHotKeyForTesting(win::MOD_ALT, 0x44));
  EXPECT_TRUE(win::RegisterHotKey(b, 8, win::MOD_ALT, 0x44));
  EXPECT_TRUE(win::UnregisterHotKey(b, 8));
}

TEST_F(HotKeyTest, AtomsAreCountedPerNameWithoutCase) {
  const size_t before = win::CountGlobalAtomsForTesting();
  const win::ATOM first = win::GlobalAddAtomW(u"ChirrupRemoteAssistHotkey");
  EXPECT_GE(first, 0xC000);
  EXPECT_EQ(win::GlobalAddAtomW(u"chirrupremoteassisthotkey"), first);
  const win::ATOM other = win::GlobalAddAtomW(u"Other");
  EXPECT_NE(other, first);
  EXPECT_EQ(win::GlobalAddAtomW(u""), 0);
  EXPECT_EQ(win::GlobalAddAtomW(nullptr), 0);
  EXPECT_EQ(win::GlobalDeleteAtom(first), 0);
  EXPECT_EQ(win::CountGlobalAtomsForTesting(), before + 2);  // one add still counts
  EXPECT_EQ(win::GlobalDeleteAtom(first), 0);
  EXPECT_EQ(win::GlobalDeleteAtom(first), first);  // gone
  EXPECT_EQ(win::GlobalDeleteAtom(other), 0);
  EXPECT_EQ(win::CountGlobalAtomsForTesting(), before);
}

TEST_F(HotKeyTest, FlashesAreRecordedAndTheForegroundFollowsItsWindow) {
  const win::FLASHWINFO flash{sizeof(win::FLASHWINFO), windows_[0], win::FLASHW_ALL | win::FLASHW_TIMER, 2, 0};
  EXPECT_TRUE(win::FlashWindowEx(&flash));
  win::FLASHWINFO gone = flash;
  gone.hwnd = nullptr;
  EXPECT_FALSE(win::FlashWindowEx(&gone));
  const auto flashes = win::TakeFlashesForTesting();
  ASSERT_EQ(flashes.size(), 1u);
  EXPECT_EQ(flashes[0].hwnd, windows_[0]);
  EXPECT_EQ(flashes[0].dwFlags, 7u);
  EXPECT_EQ(flashes[0].uCount, 2u);

  EXPECT_TRUE(win::SetForegroundWindow(windows_[1]));
  EXPECT_EQ(win::GetForegroundWindow(), windows_[1]);
  win::DestroyWindow(windows_[1]);
  windows_[1] = nullptr;
  EXPECT_EQ(win::GetForegroundWindow(), nullptr);
}

}  // namespace
