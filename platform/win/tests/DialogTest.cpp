// Headless dialogs: templates, buttons and check boxes, progress bars, the
// report-view list (columns, items, sorting, hit tests, click, column and
// info-tip notifications) and image lists; a dialog on its own thread driven
// from the test thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gdi/Font.h"
#include "gdi/StockObject.h"
#include "win/Desktop.h"
#include "win/Dialog.h"
#include "win/Text.h"

namespace {

using namespace win;

// Writes a dialog template the way a program builds one in memory.
class TemplateWriter
{
public:
    TemplateWriter(uint32_t style, int16_t cx, int16_t cy, const char16_t* title)
    {
        DLGTEMPLATE head{style, 0, 0, 0, 0, cx, cy};
        Append(&head, sizeof head);
        Word(0);  // no menu
        Word(0);  // the dialog class
        Text(title);
        if ((style & DS_SETFONT) != 0)
        {
            Word(8);
            Text(u"MS Shell Dlg");
        }
    }

    void Item(uint32_t style, int16_t x, int16_t y, int16_t cx, int16_t cy, uint16_t id, const char16_t* className,
              uint16_t atom, const char16_t* text)
    {
        while (bytes_.size() % 4 != 0)
            bytes_.push_back(0);
        DLGITEMTEMPLATE item{style | WS_CHILD | WS_VISIBLE, 0, x, y, cx, cy, id};
        Append(&item, sizeof item);
        if (className != nullptr)
            Text(className);
        else
        {
            Word(0xFFFF);
            Word(atom);
        }
        Text(text);
        Word(0);
        reinterpret_cast<DLGTEMPLATE*>(bytes_.data())->cdit++;
    }

    const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data()); }

private:
    void Append(const void* data, size_t size)
    {
        auto* p = static_cast<const unsigned char*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
    }
    void Word(uint16_t w) { Append(&w, 2); }
    void Text(const char16_t* text)
    {
        for (; *text != 0; ++text)
            Word(uint16_t(*text));
        Word(0);
    }

    std::vector<unsigned char> bytes_;
};

struct Seen
{
    LPARAM initParam = 0;
    std::vector<std::pair<int, int>> commands;  // (id, code)
    std::vector<NMITEMACTIVATE> clicks;
    std::vector<UINT> clickCodes;
    std::vector<int> columnClicks;
    std::u16string tipIn;
    bool handleClose = false;
};

Seen* g_seen = nullptr;

INT_PTR RecordingDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
    case WM_INITDIALOG:
        g_seen->initParam = lParam;
        return 1;
    case WM_COMMAND:
        g_seen->commands.emplace_back(int(wParam & 0xFFFF), int(wParam >> 16));
        return 1;
    case WM_CLOSE:
        if (g_seen->handleClose)
        {
            DestroyWindow(dialog);
            PostQuitMessage(0);
            return 1;
        }
        return 0;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header->code == NM_CLICK || header->code == NM_DBLCLK)
        {
            g_seen->clicks.push_back(*reinterpret_cast<const NMITEMACTIVATE*>(lParam));
            g_seen->clickCodes.push_back(header->code);
        }
        else if (header->code == LVN_COLUMNCLICK)
            g_seen->columnClicks.push_back(reinterpret_cast<const NMLISTVIEW*>(lParam)->iSubItem);
        else if (header->code == LVN_GETINFOTIPW)
        {
            auto* tip = reinterpret_cast<NMLVGETINFOTIPW*>(lParam);
            g_seen->tipIn = tip->pszText;
            std::u16string text = u"tip for " + std::u16string(tip->pszText);
            std::memcpy(tip->pszText, text.c_str(), (text.size() + 1) * sizeof(char16_t));
        }
        return 1;
    }
    default:
        return 0;
    }
}

constexpr int kListId = 1000;

TemplateWriter SampleTemplate()
{
    TemplateWriter t(WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT, 200, 120, u"Sample");
    t.Item(BS_GROUPBOX, 4, 4, 190, 90, 1004, nullptr, kAtomButton, u"Group");
    t.Item(BS_AUTOCHECKBOX | WS_TABSTOP, 8, 16, 42, 8, 1002, nullptr, kAtomButton, u"Verbose ");
    t.Item(BS_DEFPUSHBUTTON, 66, 100, 52, 14, IDOK, nullptr, kAtomButton, u"OK");
    t.Item(0, 8, 30, 40, 8, 1005, nullptr, kAtomStatic, u"Label");
    t.Item(0, 8, 40, 100, 10, 1006, u"msctls_progress32", 0, u"");
    t.Item(LVS_REPORT | WS_BORDER, 8, 52, 180, 40, kListId, u"SysListView32", 0, u"");
    return t;
}

