// Dialogs from in-memory templates, over the window model.
#include "win/Dialog.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "win/Text.h"

namespace win {

void RegisterControlClasses();  // Controls.cpp

namespace {

const char kDialogClass[] = "#32770";
const char kDialogProperty[] = "#dialog";

struct DialogData
{
    DLGPROC procedure = nullptr;
    LPARAM initParam = 0;
    bool ended = false;
    INT_PTR result = 0;
};

DialogData* DataOf(HWND dialog) { return static_cast<DialogData*>(GetPropA(dialog, kDialogProperty)); }

LRESULT DialogWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE)
    {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        SetPropA(window, kDialogProperty, create->lpCreateParams);
        return 1;
    }
    DialogData* data = DataOf(window);
    LRESULT answer = 0;
    if (data != nullptr && data->procedure != nullptr)
        answer = data->procedure(window, message, wParam, lParam);
    if (message == WM_NCDESTROY)
    {
        delete static_cast<DialogData*>(RemovePropA(window, kDialogProperty));
        return 0;
    }
    if (answer != 0)
        return answer;
    // What a dialog does with a close nobody handled: the cancel command.
    if (message == WM_CLOSE)
        return SendMessageA(window, WM_COMMAND, MakeWParam(IDCANCEL, BN_CLICKED), 0);
    return DefWindowProcA(window, message, wParam, lParam);
}

// Reads a template word field: 0 for none, 0xFFFF and an ordinal, or a
// terminated UTF-16 string. Moves past it.
struct WordField
{
    bool ordinal = false;
    uint16_t number = 0;
    std::u16string text;
};

const uint16_t* ReadField(const uint16_t* p, WordField* out)
{
    if (*p == 0xFFFF)
    {
        out->ordinal = true;
        out->number = p[1];
        return p + 2;
    }
    while (*p != 0)
        out->text.push_back(char16_t(*p++));
    return p + 1;
}

const uint16_t* AlignDword(const void* base, const uint16_t* p)
{
    auto offset = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(base);
    return reinterpret_cast<const uint16_t*>(reinterpret_cast<const unsigned char*>(base) + ((offset + 3) & ~uintptr_t(3)));
}

int DluX(int x) { return x * kDialogBaseUnitX / 4; }
int DluY(int y) { return y * kDialogBaseUnitY / 8; }

}  // namespace

void RegisterDialogClasses()
{
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSA dialogClass{};
        dialogClass.lpfnWndProc = DialogWindowProcedure;
        dialogClass.lpszClassName = kDialogClass;
        RegisterClassA(&dialogClass);
        RegisterControlClasses();
    });
}

void InitCommonControlsForTesting() { RegisterDialogClasses(); }

