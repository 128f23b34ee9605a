// The common controls of the headless dialogs: buttons, static texts,
// progress bars and the report-view list. Each control's state lives in a
// property of its window and is only touched on the owning thread (tests read
// it back through sent messages).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "win/Dialog.h"
#include "win/Text.h"

namespace win {

struct ImageList_
{
    int cx = 0;
    int cy = 0;
    std::vector<std::vector<uint32_t>> images;
};

namespace {

const char kStateProperty[] = "#control";

// Private messages the test hooks send to a list view so that its state is
// read on the owning thread.
constexpr UINT kListCellCentre = WM_USER + 0x7F00;   // wParam item (-1: header), lParam POINT* in/out
constexpr UINT kListInfoTip = WM_USER + 0x7F01;      // wParam item, lParam std::u16string*
constexpr UINT kListColumnImage = WM_USER + 0x7F02;  // wParam column
constexpr UINT kListImageList = WM_USER + 0x7F03;

template <typename State>
State* StateOf(HWND window)
{
    return static_cast<State*>(GetPropA(window, kStateProperty));
}

template <typename State>
LRESULT CreateOrDestroy(HWND window, UINT message)
{
    if (message == WM_NCCREATE)
    {
        SetPropA(window, kStateProperty, new State);
        return 1;
    }
    delete static_cast<State*>(RemovePropA(window, kStateProperty));
    return 0;
}

void NotifyParent(HWND control, NMHDR* header, UINT code)
{
    header->hwndFrom = control;
    header->idFrom = uintptr_t(GetDlgCtrlID(control));
    header->code = code;
    HWND parent = GetParent(control);
    if (parent != nullptr)
        SendMessageA(parent, WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header));
}

// Buttons and static texts -------------------------------------------------------

struct ButtonState
{
    WPARAM check = BST_UNCHECKED;
};

LRESULT ButtonProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE || message == WM_NCDESTROY)
        return CreateOrDestroy<ButtonState>(window, message);
    ButtonState* state = StateOf<ButtonState>(window);
    if (state == nullptr)
        return DefWindowProcA(window, message, wParam, lParam);
    uint32_t type = uint32_t(GetWindowLongPtrA(window, GWL_STYLE)) & BS_TYPEMASK;
    switch (message)
    {
    case BM_GETCHECK:
        return LRESULT(state->check);
    case BM_SETCHECK:
        state->check = wParam;
        return 0;
    case WM_LBUTTONUP:
    case BM_CLICK:
        if (type == BS_GROUPBOX)
            return 0;
        if (type == BS_AUTOCHECKBOX)
            state->check = state->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
        if (HWND parent = GetParent(window))
            SendMessageA(parent, WM_COMMAND, MakeWParam(unsigned(GetDlgCtrlID(window)), BN_CLICKED),
                         reinterpret_cast<LPARAM>(window));
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

LRESULT StaticProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE)
        return 1;
    return DefWindowProcA(window, message, wParam, lParam);
}

// Progress bars ------------------------------------------------------------------

struct ProgressState
{
    int minimum = 0;
    int maximum = 100;
    int position = 0;
    uint32_t colour = CLR_DEFAULT;
};

LRESULT ProgressProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE || message == WM_NCDESTROY)
        return CreateOrDestroy<ProgressState>(window, message);
    ProgressState* state = StateOf<ProgressState>(window);
    if (state == nullptr)
        return DefWindowProcA(window, message, wParam, lParam);
    switch (message)
    {
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
        LRESULT old = MakeLParam(state->minimum, state->maximum);
        if (message == PBM_SETRANGE)
        {
            state->minimum = int(uint16_t(uintptr_t(lParam) & 0xFFFF));
            state->maximum = int(uint16_t((uintptr_t(lParam) >> 16) & 0xFFFF));
        }
        else
        {
            state->minimum = int(wParam);
            state->maximum = int(lParam);
        }
        state->position = std::clamp(state->position, std::min(state->minimum, state->maximum),
                                     std::max(state->minimum, state->maximum));
        return old;
    }
    case PBM_GETRANGE:
        return wParam != 0 ? state->minimum : state->maximum;
    case PBM_SETPOS: {
        int old = state->position;
        state->position = std::clamp(int(wParam), std::min(state->minimum, state->maximum),
                                     std::max(state->minimum, state->maximum));
        return old;
    }
    case PBM_GETPOS:
        return state->position;
    case PBM_SETBARCOLOR: {
        uint32_t old = state->colour;
        state->colour = uint32_t(lParam);
        return LRESULT(old);
    }
    case PBM_GETBARCOLOR:
        return LRESULT(state->colour);
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

