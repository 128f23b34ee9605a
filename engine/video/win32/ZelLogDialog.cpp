// The log-category dialog: its template, the list of categories and levels,
// clicks on cells, names and headers, and the window thread.
#include "ZelLogDialog.h"

#include <string.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <string>

#include "ZelLogFilter.h"
#include "ZelStr.h"
#include "ZelDialogThread.h"
#include "ZelUtf.h"
#include "win/Dialog.h"
#include "win/Text.h"

using namespace win;

// OpenWindow allocates this many bytes and BuildTemplate gives the same number to the template
// writer as its limit, so the two stay equal. A template that outgrows it sets the overflow flag,
// and then no window is opened.
#define ZEL_LOG_DIALOG_TEMPLATE_BYTES 1024u
#define ZEL_LOG_DIALOG_CAPTION_CHARS 31u
// Limit in UTF-16 units for a category name in the list and for a description in a tip; longer
// text is cut, not refused.
#define ZEL_LOG_DIALOG_NAME_UNITS 256u
#define ZEL_LOG_DIALOG_TIP_BYTES 512u
#define ZEL_LOG_DIALOG_LEVELS 9

// Window property that holds the ZelLogDialog. WM_INITDIALOG sets it, later messages find their
// dialog through it, and WM_CLOSE removes it.
static const char kDialogProperty[] = "debug settings";

// The index into this array is cast to ZelLogLevel, so the order must follow that type's values.
// Column 0 holds the category name, hence level n is in column n + 1: "Fatal" (0) in column 1,
// "Leave" (8) in column 9.
static const char16_t *const kLevelTitles[ZEL_LOG_DIALOG_LEVELS] = {
    u"Fatal", u"Error", u"Warning", u"Info", u"Debug", u"Sent", u"Received", u"Enter", u"Leave"};

// Built by placement new in memory from the dialog's allocator, so ZelLogDialogDestruct has to run
// the destructor itself before it gives the memory back.
struct ZelLogDialogWindow
{
    ZelDialogThread thread;
    std::mutex lock;  // the images
    HIMAGELIST images = nullptr;
};

// One list row's data. The list item's lParam holds the pointer until FreeRows takes it back; the
// category is kept here because sorting changes an item's index.
struct ZelLogDialogRow
{
    ZelInt32 category;
    // What the next click on the category name writes to the whole row: 0 turns the levels on, 1
    // turns them off.
    ZelUint32 state;
};

// The acquire load pairs with the release store in ZelLogListenerSetVerbose, as the dialog's
// thread may write while a logging thread reads. Any stored value but zero counts as on.
ZelBool ZelLogListenerGetVerbose(ZelLogListener *listener)
{
    return __atomic_load_n(&listener->enabled, __ATOMIC_ACQUIRE) != 0;
}

void ZelLogListenerSetVerbose(ZelLogListener *listener, ZelBool verbose)
{
    __atomic_store_n(&listener->enabled, verbose ? 1u : 0u, __ATOMIC_RELEASE);
}

// The template ---------------------------------------------------------------------