class Dialogs : public ::testing::Test
{
protected:
    void SetUp() override { g_seen = &seen; }
    void TearDown() override
    {
        if (dialog != nullptr && IsWindow(dialog))
            DestroyWindow(dialog);
        g_seen = nullptr;
        EXPECT_EQ(CountWindowsForTesting(), 0u);
    }

    HWND Open()
    {
        TemplateWriter t = SampleTemplate();
        dialog = CreateDialogIndirectParamW(nullptr, t.Get(), nullptr, RecordingDialog, 77);
        return dialog;
    }

    Seen seen;
    HWND dialog = nullptr;
};

std::string TextOf(HWND window)
{
    char buffer[128];
    GetWindowTextA(window, buffer, sizeof buffer);
    return buffer;
}

TEST_F(Dialogs, TemplateMakesEveryControlAtItsMappedPlace)
{
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(seen.initParam, 77);
    EXPECT_EQ(TextOf(dialog), "Sample");
    RECT client;
    GetClientRect(dialog, &client);
    EXPECT_EQ(client.right, 200 * kDialogBaseUnitX / 4);
    EXPECT_EQ(client.bottom, 120 * kDialogBaseUnitY / 8);
    struct Case
    {
        int id;
        const char* text;
        long x, y, width, height;
    };
    for (const Case& c : {Case{1004, "Group", 6, 6, 285, 146}, Case{1002, "Verbose ", 12, 26, 63, 13},
                          Case{IDOK, "OK", 99, 162, 78, 22}, Case{1005, "Label", 12, 48, 60, 13},
                          Case{kListId, "", 12, 84, 270, 65}})
    {
        SCOPED_TRACE(c.id);
        HWND control = GetDlgItem(dialog, c.id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(GetParent(control), dialog);
        EXPECT_EQ(GetDlgCtrlID(control), c.id);
        EXPECT_EQ(TextOf(control), c.text);
        RECT r;
        GetWindowRect(control, &r);
        POINT origin{r.left, r.top};
        ScreenToClient(dialog, &origin);
        EXPECT_EQ(origin.x, c.x);
        EXPECT_EQ(origin.y, c.y);
        EXPECT_EQ(r.right - r.left, c.width);
        EXPECT_EQ(r.bottom - r.top, c.height);
    }
    EXPECT_EQ(GetDlgItem(dialog, 4242), nullptr);
}

TEST_F(Dialogs, EveryControlKeepsTheFontItIsGivenAndAStockFontOutlivesDeleteObject)
{
    ASSERT_NE(Open(), nullptr);
    auto stock = static_cast<gdi::HFONT>(gdi::GetStockObject(gdi::DEFAULT_GUI_FONT));
    ASSERT_NE(stock, nullptr);
    gdi::HFONT own = gdi::CreateFontW(-20, 0, 0, 0, gdi::FW_BOLD, 0, 0, 0, gdi::DEFAULT_CHARSET, 0, 0, 0, 0, nullptr);
    ASSERT_NE(own, nullptr);
    auto fontOf = [](HWND window) { return reinterpret_cast<gdi::HFONT>(SendMessageA(window, WM_GETFONT, 0, 0)); };
    auto setFont = [](HWND window, gdi::HFONT font, bool redraw) {
        return SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), redraw ? 1 : 0);
    };
    struct Case
    {
        int id;
        bool redraw;
    };
    // Group box, check box, push button, static, progress bar, list view.
    for (const Case& c : {Case{1004, true}, Case{1002, false}, Case{IDOK, true}, Case{1005, false},
                          Case{1006, true}, Case{kListId, false}})
    {
        SCOPED_TRACE(c.id);
        HWND control = GetDlgItem(dialog, c.id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(fontOf(control), nullptr);
        EXPECT_EQ(setFont(control, stock, c.redraw), 0);
        EXPECT_EQ(fontOf(control), stock);
        // Deleting a stock object leaves it whole and in use.
        EXPECT_TRUE(gdi::DeleteObject(stock));
        EXPECT_EQ(fontOf(control), stock);
        EXPECT_EQ(gdi::GetStockObject(gdi::DEFAULT_GUI_FONT), stock);
        HDC dc = GetDC(nullptr);
        SelectObject(dc, stock);
        gdi::TEXTMETRICW tm{};
        EXPECT_TRUE(gdi::GetTextMetricsW(dc, &tm));
        EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, 11);
        SelectObject(dc, nullptr);
        ReleaseDC(nullptr, dc);
        // Each window keeps its own; null goes back to the system font.
        EXPECT_EQ(setFont(control, own, c.redraw), 0);
        EXPECT_EQ(fontOf(control), own);
        EXPECT_EQ(fontOf(dialog), nullptr);
        EXPECT_EQ(setFont(control, nullptr, c.redraw), 0);
        EXPECT_EQ(fontOf(control), nullptr);
        setFont(control, stock, false);
    }
    for (int id : {1004, 1002, IDOK, 1005, 1006, kListId})
        EXPECT_EQ(fontOf(GetDlgItem(dialog, id)), stock);
    EXPECT_TRUE(gdi::DeleteObject(own));
}