// List view ----------------------------------------------------------------------

struct Cell
{
    std::u16string text;
    int image = -1;
};

struct Column
{
    int fmt = LVCFMT_LEFT;
    int cx = 0;
    std::u16string text;
    int subItem = 0;
    int image = -1;
};

struct Item
{
    LPARAM data = 0;
    std::vector<Cell> cells;  // by sub-item
};

struct ListState
{
    uint32_t extended = 0;
    HIMAGELIST smallImages = nullptr;
    std::vector<Column> columns;
    std::vector<Item> items;
    bool pendingClick = false;
};

Cell* CellOf(ListState& list, int item, int subItem)
{
    if (item < 0 || size_t(item) >= list.items.size() || subItem < 0 || subItem > 255)
        return nullptr;
    auto& cells = list.items[size_t(item)].cells;
    if (cells.size() <= size_t(subItem))
        cells.resize(size_t(subItem) + 1);
    return &cells[size_t(subItem)];
}

void CopyOut(const std::u16string& text, char16_t* buffer, int size)
{
    if (buffer == nullptr || size <= 0)
        return;
    size_t n = std::min(text.size(), size_t(size - 1));
    std::memcpy(buffer, text.data(), n * sizeof(char16_t));
    buffer[n] = u'\0';
}

// Which column holds x (its index in display order), -1 for none.
int ColumnAt(const ListState& list, long x, long* left)
{
    long start = 0;
    for (size_t c = 0; c < list.columns.size(); ++c)
    {
        if (x >= start && x < start + list.columns[c].cx)
        {
            if (left != nullptr)
                *left = start;
            return int(c);
        }
        start += list.columns[c].cx;
    }
    return -1;
}

int HitTest(const ListState& list, LVHITTESTINFO* info)
{
    info->flags = LVHT_NOWHERE;
    info->iItem = -1;
    info->iSubItem = -1;
    if (info->pt.y < kListHeaderHeight)
        return -1;
    long row = (info->pt.y - kListHeaderHeight) / kListRowHeight;
    int column = ColumnAt(list, info->pt.x, nullptr);
    if (row >= long(list.items.size()) || column < 0)
        return -1;
    info->flags = LVHT_ONITEMLABEL;
    info->iItem = int(row);
    info->iSubItem = list.columns[size_t(column)].subItem;
    return info->iItem;
}

void SendItemNotice(HWND window, ListState& list, UINT code, int x, int y)
{
    LVHITTESTINFO hit{{x, y}, 0, -1, -1};
    HitTest(list, &hit);
    NMITEMACTIVATE notice{};
    notice.iItem = hit.iItem;
    notice.iSubItem = hit.iSubItem < 0 ? 0 : hit.iSubItem;
    notice.ptAction = POINT{x, y};
    notice.lParam = hit.iItem >= 0 ? list.items[size_t(hit.iItem)].data : 0;
    NotifyParent(window, &notice.hdr, code);
}

void SendColumnClick(HWND window, ListState& list, int x)
{
    int column = ColumnAt(list, x, nullptr);
    if (column < 0)
        return;
    NMLISTVIEW notice{};
    notice.iItem = -1;
    notice.iSubItem = column;
    notice.ptAction = POINT{x, 0};
    NotifyParent(window, &notice.hdr, LVN_COLUMNCLICK);
}