namespace {

// Writes the dialog into memory, which must hold ZEL_LOG_DIALOG_TEMPLATE_BYTES. A false ok means
// the items did not fit and the template must not be used.
void BuildTemplate(unsigned char *memory, const ZelLogDialog *dialog, bool *ok)
{
    ZelDialogTemplate b = {memory, ZEL_LOG_DIALOG_TEMPLATE_BYTES, 0, false};
    // The caption: the title cut or padded with spaces to 31 characters.
    char caption[ZEL_LOG_DIALOG_CAPTION_CHARS + 1];
    // A title "Log" gives 3 letters and 28 spaces; a title of 40 bytes keeps its first 31. The
    // terminator is set apart, since the copy below leaves it out.
    memset(caption, ' ', ZEL_LOG_DIALOG_CAPTION_CHARS);
    caption[ZEL_LOG_DIALOG_CAPTION_CHARS] = '\0';
    const char *title = ZelStringCStr(&dialog->title);
    size_t length = strlen(title);
    memcpy(caption, title, length < ZEL_LOG_DIALOG_CAPTION_CHARS ? length : ZEL_LOG_DIALOG_CAPTION_CHARS);
    b.Head({WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT, 0, 6, 0, 0, 538, 212}, caption);
    b.Item(BS_GROUPBOX, 7, 32, 523, 156, ZEL_LOG_DIALOG_ID_GROUP, "button", "Categories");
    b.Item(LVS_REPORT | LVS_ALIGNLEFT | WS_BORDER | WS_TABSTOP, 14, 44, 510, 133, ZEL_LOG_DIALOG_ID_LIST,
           "SysListView32", "");
    b.Item(BS_AUTOCHECKBOX | WS_TABSTOP, 107, 16, 42, 8, ZEL_LOG_DIALOG_ID_VERBOSE, "button", "Verbose ");
    b.Item(BS_DEFPUSHBUTTON, 66, 191, 52, 14, ZEL_LOG_DIALOG_ID_OK, "button", "OK");
    b.Item(BS_DEFPUSHBUTTON, 134, 191, 52, 14, ZEL_LOG_DIALOG_ID_APPLY, "button", "Apply ");
    b.Item(BS_DEFPUSHBUTTON, 202, 191, 52, 14, ZEL_LOG_DIALOG_ID_CANCEL, "button", "Cancel");
    *ok = !b.overflow;
}

// The cell images ------------------------------------------------------------------

// A 70 × 14 strip of five images: blank, a green tick in a box, an empty
// box, a filled green square in a box, a red cross in a box.
void BuildCellImages(uint32_t *strip)
{
    // The strip is stored row by row, 70 pixels to a row, so image i starts i * 14 pixels into
    // each row. The order of the images must match the ZEL_LOG_DIALOG_IMAGE_ numbers.
    const int size = ZEL_LOG_DIALOG_IMAGE_SIZE;
    const int width = size * 5;
    const uint32_t white = 0xFFFFFF, frame = 0x404040, green = 0x00A000, red = 0xD00000;
    // White everywhere first: image 0 then needs no drawing at all, and image 2 only gets its
    // frame.
    for (int i = 0; i < width * size; ++i)
        strip[i] = white;
    for (int image = 1; image < 5; ++image)
    {
        // Points at the image's top left pixel; going down one row still means adding the width of
        // the whole strip, not of one image.
        uint32_t *p = strip + image * size;
        // The frame runs along rows and columns 1 and 12, which leaves a white margin one pixel
        // wide around the box.
        for (int k = 1; k < size - 1; ++k)
        {
            p[1 * width + k] = p[(size - 2) * width + k] = frame;
            p[k * width + 1] = p[k * width + size - 2] = frame;
        }
        // Marks stay within 3 to 10, so a white pixel remains between them and the frame.
        for (int y = 3; y <= size - 4; ++y)
            for (int x = 3; x <= size - 4; ++x)
            {
                bool on = false;
                // The tick falls from (3,6) to (6,9) and rises to (10,5). The y == x + 4 and y ==
                // 16 - x tests repeat it one pixel lower, so that the stroke is two pixels thick.
                if (image == 1)
                    on = (x <= 6 && y == x + 3) || (x >= 6 && y == 15 - x) || (x <= 6 && y == x + 4) ||
                         (x >= 6 && y == 16 - x);
                else if (image == 3)
                    on = x >= 4 && x <= size - 5 && y >= 4 && y <= size - 5;
                else if (image == 4)
                    on = x == y || x == size - 1 - y;
                if (on)
                    p[y * width + x] = image == 4 ? red : green;
            }
    }
}

// The list ------------------------------------------------------------------------

HWND ListOf(HWND dialog) { return GetDlgItem(dialog, ZEL_LOG_DIALOG_ID_LIST); }

int ItemCount(HWND list) { return int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0)); }