struct Walk
{
    std::vector<int> ids;
    size_t limit = 100;  // the walk stops after this many
};

bool RecordChild(HWND window, LPARAM data)
{
    auto* walk = reinterpret_cast<Walk*>(data);
    walk->ids.push_back(GetDlgCtrlID(window));
    return walk->ids.size() < walk->limit;
}

TEST_F(Dialogs, ChildWindowsAreWalkedDepthFirstInCreationOrder)
{
    ASSERT_NE(Open(), nullptr);
    HWND group = GetDlgItem(dialog, 1004);
    ASSERT_NE(CreateWindowExA(0, "static", "inner", WS_CHILD, 0, 0, 5, 5, group,
                              reinterpret_cast<HMENU>(static_cast<uintptr_t>(3000)), nullptr, nullptr),
              nullptr);
    // Children in creation order, each followed by its own children.
    Walk all;
    EXPECT_TRUE(EnumChildWindows(dialog, RecordChild, reinterpret_cast<LPARAM>(&all)));
    EXPECT_EQ(all.ids, (std::vector<int>{1004, 3000, 1002, IDOK, 1005, 1006, kListId}));
    Walk inner;
    EXPECT_TRUE(EnumChildWindows(group, RecordChild, reinterpret_cast<LPARAM>(&inner)));
    EXPECT_EQ(inner.ids, std::vector<int>{3000});
    Walk stopped;
    stopped.limit = 2;
    EXPECT_FALSE(EnumChildWindows(dialog, RecordChild, reinterpret_cast<LPARAM>(&stopped)));
    EXPECT_EQ(stopped.ids, (std::vector<int>{1004, 3000}));
    Walk none;
    EXPECT_FALSE(EnumChildWindows(reinterpret_cast<HWND>(uintptr_t(0x7FFF0)), RecordChild,
                                  reinterpret_cast<LPARAM>(&none)));
    EXPECT_TRUE(none.ids.empty());
}

TEST_F(Dialogs, MalformedClassRefusesTheDialogAndLeavesNoWindow)
{
    TemplateWriter t(WS_POPUP, 10, 10, u"Broken");
    t.Item(0, 0, 0, 5, 5, 7, u"NoSuchClass", 0, u"");
    EXPECT_EQ(CreateDialogIndirectParamW(nullptr, t.Get(), nullptr, RecordingDialog, 0), nullptr);
    EXPECT_EQ(CountWindowsForTesting(), 0u);
}

TEST_F(Dialogs, ButtonsNotifyTheirIdAndAutomaticBoxesToggle)
{
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 1002), BST_UNCHECKED);
    ASSERT_TRUE(ClickDlgItemForTesting(dialog, 1002));
    EXPECT_EQ(IsDlgButtonChecked(dialog, 1002), BST_CHECKED);
    ASSERT_TRUE(ClickDlgItemForTesting(dialog, 1002));
    EXPECT_EQ(IsDlgButtonChecked(dialog, 1002), BST_UNCHECKED);
    ASSERT_TRUE(ClickDlgItemForTesting(dialog, IDOK));
    ASSERT_TRUE(ClickDlgItemForTesting(dialog, 1004));  // a group box says nothing
    CheckDlgButton(dialog, 1002, BST_CHECKED);          // setting by program says nothing either
    EXPECT_EQ(IsDlgButtonChecked(dialog, 1002), BST_CHECKED);
    std::vector<std::pair<int, int>> expected{{1002, int(BN_CLICKED)}, {1002, int(BN_CLICKED)}, {IDOK, int(BN_CLICKED)}};
    EXPECT_EQ(seen.commands, expected);
}

