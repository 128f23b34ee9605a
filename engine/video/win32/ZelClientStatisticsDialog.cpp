// The "Client Statistics" window: template, groups and lists, the
// once-a-second refresh from the media engine, resizing and the window
// thread.
//
// The media engine is a library of its own that a build may leave out. Its
// functions are referenced weakly, so the engine's shared library links
// without it; while any of them is missing the window shows nothing and says
// so once in the log.
#include "ZelClientStatisticsDialog.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>

#include "ZelLog.h"
#include "ZelDialogThread.h"
#include "ZelUi.h"
#include "win/Dialog.h"
#include "win/Text.h"

using namespace win;

#define STATISTICS_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelUiGetLogCategory(), __VA_ARGS__)

// The allocation, the clearing before each opening and the template writer's bound all use this
// size, so they have to stay equal.
#define ZEL_CLIENT_STATISTICS_TEMPLATE_BYTES 2048u
#define ZEL_CLIENT_STATISTICS_CELL_BYTES 80u
#define ZEL_CLIENT_STATISTICS_NS_PER_MS 1000000
#define ZEL_CLIENT_STATISTICS_SHRINK 28
// The smallest size the user can drag the window to, in pixels with its frame, as WM_GETMINMAXINFO
// expects it.
#define ZEL_CLIENT_STATISTICS_MIN_WIDTH 655
#define ZEL_CLIENT_STATISTICS_MIN_HEIGHT 494

// The media engine's functions, weak so that their absence leaves null.
__attribute__((weak)) ZelBool ZelLocalParticipantGetLocalSources(ZelLocalParticipant *, ZelVector_ZelLocalSource *);
__attribute__((weak)) ZelBool ZelLocalParticipantGetRemoteParticipants(ZelLocalParticipant *,
                                                                       ZelVector_ZelRemoteParticipant *);
__attribute__((weak)) ZelBool ZelRemoteParticipantGetRemoteSources(ZelRemoteParticipantImpl *,
                                                                   ZelVector_ZelRemoteSource *);
__attribute__((weak)) ZelBool ZelRemoteSourceGetReceiverStatistics(const ZelRemoteSource *,
                                                                   ZelClientReceiverStatistics *);
__attribute__((weak)) ZelBool ZelRemoteSourceGetReceiverMedia(const ZelRemoteSource *, ZelMedia *);
__attribute__((weak)) ZelBool ZelLocalSourceGetSenderStatistics(const ZelLocalSource *, ZelClientSenderStatistics *);
__attribute__((weak)) ZelBool ZelLocalSourceGetSenderMedia(const ZelLocalSource *, ZelMedia *);
__attribute__((weak)) ZelUint32 ZelClientMediaSessionGetShaperRate(ZelClientMediaSession *, ZelUint32);
__attribute__((weak)) ZelUint32 ZelClientMediaSessionGetSendBitRate(ZelClientMediaSession *, ZelUint32);
__attribute__((weak)) ZelUint32 ZelClientMediaSessionGetAvailableSendBandwidth(ZelClientMediaSession *);
__attribute__((weak)) ZelUint32 ZelClientMediaSessionGetAvailableReceiveBandwidth(ZelClientMediaSession *);
__attribute__((weak)) ZelVector_ZelLocalSource *ZelVector_ZelLocalSourceConstructDefault(ZelVector_ZelLocalSource *,
                                                                                         ZelAllocator *);
__attribute__((weak)) void ZelVector_ZelLocalSourceClear(ZelVector_ZelLocalSource *);
__attribute__((weak)) void ZelVector_ZelLocalSourceDestruct(ZelVector_ZelLocalSource *);
__attribute__((weak)) ZelVector_ZelRemoteParticipant *ZelVector_ZelRemoteParticipantConstructDefault(
    ZelVector_ZelRemoteParticipant *, ZelAllocator *);
__attribute__((weak)) void ZelVector_ZelRemoteParticipantClear(ZelVector_ZelRemoteParticipant *);
__attribute__((weak)) void ZelVector_ZelRemoteParticipantDestruct(ZelVector_ZelRemoteParticipant *);
__attribute__((weak)) ZelVector_ZelRemoteSource *ZelVector_ZelRemoteSourceConstructDefault(ZelVector_ZelRemoteSource *,
                                                                                           ZelAllocator *);
__attribute__((weak)) void ZelVector_ZelRemoteSourceClear(ZelVector_ZelRemoteSource *);
__attribute__((weak)) void ZelVector_ZelRemoteSourceDestruct(ZelVector_ZelRemoteSource *);

// OpenWindow stores the dialog under this name and the window procedure looks it up by the same
// name.
static const char kStatProperty[] = "stat";

// The part of the dialog that callers do not see. Construct places it in memory from the dialog's
// allocator, and it outlasts single openings of the window.
struct ZelClientStatisticsDialogWindow
{
    ZelDialogThread thread;
    // Owned from Construct to Destruct and written anew at each opening.
    void *templateMemory = nullptr;
    // Set once in Construct; it tells Refresh that the vectors can be filled and Destruct that
    // they need destructing.
    bool vectorsConstructed = false;
    bool absenceLogged = false;  // only the window thread reads and sets it
};