LRESULT ListProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE || message == WM_NCDESTROY)
        return CreateOrDestroy<ListState>(window, message);
    ListState* list = StateOf<ListState>(window);
    if (list == nullptr)
        return DefWindowProcA(window, message, wParam, lParam);
    switch (message)
    {
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
        uint32_t old = list->extended;
        uint32_t mask = wParam != 0 ? uint32_t(wParam) : ~0u;
        list->extended = (list->extended & ~mask) | (uint32_t(lParam) & mask);
        return LRESULT(old);
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
        return LRESULT(list->extended);
    case LVM_SETIMAGELIST: {
        if (int(wParam) != LVSIL_SMALL)
            return 0;
        HIMAGELIST old = list->smallImages;
        list->smallImages = reinterpret_cast<HIMAGELIST>(lParam);
        return reinterpret_cast<LRESULT>(old);
    }
    case LVM_GETITEMCOUNT:
        return LRESULT(list->items.size());
    case LVM_DELETEITEM:
        if (wParam >= list->items.size())
            return 0;
        list->items.erase(list->items.begin() + ptrdiff_t(wParam));
        return 1;
    case LVM_DELETEALLITEMS:
        list->items.clear();
        return 1;
    case LVM_INSERTCOLUMNW: {
        const auto* in = reinterpret_cast<const LVCOLUMNW*>(lParam);
        if (in == nullptr)
            return -1;
        size_t at = std::min(size_t(wParam), list->columns.size());
        Column column;
        column.subItem = int(at);
        if ((in->mask & LVCF_FMT) != 0)
            column.fmt = in->fmt;
        if ((in->mask & LVCF_WIDTH) != 0)
            column.cx = in->cx;
        if ((in->mask & LVCF_TEXT) != 0 && in->pszText != nullptr)
            column.text = in->pszText;
        if ((in->mask & LVCF_SUBITEM) != 0)
            column.subItem = in->iSubItem;
        if ((in->mask & LVCF_IMAGE) != 0)
            column.image = in->iImage;
        list->columns.insert(list->columns.begin() + ptrdiff_t(at), column);
        return LRESULT(at);
    }
    case LVM_SETCOLUMNW:
    case LVM_GETCOLUMNW: {
        auto* io = reinterpret_cast<LVCOLUMNW*>(lParam);
        if (io == nullptr || wParam >= list->columns.size())
            return 0;
        Column& column = list->columns[wParam];
        bool set = message == LVM_SETCOLUMNW;
        if ((io->mask & LVCF_FMT) != 0)
            set ? void(column.fmt = io->fmt) : void(io->fmt = column.fmt);
        if ((io->mask & LVCF_WIDTH) != 0)
            set ? void(column.cx = io->cx) : void(io->cx = column.cx);
        if ((io->mask & LVCF_TEXT) != 0)
            set ? void(column.text = io->pszText != nullptr ? io->pszText : u"")
                : CopyOut(column.text, io->pszText, io->cchTextMax);
        if ((io->mask & LVCF_SUBITEM) != 0)
            set ? void(column.subItem = io->iSubItem) : void(io->iSubItem = column.subItem);
        if ((io->mask & LVCF_IMAGE) != 0)
            set ? void(column.image = io->iImage) : void(io->iImage = column.image);
        return 1;
    }
    case LVM_INSERTITEMW: {
        const auto* in = reinterpret_cast<const LVITEMW*>(lParam);
        if (in == nullptr || in->iItem < 0 || in->iSubItem != 0)
            return -1;
        size_t at = std::min(size_t(in->iItem), list->items.size());
        Item item;
        item.cells.resize(1);
        if ((in->mask & LVIF_TEXT) != 0 && in->pszText != nullptr)
            item.cells[0].text = in->pszText;
        if ((in->mask & LVIF_IMAGE) != 0)
            item.cells[0].image = in->iImage;
        if ((in->mask & LVIF_PARAM) != 0)
            item.data = in->lParam;
        list->items.insert(list->items.begin() + ptrdiff_t(at), std::move(item));
        return LRESULT(at);
    }
    case LVM_SETITEMW:
    case LVM_GETITEMW: {
        auto* io = reinterpret_cast<LVITEMW*>(lParam);
        Cell* cell = io != nullptr ? CellOf(*list, io->iItem, io->iSubItem) : nullptr;
        if (cell == nullptr)
            return 0;
        bool set = message == LVM_SETITEMW;
        if ((io->mask & LVIF_TEXT) != 0)
            set ? void(cell->text = io->pszText != nullptr ? io->pszText : u"")
                : CopyOut(cell->text, io->pszText, io->cchTextMax);
        if ((io->mask & LVIF_IMAGE) != 0)
            set ? void(cell->image = io->iImage) : void(io->iImage = cell->image);
        if ((io->mask & LVIF_PARAM) != 0 && io->iSubItem == 0)
        {
            LPARAM& data = list->items[size_t(io->iItem)].data;
            set ? void(data = io->lParam) : void(io->lParam = data);
        }
        return 1;
    }
    case LVM_SETITEMTEXTW:
    case LVM_GETITEMTEXTW: {
        auto* io = reinterpret_cast<LVITEMW*>(lParam);
        Cell* cell = io != nullptr ? CellOf(*list, int(wParam), io->iSubItem) : nullptr;
        if (cell == nullptr)
            return 0;
        if (message == LVM_SETITEMTEXTW)
        {
            cell->text = io->pszText != nullptr ? io->pszText : u"";
            return 1;
        }
        CopyOut(cell->text, io->pszText, io->cchTextMax);
        return LRESULT(std::min(cell->text.size(), size_t(std::max(io->cchTextMax - 1, 0))));
    }
    case LVM_SORTITEMS: {
        auto compare = reinterpret_cast<PFNLVCOMPARE>(lParam);
        if (compare == nullptr)
            return 0;
        LPARAM sortParam = LPARAM(wParam);
        std::stable_sort(list->items.begin(), list->items.end(), [&](const Item& a, const Item& b) {
            return compare(a.data, b.data, sortParam) < 0;
        });
        return 1;
    }
    case LVM_SUBITEMHITTEST: {
        auto* info = reinterpret_cast<LVHITTESTINFO*>(lParam);
        return info != nullptr ? HitTest(*list, info) : -1;
    }
    case WM_LBUTTONDOWN:
        list->pendingClick = true;
        return 0;
    case WM_LBUTTONDBLCLK:
        list->pendingClick = false;
        if (GetYLParam(lParam) >= kListHeaderHeight)
            SendItemNotice(window, *list, NM_DBLCLK, GetXLParam(lParam), GetYLParam(lParam));
        return 0;
    case WM_LBUTTONUP:
        if (!list->pendingClick)
            return 0;
        list->pendingClick = false;
        if (GetYLParam(lParam) < kListHeaderHeight)
            SendColumnClick(window, *list, GetXLParam(lParam));
        else
            SendItemNotice(window, *list, NM_CLICK, GetXLParam(lParam), GetYLParam(lParam));
        return 0;
    case kListCellCentre: {
        auto* point = reinterpret_cast<POINT*>(lParam);
        int item = int(intptr_t(wParam));
        // point->x carries the sub-item (or the column for the header) in.
        long left = 0;
        int index = -1;
        for (size_t c = 0; c < list->columns.size(); ++c)
        {
            bool match = item < 0 ? long(c) == point->x : list->columns[c].subItem == point->x;
            if (match)
            {
                index = int(c);
                break;
            }
            left += list->columns[c].cx;
        }
        if (index < 0 || item >= int(list->items.size()))
            return 0;
        point->x = left + list->columns[size_t(index)].cx / 2;
        point->y = item < 0 ? kListHeaderHeight / 2 : kListHeaderHeight + item * kListRowHeight + kListRowHeight / 2;
        return 1;
    }
    case kListInfoTip: {
        auto* out = reinterpret_cast<std::u16string*>(lParam);
        Cell* cell = CellOf(*list, int(wParam), 0);
        if (cell == nullptr)
            return 0;
        // The tip starts as the item's text, as the control offers it.
        char16_t buffer[1024];
        CopyOut(cell->text, buffer, 1024);
        NMLVGETINFOTIPW notice{};
        notice.pszText = buffer;
        notice.cchTextMax = 1024;
        notice.iItem = int(wParam);
        notice.lParam = list->items[wParam].data;
        NotifyParent(window, &notice.hdr, LVN_GETINFOTIPW);
        buffer[1023] = u'\0';
        *out = buffer;
        return 1;
    }
    case kListColumnImage:
        return wParam < list->columns.size() ? list->columns[wParam].image : -1;
    case kListImageList:
        return reinterpret_cast<LRESULT>(list->smallImages);
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

}  // namespace

