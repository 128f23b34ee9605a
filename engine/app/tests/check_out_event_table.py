#!/usr/bin/env python3
"""Checks the engine's OUT event table, and records the engine sent, against
the OUT event layouts written out here on their own.

Usage: check_out_event_table.py TABLE [RECORDS...]

TABLE is the engine's table as JSON lines {"id", "name", "size", "layout"}
(size -1 for records whose size each send gives). Each RECORDS file holds
the JSON lines the engine test host printed; its {"out", "size", "hex"}
lines are the records checked.

Checks: every id below is in the engine's table with the same name and size,
and the engine has no id this list lacks; where the engine describes a
layout, its fields sit at the offsets and have the types given here; the
fields given here tile inside the record without overlap. A record has its
id's size (null exactly when the size is 0); it unpacks with struct; every
text ends with a NUL inside its slot and is followed by zeros; every byte no
field covers is zero; flags are 0 or 1.
"""
import json
import struct
import sys

VARIABLE = -1
PTR = 8  # pointer-sized fields on x86-64

# Field kinds: u8, flag (u8 0 or 1), u32, i32, ptr, text N, words N (u32
# array), any N (bytes the sender owns).
def f(name, offset, kind, width=None):
    return (name, offset, kind, width)


def progress():
    return [f("steps", 0, "u32"), f("name", 4, "text", 382)]


def source_changed():
    return [f("sourceType", 0, "u32"), f("uri", 4, "text", 257),
            f("displayName", 261, "text", 128), f("sourceName", 389, "text", 128)]


def mute():
    return [f("muted", 0, "flag"), f("result", 4, "u32")]


def key():
    return [f("key", 0, "u32"), f("repeat", 4, "u32")]


def mouse():
    return [f("button", 0, "u32"), f("clicks", 4, "u32"), f("x", 8, "i32"), f("y", 12, "i32"),
            f("shift", 16, "flag"), f("control", 17, "flag"), f("alt", 18, "flag"),
            f("reserved", 20, "words", 3)]


def three_words(a, b, c):
    return [f(a, 0, "u32"), f(b, 4, "u32"), f(c, 8, "u32")]


def one_word(name="value"):
    return [f(name, 0, "u32")]


def features():
    fields = [f("count", 0, "u32")]
    for i in range(17):
        fields += [f("type%d" % i, 4 + 8 * i, "u32"), f("enabled%d" % i, 8 + 8 * i, "flag")]
    return fields


def device_name_record(second):
    return [f("deviceType", 0, "u32"), f(second, 4, "u32"), f("name", 8, "text", 128)]


