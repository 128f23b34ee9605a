#!/usr/bin/env python3
"""Reads one portal response record the engine delivered and checks its
layout with struct: the size of its kind, the header, the body's offsets,
every text terminated within its field with only zero bytes after it, the
reserved and unused bytes zero, and the entities' values in their ranges.

Usage: check_portal_records.py KIND FILE
KIND: result, entity, entitylist, participants, text, conferenceid,
features, prefix, version, download.
Prints the decoded record as one JSON object; exits 1 with the fault.
"""
import json
import struct
import sys

SIZES = {"result": 20, "entity": 1184, "entitylist": 37280, "participants": 45600, "text": 280, "conferenceid": 152,
         "features": 160, "prefix": 40, "version": 988, "download": 1064}

# SarvoClientPortalEntity: (offset, kind, width, name); kind t text, u u32,
# b u8 flag, z reserved zero bytes.
ENTITY = [(0, "t", 129, "entityID"), (129, "t", 129, "participantID"), (258, "z", 2, ""),
          (260, "u", 4, "EntityType"), (264, "t", 129, "ownerID"), (393, "t", 128, "displayName"),
          (521, "t", 64, "extension"), (585, "t", 128, "emailAddress"), (713, "t", 128, "tenant"),
          (841, "t", 6, "Language"), (847, "z", 1, ""), (848, "u", 4, "MemberStatus"),
          (852, "u", 4, "MemberMode"), (856, "b", 1, "canCallDirect"), (857, "b", 1, "canJoinMeeting"),
          (858, "z", 2, ""), (860, "u", 4, "RoomStatus"), (864, "t", 257, "roomURL"),
          (1121, "b", 1, "isLocked"), (1122, "b", 1, "hasPIN"), (1123, "t", 17, "roomPIN"),
          (1140, "b", 1, "hasModeratorPIN"), (1141, "t", 17, "moderatorPIN"), (1158, "b", 1, "canControl"),
          (1159, "z", 1, ""), (1160, "b", 1, "audio"), (1161, "b", 1, "video"), (1162, "b", 1, "appshare"),
          (1163, "z", 1, "")]
RANGES = {"EntityType": (1, 3), "MemberStatus": (1, 10), "MemberMode": (1, 3), "RoomStatus": (1, 3)}


class Fault(Exception):
    pass


def text(data, offset, width, name):
    field = data[offset:offset + width]
    end = field.find(b"\0")
    if end < 0:
        raise Fault("%s at %d is not terminated within %d bytes" % (name, offset, width))
    if any(field[end:]):
        raise Fault("%s at %d has bytes after its terminator" % (name, offset))
    return field[:end].decode("utf-8")


def zero(data, start, end, what):
    if any(data[start:end]):
        raise Fault("%s (bytes %d to %d) not zero" % (what, start, end))


def entity(data, base):
    out = {}
    assert sum(w for _, _, w, _ in ENTITY) == 1164
    for offset, kind, width, name in ENTITY:
        at = base + offset
        if kind == "t":
            out[name] = text(data, at, width, name)
        elif kind == "u":
            (out[name],) = struct.unpack_from("<I", data, at)
            low, high = RANGES[name]
            if not low <= out[name] <= high:
                raise Fault("%s = %d outside %d..%d" % (name, out[name], low, high))
        elif kind == "b":
            out[name] = data[at]
            if out[name] not in (0, 1):
                raise Fault("%s = %d is not a flag" % (name, out[name]))
        else:
            zero(data, at, at + width, "reserved bytes at %d" % offset)
    return out


def check(kind, data):
    if len(data) != SIZES[kind]:
        raise Fault("%s record of %d bytes, expected %d" % (kind, len(data), SIZES[kind]))
    out = dict(zip(("type", "pluginError", "httpStatus", "requestId"), struct.unpack_from("<4I", data, 0)))
    if kind == "result":
        (out["result"],) = struct.unpack_from("<I", data, 16)
    elif kind == "entity":
        (out["result"],) = struct.unpack_from("<I", data, 16)
        out["entity"] = entity(data, 20)
    elif kind == "entitylist":
        out["total"], out["start"], out["count"], out["result"] = struct.unpack_from("<4I", data, 16)
        if out["count"] > 32:
            raise Fault("count %d above 32" % out["count"])
        out["entities"] = [entity(data, 32 + 1164 * i) for i in range(out["count"])]
        zero(data, 32 + 1164 * out["count"], len(data), "slots after the count")
    elif kind == "participants":
        out["total"], out["start"], out["result"], out["count"] = struct.unpack_from("<4I", data, 16)
        if out["count"] > 32:
            raise Fault("count %d above 32" % out["count"])
        out["participants"] = []
        for i in range(out["count"]):
            base = 32 + 1424 * i
            one = entity(data, base)
            zero(data, base + 1164, base + 1421, "the empty text after the entity")
            one["guest"] = data[base + 1421]
            if one["guest"] != (1 if "Guest" in one["extension"] else 0):
                raise Fault("guest flag %d for extension %r" % (one["guest"], one["extension"]))
            zero(data, base + 1422, base + 1424, "participant padding")
            out["participants"].append(one)
        zero(data, 32 + 1424 * out["count"], len(data), "slots after the count")
    elif kind == "text":
        (out["result"],) = struct.unpack_from("<I", data, 16)
        out["text"] = text(data, 20, 257, "text")
        out["flag"] = data[277]
        zero(data, 278, 280, "padding")
    elif kind == "conferenceid":
        (out["result"],) = struct.unpack_from("<I", data, 16)
        out["conferenceID"] = text(data, 20, 129, "conferenceID")
        zero(data, 149, 152, "padding")
    elif kind == "features":
        out["result"], count = struct.unpack_from("<II", data, 16)
        if count > 17:
            raise Fault("feature count %d above 17" % count)
        out["features"] = []
        for i in range(count):
            feature, enabled = struct.unpack_from("<IB", data, 24 + 8 * i)
            zero(data, 29 + 8 * i, 32 + 8 * i, "feature slot padding")
            out["features"].append([feature, enabled])
        zero(data, 24 + 8 * count, 160, "slots after the count")
    elif kind == "version":
        out["replyFlag"] = data[16]
        if out["replyFlag"] not in (0, 1):
            raise Fault("reply flag %d" % out["replyFlag"])
        out["CurrentTag"] = text(data, 17, 32, "CurrentTag")
        out["InstallerURI"] = text(data, 49, 936, "InstallerURI")
        zero(data, 985, 988, "padding")
    elif kind == "download":
        (out["state"],) = struct.unpack_from("<I", data, 16)
        if out["state"] not in (2, 3, 4, 5):
            raise Fault("download state %d" % out["state"])
        zero(data, 20, 24, "bytes after the state")
        (out["progress"],) = struct.unpack_from("<d", data, 24)
        (out["file"],) = struct.unpack_from("<i", data, 32)
        path = data[36:548]
        units = struct.unpack_from("<256H", path)
        end = units.index(0) if 0 in units else None
        if end is None:
            raise Fault("path not terminated")
        if any(units[end:]):
            raise Fault("path has units after its terminator")
        out["path"] = path[:2 * end].decode("utf-16-le")
        zero(data, 548, 1064, "the rest")
    elif kind == "prefix":
        (out["result"],) = struct.unpack_from("<I", data, 16)
        out["portalPrefix"] = text(data, 20, 20, "portalPrefix")
    return out


def main():
    kind, path = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        data = f.read()
    try:
        print(json.dumps(check(kind, data), sort_keys=True))
    except Fault as e:
        print("FAULT: %s" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
