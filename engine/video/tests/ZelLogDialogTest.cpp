// The log-category dialog on its own thread, driven from the test thread:
// rows in name order, cell, name and header clicks, "Apply ", "OK",
// "Cancel" and "Verbose ", the info tip, and closing from other threads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ZelLogDialog.h"
#include "ZelLogFilter.h"
#include "ZelStr.h"
#include "ZelUi.h"
#include "ZelDialogTestSupport.h"
#include "gdi/StockObject.h"
#include "win/Dialog.h"
#include "win/Text.h"

namespace {

using namespace win;
using dialogtest::ControlFonts;

void IgnoreRecord(ZelLogListener *, const ZelLogRecord *) {}

class LogDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelUiInitialize());
        // Registered out of name order on purpose.
        zeta = ZelLogRegisterCategory("zetaDlg", "the last one");
        alpha = ZelLogRegisterCategory("AlphaDlg", "the first one");
        beta = ZelLogRegisterCategory("betaDlg", "the middle one");
        ASSERT_GE(zeta, 0);
        ASSERT_GE(alpha, 0);
        ASSERT_GE(beta, 0);
        ASSERT_NE(ZelLogListenerConstruct(&listener, IgnoreRecord, nullptr, ZelAllocatorGetDefault()), nullptr);
        ASSERT_TRUE(ZelLogListenerSetLevelCategory(&listener, ZEL_LOG_LEVEL_ERROR, beta, ZEL_TRUE));
        ASSERT_TRUE(ZelLogListenerSetLevelCategory(&listener, ZEL_LOG_LEVEL_LEAVE, beta, ZEL_TRUE));
        ASSERT_EQ(ZelLogDialogConstruct(&dialog, "Logging", &listener, ZelAllocatorGetDefault()), &dialog);
    }

    void TearDown() override
    {
        ZelLogDialogDestruct(&dialog);
        ZelLogListenerDestruct(&listener);
        ZelUiUninitialize();
        EXPECT_EQ(CountWindowsForTesting(), 0u);
    }

    HWND Open()
    {
        ZelLogDialogShow(&dialog);
        return static_cast<HWND>(ZelLogDialogWaitForWindow(&dialog));
    }

    // The row showing a category, -1 when none does.
    static int RowOfName(HWND list, const char16_t *name)
    {
        int count = int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        for (int item = 0; item < count; ++item)
            if (GetListItemTextForTesting(list, item, 0) == name)
                return item;
        return -1;
    }

    static std::string Images(HWND list, int row)
    {
        std::string images;
        for (int level = 1; level <= 9; ++level)
            images += char('0' + GetListItemImageForTesting(list, row, level));
        return images;
    }

    ZelInt32 zeta = -1, alpha = -1, beta = -1;
    ZelLogListener listener;
    ZelLogDialog dialog;
};

std::string TextOf(HWND window)
{
    char buffer[128];
    GetWindowTextA(window, buffer, sizeof buffer);
    return buffer;
}

TEST_F(LogDialogTest, OpensWithPaddedCaptionSortedRowsAndTheListenersCells)
{
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    EXPECT_NE(GetWindowThreadId(window), GetCurrentThreadId());
    EXPECT_EQ(TextOf(window), "Logging" + std::string(24, ' '));
    EXPECT_EQ(GetPropA(window, "debug settings"), &dialog);
    EXPECT_TRUE(IsWindowVisible(window));
    struct Control
    {
        int id;
        const char *text;
    };
    for (const Control &c : {Control{1004, "Categories"}, Control{1002, "Verbose "}, Control{1, "OK"},
                             Control{100, "Apply "}, Control{2, "Cancel"}})
        EXPECT_EQ(TextOf(GetDlgItem(window, c.id)), c.text) << c.id;

    HWND list = GetDlgItem(window, ZEL_LOG_DIALOG_ID_LIST);
    int count = int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    EXPECT_EQ(ZelUint32(count), ZelLogGetCategoryCount());
    for (int item = 1; item < count; ++item)
    {
        std::string before = Utf16ToUtf8(GetListItemTextForTesting(list, item - 1, 0));
        std::string after = Utf16ToUtf8(GetListItemTextForTesting(list, item, 0));
        EXPECT_LE(ZelStrCaseCmp(before.c_str(), after.c_str()), 0) << before << " / " << after;
    }
    int a = RowOfName(list, u"AlphaDlg"), b = RowOfName(list, u"betaDlg"), z = RowOfName(list, u"zetaDlg");
    ASSERT_GE(a, 0);
    EXPECT_LT(a, b);
    EXPECT_LT(b, z);
    EXPECT_EQ(Images(list, b), "212222221");
    EXPECT_EQ(Images(list, a), "222222222");
    for (int column = 1; column <= 9; ++column)
        EXPECT_EQ(GetListColumnImageForTesting(list, column), ZEL_LOG_DIALOG_IMAGE_OFF);
    HIMAGELIST images = GetListImageListForTesting(list);
    ASSERT_NE(images, nullptr);
    EXPECT_EQ(ImageList_GetImageCount(images), 5);
    // The five cell images differ from each other.
    uint32_t pixels[5][14 * 14];
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(ImageList_GetPixels(images, i, pixels[i]));
    for (int i = 0; i < 5; ++i)
        for (int j = i + 1; j < 5; ++j)
            EXPECT_NE(std::memcmp(pixels[i], pixels[j], sizeof pixels[i]), 0) << i << " " << j;

    EXPECT_EQ(GetListInfoTipForTesting(list, b), u"the middle one");
}