namespace {

// The engine's vectors exist and their owner can release what they hold.
bool EngineVectorsLinked()
{
    // The nine are taken together: a vector that could be constructed but not cleared or
    // destructed would keep its contents. The comparisons mean something only because the
    // declarations are weak.
    return ZelVector_ZelLocalSourceConstructDefault != nullptr && ZelVector_ZelLocalSourceClear != nullptr &&
           ZelVector_ZelLocalSourceDestruct != nullptr && ZelVector_ZelRemoteParticipantConstructDefault != nullptr &&
           ZelVector_ZelRemoteParticipantClear != nullptr && ZelVector_ZelRemoteParticipantDestruct != nullptr &&
           ZelVector_ZelRemoteSourceConstructDefault != nullptr && ZelVector_ZelRemoteSourceClear != nullptr &&
           ZelVector_ZelRemoteSourceDestruct != nullptr;
}

bool EngineLinked()
{
    // A weak function this window calls must be listed here or in EngineVectorsLinked, for calling
    // an absent one would jump to address null.
    return EngineVectorsLinked() && ZelLocalParticipantGetLocalSources != nullptr &&
           ZelLocalParticipantGetRemoteParticipants != nullptr && ZelRemoteParticipantGetRemoteSources != nullptr &&
           ZelRemoteSourceGetReceiverStatistics != nullptr && ZelRemoteSourceGetReceiverMedia != nullptr &&
           ZelLocalSourceGetSenderStatistics != nullptr && ZelLocalSourceGetSenderMedia != nullptr &&
           ZelClientMediaSessionGetShaperRate != nullptr && ZelClientMediaSessionGetSendBitRate != nullptr &&
           ZelClientMediaSessionGetAvailableSendBandwidth != nullptr &&
           ZelClientMediaSessionGetAvailableReceiveBandwidth != nullptr;
}

// The Win32 static control styles for right-aligned text and a sunken edge.
const uint32_t SS_RIGHT = 0x0002;
const uint32_t SS_SUNKEN = 0x1000;

// The template: the caption, the font and no controls; the controls come
// at initialisation.
void BuildTemplate(unsigned char *memory)
{
    ZelDialogTemplate writer = {memory, ZEL_CLIENT_STATISTICS_TEMPLATE_BYTES, 0, false};
    // The 431 by 300 are dialog units, so the size in pixels follows from the font. OpenWindow
    // corrects the height once the window exists.
    writer.Head({WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME | DS_SETFONT, 0, 0, 10, 10, 431,
                 300},
                "Client Statistics");
}

HWND Control(HWND parent, const char *className, const char *text, uint32_t style, int x, int y, int cx, int cy,
             int id)
{
    return ZelDialogCreateControl(parent, className, text, style, x, y, cx, cy, id);
}

HWND GroupBox(HWND parent, const char *text, int x, int y, int cx, int cy, int id)
{
    return Control(parent, "button", text, BS_GROUPBOX, x, y, cx, cy, id);
}

HWND ValueField(HWND parent, int x, int y, int id)
{
    // The field reads 0 until the first refresh, and keeps that while the engine is absent.
    return Control(parent, "static", "0", SS_SUNKEN | SS_RIGHT, x, y, 40, 13, id);
}

struct Column
{
    // UTF-16, as the wide list view messages take it.
    const char16_t *title;
    int width;
};

// The position in this array is the cell number RefreshReceive writes to, 0 to 9, so a column
// added or moved here needs the same change there. The application list uses this set as well.
const Column kReceiveVideoColumns[] = {{u"Participant", 70}, {u"Source Name", 75}, {u"Decoder", 53},
                                       {u"Resolution", 65},  {u"Rec/Dec/Disp", 70}, {u"FIR/NACK", 60},
                                       {u"Lost/Concealed", 70}, {u"Reordered", 70}, {u"Bitrate", 50},
                                       {u"FEC", 50}};
// Cells 0 to 6: a clock and channel cell replaces the three video cells, and there is no FEC cell
// at the end.
const Column kReceiveAudioColumns[] = {{u"Participant", 70},    {u"Source Name", 75}, {u"Decoder", 53},
                                       {u"Clock/Chan", 55},     {u"Lost/Concealed", 70},
                                       {u"Reordered", 70},      {u"Bitrate", 50}};
// Cells 0 to 7 of RefreshTransmit, for video and application sources alike.
const Column kTransmitVideoColumns[] = {{u"Source Name", 70},        {u"Encoder", 53},  {u"Resolution", 65},
                                        {u"Sampled/Encoded FPS", 70}, {u"FIR/NACK", 60}, {u"I-Frames", 60},
                                        {u"RTT", 35},                {u"Bitrate", 50}};
const Column kTransmitAudioColumns[] = {
    {u"Source Name", 70}, {u"Encoder", 53}, {u"Clock/Chan", 55}, {u"Bitrate", 50}};

template <size_t N>
void AddColumns(HWND list, const Column (&columns)[N])
{
    for (size_t i = 0; i < N; ++i)
    {
        // The column structure wants a writable string, so the title is copied. The copy need only
        // live until SendMessageA returns, since the list has handled the message by then.
        std::u16string title = columns[i].title;
        LVCOLUMNW column = {};
        column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        column.fmt = LVCFMT_LEFT;
        column.cx = columns[i].width;
        column.pszText = title.data();
        column.iSubItem = int(i);
        // The message number selects the wide form of the structure; sending it through
        // SendMessageA does not convert the text.
        SendMessageA(list, LVM_INSERTCOLUMNW, WPARAM(i), reinterpret_cast<LPARAM>(&column));
    }
}

// Geometry of the two stream groups and their contents.
const int kListX = 10;
const int kLabelHeight = 13;
const int kLabelOffset = 16;  // a label's top above its list

// A streams group with its three labels and lists; ids in the order video,
// audio, application.
void BuildStreams(HWND dialog, const char *title, int x, int groupId, int labelId, int listId, bool receive)
{
    // The labels and lists become children of this group, so their positions count from its corner
    // and GetDlgItem finds them only through it.
    HWND group = GroupBox(dialog, title, x, 125, 311, 325, groupId);
    static const char *const kTitles[3] = {"Video", "Audio", "Application"};
    static const int kListY[3] = {31, 130, 229};
    // The index is the offset added to both base ids, so each set of three ids has to be
    // consecutive.
    for (int i = 0; i < 3; ++i)
    {
        Control(group, "static", kTitles[i], 0, kListX, kListY[i] - kLabelOffset, 100, kLabelHeight, labelId + i);
        HWND list = Control(group, "SysListView32", "", LVS_REPORT | WS_BORDER, kListX, kListY[i], 290, 80,
                            listId + i);
        // The middle list is the audio one and has its own columns; the other two share the video
        // columns.
        if (i == 1)
            receive ? AddColumns(list, kReceiveAudioColumns) : AddColumns(list, kTransmitAudioColumns);
        else
            receive ? AddColumns(list, kReceiveVideoColumns) : AddColumns(list, kTransmitVideoColumns);
    }
}

void BuildControls(HWND dialog)
{
    // TX and RX are nested inside this group, so RefreshBandwidth and LayOut reach them through it
    // and not through the dialog.
    HWND bandwidth = GroupBox(dialog, "Bandwidth", 11, 9, 625, 115, ZEL_CLIENT_STATISTICS_ID_BANDWIDTH);
    HWND tx = GroupBox(bandwidth, "TX", 5, 13, 165, 95, ZEL_CLIENT_STATISTICS_ID_BANDWIDTH_TX);
    HWND rx = GroupBox(bandwidth, "RX", 313, 13, 106, 95, ZEL_CLIENT_STATISTICS_ID_BANDWIDTH_RX);
    static const char *const kRows[4] = {"Video", "Audio", "Application", "Total"};
    const int rowY[4] = {26, 42, 58, 74};
    Control(tx, "static", "Avail", 0, 70, 10, 40, kLabelHeight, ZEL_CLIENT_STATISTICS_ID_LABEL);
    Control(tx, "static", "Actual", 0, 115, 10, 40, kLabelHeight, ZEL_CLIENT_STATISTICS_ID_LABEL);
    Control(rx, "static", "Avail", 0, 10, 10, 40, kLabelHeight, ZEL_CLIENT_STATISTICS_ID_LABEL);
    Control(rx, "static", "Actual", 0, 55, 10, 40, kLabelHeight, ZEL_CLIENT_STATISTICS_ID_LABEL);
    // The row names are made once, in TX; the RX fields stand at the same heights. Adding i to the
    // first id requires consecutive ids in the order video, audio, application, total.
    for (int i = 0; i < 4; ++i)
    {
        Control(tx, "static", kRows[i], SS_RIGHT, 5, rowY[i], 60, kLabelHeight, ZEL_CLIENT_STATISTICS_ID_LABEL);
        ValueField(tx, 115, rowY[i], ZEL_CLIENT_STATISTICS_ID_TX_VIDEO + i);
        ValueField(rx, 55, rowY[i], ZEL_CLIENT_STATISTICS_ID_RX_VIDEO + i);
    }
    // The available bandwidth is a single figure for each direction, so it has a field only on the
    // Total row.
    ValueField(tx, 70, rowY[3], ZEL_CLIENT_STATISTICS_ID_TX_AVAILABLE);
    ValueField(rx, 10, rowY[3], ZEL_CLIENT_STATISTICS_ID_RX_AVAILABLE);

    BuildStreams(dialog, "RX", 325, ZEL_CLIENT_STATISTICS_ID_RECEIVE, ZEL_CLIENT_STATISTICS_ID_RECEIVE_LABEL,
                 ZEL_CLIENT_STATISTICS_ID_RECEIVE_VIDEO, true);
    BuildStreams(dialog, "TX", 11, ZEL_CLIENT_STATISTICS_ID_TRANSMIT, ZEL_CLIENT_STATISTICS_ID_TRANSMIT_LABEL,
                 ZEL_CLIENT_STATISTICS_ID_TRANSMIT_VIDEO, false);
}

// Resizing -------------------------------------------------------------------------

void LayOutStreams(HWND dialog, int groupId, int labelId, int listId, int x, int w, int cy)
{
    HWND group = GetDlgItem(dialog, groupId);
    // The group starts at 125, below the bandwidth group, and its height leaves 10 pixels free at
    // the bottom: 125 + cy - 135 = cy - 10.
    MoveWindow(group, x, 125, w, cy - 135, true);
    RECT client = {};
    GetClientRect(group, &client);
    // The three lists share what remains after 85 pixels for labels and gaps. A client height of
    // 325 gives h = 80 and tops of 31, 130 and 229, the very positions BuildStreams uses.
    int h = (int(client.bottom - client.top) - 85) / 3;
    const int listY[3] = {31, h + 50, 2 * h + 69};
    for (int i = 0; i < 3; ++i)
    {
        MoveWindow(GetDlgItem(group, listId + i), kListX, listY[i], w - 21, h, true);
        // The first list's top is fixed at 31, so its label never moves; the other two follow
        // their lists.
        if (i > 0)
            SetWindowPos(GetDlgItem(group, labelId + i), nullptr, kListX, listY[i] - kLabelOffset, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER);
    }
}

void LayOut(HWND dialog, int cx, int cy)
{
    HWND bandwidth = GetDlgItem(dialog, ZEL_CLIENT_STATISTICS_ID_BANDWIDTH);
    // Without this group the controls have not been built, and there is nothing to arrange.
    if (bandwidth == nullptr)
        return;
    MoveWindow(bandwidth, 11, 9, cx - 22, 115, true);
    // The 25 pixels are the margins of 11 on both sides and a gap of 3 between the groups. A
    // client width of 647 gives w = 311 and puts the receive group at w + 14 = 325, as built.
    int w = (cx - 25) / 2;
    // Keeps the RX figures roughly above the receive group; w = 311 gives 313, the position from
    // BuildControls.
    SetWindowPos(GetDlgItem(bandwidth, ZEL_CLIENT_STATISTICS_ID_BANDWIDTH_RX), nullptr, w + 2, 13, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER);
    LayOutStreams(dialog, ZEL_CLIENT_STATISTICS_ID_TRANSMIT, ZEL_CLIENT_STATISTICS_ID_TRANSMIT_LABEL,
                  ZEL_CLIENT_STATISTICS_ID_TRANSMIT_VIDEO, 11, w, cy);
    LayOutStreams(dialog, ZEL_CLIENT_STATISTICS_ID_RECEIVE, ZEL_CLIENT_STATISTICS_ID_RECEIVE_LABEL,
                  ZEL_CLIENT_STATISTICS_ID_RECEIVE_VIDEO, w + 14, w, cy);
}

// The refresh ------------------------------------------------------------------------

void SetNumber(HWND field, ZelUint32 bitsPerSecond)
{
    char text[ZEL_CLIENT_STATISTICS_CELL_BYTES];
    // Whole kilobits, rounded down: 1999 shows as 1. Dividing before the cast keeps even the
    // largest 32-bit rate within int.
    snprintf(text, sizeof text, "%i", int(bitsPerSecond / 1000u));
    SetWindowTextA(field, text);
}

void RefreshBandwidth(HWND dialog, ZelClientMediaSession *session)
{
    HWND bandwidth = GetDlgItem(dialog, ZEL_CLIENT_STATISTICS_ID_BANDWIDTH);
    HWND tx = GetDlgItem(bandwidth, ZEL_CLIENT_STATISTICS_ID_BANDWIDTH_TX);
    HWND rx = GetDlgItem(bandwidth, ZEL_CLIENT_STATISTICS_ID_BANDWIDTH_RX);
    // The order must match the rows made in BuildControls, as the same index picks both type and
    // field.
    static const ZelUint32 kTypes[4] = {ZEL_CLIENT_MEDIA_TYPE_VIDEO, ZEL_CLIENT_MEDIA_TYPE_AUDIO,
                                        ZEL_CLIENT_MEDIA_TYPE_APPLICATION, ZEL_CLIENT_MEDIA_TYPE_TOTAL};
    for (int i = 0; i < 4; ++i)
        SetNumber(GetDlgItem(tx, ZEL_CLIENT_STATISTICS_ID_TX_VIDEO + i),
                  ZelClientMediaSessionGetShaperRate(session, kTypes[i]));
    SetNumber(GetDlgItem(tx, ZEL_CLIENT_STATISTICS_ID_TX_AVAILABLE),
              ZelClientMediaSessionGetAvailableSendBandwidth(session));
    for (int i = 0; i < 4; ++i)
        SetNumber(GetDlgItem(rx, ZEL_CLIENT_STATISTICS_ID_RX_VIDEO + i),
                  ZelClientMediaSessionGetSendBitRate(session, kTypes[i]));
    SetNumber(GetDlgItem(rx, ZEL_CLIENT_STATISTICS_ID_RX_AVAILABLE),
              ZelClientMediaSessionGetAvailableReceiveBandwidth(session));
}

// The rows of one list as a refresh fills them: each source takes the next
// row, made when the list has none there yet.
struct RowCursor
{
    HWND list;
    // The next row to hand out, and so also the number of rows taken in this refresh, which
    // DeleteSurplus relies on.
    int next;