// Returns -1 when the list does not answer, because the field is preset to it; Apply then takes
// the cell for neither on nor off.
int CellImage(HWND list, int item, int subItem)
{
    LVITEMW io = {};
    io.mask = LVIF_IMAGE;
    io.iItem = item;
    io.iSubItem = subItem;
    io.iImage = -1;
    SendMessageA(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&io));
    return io.iImage;
}

// The mask names the image alone, so the item's text and its row pointer are left as they are.
void SetCellImage(HWND list, int item, int subItem, int image)
{
    LVITEMW io = {};
    io.mask = LVIF_IMAGE;
    io.iItem = item;
    io.iSubItem = subItem;
    io.iImage = image;
    SendMessageA(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&io));
}

// Null when the item cannot be read or its pointer was already cleared by FreeRows; callers skip
// such items.
ZelLogDialogRow *RowOf(HWND list, int item)
{
    LVITEMW io = {};
    io.mask = LVIF_PARAM;
    io.iItem = item;
    if (SendMessageA(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&io)) == 0)
        return nullptr;
    return reinterpret_cast<ZelLogDialogRow *>(io.lParam);
}

void SetColumnImage(HWND list, int column, int image)
{
    LVCOLUMNW io = {};
    io.mask = LVCF_IMAGE;
    io.iImage = image;
    SendMessageA(list, LVM_SETCOLUMNW, WPARAM(column), reinterpret_cast<LPARAM>(&io));
}

int ColumnImage(HWND list, int column)
{
    LVCOLUMNW io = {};
    io.mask = LVCF_IMAGE;
    io.iImage = -1;
    SendMessageA(list, LVM_GETCOLUMNW, WPARAM(column), reinterpret_cast<LPARAM>(&io));
    return io.iImage;
}

// LVM_SORTITEMS passes the items' lParam values, not their indices, so each item must have its row
// before the sort. Names compare without regard to case, and a missing name sorts as an empty one.
int CompareRows(LPARAM first, LPARAM second, LPARAM)
{
    const char *a = ZelLogCategoryGetName(reinterpret_cast<ZelLogDialogRow *>(first)->category);
    const char *b = ZelLogCategoryGetName(reinterpret_cast<ZelLogDialogRow *>(second)->category);
    return ZelStrCaseCmp(a != nullptr ? a : "", b != nullptr ? b : "");
}

// The items hold the pointers to the rows, so this must run while the list window still exists.
void FreeRows(ZelLogDialog *dialog, HWND list)
{
    int count = ItemCount(list);
    for (int item = 0; item < count; ++item)
    {
        ZelLogDialogRow *row = RowOf(list, item);
        if (row == nullptr)
            continue;
        // The item's pointer is cleared before the row is freed. A later pass over the list, such
        // as a WM_CLOSE that follows, then finds null instead of freed memory.
        LVITEMW io = {};
        io.mask = LVIF_PARAM;
        io.iItem = item;
        io.lParam = 0;
        SendMessageA(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&io));
        ZelAllocatorDeallocate(dialog->allocator, row, sizeof *row);
    }
}