TEST_F(Dialogs, UnhandledCloseBecomesCancelAndEndDialogHides)
{
    ASSERT_NE(Open(), nullptr);
    ShowWindow(dialog, SW_SHOWNORMAL);
    ASSERT_TRUE(CloseForTesting(dialog));
    ASSERT_EQ(seen.commands.size(), 1u);
    EXPECT_EQ(seen.commands[0].first, IDCANCEL);
    INT_PTR result = 0;
    EXPECT_FALSE(GetDialogResultForTesting(dialog, &result));
    EXPECT_TRUE(EndDialog(dialog, 5));
    EXPECT_TRUE(GetDialogResultForTesting(dialog, &result));
    EXPECT_EQ(result, 5);
    EXPECT_FALSE(IsWindowVisible(dialog));
    EXPECT_TRUE(IsWindow(dialog));
}

TEST_F(Dialogs, ProgressBarKeepsPositionInsideItsRange)
{
    ASSERT_NE(Open(), nullptr);
    HWND bar = GetDlgItem(dialog, 1006);
    EXPECT_EQ(SendMessageA(bar, PBM_GETRANGE, 1, 0), 0);
    EXPECT_EQ(SendMessageA(bar, PBM_GETRANGE, 0, 0), 100);
    EXPECT_EQ(SendMessageA(bar, PBM_GETBARCOLOR, 0, 0), LRESULT(CLR_DEFAULT));
    struct Step
    {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        LRESULT answer;
        int position;
    };
    const Step steps[] = {
        {PBM_SETPOS, 40, 0, 0, 40},
        {PBM_SETPOS, 250, 0, 40, 100},                       // above the maximum
        {PBM_SETRANGE32, 10, 50, MakeLParam(0, 100), 50},   // the position follows a narrower range
        {PBM_SETPOS, WPARAM(-3), 0, 50, 10},                // below the minimum
        {PBM_SETRANGE, 0, MakeLParam(0, 30000), MakeLParam(10, 50), 10},
        {PBM_SETPOS, 29999, 0, 10, 29999},
    };
    for (const Step& s : steps)
    {
        EXPECT_EQ(SendMessageA(bar, s.message, s.wParam, s.lParam), s.answer);
        EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), s.position);
    }
    EXPECT_EQ(SendMessageA(bar, PBM_SETBARCOLOR, 0, 0x0000FF), LRESULT(CLR_DEFAULT));
    EXPECT_EQ(SendMessageA(bar, PBM_GETBARCOLOR, 0, 0), 0x0000FF);
}

// Three columns (widths 100, 50, 60) and the items "b", "C", "a" with data
// 2, 3, 1 and a text and image in sub-item 2.
HWND FillList(HWND dialog)
{
    HWND list = GetDlgItem(dialog, kListId);
    const char16_t* titles[] = {u"Name", u"One", u"Two"};
    const int widths[] = {100, 50, 60};
    for (int c = 0; c < 3; ++c)
    {
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM | LVCF_FMT;
        column.fmt = c == 0 ? LVCFMT_LEFT : LVCFMT_CENTER;
        column.cx = widths[c];
        column.pszText = const_cast<char16_t*>(titles[c]);
        column.iSubItem = c;
        EXPECT_EQ(SendMessageA(list, LVM_INSERTCOLUMNW, WPARAM(c), reinterpret_cast<LPARAM>(&column)), c);
    }
    const char16_t* names[] = {u"b", u"C", u"a"};
    for (int i = 0; i < 3; ++i)
    {
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = i;
        item.pszText = const_cast<char16_t*>(names[i]);
        item.lParam = LPARAM(names[i][0]);
        EXPECT_EQ(SendMessageA(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)), i);
        std::u16string sub = u"sub" + std::u16string(names[i]);
        LVITEMW cell{};
        cell.mask = LVIF_TEXT | LVIF_IMAGE;
        cell.iItem = i;
        cell.iSubItem = 2;
        cell.pszText = sub.data();
        cell.iImage = i + 1;
        EXPECT_EQ(SendMessageA(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&cell)), 1);
    }
    return list;
}

