"""The manager's YCAP layer for the conference-manager test peer.

YCAP texts ride in EPMP application messages: a request goes to the
endpoint as the base64 AppMsg field of an AppMsg command, and the endpoint's
answers and requests come back as the base64 AppEventMsg field of AppEvent
notifications (which the EPMP layer acknowledges as usual). The messages are
built by the YCAP server peer's builders (testpeers/ycap/ycap_peer.py) and
every received text is described the way that peer describes it (and, with
a schema, validated with `xmllint --schema`).

Command (one JSON line, as the peer's other commands):
  {"cmd": "ycap", "conn": N, "message": "BindUser", "id": N, ...}
      the builder's fields, for BindUser: "username", "challenge",
      "profile": {"DisplayName", "Language", "limits": [{"type", "source",
      "bitrate"}], "dscp": [signaling, video, audio, data, OAM]};
      "key": the user's password, which the manager knows: the answer to
      this BindUser is then checked with the manager's own function
      (challenge.py); "reverse": true when the endpoint is a room system
      with a manager identity and so answers the reversed challenge.
Events:
  {"event": "ycap", "dir": "out", "conn": N, "message": ..., "id": N}
  {"event": "ycap", "dir": "in", "conn": N, "root": "Response", "id": N,
   "code": "OK", "valid": true, ...,
   and for a checked BindUser answer: "pairs": N, "accepted": true|false}
Neither the key nor the challenge answer is printed.
"""
import base64
import os
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "ycap"))
import ycap_peer  # noqa: E402

import challenge  # noqa: E402

# The engine's YCAP20 namespace; a schema given to the layer names its own.
DEFAULT_NS = "http://schemas.example.com/YCAP20.xsd"


class _Reader:
    """What ycap_peer.Peer.describe needs of its peer: validation."""

    def __init__(self, xsd):
        self.xsd = xsd
        self.ok = True

    def validate(self, text):
        if not self.xsd:
            return True, ""
        return ycap_peer.Peer.validate(self, text)


class Layer:
    def __init__(self, epmp_layer, emit, xsd=None):
        self.epmp = epmp_layer
        self.emit = emit
        self.reader = _Reader(xsd)
        ycap_peer.NS = ET.parse(xsd).getroot().get("targetNamespace") if xsd else DEFAULT_NS
        ET.register_namespace(ycap_peer.PREFIX, ycap_peer.NS)
        # request id -> (key, challenge the endpoint must answer)
        self.checks = {}
        epmp_layer.app_listener = self.received

    async def command(self, cid, c):
        message = c["message"]
        text = ET.tostring(ycap_peer.BUILDERS[message](c), encoding="unicode")
        if message == "BindUser" and "key" in c:
            asked = c.get("challenge") or challenge.DEFAULT_CHALLENGE
            if c.get("reverse"):
                asked = asked[::-1]
            self.checks[int(c["id"])] = (c["key"], asked)
        encoded = base64.b64encode(text.encode("utf-8")).decode("ascii")
        self.emit(event="ycap", dir="out", conn=cid, message=message, id=c.get("id"))
        await self.epmp.command(cid, {"type": "Command", "kind": "AppMsg", "fields": {"AppMsg": encoded}})

    def received(self, cid, fields):
        encoded = fields.get("AppEventMsg")
        if encoded is None:
            return
        try:
            text = base64.b64decode(encoded, validate=True).decode("utf-8")
            record, body = ycap_peer.Peer.describe(self.reader, text)
        except (ValueError, ET.ParseError) as error:
            self.emit(event="ycap", dir="in", conn=cid, error=str(error))
            return
        record.pop("text", None)
        record.pop("dir", None)
        answer = record.pop("challengeResponse", None)
        check = self.checks.pop(record.get("id"), None) if body is not None and body.tag == "Response" else None
        if answer is not None:
            record["pairs"] = len(answer) // 2
            if check is not None:
                key, asked = check
                expected = challenge.answer(key, asked, challenge.answer_length(key))
                record["accepted"] = answer == expected
        self.emit(event="ycap", dir="in", conn=cid, **record)