// Fills the new, empty list: style, images, columns, then one item per category slot. The cells
// show "not yet known" until RefreshCells reads the listener.
void FillList(ZelLogDialog *dialog, HWND list)
{
    // Without LVS_EX_SUBITEMIMAGES a report list draws images in column 0 only, and the level
    // cells would stay empty.
    SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 LVS_EX_GRIDLINES | LVS_EX_SUBITEMIMAGES | LVS_EX_INFOTIP);
    SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);

    HIMAGELIST images = ImageList_Create(ZEL_LOG_DIALOG_IMAGE_SIZE, ZEL_LOG_DIALOG_IMAGE_SIZE, ILC_COLOR16, 5, 0);
    if (images != nullptr)
    {
        // The pixels are the same for each dialog and are drawn once per process. call_once is
        // needed because dialogs run on threads of their own and could get here together.
        static uint32_t strip[ZEL_LOG_DIALOG_IMAGE_SIZE * 5 * ZEL_LOG_DIALOG_IMAGE_SIZE];
        static std::once_flag once;
        std::call_once(once, [] { BuildCellImages(strip); });
        ImageList_AddPixels(images, strip, ZEL_LOG_DIALOG_IMAGE_SIZE * 5);
    }
    {
        std::lock_guard<std::mutex> guard(dialog->window->lock);
        if (dialog->window->images != nullptr)
            ImageList_Destroy(dialog->window->images);
        dialog->window->images = images;
    }
    SendMessageA(list, LVM_SETIMAGELIST, WPARAM(LVSIL_SMALL), reinterpret_cast<LPARAM>(images));

    LVCOLUMNW column = {};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM | LVCF_FMT;
    column.fmt = LVCFMT_LEFT;
    column.cx = 200;
    column.pszText = const_cast<char16_t *>(u"Category");
    column.iSubItem = 0;
    SendMessageA(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
    for (int level = 0; level < ZEL_LOG_DIALOG_LEVELS; ++level)
    {
        // The header image doubles as the column's toggle state. It starts as off, so the first
        // click on a header turns the column on.
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM | LVCF_FMT | LVCF_IMAGE;
        column.fmt = LVCFMT_CENTER | LVCFMT_IMAGE;
        column.cx = 75;
        column.pszText = const_cast<char16_t *>(kLevelTitles[level]);
        column.iSubItem = level + 1;
        column.iImage = ZEL_LOG_DIALOG_IMAGE_OFF;
        SendMessageA(list, LVM_INSERTCOLUMNW, WPARAM(level + 1), reinterpret_cast<LPARAM>(&column));
    }

    ZelUint32 slots = ZelLogCategoryGetCount();
    for (ZelUint32 index = 0; index < slots; ++index)
    {
        auto *row = static_cast<ZelLogDialogRow *>(ZelAllocatorAllocate(dialog->allocator, sizeof(ZelLogDialogRow)));
        if (row == nullptr)
            break;
        row->category = ZelInt32(index);
        row->state = 0;
        char16_t name[ZEL_LOG_DIALOG_NAME_UNITS + 1] = {};
        const char *utf8 = ZelLogCategoryGetName(ZelInt32(index));
        if (utf8 != nullptr)
        {
            // The cut to 256 units leaves at least one zero in the 257-unit array, which serves as
            // the terminator. A slot without a name keeps an empty text but still gets its row.
            std::u16string wide = Utf8ToUtf16(utf8);
            if (wide.size() > ZEL_LOG_DIALOG_NAME_UNITS)
                wide.resize(ZEL_LOG_DIALOG_NAME_UNITS);
            memcpy(name, wide.data(), wide.size() * sizeof(char16_t));
        }
        LVITEMW item = {};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = int(index);
        item.pszText = name;
        item.lParam = reinterpret_cast<LPARAM>(row);
        int at = int(SendMessageA(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        // The list did not take the item, so the row still belongs to this function and is freed
        // here. Items added before it stay and are sorted as usual.
        if (at < 0)
        {
            ZelAllocatorDeallocate(dialog->allocator, row, sizeof *row);
            break;
        }
        for (int level = 0; level < ZEL_LOG_DIALOG_LEVELS; ++level)
            SetCellImage(list, at, level + 1, ZEL_LOG_DIALOG_IMAGE_UNKNOWN);
    }
    SendMessageA(list, LVM_SORTITEMS, 0, reinterpret_cast<LPARAM>(&CompareRows));
}

// Reads the listener's present choice into the cells; it needs the rows that FillList made to know
// each item's category.
void RefreshCells(ZelLogDialog *dialog, HWND list)
{
    int count = ItemCount(list);
    for (int item = 0; item < count; ++item)
    {
        ZelLogDialogRow *row = RowOf(list, item);
        if (row == nullptr)
            continue;
        for (int level = 0; level < ZEL_LOG_DIALOG_LEVELS; ++level)
        {
            bool on = ZelLogListenerIsCategoryOn(dialog->listener, ZelLogLevel(level), row->category) != 0;
            SetCellImage(list, item, level + 1, on ? ZEL_LOG_DIALOG_IMAGE_ON : ZEL_LOG_DIALOG_IMAGE_OFF);
        }
    }
}

// Writes the cells back to the listener. Cells that show neither on nor off are passed over, so a
// level whose state was not read is not changed.
void Apply(ZelLogDialog *dialog, HWND list)
{
    int count = ItemCount(list);
    for (int item = 0; item < count; ++item)
    {
        ZelLogDialogRow *row = RowOf(list, item);
        if (row == nullptr)
            continue;
        for (int level = 0; level < ZEL_LOG_DIALOG_LEVELS; ++level)
        {
            int image = CellImage(list, item, level + 1);
            if (image == ZEL_LOG_DIALOG_IMAGE_ON || image == ZEL_LOG_DIALOG_IMAGE_OFF)
                ZelLogListenerSetCategory(dialog->listener, ZelLogLevel(level), row->category,
                                          image == ZEL_LOG_DIALOG_IMAGE_ON);
        }
    }
}

void OnClick(HWND list, POINT at)
{
    // The list turns the point into an item and a column; a click beside the items gives a
    // negative index and is ignored.
    LVHITTESTINFO hit = {at, 0, -1, -1};
    if (SendMessageA(list, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit)) < 0 || hit.iItem < 0)
        return;
    if (hit.iSubItem >= 1 && hit.iSubItem <= ZEL_LOG_DIALOG_LEVELS)
    {
        int image = CellImage(list, hit.iItem, hit.iSubItem);
        // Only an off cell becomes on. Any other image, the "not yet known" one included, becomes
        // off.
        SetCellImage(list, hit.iItem, hit.iSubItem,
                     image == ZEL_LOG_DIALOG_IMAGE_OFF ? ZEL_LOG_DIALOG_IMAGE_ON : ZEL_LOG_DIALOG_IMAGE_OFF);
        return;
    }
    if (hit.iSubItem != 0)
        return;
    ZelLogDialogRow *row = RowOf(list, hit.iItem);
    if (row == nullptr)
        return;
    // state + 1 is the image number: 0 gives image 1 (on), 1 gives image 2 (off). The flip below
    // makes the next click on the name do the opposite, whatever single cells were changed in
    // between.
    for (int level = 0; level < ZEL_LOG_DIALOG_LEVELS; ++level)
        SetCellImage(list, hit.iItem, level + 1, int(row->state) + 1);
    row->state ^= 1u;
}

void OnColumnClick(HWND list, int column)
{
    // Only the level columns carry a header image and a state per row.
    if (column < 1 || column > ZEL_LOG_DIALOG_LEVELS)
        return;
    // The header's new image goes to the whole column, so cells that differed from each other
    // before become equal.
    int image = ColumnImage(list, column) == ZEL_LOG_DIALOG_IMAGE_OFF ? ZEL_LOG_DIALOG_IMAGE_ON : ZEL_LOG_DIALOG_IMAGE_OFF;
    SetColumnImage(list, column, image);
    int count = ItemCount(list);
    for (int item = 0; item < count; ++item)
        SetCellImage(list, item, column, image);
}

// Takes the text already in the tip's buffer as a category name and replaces it by that category's
// description. When no category or description is found, the buffer stays as it was.
void OnInfoTip(NMLVGETINFOTIPW *tip)
{
    if (tip->pszText == nullptr || tip->cchTextMax <= 0)
        return;
    char name[ZEL_LOG_DIALOG_TIP_BYTES];
    std::string utf8 = Utf16ToUtf8(tip->pszText);
    if (utf8.size() >= sizeof name)
        return;  // no category name is that long
    memcpy(name, utf8.c_str(), utf8.size() + 1);
    ZelInt32 category = ZelLogCategoryFind(name);
    const char *description = category >= 0 ? ZelLogCategoryGetDescription(category) : nullptr;
    if (description == nullptr)
        return;
    std::u16string wide = Utf8ToUtf16(description);
    // One unit is kept for the terminator: a buffer of 100 units takes 99 of text, one of 1,024 is
    // held to 256. The copy below includes that terminator.
    size_t limit = size_t(tip->cchTextMax - 1) < ZEL_LOG_DIALOG_NAME_UNITS ? size_t(tip->cchTextMax - 1)
                                                                           : ZEL_LOG_DIALOG_NAME_UNITS;
    if (wide.size() > limit)
        wide.resize(limit);
    memcpy(tip->pszText, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
}

void ForgetWindow(ZelLogDialog *dialog)
{
    ZelDialogThreadForgetWindow(&dialog->window->thread);
}

INT_PTR LogDialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG)
    {
        auto *dialog = reinterpret_cast<ZelLogDialog *>(lParam);
        // Set before anything else, because handling of the later messages depends on it. A
        // message that comes before WM_INITDIALOG finds no property and gets the default
        // treatment.
        SetPropA(window, kDialogProperty, dialog);
        // The template's 8-point "MS Shell Dlg" is the default GUI font; the
        // dialog manager makes no font of its own, so the controls get it
        // here before anything is shown.
        ZelDialogSetDefaultFont(window);
        HWND list = ListOf(window);
        FillList(dialog, list);
        CheckDlgButton(window, ZEL_LOG_DIALOG_ID_VERBOSE,
                       ZelLogListenerGetVerbose(dialog->listener) ? BST_CHECKED : BST_UNCHECKED);
        RefreshCells(dialog, list);
        return 1;
    }
    auto *dialog = static_cast<ZelLogDialog *>(GetPropA(window, kDialogProperty));
    if (dialog == nullptr)
        return 0;
    HWND list = ListOf(window);
    switch (message)
    {
    case WM_NOTIFY: {
        auto *header = reinterpret_cast<NMHDR *>(lParam);
        // Notifications from other controls, such as the list's own header, are left to the
        // default handling.
        if (header->idFrom != ZEL_LOG_DIALOG_ID_LIST)
            return 0;
        if (header->code == NM_CLICK || header->code == NM_DBLCLK || header->code == LVN_ITEMACTIVATE)
            OnClick(list, reinterpret_cast<NMITEMACTIVATE *>(lParam)->ptAction);
        else if (header->code == LVN_COLUMNCLICK)
            OnColumnClick(list, reinterpret_cast<NMLISTVIEW *>(lParam)->iSubItem);
        else if (header->code == LVN_GETINFOTIPW)
            OnInfoTip(reinterpret_cast<NMLVGETINFOTIPW *>(lParam));
        return 1;
    }
    case WM_COMMAND:
        switch (int(wParam & 0xFFFF))
        {
        case ZEL_LOG_DIALOG_ID_OK:
            ForgetWindow(dialog);
            // Apply comes before FreeRows, since it reads each item's category from the rows.
            Apply(dialog, list);
            FreeRows(dialog, list);
            EndDialog(window, IDOK);
            PostQuitMessage(0);
            return 1;
        case ZEL_LOG_DIALOG_ID_APPLY:
            Apply(dialog, list);
            return 1;
        case ZEL_LOG_DIALOG_ID_CANCEL:
            ForgetWindow(dialog);
            FreeRows(dialog, list);
            EndDialog(window, IDCANCEL);
            PostQuitMessage(0);
            return 1;
        case ZEL_LOG_DIALOG_ID_VERBOSE:
            // The listener changes at once, so a later Cancel does not bring the old flag back.
            ZelLogListenerSetVerbose(dialog->listener,
                                     IsDlgButtonChecked(window, ZEL_LOG_DIALOG_ID_VERBOSE) == BST_CHECKED);
            return 1;
        default:
            return 0;
        }
    case WM_CLOSE: {
        // The window goes, so a later Show opens a new one.
        ForgetWindow(dialog);
        // A list view without LVS_SHAREIMAGELISTS destroys its image list along with itself.
        // Taking the list away first leaves the destroy below as the only one.
        SendMessageA(list, LVM_SETIMAGELIST, WPARAM(LVSIL_SMALL), 0);
        {
            std::lock_guard<std::mutex> guard(dialog->window->lock);
            if (dialog->window->images != nullptr)
                ImageList_Destroy(dialog->window->images);
            dialog->window->images = nullptr;
        }
        FreeRows(dialog, list);
        RemovePropA(window, kDialogProperty);
        DestroyWindow(window);
        PostQuitMessage(0);
        return 1;
    }
    default:
        return 0;
    }
}