P = "SARVO_CLIENT_OUT_EVENT_"
Q = "SARVO_CLIENT_PRIVATE_OUT_EVENT_"
# id: (name, size, fields or None when the sender owns the inner layout)
EVENTS = {
    100: (P + "ERROR", 276, [f("code", 0, "u32"), f("detail", 4, "u32"), f("text", 16, "text", 260)]),
    200: (P + "LOGIC_STARTED", 0, []),
    300: (P + "SIGN_IN", 16, [f("result", 0, "u32"), f("guest", 4, "u8"), f("showDialPad", 5, "u8"),
                              f("flag", 6, "u8"), f("kind", 8, "u32"), f("flag2", 12, "u8")]),
    400: (P + "SUBSCRIBING", 4, one_word()),
    500: (P + "QUIT", 0, []),
    600: (P + "DEVICE_SELECT", 0, []),
    601: (P + "DEVICE_SELECTION_CHANGED", 4, one_word()),
    602: (P + "DEVICES_CHANGED", 264, None),
    603: (P + "SELECTED_DEVICE_ON_OS_CHANGED", 4, one_word()),
    800: (P + "CALLING", 388, progress()),
    801: (P + "CALLING_PROGRESS", 0, []),
    802: (P + "CALLING_ENDED", 0, []),
    900: (P + "JOINING", 388, progress()),
    901: (P + "JOIN_PROGRESS", 0, []),
    1000: (P + "REJOINING", 388, progress()),
    1001: (P + "REJOIN_PROGRESS", 0, []),
    1100: (P + "END_PROGRESS", 4, one_word()),
    1105: (P + "PLAY_SOUND_DONE", PTR, [f("data", 0, "ptr")]),
    1200: (P + "CONFERENCE_ACTIVE", 0, []),
    1201: (P + "CONFERENCE_ENDED", 0, []),
    1202: (P + "PARTICIPANTS_CHANGED", 4, one_word()),
    1203: (P + "CONFERENCE_CLEARED", 0, []),
    1204: (P + "CONFERENCE_ACTIVE_AGAIN", 0, []),
    1210: (P + "REMOTE_SOURCE_ADDED", 520, source_changed()),
    1211: (P + "REMOTE_SOURCE_REMOVED", 520, source_changed()),
    1300: (P + "INCOMING_CALL", 383, [f("invitingUser", 0, "text", 382), f("direct", 382, "flag")]),
    1301: (P + "INCOMING_CALL_ENDED", 0, []),
    1400: (P + "PREVIEW", 4, one_word()),
    1500: (P + "MUTED_AUDIO_IN", 8, mute()),
    1501: (P + "MUTED_AUDIO_OUT", 8, mute()),
    1502: (P + "MUTED_VIDEO", 8, mute()),
    1503: (P + "MUTED_SERVER_AUDIO_IN", 8, mute()),
    1504: (P + "MUTED_SERVER_VIDEO", 8, mute()),
    1600: (P + "ADD_SHARE", 257, [f("uri", 0, "text", 257)]),
    1601: (P + "REMOVE_SHARE", 257, [f("uri", 0, "text", 257)]),
    1700: (P + "VIDEO_WINDOW_RESIZED", 8, [f("width", 0, "u32"), f("height", 4, "u32")]),
    1800: (P + "PARTICIPANTS_LIMIT", 12, three_words("bandwidth", "cpu", "users")),
    2000: (P + "KEY_DOWN", 8, key()),
    2001: (P + "KEY_UP", 8, key()),
    2002: (P + "MOUSE_DOWN", 32, mouse()),
    2003: (P + "MOUSE_UP", 32, mouse()),
    2004: (P + "MOUSE_MOVE", 32, mouse()),
    2006: (P + "VIDEO_WINDOW_INPUT", 16, [f("input", 0, "words", 4)]),
    2007: (P + "VIDEO_MODE_CHANGED", 4, one_word()),
    2100: (P + "FECC_LIST_UPDATED", 4, one_word()),
    2101: (P + "FECC_CAMERA_CONTROL", 520, None),
    2102: (P + "PARTICIPANT_VIDEO_MODE", 268, [f("uri", 0, "text", 257), f("mode", 260, "u32"),
                                               f("flag", 264, "u8")]),
    2103: (P + "CONFERENCE_INFO_UPDATE", 8, [f("a", 0, "u32"), f("b", 4, "u32")]),
    2104: (P + "FECC_PARTICIPANT", 264, [f("reason", 0, "u32"), f("uri", 4, "text", 257)]),
    2200: (P + "MEDIA_CONTROL", 12, None),
    2300: (P + "LOGIN", 392, [f("result", 0, "u32"), f("portal", 4, "text", 257), f("user", 261, "text", 128)]),
    2302: (P + "LINKED", 4, one_word()),
    2303: (P + "SIGNED_IN", 0, []),
    2304: (P + "SIGNED_OUT", 12, [f("cause", 0, "u32"), f("result", 4, "u32"), f("guest", 8, "flag")]),
    2305: (P + "ROOM_LINK", 268, [f("error", 0, "u32"), f("stage", 4, "u32"), f("portal", 8, "text", 257)]),
    2306: (P + "ROOM_LINK_CONFERENCE", 296, [f("result", 0, "u32"), f("version", 4, "text", 32),
                                             f("download", 36, "text", 257)]),
    2307: (P + "SIGN_IN_COMPLETE", 0, []),
    2450: (P + "SELECTED_PARTICIPANTS_CHANGED", 7712, None),
    2500: (P + "CALL_STATE", 4, one_word("state")),
    2600: (P + "GROUP_CHAT", 1410, None),
    2601: (P + "PRIVATE_CHAT", 1410, None),
    2610: (P + "CHAT_FAILED", 0, []),
    2700: (P + "ALARM_RAISED", 0, []),
    2701: (P + "ALARM_CLEARED", 0, []),
    2710: (P + "PORTAL_PREFIX", 24, [f("result", 0, "u32"), f("prefix", 4, "text", 17)]),
    2715: (P + "PORTAL_FEATURES", 140, features()),
    2720: (P + "CPU_USAGE_IMPACT", 40, None),
    2800: (P + "LECTURE_MODE_STAGE", 4, one_word("stage")),
    2802: (P + "LECTURE_MODE_PRESENTER_CHANGED", 257, [f("presenter", 0, "text", 257)]),
    2803: (P + "LECTURE_HAND_CLEARED", 0, []),
    2810: (P + "ACQUIRED_AUDIO_FRAME", VARIABLE, None),
    2811: (P + "VIDEO_FRAME_RECEIVED", VARIABLE, None),
    2812: (P + "PREVIEW_FRAME_RECEIVED", VARIABLE, None),
    2820: (P + "ROOM_SETTINGS_RESULT", 12, three_words("request", "kind", "result")),
    2830: (P + "DEVICE_TEST_STATUS", 12, three_words("device", "action", "result")),
    2850: (P + "SHARE_ENDED", 0, []),
    2851: (P + "SHARED_SCREEN_REMOVED", 0, []),
    2855: (P + "CONFERENCE_CONTROL_ALL_RESULT", 12, three_words("request", "kind", "result")),
    2856: (P + "CONFERENCE_CONTROL_PARTICIPANT_RESULT", 12, three_words("request", "kind", "result")),
    2860: (P + "IP_ADDRESS_CHANGED", 4, None),
    3000: (P + "PORTAL_SERVICE", 37280, None),
    3100: (P + "CONSOLE_LOG", 2048, [f("line", 0, "text", 2048)]),
    4000: (P + "GROUP_CHAT_LONG", 4481, None),
    4001: (P + "PRIVATE_CHAT_LONG", 4481, None),
    4010: (P + "LONG_CHAT_FAILED", 0, []),
    200200: (Q + "ADD_SHARE", VARIABLE, None),
    200201: (Q + "REMOVE_SHARE", VARIABLE, None),
    200300: (Q + "ALARM_RAISED", 0, []),
    200301: (Q + "ALARM_CLEARED", 0, []),
    200400: (Q + "PARTICIPANTS_LIMIT", 4, one_word()),
    200600: (Q + "PARTICIPANTS_CHANGED", 4, one_word()),
    200800: (Q + "CONFIGURATION", 22820, None),
    200900: (Q + "PORTAL_REQUEST_RESULT", VARIABLE, None),
    201000: (Q + "PORTAL_DATA_CACHE", VARIABLE, None),
    201100: (Q + "PLAY_SOUND_DONE", PTR, [f("data", 0, "ptr")]),
    201300: (Q + "RECONNECTING_SIGNED_IN_USER", 0, []),
    201400: (Q + "MANAGER_RESTART_FAILED", 0, []),
    201700: (Q + "CLIENT_LINK", 386, None),
    201900: (Q + "PORTAL_COMMUNICATION_STATUS", 2, [f("status", 0, "u8"), f("tokenState", 1, "u8")]),
    202000: (Q + "PORTAL_REQUEST_STATUS", 4, one_word()),
    202001: (Q + "LOGIN_STARTED", 392, None),
    202002: (Q + "NO_LOGIN_CREDENTIAL", 4, one_word()),
    202100: (Q + "KIOSK_DEVICE_STATE", 136, device_name_record("change")),
    202110: (Q + "LOW_MICROPHONE_VOLUME", 136, device_name_record("volume")),
    250000: (Q + "HELPER_REQUEST", 4, one_word()),
    250003: (Q + "PRIVATE_IN_EVENT_DONE", 4, one_word()),
    250006: (Q + "FRAMEWORK_STARTED", 0, []),
    270002: (Q + "LIST_CHUNK", 102804, None),
}