void RegisterControlClasses()
{
    struct Entry
    {
        const char* name;
        WNDPROC procedure;
    };
    for (const Entry& entry : {Entry{"button", ButtonProcedure}, Entry{"static", StaticProcedure},
                               Entry{"msctls_progress32", ProgressProcedure}, Entry{"SysListView32", ListProcedure}})
    {
        WNDCLASSA controlClass{};
        controlClass.style = CS_DBLCLKS;
        controlClass.lpfnWndProc = entry.procedure;
        controlClass.lpszClassName = entry.name;
        RegisterClassA(&controlClass);
    }
}

// Image lists ----------------------------------------------------------------------

HIMAGELIST ImageList_Create(int cx, int cy, UINT, int, int)
{
    if (cx <= 0 || cy <= 0)
        return nullptr;
    auto* list = new ImageList_;
    list->cx = cx;
    list->cy = cy;
    return list;
}

int ImageList_AddPixels(HIMAGELIST list, const uint32_t* pixels, int width)
{
    if (list == nullptr || pixels == nullptr || width < list->cx)
        return -1;
    int first = int(list->images.size());
    for (int image = 0; image < width / list->cx; ++image)
    {
        std::vector<uint32_t> cut(size_t(list->cx) * size_t(list->cy));
        for (int y = 0; y < list->cy; ++y)
            std::memcpy(&cut[size_t(y) * size_t(list->cx)], pixels + size_t(y) * size_t(width) + size_t(image * list->cx),
                        size_t(list->cx) * sizeof(uint32_t));
        list->images.push_back(std::move(cut));
    }
    return first;
}