    int Take()
    {
        // Rows from the previous refresh are reused, so with unchanged sources only cell texts are
        // rewritten. A missing row is appended, since next then equals the count.
        int count = int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        if (next >= count)
        {
            // A failed insertion leaves the row's cells unset: blank.
            char16_t empty[1] = {0};
            LVITEMW item = {};
            item.mask = LVIF_TEXT;
            item.iItem = next;
            item.pszText = empty;
            SendMessageA(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        }
        return next++;
    }

    // Deletes the rows no source took.
    void DeleteSurplus() const
    {
        // Deleting from the end leaves the indices below valid: with 5 rows and 3 taken, row 4
        // goes first and then row 3.
        for (int count = int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0)); count > next; --count)
            SendMessageA(list, LVM_DELETEITEM, WPARAM(count - 1), 0);
    }
};

void SetCell(HWND list, int item, int subItem, const char *text)
{
    // Text that cannot be converted gives a blank cell, which also removes what the cell showed
    // before.
    std::u16string wide = MultiByteToWide(kCodePageAnsi, text).value_or(u"");
    LVITEMW io = {};
    io.iSubItem = subItem;
    io.pszText = wide.data();
    // This message takes the row in wParam, so the structure needs only the column and the text.
    SendMessageA(list, LVM_SETITEMTEXTW, WPARAM(item), reinterpret_cast<LPARAM>(&io));
}

