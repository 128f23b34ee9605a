#!/usr/bin/env python3
"""Checks the configuration record against its layout.

Usage: check_configuration_layout.py HEADER RECORD

HEADER is the shared C header that declares the record's offsets; RECORD a
record the engine filled. The layout below is written out here on its own,
field by field, so that a wrong offset in the header or a field written
outside its slot fails. Checks: the header's offsets and slot sizes equal
the layout's; the fields tile the 22,816 bytes without gaps or overlaps;
every text ends with a NUL inside its slot and is followed by zeros; device
names beyond the count, proxy slots beyond their 64 filled bytes and the
padding are zero; the numbers unpack with struct and booleans are 0 or 1.
"""
import re
import struct
import sys

SIZE = 22816

# (name, offset, width, kind); kind: text, names (30 x 128), u32, i32,
# bool, bytes (per-device flags), pad, proxies (8 x 137), unwritten.
LAYOUT = [
    ("MIC_NAMES", 0, 3840, "names"),
    ("MIC_DEVICE_NAMES", 3840, 3840, "names"),
    ("MIC_VOICE_PROCESSING", 7680, 30, "bytes"),
    ("mic padding", 7710, 2, "pad"),
    ("MIC_COUNT", 7712, 4, "u32"),
    ("MIC_SELECTED", 7716, 4, "i32"),
    ("SPEAKER_NAMES", 7720, 3840, "names"),
    ("SPEAKER_DEVICE_NAMES", 11560, 3840, "names"),
    ("SPEAKER_COUNT", 15400, 4, "u32"),
    ("SPEAKER_SELECTED", 15404, 4, "i32"),
    ("CAMERA_NAMES", 15408, 3840, "names"),
    ("CAMERA_COUNT", 19248, 4, "u32"),
    ("CAMERA_SELECTED", 19252, 4, "i32"),
    ("FECC_ENDPOINT", 19256, 4, "u32"),
    ("FECC_CONTROLLER", 19260, 4, "u32"),
    ("PROXIES", 19264, 8 * 137, "proxies"),
    ("PROXY_COUNT", 20360, 4, "u32"),
    ("CURRENT_PROXY", 20364, 4, "u32"),
    ("USER_ID", 20368, 64, "text"),
    ("PASSWORD", 20432, 64, "text"),
    ("SERVER_ADDRESS", 20496, 257, "text"),
    ("SERVER_PORT", 20753, 6, "text"),
    ("unwritten", 20759, 263, "pad"),
    ("WEB_PROXY_ADDRESS", 21022, 257, "text"),
    ("WEB_PROXY_PORT", 21279, 6, "text"),
    ("WEB_PROXY_USERNAME", 21285, 64, "text"),
    ("WEB_PROXY_PASSWORD", 21349, 64, "text"),
    ("SYSTEM_PROXY_ADDRESS", 21413, 257, "text"),
    ("SYSTEM_PROXY_PORT", 21670, 6, "text"),
    ("PORTAL_ADDRESS", 21676, 64, "text"),
    ("RINGTONE_DEVICE", 21740, 64, "text"),
    ("ACCOUNT_WITHOUT_CERTIFICATE", 21804, 385, "text"),
    ("WEB_PROXY_SCRIPT_URL", 22189, 257, "text"),
    ("SYSTEM_SCRIPT_URL", 22446, 257, "text"),
    ("text padding", 22703, 1, "pad"),
    ("MEDIA_LOW_PORT", 22704, 4, "u32"),
    ("MEDIA_HIGH_PORT", 22708, 4, "u32"),
    ("PROXY_SETTINGS", 22712, 4, "u32"),
    ("VIDEO_PREFERENCE", 22716, 4, "u32"),
    ("LOGGING", 22720, 4, "bool"),
    ("AUTO_ANSWER", 22724, 4, "bool"),
    ("FORCE_SARVO_PROXY", 22728, 4, "bool"),
    ("VIDEO_DISABLED", 22732, 4, "bool"),
    ("ENTRY_TONE", 22736, 4, "bool"),
    ("ECHO_DETECTION", 22740, 4, "bool"),
    ("ECHO_CANCELLATION", 22744, 4, "bool"),
    ("FULL_SCREEN_VIDEO", 22748, 4, "bool"),
    ("FULL_SCREEN_TOOLBAR", 22752, 4, "bool"),
    ("GAIN_CONTROL", 22756, 4, "bool"),
    ("AUTO_START", 22760, 4, "bool"),
    ("AUTO_SIGN_IN", 22764, 4, "bool"),
    ("SHOW_PARTICIPANT_NAMES", 22768, 4, "bool"),
    ("MUTE_MICROPHONE_ON_JOIN", 22772, 4, "bool"),
    ("HIDE_CAMERA_ON_JOIN", 22776, 4, "bool"),
    ("MUTE_SPEAKER_ON_JOIN", 22780, 4, "bool"),
    ("EULA_AGREED", 22784, 4, "bool"),
    ("RENDERING", 22788, 4, "bool"),
    ("BACKGROUNDING", 22792, 4, "bool"),
    ("PERSONAL_ROOM", 22796, 4, "bool"),
    ("FULL_DISPLAY_SHARING", 22800, 4, "bool"),
    ("SELF_VIEW_POLICY", 22804, 4, "u32"),
    ("LOW_BACKGROUND_TIMEOUT", 22808, 4, "bool"),
    ("LETTER_BOX_SCALING", 22812, 4, "bool"),
]