// The callback that ZelLogDialogShow hands to the dialog thread. It returns null when the memory,
// the template or the window cannot be made.
HWND OpenWindow(void *argument)
{
    auto *dialog = static_cast<ZelLogDialog *>(argument);
    HWND window = nullptr;
    // Without GMEM_MOVEABLE the memory is fixed, so the returned handle is the address itself and
    // needs no GlobalLock.
    auto *memory = static_cast<unsigned char *>(GlobalAlloc(GMEM_ZEROINIT, ZEL_LOG_DIALOG_TEMPLATE_BYTES));
    if (memory != nullptr)
    {
        bool ok = false;
        BuildTemplate(memory, dialog, &ok);
        if (ok)
            window = CreateDialogIndirectParamW(nullptr, reinterpret_cast<DLGTEMPLATE *>(memory), nullptr,
                                                LogDialogProcedure, reinterpret_cast<LPARAM>(dialog));
        // The template is read during the create call, which has returned by now, so the memory
        // can go whether or not there is a window.
        GlobalFree(memory);
    }
    // The template has no WS_VISIBLE style; the window appears here, after WM_INITDIALOG has
    // filled it.
    if (window != nullptr)
        ShowWindow(window, SW_SHOWNORMAL);
    return window;
}

}  // namespace

// A null title counts as an empty one. The listener is kept as a pointer and not freed in
// ZelLogDialogDestruct, so it must outlive the dialog.
ZelLogDialog *ZelLogDialogConstruct(ZelLogDialog *dialog, const char *title, ZelLogListener *listener,
                                    ZelAllocator *allocator)
{
    if (ZelStringConstructCStr(&dialog->title, title != nullptr ? title : "", allocator) == nullptr)
        return nullptr;
    void *memory = ZelAllocatorAllocate(allocator, sizeof(ZelLogDialogWindow));
    if (memory == nullptr)
    {
        ZelStringDestruct(&dialog->title);
        return nullptr;
    }
    dialog->window = new (memory) ZelLogDialogWindow;
    dialog->listener = listener;
    dialog->allocator = allocator;
    return dialog;
}