int CaseInsensitive(LPARAM a, LPARAM b, LPARAM sortParam)
{
    EXPECT_EQ(sortParam, 9);
    return std::tolower(int(a)) - std::tolower(int(b));
}

TEST_F(Dialogs, ListKeepsItemsAndSortsThemByTheCallback)
{
    ASSERT_NE(Open(), nullptr);
    HWND list = FillList(dialog);
    EXPECT_EQ(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), 3);
    EXPECT_EQ(SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_GRIDLINES | LVS_EX_INFOTIP), 0);
    EXPECT_EQ(SendMessageA(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0), LRESULT(LVS_EX_GRIDLINES | LVS_EX_INFOTIP));
    ASSERT_EQ(SendMessageA(list, LVM_SORTITEMS, 9, reinterpret_cast<LPARAM>(&CaseInsensitive)), 1);
    const char16_t* order[] = {u"a", u"b", u"C"};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(GetListItemTextForTesting(list, i, 0), order[i]);
        EXPECT_EQ(GetListItemTextForTesting(list, i, 2), u"sub" + std::u16string(order[i]));  // cells move with the row
        LVITEMW item{};
        item.mask = LVIF_PARAM;
        item.iItem = i;
        SendMessageA(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
        EXPECT_EQ(item.lParam, LPARAM(order[i][0]));
    }
    EXPECT_EQ(GetListItemImageForTesting(list, 0, 2), 3);
    EXPECT_EQ(GetListItemImageForTesting(list, 0, 1), -1);
    EXPECT_EQ(GetListItemTextForTesting(list, 7, 0), u"");
    LVCOLUMNW header{};
    header.mask = LVCF_IMAGE;
    header.iImage = 2;
    EXPECT_EQ(SendMessageA(list, LVM_SETCOLUMNW, 1, reinterpret_cast<LPARAM>(&header)), 1);
    EXPECT_EQ(GetListColumnImageForTesting(list, 1), 2);
    EXPECT_EQ(GetListColumnImageForTesting(list, 0), -1);
    SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
    EXPECT_EQ(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), 0);
}

TEST_F(Dialogs, SubItemHitTestFindsCellsHeaderAndNothing)
{
    ASSERT_NE(Open(), nullptr);
    HWND list = FillList(dialog);
    struct Case
    {
        long x, y;
        int item, subItem;
    };
    const int row0 = kListHeaderHeight;
    const Case cases[] = {
        {5, row0 + 1, 0, 0},
        {99, row0 + kListRowHeight - 1, 0, 0},
        {100, row0 + kListRowHeight, 1, 1},
        {209, row0 + 2 * kListRowHeight + 3, 2, 2},
        {210, row0 + 1, -1, -1},                        // right of the last column
        {5, row0 + 3 * kListRowHeight, -1, -1},         // below the last row
        {5, 3, -1, -1},                                 // on the header
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        LVHITTESTINFO hit{{c.x, c.y}, 0, 99, 99};
        EXPECT_EQ(SendMessageA(list, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit)), c.item);
        EXPECT_EQ(hit.iItem, c.item);
        EXPECT_EQ(hit.iSubItem, c.subItem);
        EXPECT_EQ(hit.flags, c.item < 0 ? LVHT_NOWHERE : LVHT_ONITEMLABEL);
    }
}

TEST_F(Dialogs, ClicksOnCellsAndHeadersNotifyTheDialog)
{
    ASSERT_NE(Open(), nullptr);
    HWND list = FillList(dialog);
    ASSERT_TRUE(ClickListCellForTesting(list, 1, 2, false));
    ASSERT_TRUE(ClickListCellForTesting(list, 2, 0, true));
    ASSERT_TRUE(ClickForTesting(list, 1, 5, kListHeaderHeight + 3 * kListRowHeight + 2, 0, false));  // off the rows
    EXPECT_FALSE(ClickListCellForTesting(list, 3, 0, false));
    EXPECT_FALSE(ClickListCellForTesting(list, 0, 5, false));
    ASSERT_EQ(seen.clicks.size(), 3u);
    EXPECT_EQ(seen.clickCodes[0], NM_CLICK);
    EXPECT_EQ(seen.clicks[0].iItem, 1);
    EXPECT_EQ(seen.clicks[0].iSubItem, 2);
    EXPECT_EQ(seen.clicks[0].hdr.idFrom, uintptr_t(kListId));
    EXPECT_EQ(seen.clicks[0].hdr.hwndFrom, list);
    EXPECT_EQ(seen.clicks[0].lParam, LPARAM(u'C'));
    // The notice carries the click position, so the receiver can hit-test it.
    LVHITTESTINFO hit{seen.clicks[0].ptAction, 0, 0, 0};
    EXPECT_EQ(SendMessageA(list, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit)), 1);
    EXPECT_EQ(hit.iSubItem, 2);
    EXPECT_EQ(seen.clickCodes[1], NM_DBLCLK);
    EXPECT_EQ(seen.clicks[1].iItem, 2);
    EXPECT_EQ(seen.clicks[2].iItem, -1);

    ASSERT_TRUE(ClickListColumnForTesting(list, 2));
    ASSERT_TRUE(ClickListColumnForTesting(list, 0));
    EXPECT_FALSE(ClickListColumnForTesting(list, 3));
    EXPECT_EQ(seen.columnClicks, (std::vector<int>{2, 0}));
    EXPECT_EQ(seen.clicks.size(), 3u);
}