TEST_F(LogDialogTest, LongTitleIsCutTo31Characters)
{
    ZelLogDialog other;
    ASSERT_NE(ZelLogDialogConstruct(&other, "A title much longer than the caption allows", &listener,
                                    ZelAllocatorGetDefault()),
              nullptr);
    ZelLogDialogShow(&other);
    HWND window = static_cast<HWND>(ZelLogDialogWaitForWindow(&other));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(TextOf(window), "A title much longer than the ca");
    ZelLogDialogDestruct(&other);
}

TEST_F(LogDialogTest, NameClicksTickThenClearTheRowAndApplyWritesTheListener)
{
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    HWND list = GetDlgItem(window, ZEL_LOG_DIALOG_ID_LIST);
    int a = RowOfName(list, u"AlphaDlg"), b = RowOfName(list, u"betaDlg");
    ASSERT_TRUE(ClickListCellForTesting(list, a, 0, false));
    EXPECT_EQ(Images(list, a), "111111111");
    ASSERT_TRUE(ClickListCellForTesting(list, a, 0, true));  // a double click counts as a click
    EXPECT_EQ(Images(list, a), "222222222");
    ASSERT_TRUE(ClickListCellForTesting(list, a, 0, false));
    EXPECT_EQ(Images(list, a), "111111111");
    ASSERT_TRUE(ClickListCellForTesting(list, b, 2, false));  // Error: on -> off
    ASSERT_TRUE(ClickListCellForTesting(list, b, 4, false));  // Info: off -> on
    EXPECT_EQ(Images(list, b), "222122221");
    // Nothing happens off the rows.
    ASSERT_TRUE(ClickForTesting(list, 1, 10, kListHeaderHeight + 500 * kListRowHeight, 0, false));
    EXPECT_FALSE(ZelLogListenerWants(&listener, ZEL_LOG_LEVEL_INFO, alpha));

    ASSERT_TRUE(ClickDlgItemForTesting(window, ZEL_LOG_DIALOG_ID_APPLY));
    EXPECT_EQ(ZelLogListenerGetCategoryLevels(&listener, alpha), ZelLogLevelSet(0x1FF));
    EXPECT_EQ(ZelLogListenerGetCategoryLevels(&listener, beta),
              ZelLogLevelSet(1u << ZEL_LOG_LEVEL_INFO | 1u << ZEL_LOG_LEVEL_LEAVE));
    EXPECT_EQ(ZelLogListenerGetCategoryLevels(&listener, zeta), ZelLogLevelSet(0));
    EXPECT_EQ(ZelLogDialogGetWindow(&dialog), window);  // "Apply " keeps the dialog open
}