void ZelLogDialogDestruct(ZelLogDialog *dialog)
{
    ZelLogDialogWindow *data = dialog->window;
    // A window still being made is waited for, so that it is closed.
    HWND window = ZelDialogThreadWaitForWindow(&data->thread);
    // SendMessage returns once the window's thread has handled WM_CLOSE, which still uses the
    // dialog's allocator, lock and images. They are therefore released further down.
    if (window != nullptr)
        SendMessageA(window, WM_CLOSE, 0, 0);
    // The thread must have ended before its data is taken apart, even if no window was found.
    ZelDialogThreadWaitForEnd(&data->thread);
    ZelDialogThreadDestruct(&data->thread);
    if (data->images != nullptr)
        ImageList_Destroy(data->images);
    ZelStringDestruct(&dialog->title);
    data->~ZelLogDialogWindow();
    ZelAllocatorDeallocate(dialog->allocator, data, sizeof(ZelLogDialogWindow));
    dialog->window = nullptr;
}

void ZelLogDialogShow(ZelLogDialog *dialog)
{
    ZelDialogThreadStart(&dialog->window->thread, "ZelLogDialog", OpenWindow, dialog);
}

void *ZelLogDialogGetWindow(ZelLogDialog *dialog) { return ZelDialogThreadGetWindow(&dialog->window->thread); }

void *ZelLogDialogWaitForWindow(ZelLogDialog *dialog) { return ZelDialogThreadWaitForWindow(&dialog->window->thread); }

void ZelLogDialogWaitForThreadEnd(ZelLogDialog *dialog) { ZelDialogThreadWaitForEnd(&dialog->window->thread); }