TEST_F(Dialogs, InfoTipStartsAsTheItemTextAndShowsWhatTheDialogLeaves)
{
    ASSERT_NE(Open(), nullptr);
    HWND list = FillList(dialog);
    EXPECT_EQ(GetListInfoTipForTesting(list, 1), u"tip for C");
    EXPECT_EQ(seen.tipIn, u"C");
    EXPECT_EQ(GetListInfoTipForTesting(list, 5), u"");
}

TEST(ImageLists, StripIsCutIntoImagesOfTheCellSize)
{
    const int cx = 3, cy = 2, count = 4;
    std::vector<uint32_t> strip(size_t(cx * count * cy));
    for (int y = 0; y < cy; ++y)
        for (int x = 0; x < cx * count; ++x)
            strip[size_t(y * cx * count + x)] = uint32_t((x / cx) << 16 | y << 8 | (x % cx));
    HIMAGELIST list = ImageList_Create(cx, cy, ILC_COLOR16, count, 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(ImageList_AddPixels(list, strip.data(), cx * count), 0);
    EXPECT_EQ(ImageList_AddPixels(list, strip.data(), 2), -1);  // narrower than one image
    ASSERT_EQ(ImageList_GetImageCount(list), count);
    uint32_t image[cx * cy];
    ASSERT_TRUE(ImageList_GetPixels(list, 2, image));
    EXPECT_EQ(image[0], 0x020000u);
    EXPECT_EQ(image[cx * cy - 1], 0x020102u);
    EXPECT_FALSE(ImageList_GetPixels(list, count, image));
    EXPECT_TRUE(ImageList_Destroy(list));
    EXPECT_EQ(ImageList_Create(0, 14, ILC_COLOR16, 1, 0), nullptr);
}

TEST(DialogThread, ControlsAreDrivenFromAnotherThreadAndCloseEndsTheLoop)
{
    Seen seen;
    seen.handleClose = true;
    g_seen = &seen;
    std::atomic<HWND> dialog{nullptr};
    std::thread owner([&] {
        TemplateWriter t = SampleTemplate();
        HWND made = CreateDialogIndirectParamW(nullptr, t.Get(), nullptr, RecordingDialog, 1);
        ShowWindow(made, SW_SHOWNORMAL);
        dialog.store(made);
        dialog.notify_all();
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0)
            if (!IsDialogMessageW(made, &msg))
                DispatchMessageA(&msg);
    });
    dialog.wait(nullptr);
    HWND d = dialog.load();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(ClickDlgItemForTesting(d, 1002));
    EXPECT_EQ(IsDlgButtonChecked(d, 1002), BST_CHECKED);
    HWND list = FillList(d);
    ASSERT_TRUE(ClickListCellForTesting(list, 0, 1, false));
    // The dialog destroys itself on close and ends its thread's loop.
    uint32_t ownerThread = GetWindowThreadId(d);
    EXPECT_NE(ownerThread, GetCurrentThreadId());
    ASSERT_TRUE(CloseForTesting(d));
    EXPECT_FALSE(IsWindow(d));
    EXPECT_FALSE(IsWindow(list));
    EXPECT_EQ(seen.clicks.size(), 1u);
    EXPECT_EQ(seen.commands.size(), 1u);
    owner.join();
    g_seen = nullptr;
    EXPECT_EQ(CountWindowsForTesting(), 0u);
}

}  // namespace
