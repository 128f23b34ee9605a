#include <gtest/gtest.h>

#include "win/Desktop.h"
#include "win/RichEdit.h"

namespace {

TEST(RichEdit, TypingCaretAndDefaultFormat) {
  win::RegisterRichEditClass();
  win::RegisterRichEditClass();  // a second registration changes nothing
  win::HWND box = win::CreateWindowExW(0, u"RichEdit20W", u"", win::WS_POPUP, 0, 0, 200, 50, nullptr, nullptr,
                                       nullptr, nullptr);
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(win::GetCaretStateForTesting().showing);
  EXPECT_EQ(win::GetCaretStateForTesting().window, box);
  for (char16_t c : std::u16string(u"Hiy\b\u00e9"))
    win::SendMessageA(box, win::WM_CHAR, c, 0);
  win::RichEditContent content;
  ASSERT_TRUE(win::GetRichEditContent(box, &content));
  EXPECT_EQ(content.text, u"Hi\u00e9");

  win::CHARFORMATW format{};
  format.cbSize = sizeof(format);
  EXPECT_NE(win::SendMessageA(box, win::EM_GETCHARFORMAT, win::SCF_DEFAULT, reinterpret_cast<win::LPARAM>(&format)), 0);
  EXPECT_TRUE(format.dwEffects & win::CFE_AUTOCOLOR);
  format.dwMask = win::CFM_SIZE | win::CFM_COLOR;  // the face stays
  format.dwEffects = 0;
  format.yHeight = 324;
  format.crTextColor = 0x005161FC;
  std::u16string(u"Ignored").copy(format.szFaceName, 7);
  EXPECT_NE(win::SendMessageA(box, win::EM_SETCHARFORMAT, win::SCF_DEFAULT, reinterpret_cast<win::LPARAM>(&format)), 0);
  ASSERT_TRUE(win::GetRichEditContent(box, &content));
  EXPECT_EQ(content.format.yHeight, 324);
  EXPECT_EQ(content.format.crTextColor, 0x005161FCu);
  EXPECT_FALSE(content.format.dwEffects & win::CFE_AUTOCOLOR);
  EXPECT_EQ(std::u16string(content.format.szFaceName), u"Arial");

  // A short record is refused.
  win::CHARFORMATW small{};
  small.cbSize = 8;
  EXPECT_EQ(win::SendMessageA(box, win::EM_GETCHARFORMAT, win::SCF_DEFAULT, reinterpret_cast<win::LPARAM>(&small)), 0);

  win::HWND plain = win::CreateWindowExW(0, u"BUTTON", u"", win::WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                         nullptr);
  EXPECT_FALSE(win::GetRichEditContent(plain, &content));
  win::DestroyWindow(plain);
  win::DestroyWindow(box);
}

TEST(TickCount, FollowsTheTimerClock) {
  const uint32_t before = win::GetTickCount();
  win::AdvanceTimersForTesting(1000);
  win::AdvanceTimersForTesting(10);
  EXPECT_EQ(win::GetTickCount() - before, 1010u);
}

}  // namespace