// Formats one cell into the row's 80-byte buffer and sets it.
__attribute__((format(printf, 4, 5))) void SetCellf(HWND list, int item, int subItem, const char *format, ...)
{
    char text[ZEL_CLIENT_STATISTICS_CELL_BYTES];
    va_list arguments;
    va_start(arguments, format);
    // Longer text is cut to 79 characters and still terminated. Names go straight to SetCell and
    // are not cut here.
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    SetCell(list, item, subItem, text);
}

// The source's name and type, read under its lock since the engine may
// replace its description at any time.
template <class Impl>
std::string SourceName(Impl *impl, ZelUint32 *type)
{
    // The name is copied before unlocking because the pointer may not outlive the description it
    // came from.
    ZelMutexLock(&impl->lock);
    const char *name = ZelStringCStr(&impl->description.name);
    std::string copy = name != nullptr ? name : "";
    *type = impl->description.type;
    ZelMutexUnlock(&impl->lock);
    return copy;
}

// Figures a format adds to a row: its encoding name, clock rate and channels.
struct Format
{
    // Tells a source without a format, whose cell stays blank, from one that reports zeros.
    bool present = false;
    std::string name;
    ZelUint32 clockRate = 0;
    ZelUint32 channels = 0;
};

template <class Handle>
Format FormatOf(const Handle *source, ZelBool (*get)(const Handle *, ZelMedia *), ZelAllocator *allocator)
{
    Format format;
    // The media must be constructed before the getter fills it and destructed whether or not the
    // getter succeeds. The name is copied out first, as it belongs to the media.
    ZelMedia media;
    if (ZelMediaConstruct(&media, 0, "", allocator) == nullptr)
        return format;
    if (get(source, &media))
    {
        const char *name = ZelStringCStr(&media.name);
        format.present = true;
        format.name = name != nullptr ? name : "";
        format.clockRate = media.clockRate;
        format.channels = media.channels;
    }
    ZelMediaDestruct(&media);
    return format;
}