WIDTH = {"u8": 1, "flag": 1, "u32": 4, "i32": 4, "ptr": PTR}


def width(kind, count):
    if kind in WIDTH:
        return WIDTH[kind]
    return count * (4 if kind == "words" else 1)


# The engine's layout text: "type name@offset" items; types u8, u32, i32,
# ptr, char[n], u8[n], u32[n] or {inner}[n]. Inner records are expanded
# into one field per slot so both sides compare offset by offset.
def engine_fields(layout):
    items, at = [], 0
    while at < len(layout):
        if layout[at] == " ":
            at += 1
            continue
        if layout[at] == "{":
            close = layout.index("}", at)
            inner = [part.strip().split(" ") for part in layout[at + 1:close].split(",")]
            count_end = layout.index("]", close)
            count = int(layout[close + 2:count_end])
            name_end = layout.index("@", count_end)
            space = layout.find(" ", name_end)
            space = len(layout) if space < 0 else space
            offset = int(layout[name_end + 1:space])
            stride = sum(engine_type_width(t) for t, _ in inner)
            for i in range(count):
                o = offset + i * stride
                for t, n in inner:
                    items.append((n, o, t))
                    o += engine_type_width(t)
            at = space
            continue
        space = layout.index(" ", at)
        type_text = layout[at:space]
        end = layout.find(" ", space + 1)
        end = len(layout) if end < 0 else end
        name, offset = layout[space + 1:end].split("@")
        items.append((name, int(offset), type_text))
        at = end
    return items


