// Headless dialogs and common controls over the window model of Window.h.
//
// A dialog is a window of the class "#32770" built from an in-memory
// template (DLGTEMPLATE, then the menu, class and title words, the font when
// DS_SETFONT is set, then each DWORD-aligned DLGITEMTEMPLATE with its class,
// text and extra-data words). Dialog units become pixels with fixed base
// units (kDialogBaseUnitX/Y), as an 8-point shell font gives. The dialog
// procedure sees WM_INITDIALOG after every control exists; what it leaves
// unanswered goes to the default handling (WM_CLOSE becomes IDCANCEL).
//
// Controls are windows of the classes "button" (push, default push, check
// box, automatic check box, group box), "static", "msctls_progress32" and
// "SysListView32" (report view); each answers its messages on the dialog's
// thread and tells its parent through WM_COMMAND or WM_NOTIFY.
//
// The list view in report view: a header of kListHeaderHeight pixels, then
// one row per item of kListRowHeight pixels (the model does not scroll: every
// row has its place below the previous one), columns side by side in their
// widths. Nothing is drawn; tests read items, texts and images back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "win/GlobalMemory.h"
#include "win/Window.h"

namespace win {

using INT_PTR = intptr_t;
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

#pragma pack(push, 2)
struct DLGTEMPLATE
{
    uint32_t style;
    uint32_t dwExtendedStyle;
    uint16_t cdit;
    int16_t x;
    int16_t y;
    int16_t cx;
    int16_t cy;
};

struct DLGITEMTEMPLATE
{
    uint32_t style;
    uint32_t dwExtendedStyle;
    int16_t x;
    int16_t y;
    int16_t cx;
    int16_t cy;
    uint16_t id;
};
#pragma pack(pop)

inline constexpr uint32_t DS_SETFONT = 0x00000040;
inline constexpr uint32_t DS_MODALFRAME = 0x00000080;
inline constexpr uint32_t WS_TABSTOP = 0x00010000;
inline constexpr uint32_t WS_GROUP = 0x00020000;

// Class atoms a template may name instead of a class string.
inline constexpr uint16_t kAtomButton = 0x0080;
inline constexpr uint16_t kAtomStatic = 0x0082;

inline constexpr int kDialogBaseUnitX = 6;
inline constexpr int kDialogBaseUnitY = 13;

inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// Creates the modeless dialog on the calling thread; null when the template
// is malformed (a size is given through its words) or a window cannot be
// made. initParam reaches WM_INITDIALOG's lParam.
HWND CreateDialogIndirectParamW(HINSTANCE instance, const DLGTEMPLATE* dialogTemplate, HWND parent,
                                DLGPROC procedure, LPARAM initParam);
// Hides the dialog and records the result; the window stays until destroyed.
bool EndDialog(HWND dialog, INT_PTR result);
// The result EndDialog recorded (0 before), and whether it was called.
bool GetDialogResultForTesting(HWND dialog, INT_PTR* result);
// Dispatches a message meant for the dialog or one of its controls and says
// so; false for any other message (the caller dispatches it).
bool IsDialogMessageW(HWND dialog, MSG* message);
bool MapDialogRect(HWND dialog, RECT* rect);

// Control ids: a child's id is the menu argument it was created with.
inline constexpr int GWLP_ID = -12;
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);

// Buttons -------------------------------------------------------------------

inline constexpr uint32_t BS_PUSHBUTTON = 0x0;
inline constexpr uint32_t BS_DEFPUSHBUTTON = 0x1;
inline constexpr uint32_t BS_CHECKBOX = 0x2;
inline constexpr uint32_t BS_AUTOCHECKBOX = 0x3;
inline constexpr uint32_t BS_GROUPBOX = 0x7;
inline constexpr uint32_t BS_TYPEMASK = 0xF;
inline constexpr UINT BN_CLICKED = 0;
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr UINT BM_CLICK = 0x00F5;
inline constexpr WPARAM BST_UNCHECKED = 0;
inline constexpr WPARAM BST_CHECKED = 1;
bool CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);