HWND CreateDialogIndirectParamW(HINSTANCE instance, const DLGTEMPLATE* dialogTemplate, HWND parent,
                                DLGPROC procedure, LPARAM initParam)
{
    if (dialogTemplate == nullptr)
        return nullptr;
    RegisterDialogClasses();
    DLGTEMPLATE head;
    std::memcpy(&head, dialogTemplate, sizeof head);
    const auto* p = reinterpret_cast<const uint16_t*>(reinterpret_cast<const unsigned char*>(dialogTemplate) + sizeof head);
    WordField menu, windowClass, title, font;
    p = ReadField(p, &menu);
    p = ReadField(p, &windowClass);
    p = ReadField(p, &title);
    if ((head.style & DS_SETFONT) != 0)
    {
        ++p;  // point size: the model's base units are fixed
        p = ReadField(p, &font);
    }
    RECT frame{0, 0, DluX(head.cx), DluY(head.cy)};
    uint32_t style = head.style & ~WS_VISIBLE;
    AdjustWindowRect(&frame, style, false);
    auto* data = new DialogData{procedure, initParam, false, 0};
    HWND dialog = CreateWindowExW(head.dwExtendedStyle, u"#32770", title.text.c_str(), style, DluX(head.x),
                                  DluY(head.y), frame.right - frame.left, frame.bottom - frame.top, parent, nullptr,
                                  instance, data);
    if (dialog == nullptr)
    {
        delete data;
        return nullptr;
    }
    HWND focus = nullptr;
    for (unsigned i = 0; i < head.cdit; ++i)
    {
        p = AlignDword(dialogTemplate, p);
        DLGITEMTEMPLATE item;
        std::memcpy(&item, p, sizeof item);
        p = reinterpret_cast<const uint16_t*>(reinterpret_cast<const unsigned char*>(p) + sizeof item);
        WordField itemClass, itemText;
        p = ReadField(p, &itemClass);
        p = ReadField(p, &itemText);
        uint16_t extra = *p++;
        p = reinterpret_cast<const uint16_t*>(reinterpret_cast<const unsigned char*>(p) + extra);
        std::u16string className = itemClass.text;
        if (itemClass.ordinal)
            className = itemClass.number == kAtomStatic ? u"static" : itemClass.number == kAtomButton ? u"button" : u"";
        HWND control = CreateWindowExW(item.dwExtendedStyle, className.c_str(), itemText.text.c_str(),
                                       item.style | WS_CHILD, DluX(item.x), DluY(item.y), DluX(item.cx),
                                       DluY(item.cy), dialog,
                                       reinterpret_cast<HMENU>(static_cast<uintptr_t>(item.id)), instance, nullptr);
        if (control == nullptr)
        {
            DestroyWindow(dialog);
            return nullptr;
        }
        if (focus == nullptr && (item.style & WS_TABSTOP) != 0)
            focus = control;
    }
    if (SendMessageA(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(focus), initParam) != 0 && focus != nullptr)
        SetFocus(focus);
    if ((head.style & WS_VISIBLE) != 0 && IsWindow(dialog))
        ShowWindow(dialog, SW_SHOWNORMAL);
    return IsWindow(dialog) ? dialog : nullptr;
}

bool EndDialog(HWND dialog, INT_PTR result)
{
    DialogData* data = DataOf(dialog);
    if (data == nullptr)
        return false;
    data->ended = true;
    data->result = result;
    ShowWindow(dialog, SW_HIDE);
    return true;
}

bool GetDialogResultForTesting(HWND dialog, INT_PTR* result)
{
    DialogData* data = DataOf(dialog);
    if (data == nullptr)
        return false;
    if (result != nullptr)
        *result = data->result;
    return data->ended;
}

bool IsDialogMessageW(HWND dialog, MSG* message)
{
    if (message == nullptr || dialog == nullptr || !IsWindow(dialog))
        return false;
    if (message->hwnd != dialog && GetParent(message->hwnd) != dialog)
        return false;
    DispatchMessageA(message);
    return true;
}

bool MapDialogRect(HWND dialog, RECT* rect)
{
    if (!IsWindow(dialog) || rect == nullptr)
        return false;
    *rect = RECT{DluX(int(rect->left)), DluY(int(rect->top)), DluX(int(rect->right)), DluY(int(rect->bottom))};
    return true;
}

int GetDlgCtrlID(HWND control) { return int(GetWindowLongPtrA(control, GWLP_ID)); }

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam)
{
    HWND control = GetDlgItem(dialog, id);
    return control != nullptr ? SendMessageA(control, message, wParam, lParam) : 0;
}

bool CheckDlgButton(HWND dialog, int id, UINT check)
{
    HWND control = GetDlgItem(dialog, id);
    if (control == nullptr)
        return false;
    SendMessageA(control, BM_SETCHECK, check, 0);
    return true;
}

UINT IsDlgButtonChecked(HWND dialog, int id) { return UINT(SendDlgItemMessageW(dialog, id, BM_GETCHECK, 0, 0)); }

bool ClickDlgItemForTesting(HWND dialog, int id)
{
    HWND control = GetDlgItem(dialog, id);
    return control != nullptr && ClickForTesting(control, 1, 1, 1, 0, false);
}

}  // namespace win