def engine_type_width(type_text):
    if type_text.endswith("]"):
        base, count = type_text[:-1].split("[")
        return engine_type_width(base) * int(count)
    return {"u8": 1, "char": 1, "u32": 4, "i32": 4, "ptr": PTR}[type_text]


def as_engine_type(kind, count):
    return {"u8": "u8", "flag": "u8", "u32": "u32", "i32": "i32", "ptr": "ptr",
            "text": "char[%d]" % (count or 0), "words": "u32[%d]" % (count or 0),
            "any": "u8[%d]" % (count or 0)}[kind]


def check_table(path, problems):
    seen = set()
    with open(path) as table:
        for line in table:
            if not line.strip():
                continue
            row = json.loads(line)
            event_id = row["id"]
            seen.add(event_id)
            if event_id not in EVENTS:
                problems.append("engine sends %d, which is not an OUT event" % event_id)
                continue
            name, size, fields = EVENTS[event_id]
            if row["name"] != name:
                problems.append("%d: name %s, expected %s" % (event_id, row["name"], name))
            if row["size"] != size:
                problems.append("%d: size %d, expected %d" % (event_id, row["size"], size))
            if not row["layout"]:
                if fields:
                    problems.append("%d: the engine gives no layout for its %d fields" % (event_id, len(fields)))
                continue
            if fields is None:
                continue
            ours = [(o, as_engine_type(k, n)) for _, o, k, n in fields]
            theirs = [(o, t) for _, o, t in engine_fields(row["layout"])]
            # Inner-record padding ("u8[3] zero") is the engine's own
            # spelling of bytes that are zero anyway.
            theirs = [(o, t) for o, t in theirs if not (t.startswith("u8[") and (o, t) not in ours)]
            if ours != theirs:
                problems.append("%d: fields %s, expected %s" % (event_id, theirs, ours))
    for event_id in sorted(set(EVENTS) - seen):
        problems.append("%d (%s) is missing from the engine's table" % (event_id, EVENTS[event_id][0]))


def check_tiling(problems):
    for event_id, (name, size, fields) in EVENTS.items():
        end = 0
        for field_name, offset, kind, count in sorted(fields or [], key=lambda x: x[1]):
            if offset < end:
                problems.append("%s: %s overlaps the field before it" % (name, field_name))
            end = offset + width(kind, count)
        if size != VARIABLE and end > size:
            problems.append("%s: fields end at %d beyond %d bytes" % (name, end, size))


def check_record(event_id, size, data, problems):
    where = "record %d" % event_id
    if event_id not in EVENTS:
        problems.append(where + ": not an OUT event")
        return
    name, expected, fields = EVENTS[event_id]
    if expected != VARIABLE and size != expected:
        problems.append("%s: %d bytes, expected %d" % (where, size, expected))
        return
    if len(data) != size:
        problems.append("%s: %d bytes given with size %d" % (where, len(data), size))
        return
    if fields is None:
        return
    covered = bytearray(size)
    for field_name, offset, kind, count in fields:
        span = width(kind, count)
        covered[offset:offset + span] = b"\1" * span
        chunk = data[offset:offset + span]
        if kind == "flag" and chunk[0] not in (0, 1):
            problems.append("%s: %s is %d, not a flag" % (where, field_name, chunk[0]))
        elif kind in ("u32", "i32"):
            struct.unpack("<I" if kind == "u32" else "<i", chunk)
        elif kind == "text":
            end = chunk.find(b"\0")
            if end < 0:
                problems.append("%s: %s has no NUL in its %d bytes" % (where, field_name, span))
            elif any(chunk[end:]):
                problems.append("%s: %s carries bytes after its NUL" % (where, field_name))
    for at in range(size):
        if not covered[at] and data[at]:
            problems.append("%s: byte %d is %d outside every field" % (where, at, data[at]))
            break


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    problems = []
    check_tiling(problems)
    check_table(sys.argv[1], problems)
    records = 0
    for path in sys.argv[2:]:
        with open(path) as lines:
            for line in lines:
                line = line.strip()
                if not line.startswith("{"):
                    continue
                value = json.loads(line)
                if "out" not in value:
                    continue
                records += 1
                data = bytes.fromhex(value.get("hex", ""))
                if (value["size"] == 0) != (len(data) == 0):
                    problems.append("record %d: size %d with %d bytes" % (value["out"], value["size"], len(data)))
                    continue
                check_record(value["out"], value["size"], data, problems)
    for problem in problems:
        print(problem)
    print("%d events, %d records, %d problems" % (len(EVENTS), records, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