// The reordered figure: a - b for the receiver's two reordering counters,
// 0 when b is ahead (unsigned counters would wrap).
ZelUint32 Reordered(const ZelClientReceiverStatistics &s)
{
    // Counters of 7 and 2 give 5; 2 and 7 give 0 where plain subtraction would give 4294967291.
    return s.reorderCounters[0] >= s.reorderCounters[1] ? s.reorderCounters[0] - s.reorderCounters[1] : 0u;
}

// The fraction is in units of 1 / 2^32: 0x40000000 gives 25.0, and the largest value stays just
// under 100.
double LostPercent(ZelUint32 lossFraction) { return double(lossFraction) * 100.0 / 4294967296.0; }

// The row cursors of a streams group's three lists (video, audio,
// application), each at its first row.
struct GroupRows
{
    RowCursor rows[3];

    GroupRows(HWND window, int groupId, int firstListId)
    {
        // The lists are children of the group, so they are looked up there.
        HWND group = GetDlgItem(window, groupId);
        for (int i = 0; i < 3; ++i)
            rows[i] = {GetDlgItem(group, firstListId + i), 0};
    }

    // The source's row: its list by its media type and the next row there;
    // false for a type without a list.
    template <class Handle>
    bool Take(const Handle *source, std::string *name, ZelUint32 *type, HWND *list, int *row)
    {
        *name = SourceName(source->impl, type);
        // The type indexes the three rows, so the media types must be numbered in list order. A
        // type beyond them takes no row, and list and row stay as the caller set them.
        if (*type > ZEL_CLIENT_MEDIA_TYPE_APPLICATION)
            return false;
        *list = rows[*type].list;
        *row = rows[*type].Take();
        return true;
    }

    void DeleteSurplus() const
    {
        for (const RowCursor &cursor : rows)
            cursor.DeleteSurplus();
    }
};