// Progress bars --------------------------------------------------------------

inline constexpr UINT PBM_SETRANGE = WM_USER + 1;    // lParam: low minimum, high maximum
inline constexpr UINT PBM_SETPOS = WM_USER + 2;      // returns the old position
inline constexpr UINT PBM_SETRANGE32 = WM_USER + 6;  // wParam minimum, lParam maximum
inline constexpr UINT PBM_GETRANGE = WM_USER + 7;    // wParam true: the minimum, else the maximum
inline constexpr UINT PBM_GETPOS = WM_USER + 8;
inline constexpr UINT PBM_SETBARCOLOR = WM_USER + 9;  // returns the old colour
inline constexpr UINT PBM_GETBARCOLOR = WM_USER + 15;
inline constexpr uint32_t CLR_DEFAULT = 0xFF000000;

// Notifications ---------------------------------------------------------------

struct NMHDR
{
    HWND hwndFrom;
    uintptr_t idFrom;
    UINT code;
};

inline constexpr UINT NM_CLICK = UINT(-2);
inline constexpr UINT NM_DBLCLK = UINT(-3);
inline constexpr UINT LVN_COLUMNCLICK = UINT(-108);
inline constexpr UINT LVN_ITEMACTIVATE = UINT(-114);
inline constexpr UINT LVN_GETINFOTIPW = UINT(-158);

// Image lists ------------------------------------------------------------------

struct ImageList_;
using HIMAGELIST = ImageList_*;
inline constexpr UINT ILC_COLOR16 = 0x0010;
inline constexpr UINT ILC_COLOR32 = 0x0020;
// An empty list of cx × cy images.
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
// Cuts a strip of width × cy 0x00RRGGBB pixels (rows top down) into
// width / cx images and appends them; the index of the first, -1 on error.
int ImageList_AddPixels(HIMAGELIST list, const uint32_t* pixels, int width);
int ImageList_GetImageCount(HIMAGELIST list);
// Copies image index's cx × cy pixels out; false for no such image.
bool ImageList_GetPixels(HIMAGELIST list, int index, uint32_t* pixels);
bool ImageList_Destroy(HIMAGELIST list);

// List view (report view) --------------------------------------------------------

inline constexpr uint32_t LVS_REPORT = 0x0001;
inline constexpr uint32_t LVS_ALIGNLEFT = 0x0800;
inline constexpr uint32_t LVS_EX_GRIDLINES = 0x00000001;
inline constexpr uint32_t LVS_EX_SUBITEMIMAGES = 0x00000002;
inline constexpr uint32_t LVS_EX_INFOTIP = 0x00000400;
inline constexpr int LVSIL_SMALL = 1;

inline constexpr UINT LVM_FIRST = 0x1000;
inline constexpr UINT LVM_SETIMAGELIST = LVM_FIRST + 3;
inline constexpr UINT LVM_GETITEMCOUNT = LVM_FIRST + 4;
inline constexpr UINT LVM_DELETEITEM = LVM_FIRST + 8;
inline constexpr UINT LVM_DELETEALLITEMS = LVM_FIRST + 9;
inline constexpr UINT LVM_SORTITEMS = LVM_FIRST + 48;
inline constexpr UINT LVM_SETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 54;  // wParam mask, lParam styles
inline constexpr UINT LVM_GETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 55;
inline constexpr UINT LVM_SUBITEMHITTEST = LVM_FIRST + 57;
inline constexpr UINT LVM_GETITEMW = LVM_FIRST + 75;
inline constexpr UINT LVM_SETITEMW = LVM_FIRST + 76;
inline constexpr UINT LVM_INSERTITEMW = LVM_FIRST + 77;
inline constexpr UINT LVM_GETCOLUMNW = LVM_FIRST + 95;
inline constexpr UINT LVM_SETCOLUMNW = LVM_FIRST + 96;
inline constexpr UINT LVM_INSERTCOLUMNW = LVM_FIRST + 97;
inline constexpr UINT LVM_GETITEMTEXTW = LVM_FIRST + 115;
inline constexpr UINT LVM_SETITEMTEXTW = LVM_FIRST + 116;