int ImageList_GetImageCount(HIMAGELIST list) { return list != nullptr ? int(list->images.size()) : 0; }

bool ImageList_GetPixels(HIMAGELIST list, int index, uint32_t* pixels)
{
    if (list == nullptr || pixels == nullptr || index < 0 || size_t(index) >= list->images.size())
        return false;
    std::memcpy(pixels, list->images[size_t(index)].data(), list->images[size_t(index)].size() * sizeof(uint32_t));
    return true;
}

bool ImageList_Destroy(HIMAGELIST list)
{
    if (list == nullptr)
        return false;
    delete list;
    return true;
}

// Test hooks -------------------------------------------------------------------------

bool ClickListCellForTesting(HWND list, int item, int subItem, bool doubleClick)
{
    if (item < 0)
        return false;
    POINT point{subItem, 0};
    if (SendMessageA(list, kListCellCentre, WPARAM(item), reinterpret_cast<LPARAM>(&point)) == 0)
        return false;
    return ClickForTesting(list, 1, int(point.x), int(point.y), 0, doubleClick);
}

bool ClickListColumnForTesting(HWND list, int column)
{
    POINT point{column, 0};
    if (SendMessageA(list, kListCellCentre, WPARAM(intptr_t(-1)), reinterpret_cast<LPARAM>(&point)) == 0)
        return false;
    return ClickForTesting(list, 1, int(point.x), int(point.y), 0, false);
}

std::u16string GetListInfoTipForTesting(HWND list, int item)
{
    std::u16string tip;
    SendMessageA(list, kListInfoTip, WPARAM(item), reinterpret_cast<LPARAM>(&tip));
    return tip;
}

std::u16string GetListItemTextForTesting(HWND list, int item, int subItem)
{
    char16_t buffer[512];
    LVITEMW io{};
    io.iSubItem = subItem;
    io.pszText = buffer;
    io.cchTextMax = 512;
    buffer[0] = u'\0';
    if (SendMessageA(list, LVM_GETITEMTEXTW, WPARAM(item), reinterpret_cast<LPARAM>(&io)) == 0 && buffer[0] == u'\0')
        return u"";
    return buffer;
}

int GetListItemImageForTesting(HWND list, int item, int subItem)
{
    LVITEMW io{};
    io.mask = LVIF_IMAGE;
    io.iItem = item;
    io.iSubItem = subItem;
    io.iImage = -1;
    SendMessageA(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&io));
    return io.iImage;
}

int GetListColumnImageForTesting(HWND list, int column)
{
    return int(SendMessageA(list, kListColumnImage, WPARAM(column), 0));
}

HIMAGELIST GetListImageListForTesting(HWND list)
{
    return reinterpret_cast<HIMAGELIST>(SendMessageA(list, kListImageList, 0, 0));
}

}  // namespace win