void RefreshTransmit(ZelClientStatisticsDialog *dialog, HWND window)
{
    // The cursors start at row 0 on each refresh, so sources fill the lists from the top in the
    // engine's order.
    GroupRows rows(window, ZEL_CLIENT_STATISTICS_ID_TRANSMIT, ZEL_CLIENT_STATISTICS_ID_TRANSMIT_VIDEO);
    ZelLocalParticipantGetLocalSources(dialog->localParticipant, &dialog->localSources);
    for (const ZelLocalSource *source = dialog->localSources.begin; source != dialog->localSources.end; ++source)
    {
        std::string name;
        ZelUint32 type = 0;
        HWND list = nullptr;
        int row = 0;
        if (!rows.Take(source, &name, &type, &list, &row))
            continue;
        ZelClientSenderStatistics s = {};
        bool haveStatistics = ZelLocalSourceGetSenderStatistics(source, &s) != ZEL_FALSE;
        Format format = FormatOf(source, ZelLocalSourceGetSenderMedia, dialog->allocator);
        // A reused row may have belonged to another source a moment ago, so each of its cells is
        // written, with blanks where a figure is missing.
        SetCell(list, row, 0, name.c_str());
        SetCell(list, row, 1, format.name.c_str());
        // Audio rows have four cells and end here. The clock comes from the format and the bitrate
        // from the statistics, so one can be blank without the other.
        if (type == ZEL_CLIENT_MEDIA_TYPE_AUDIO)
        {
            if (format.present)
                SetCellf(list, row, 2, "%i/%i", int(format.clockRate), int(format.channels));
            else
                SetCell(list, row, 2, "");
            if (haveStatistics)
                SetCellf(list, row, 3, "%i", int(s.bitRate / 1000u));
            else
                SetCell(list, row, 3, "");
            continue;
        }
        if (!haveStatistics)
        {
            // The remaining six cells of a video or application row all come from the statistics.
            for (int cell = 2; cell < 8; ++cell)
                SetCell(list, row, cell, "");
            continue;
        }
        SetCellf(list, row, 2, "%i x %i", int(s.inputWidth), int(s.inputHeight));
        SetCellf(list, row, 3, "%i/%i", int(s.inputFrameRate), int(s.sentFrameRate));
        SetCellf(list, row, 4, "%i/%i", int(s.firsReceived), int(s.nacksReceived));
        SetCellf(list, row, 5, "%i", int(s.intraFrames));
        // The round trip time is in nanoseconds and is cut to whole milliseconds: 45600000 shows
        // as 45.
        SetCellf(list, row, 6, "%i", int(s.roundTripTime / ZEL_CLIENT_STATISTICS_NS_PER_MS));
        SetCellf(list, row, 7, "%i", int(s.bitRate / 1000u));
    }
    rows.DeleteSurplus();
    // Drops the source handles now, so that the dialog does not hold on to them until the next
    // tick.
    ZelVector_ZelLocalSourceClear(&dialog->localSources);
}

// Byte-wise ascending, a proper prefix first.
bool NameBefore(const ZelRemoteParticipant &a, const ZelRemoteParticipant &b)
{
    const ZelString *x = &a.impl->name, *y = &b.impl->name;
    ZelUint32 lx = ZelStringLength(x), ly = ZelStringLength(y);
    // An empty string may have no character pointer, and memcmp needs a valid one even for a
    // length of 0.
    int order = memcmp(lx ? ZelStringCStr(x) : "", ly ? ZelStringCStr(y) : "", std::min(lx, ly));
    // Equal over the common length, the shorter goes first: "ann" precedes "anna". Equal names
    // compare false both ways, so the stable sort keeps them in the engine's order.
    return order != 0 ? order < 0 : lx < ly;
}