inline constexpr UINT LVIF_TEXT = 0x0001;
inline constexpr UINT LVIF_IMAGE = 0x0002;
inline constexpr UINT LVIF_PARAM = 0x0004;

struct LVITEMW
{
    UINT mask;
    int iItem;
    int iSubItem;
    UINT state;
    UINT stateMask;
    char16_t* pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
};

inline constexpr UINT LVCF_FMT = 0x0001;
inline constexpr UINT LVCF_WIDTH = 0x0002;
inline constexpr UINT LVCF_TEXT = 0x0004;
inline constexpr UINT LVCF_SUBITEM = 0x0008;
inline constexpr UINT LVCF_IMAGE = 0x0010;
inline constexpr int LVCFMT_LEFT = 0x0000;
inline constexpr int LVCFMT_CENTER = 0x0002;
inline constexpr int LVCFMT_IMAGE = 0x0800;

struct LVCOLUMNW
{
    UINT mask;
    int fmt;
    int cx;
    char16_t* pszText;
    int cchTextMax;
    int iSubItem;
    int iImage;
};

inline constexpr UINT LVHT_NOWHERE = 0x0001;
inline constexpr UINT LVHT_ONITEMICON = 0x0002;
inline constexpr UINT LVHT_ONITEMLABEL = 0x0004;

struct LVHITTESTINFO
{
    POINT pt;
    UINT flags;
    int iItem;
    int iSubItem;
};

// NM_CLICK, NM_DBLCLK and LVN_ITEMACTIVATE.
struct NMITEMACTIVATE
{
    NMHDR hdr;
    int iItem;
    int iSubItem;
    POINT ptAction;
    LPARAM lParam;
    UINT uKeyFlags;
};

// LVN_COLUMNCLICK.
struct NMLISTVIEW
{
    NMHDR hdr;
    int iItem;
    int iSubItem;
    POINT ptAction;
    LPARAM lParam;
};

// LVN_GETINFOTIPW: pszText holds the item's text on the way in.
struct NMLVGETINFOTIPW
{
    NMHDR hdr;
    UINT dwFlags;
    char16_t* pszText;
    int cchTextMax;
    int iItem;
    int iSubItem;
    LPARAM lParam;
};

// LVM_SORTITEMS's comparison: the two items' data and lParamSort.
using PFNLVCOMPARE = int (*)(LPARAM, LPARAM, LPARAM);

inline constexpr int kListHeaderHeight = 20;
inline constexpr int kListRowHeight = 17;

// Test hooks ----------------------------------------------------------------------

// Registers the dialog and control classes (also done by the first dialog).
void InitCommonControlsForTesting();
// A left click (or double click) at the centre of the item's sub-item cell
// of a list view, through ClickForTesting; false when there is no such cell.
bool ClickListCellForTesting(HWND list, int item, int subItem, bool doubleClick);
// A left click on a column's header.
bool ClickListColumnForTesting(HWND list, int column);
// Asks the list's parent for the item's info tip, as hovering does; the
// text the parent left in the tip.
std::u16string GetListInfoTipForTesting(HWND list, int item);
// A click on the dialog's control (button clicks notify the dialog).
bool ClickDlgItemForTesting(HWND dialog, int id);
// Reading a list view back: the item's sub-item text and image (-1 for none),
// a column's header image, the attached small-image list.
std::u16string GetListItemTextForTesting(HWND list, int item, int subItem);
int GetListItemImageForTesting(HWND list, int item, int subItem);
int GetListColumnImageForTesting(HWND list, int column);
HIMAGELIST GetListImageListForTesting(HWND list);

}  // namespace win