COUNTS = {"MIC_NAMES": "MIC_COUNT", "MIC_DEVICE_NAMES": "MIC_COUNT", "SPEAKER_NAMES": "SPEAKER_COUNT",
          "SPEAKER_DEVICE_NAMES": "SPEAKER_COUNT", "CAMERA_NAMES": "CAMERA_COUNT", "MIC_VOICE_PROCESSING": "MIC_COUNT"}


def header_values(path):
    values = {}
    for match in re.finditer(r"#define SARVO_CLIENT_CONFIGURATION_(\w+) (\d+)u", open(path).read()):
        values[match.group(1)] = int(match.group(2))
    return values


def check_text(record, name, offset, width, errors):
    slot = record[offset:offset + width]
    end = slot.find(b"\0")
    if end < 0:
        errors.append(f"{name}: no NUL inside its {width} bytes")
    elif any(slot[end:]):
        errors.append(f"{name}: bytes after the text's NUL are not zero")


def main():
    header, record_path = sys.argv[1], sys.argv[2]
    record = open(record_path, "rb").read()
    errors = []
    if len(record) != SIZE:
        errors.append(f"record of {len(record)} bytes")
    defined = header_values(header)
    if defined.get("SIZE") != SIZE:
        errors.append("the header's record size")

    position = 0
    for name, offset, width, _ in LAYOUT:
        if offset != position:
            errors.append(f"{name}: at {offset}, the previous field ends at {position}")
        position = offset + width
        if name in defined and defined[name] != offset:
            errors.append(f"{name}: header says {defined[name]}, layout {offset}")
        if name + "_SIZE" in defined and defined[name + "_SIZE"] != width:
            errors.append(f"{name}: header slot {defined[name + '_SIZE']}, layout {width}")
    if position != SIZE:
        errors.append(f"the fields end at {position}")
    missing = {n for n in defined if not n.endswith("_SIZE")} - {n for n, *_ in LAYOUT} - {
        "SIZE", "MAX_DEVICES", "NAME_SIZE", "PROXY_SLOT", "PROXY_FILLED", "MAX_PROXIES"}
    if missing:
        errors.append(f"header offsets not in the layout: {sorted(missing)}")

    fields = {name: (offset, width) for name, offset, width, _ in LAYOUT}
    word = lambda name: struct.unpack_from("<I", record, fields[name][0])[0]
    for name, offset, width, kind in LAYOUT:
        if kind == "text":
            check_text(record, name, offset, width, errors)
        elif kind == "names":
            count = word(COUNTS[name])
            if count > 30:
                errors.append(f"{name}: count {count}")
            for i in range(30):
                slot_name = f"{name}[{i}]"
                if i < count:
                    check_text(record, slot_name, offset + i * 128, 128, errors)
                elif any(record[offset + i * 128:offset + (i + 1) * 128]):
                    errors.append(f"{slot_name}: beyond the count but not zero")
        elif kind == "bytes":
            count = word(COUNTS[name])
            flags = record[offset:offset + width]
            if any(f not in (0, 1) for f in flags) or any(flags[count:]):
                errors.append(f"{name}: flags {list(flags)}")
        elif kind == "proxies":
            count = word("PROXY_COUNT")
            for i in range(8):
                slot = offset + i * 137
                if i < count:
                    check_text(record, f"proxy {i}", slot, 64, errors)
                elif any(record[slot:slot + 64]):
                    errors.append(f"proxy {i}: beyond the count but not zero")
                if any(record[slot + 64:slot + 137]):
                    errors.append(f"proxy {i}: bytes past the 64 filled are not zero")
        elif kind == "pad":
            if any(record[offset:offset + width]):
                errors.append(f"{name}: not zero")
        elif kind == "bool":
            (value,) = struct.unpack_from("<I", record, offset)
            if value not in (0, 1):
                errors.append(f"{name}: {value}")
        elif kind == "i32":
            (value,) = struct.unpack_from("<i", record, offset)
            count = word(name.replace("SELECTED", "COUNT"))
            if value != -1 and not 0 <= value < max(count, 1):
                errors.append(f"{name}: {value} with count {count}")
    for error in errors:
        print(error)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