void RefreshReceive(ZelClientStatisticsDialog *dialog, HWND window)
{
    // One set of cursors serves all participants, so their sources follow one another in the same
    // lists. Surplus rows can therefore be deleted only after the last participant.
    GroupRows rows(window, ZEL_CLIENT_STATISTICS_ID_RECEIVE, ZEL_CLIENT_STATISTICS_ID_RECEIVE_VIDEO);
    ZelLocalParticipantGetRemoteParticipants(dialog->localParticipant, &dialog->remoteParticipants);
    // The handles move between slots; each slot still owns one reference.
    std::stable_sort(dialog->remoteParticipants.begin, dialog->remoteParticipants.end, NameBefore);
    for (const ZelRemoteParticipant *participant = dialog->remoteParticipants.begin;
         participant != dialog->remoteParticipants.end; ++participant)
    {
        const char *participantName = ZelStringCStr(&participant->impl->name);
        if (participantName == nullptr)
            participantName = "";
        // The same vector is filled for each participant in turn, and is cleared at the end of
        // each pass.
        ZelRemoteParticipantGetRemoteSources(participant->impl, &dialog->remoteSources);
        for (const ZelRemoteSource *source = dialog->remoteSources.begin; source != dialog->remoteSources.end;
             ++source)
        {
            std::string name;
            ZelUint32 type = 0;
            HWND list = nullptr;
            int row = 0;
            if (!rows.Take(source, &name, &type, &list, &row))
                continue;
            ZelClientReceiverStatistics s = {};
            bool haveStatistics = ZelRemoteSourceGetReceiverStatistics(source, &s) != ZEL_FALSE;
            Format format = FormatOf(source, ZelRemoteSourceGetReceiverMedia, dialog->allocator);
            SetCell(list, row, 0, participantName);
            SetCell(list, row, 1, name.c_str());
            SetCell(list, row, 2, format.name.c_str());
            // Counts along the row, because the figures shared by both layouts stand in different
            // columns: from 4 in an audio row and from 6 in the others.
            int cell = 3;
            if (type == ZEL_CLIENT_MEDIA_TYPE_AUDIO)
            {
                if (format.present)
                    SetCellf(list, row, cell, "%i/%i", int(format.clockRate), int(format.channels));
                else
                    SetCell(list, row, cell, "");
                ++cell;
                if (!haveStatistics)
                {
                    // Blanks cells 4 to 6; the clock cell before them comes from the format and
                    // has already been written.
                    for (; cell < 7; ++cell)
                        SetCell(list, row, cell, "");
                    continue;
                }
            }
            else
            {
                if (!haveStatistics)
                {
                    // Without statistics cells 3 to 9 go blank, while the names and the decoder
                    // stay.
                    for (; cell < 10; ++cell)
                        SetCell(list, row, cell, "");
                    continue;
                }
                SetCellf(list, row, cell++, "%i x %i", int(s.width), int(s.height));
                SetCellf(list, row, cell++, "%i/%i/%i", int(s.frameRate), int(s.frameRates[0]),
                         int(s.frameRates[2]));
                SetCellf(list, row, cell++, "%i/%i", int(s.firsSent), int(s.nacksSent));
            }
            SetCellf(list, row, cell++, "%.1f/%i", LostPercent(s.lossFraction), int(s.concealedFrames));
            SetCellf(list, row, cell++, "%i", int(Reordered(s)));
            SetCellf(list, row, cell++, "%i", int(s.bitRate / 1000u));
            // The cell is 9 here, a column that the audio list does not have.
            if (type != ZEL_CLIENT_MEDIA_TYPE_AUDIO)
                SetCellf(list, row, cell, "%i", int(s.fecRepairedPackets));
        }
        ZelVector_ZelRemoteSourceClear(&dialog->remoteSources);
    }
    rows.DeleteSurplus();
    ZelVector_ZelRemoteParticipantClear(&dialog->remoteParticipants);
}

void Refresh(ZelClientStatisticsDialog *dialog, HWND window)
{
    // Checked at each tick before any engine call, since the vectors alone may be linked while
    // other functions are absent.
    if (!dialog->window->vectorsConstructed || !EngineLinked())
    {
        if (!dialog->window->absenceLogged)
        {
            // The flag lives as long as the dialog, so closing and reopening the window does not
            // repeat the message.
            dialog->window->absenceLogged = true;
            STATISTICS_LOG(ZEL_LOG_LEVEL_WARNING, "Client statistics: no conference media engine, nothing to show");
        }
        return;
    }
    RefreshBandwidth(window, &dialog->localParticipant->mediaSession);
    RefreshTransmit(dialog, window);
    RefreshReceive(dialog, window);
}

// The window thread -----------------------------------------------------------------

INT_PTR ClientStatisticsProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // This message arrives inside CreateDialogIndirectParamW, before OpenWindow has set the
    // property, so it has to be handled ahead of the lookup.
    if (message == WM_INITDIALOG)
    {
        BuildControls(window);
        // With no callback given, the ticks arrive here as WM_TIMER.
        SetTimer(window, ZEL_CLIENT_STATISTICS_TIMER, ZEL_CLIENT_STATISTICS_PERIOD_MS, nullptr);
        return 1;
    }
    auto *dialog = static_cast<ZelClientStatisticsDialog *>(GetPropA(window, kStatProperty));
    // Messages that come before the property is set, such as those for the first sizing, get the
    // default dialog handling.
    if (dialog == nullptr)
        return 0;
    switch (message)
    {
    case WM_TIMER:
        if (wParam == ZEL_CLIENT_STATISTICS_TIMER)
            Refresh(dialog, window);
        return 1;
    case WM_GETMINMAXINFO:
        reinterpret_cast<MINMAXINFO *>(lParam)->ptMinTrackSize = {ZEL_CLIENT_STATISTICS_MIN_WIDTH,
                                                                  ZEL_CLIENT_STATISTICS_MIN_HEIGHT};
        return 1;
    case WM_SIZE:
        // The low word is the client width and the high word the height: 0x01CC0287 means 647 by
        // 460.
        LayOut(window, int(lParam & 0xFFFF), int((lParam >> 16) & 0xFFFF));
        return 1;
    case WM_CLOSE:
        // The window and its timer are ended through the thread's helper, and returning 1 keeps
        // the default handling of WM_CLOSE from running.
        ZelDialogThreadEndWindow(&dialog->window->thread, window, ZEL_CLIENT_STATISTICS_TIMER);
        return 1;
    default:
        return 0;
    }
}