TEST_F(LogDialogTest, HeaderClickSetsTheWholeColumn)
{
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    HWND list = GetDlgItem(window, ZEL_LOG_DIALOG_ID_LIST);
    int b = RowOfName(list, u"betaDlg");
    ASSERT_TRUE(ClickListColumnForTesting(list, 9));  // Leave: header off -> on
    EXPECT_EQ(GetListColumnImageForTesting(list, 9), ZEL_LOG_DIALOG_IMAGE_ON);
    int count = int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    for (int item = 0; item < count; ++item)
        EXPECT_EQ(GetListItemImageForTesting(list, item, 9), ZEL_LOG_DIALOG_IMAGE_ON);
    ASSERT_TRUE(ClickListColumnForTesting(list, 9));
    EXPECT_EQ(GetListColumnImageForTesting(list, 9), ZEL_LOG_DIALOG_IMAGE_OFF);
    EXPECT_EQ(GetListItemImageForTesting(list, b, 9), ZEL_LOG_DIALOG_IMAGE_OFF);
    ASSERT_TRUE(ClickListColumnForTesting(list, 0));  // the name column has no state
    EXPECT_EQ(GetListItemImageForTesting(list, b, 0), -1);

    ASSERT_TRUE(ClickDlgItemForTesting(window, ZEL_LOG_DIALOG_ID_OK));
    ZelLogDialogWaitForThreadEnd(&dialog);
    EXPECT_EQ(ZelLogDialogGetWindow(&dialog), nullptr);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(ZelLogListenerWants(&listener, ZEL_LOG_LEVEL_LEAVE, beta));
    EXPECT_TRUE(ZelLogListenerWants(&listener, ZEL_LOG_LEVEL_ERROR, beta));
}

TEST_F(LogDialogTest, CancelKeepsTheMasksButVerboseHasActedAtOnce)
{
    ZelLogListenerSetVerbose(&listener, ZEL_FALSE);
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(IsDlgButtonChecked(window, ZEL_LOG_DIALOG_ID_VERBOSE), BST_UNCHECKED);
    HWND list = GetDlgItem(window, ZEL_LOG_DIALOG_ID_LIST);
    ASSERT_TRUE(ClickListCellForTesting(list, RowOfName(list, u"zetaDlg"), 0, false));
    ASSERT_TRUE(ClickDlgItemForTesting(window, ZEL_LOG_DIALOG_ID_VERBOSE));
    EXPECT_TRUE(ZelLogListenerGetVerbose(&listener));
    ASSERT_TRUE(ClickDlgItemForTesting(window, ZEL_LOG_DIALOG_ID_CANCEL));
    ZelLogDialogWaitForThreadEnd(&dialog);
    EXPECT_EQ(ZelLogListenerGetCategoryLevels(&listener, zeta), ZelLogLevelSet(0));
    EXPECT_EQ(ZelLogListenerGetCategoryLevels(&listener, beta),
              ZelLogLevelSet(1u << ZEL_LOG_LEVEL_ERROR | 1u << ZEL_LOG_LEVEL_LEAVE));
    EXPECT_TRUE(ZelLogListenerGetVerbose(&listener));

    // A later Show opens a new window with the listener's state.
    HWND again = Open();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(IsDlgButtonChecked(again, ZEL_LOG_DIALOG_ID_VERBOSE), BST_CHECKED);
}

TEST_F(LogDialogTest, SecondShowWhileOpenDoesNothing)
{
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    size_t windows = CountWindowsForTesting();
    ZelLogDialogShow(&dialog);
    EXPECT_EQ(ZelLogDialogWaitForWindow(&dialog), window);
    EXPECT_EQ(CountWindowsForTesting(), windows);
}

TEST_F(LogDialogTest, UserCloseEndsTheThreadAndShowOpensAgain)
{
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(CloseForTesting(window));
    ZelLogDialogWaitForThreadEnd(&dialog);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(ZelLogDialogGetWindow(&dialog), nullptr);
    EXPECT_NE(Open(), nullptr);
}

TEST_F(LogDialogTest, DestructFromAnotherThreadClosesTheOpenWindow)
{
    size_t before = CountWindowsForTesting();  // the library's own windows
    ZelLogDialog other;
    ASSERT_NE(ZelLogDialogConstruct(&other, "Other", &listener, ZelAllocatorGetDefault()), nullptr);
    ZelLogDialogShow(&other);
    // Destruct may come before the window exists: it waits for it and closes it.
    std::thread closer([&] { ZelLogDialogDestruct(&other); });
    closer.join();
    EXPECT_EQ(CountWindowsForTesting(), before);
}


TEST_F(LogDialogTest, EveryControlDrawsWithTheDefaultGuiFont)
{
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    // The group, the list, "Verbose ", "OK", "Apply " and "Cancel".
    std::vector<void *> fonts = ControlFonts(window);
    EXPECT_EQ(fonts, std::vector<void *>(6, gdi::GetStockObject(gdi::DEFAULT_GUI_FONT)));
    EXPECT_NE(gdi::GetStockObject(gdi::DEFAULT_GUI_FONT), nullptr);
}

}  // namespace