// Handed to the dialog thread by Show, with the dialog as its argument; null tells that no window
// came about.
HWND OpenWindow(void *argument)
{
    auto *dialog = static_cast<ZelClientStatisticsDialog *>(argument);
    void *memory = dialog->window->templateMemory;
    // The block is reused for each opening, so what the last one wrote is cleared first.
    memset(memory, 0, ZEL_CLIENT_STATISTICS_TEMPLATE_BYTES);
    BuildTemplate(static_cast<unsigned char *>(memory));
    HWND window = CreateDialogIndirectParamW(nullptr, static_cast<DLGTEMPLATE *>(memory), nullptr,
                                             ClientStatisticsProcedure, reinterpret_cast<LPARAM>(dialog));
    if (window == nullptr)
        return nullptr;
    // The height is reduced relative to what Windows made of the template. This comes before the
    // property is set, so the controls keep the places BuildControls gave them.
    RECT frame = {};
    GetWindowRect(window, &frame);
    SetWindowPos(window, nullptr, 0, 0, int(frame.right - frame.left),
                 int(frame.bottom - frame.top) - ZEL_CLIENT_STATISTICS_SHRINK, SWP_NOMOVE | SWP_NOZORDER);
    ShowWindow(window, SW_SHOWNORMAL);
    // The procedure finds the dialog through the property, so the timer's
    // refreshes and the sizing start here.
    SetPropA(window, kStatProperty, dialog);
    return window;
}

}  // namespace

// Returns null when either allocation fails, with the dialog untouched: its fields are written
// only after both have succeeded. The window itself appears only with Show.
ZelClientStatisticsDialog *ZelClientStatisticsDialogConstruct(ZelClientStatisticsDialog *dialog,
                                                              ZelLocalParticipant *localParticipant,
                                                              ZelAllocator *allocator)
{
    void *memory = ZelAllocatorAllocate(allocator, sizeof(ZelClientStatisticsDialogWindow));
    if (memory == nullptr)
        return nullptr;
    // Without GMEM_MOVEABLE the block is fixed and the returned handle is its address, so it needs
    // no locking before use.
    void *templateMemory = GlobalAlloc(GMEM_ZEROINIT, ZEL_CLIENT_STATISTICS_TEMPLATE_BYTES);
    if (templateMemory == nullptr)
    {
        // The first block has to go back, as the caller gets no dialog to destruct.
        ZelAllocatorDeallocate(allocator, memory, sizeof(ZelClientStatisticsDialogWindow));
        return nullptr;
    }
    dialog->window = new (memory) ZelClientStatisticsDialogWindow;
    dialog->window->templateMemory = templateMemory;
    dialog->localParticipant = localParticipant;
    dialog->allocator = allocator;
    // Without the engine the vectors stay empty shells that nothing fills.
    memset(&dialog->localSources, 0, sizeof dialog->localSources);
    memset(&dialog->remoteParticipants, 0, sizeof dialog->remoteParticipants);
    memset(&dialog->remoteSources, 0, sizeof dialog->remoteSources);
    // Decided once here and remembered, so that Destruct destructs exactly what was constructed.
    if (EngineVectorsLinked())
    {
        ZelVector_ZelLocalSourceConstructDefault(&dialog->localSources, allocator);
        ZelVector_ZelRemoteParticipantConstructDefault(&dialog->remoteParticipants, allocator);
        ZelVector_ZelRemoteSourceConstructDefault(&dialog->remoteSources, allocator);
        dialog->window->vectorsConstructed = true;
    }
    return dialog;
}

void ZelClientStatisticsDialogClose(ZelClientStatisticsDialog *dialog)
{
    ZelDialogThread *thread = &dialog->window->thread;
    // Null means there is no window to close, and then only the waiting for the thread remains.
    HWND window = ZelDialogThreadWaitForWindow(thread);
    if (window != nullptr)
        SendMessageA(window, WM_CLOSE, 0, 0);
    // The message has been handled when SendMessageA returns, but the thread may still be
    // finishing. Once this wait is over, no refresh can be using the dialog.
    ZelDialogThreadWaitForEnd(thread);
    ZelDialogThreadForgetWindow(thread);
}

void ZelClientStatisticsDialogDestruct(ZelClientStatisticsDialog *dialog)
{
    // Held in a local because it is needed down to its own release.
    ZelClientStatisticsDialogWindow *data = dialog->window;
    // The refresh fills the vectors: they go only once the thread has ended.
    ZelClientStatisticsDialogClose(dialog);
    ZelDialogThreadDestruct(&data->thread);
    GlobalFree(data->templateMemory);
    if (data->vectorsConstructed)
    {
        ZelVector_ZelLocalSourceDestruct(&dialog->localSources);
        ZelVector_ZelRemoteParticipantDestruct(&dialog->remoteParticipants);
        ZelVector_ZelRemoteSourceDestruct(&dialog->remoteSources);
    }
    // The object was made with placement new, so its destructor is called by hand before the
    // memory goes back with the size it was allocated with.
    data->~ZelClientStatisticsDialogWindow();
    ZelAllocatorDeallocate(dialog->allocator, data, sizeof(ZelClientStatisticsDialogWindow));
    dialog->window = nullptr;
}

void ZelClientStatisticsDialogShow(ZelClientStatisticsDialog *dialog)
{
    // The thread works on the dialog itself, not on a copy, so the dialog must stay in place until
    // Close or Destruct has waited for the thread.
    ZelDialogThreadStart(&dialog->window->thread, "", OpenWindow, dialog);
}

void *ZelClientStatisticsDialogWaitForWindow(ZelClientStatisticsDialog *dialog)
{
    // Close uses the same wait and takes null to mean that there is no window, so callers should
    // check for it too.
    return ZelDialogThreadWaitForWindow(&dialog->window->thread);
}
