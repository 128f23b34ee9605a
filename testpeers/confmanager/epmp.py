"""The manager's EPMP layer for the conference-manager test peer.

Messages are built from the peer's own templates (element order of the EPMP
schema: envelope Version, SenderId, MessageId, then one content element) and
read with xml.etree. By default every notification is acknowledged (a Join
with SessionId s1 and ParticipantId p1, followed by a StartUpdates command);
rules change the answer to the next matching notifications.

Every message in either direction is printed as an "epmp" event and, with a
transcript file, written as one line:
    EP> Notification Join #0 sender=ep1 Version=1.6.2 LocalAddress={endpoint}
    SM> Acknowledgement Join #0 sender=sm1 Version=5.0 SessionId=s1 ...
MessageIds become #k by order of first appearance, and the endpoint's own
address on the connection becomes {endpoint}, so runs compare with golden
files.
"""
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

NS = "http://schemas.example.com/ZelCsEpmpParser.xsd"
TYPES = ("Command", "Response", "Notification", "Acknowledgement", "MessageError")

# Children in schema order for every content element the peer writes.
TEMPLATES = {
    ("Command", "Connect"): ["EndpointId"],
    ("Command", "StartUpdates"): [],
    ("Command", "JoinConf"): ["ConferenceId", "DisplayName", "Resume", "RouterId", "RouterAddress",
                              "RouterInfo", "AppInfo"],
    ("Command", "LeaveConf"): [],
    ("Command", "StartRing"): ["Source", "Duration", "RingInfo"],
    ("Command", "StopRing"): [],
    ("Command", "StartAlert"): ["Target", "AlertInfo"],
    ("Command", "StopAlert"): ["ReasonCode"],
    ("Command", "EndpointStatus"): [],
    ("Command", "AppMsg"): ["AppMsg"],
    ("Command", "Reset"): ["ResetType"],
    ("Acknowledgement", "Join"): ["Version", "SessionId", "ParticipantId", "RejectCode"],
    ("Acknowledgement", "Exit"): [],
    ("Acknowledgement", "Heartbeat"): ["HeartbeatStatus"],
    ("Acknowledgement", "EndpointChanged"): ["ResultCode"],
    ("Acknowledgement", "AppEvent"): ["ResultCode"],
    ("Acknowledgement", "ConnCheck"): [],
    ("Notification", "Join"): ["Version", "LocalAddress", "SessionId", "EndpointName", "LocationTag",
                               "ExternalAddress", "HeartbeatTimeout"],
    ("Notification", "Heartbeat"): [],
    ("Notification", "ConnCheck"): [],
    ("Response", "StartUpdates"): ["ResultCode"],
}

DEFAULT_ACK_FIELDS = {
    "Join": {"Version": "5.0", "SessionId": "s1", "ParticipantId": "p1"},
}


def build(mtype, kind=None, fields=None, msg_id=0, sender="sm1", version="1.6.2", attribute=None,
          extra_envelope=""):
    """The text of one message. fields: a dict (written in template order,
    unknown names after) or a list of [name, value] pairs (written as given)."""
    fields = fields or {}
    if isinstance(fields, dict):
        order = TEMPLATES.get((mtype, kind), [])
        pairs = [(n, fields[n]) for n in order if n in fields]
        pairs += [(n, v) for n, v in fields.items() if n not in order]
    else:
        pairs = [tuple(p) for p in fields]
    body = "".join("<%s>%s</%s>" % (n, escape(str(v)), n) for n, v in pairs)
    if mtype == "MessageError":
        content = "<MessageError>%s</MessageError>" % escape(kind or "")
    else:
        attr = ' %s="1"' % attribute if attribute else ""
        content = "<%s><%s%s>%s</%s></%s>" % (mtype, kind, attr, body, kind, mtype)
    return ('<ZelCsEpmpParser:EpmpMessage xmlns:ZelCsEpmpParser="%s"><Version>%s</Version>'
            "<SenderId>%s</SenderId><MessageId>%d</MessageId>%s%s</ZelCsEpmpParser:EpmpMessage>"
            % (NS, escape(version), escape(sender), msg_id, extra_envelope, content))


def local_name(tag):
    return tag.rsplit("}", 1)[-1]


def parse(text):
    """(type, kind, id, sender, version, [(field, value)]) or None."""
    try:
        root = ET.fromstring(text)
    except ET.ParseError:
        return None
    if local_name(root.tag) != "EpmpMessage":
        return None
    env = {}
    content = None
    for child in root:
        name = local_name(child.tag)
        if name in TYPES:
            content = child
        else:
            env[name] = child.text or ""
    if content is None:
        return None
    mtype = local_name(content.tag)
    fields = []
    if mtype == "MessageError":
        kind = content.text or ""
    else:
        element = next(iter(content), None)
        kind = local_name(element.tag) if element is not None else ""
        if element is not None:
            for f in element:
                sub = list(f)
                if sub:
                    for s in sub:
                        fields.append(("%s.%s" % (local_name(f.tag), local_name(s.tag)), s.text or ""))
                else:
                    fields.append((local_name(f.tag), f.text or ""))
    try:
        msg_id = int(env.get("MessageId", ""))
    except ValueError:
        msg_id = -1
    return mtype, kind, msg_id, env.get("SenderId", ""), env.get("Version", ""), fields


class Layer:
    """The EPMP layer of one peer. send(cid, text) writes one frame;
    emit(**event) prints an event."""

    def __init__(self, send, emit, sender="sm1", transcript=None, auto=True, version="1.6.2"):
        self.version = version
        self.send = send
        self.emit = emit
        self.sender = sender
        self.auto = auto
        self.transcript = open(transcript, "w") if transcript else None
        self.ids = {}
        self.next_command_id = 100
        self.rules = []
        self.held = []
        self.endpoint_address = {}
        # Called with (cid, fields) for every AppEvent notification (YCAP).
        self.app_listener = None

    def close(self):
        if self.transcript:
            self.transcript.close()

    def note_endpoint(self, cid, address):
        self.endpoint_address[cid] = address

    def order(self, msg_id):
        if msg_id not in self.ids:
            self.ids[msg_id] = len(self.ids)
        return self.ids[msg_id]

    def record(self, direction, cid, text):
        parsed = parse(text)
        if parsed is None:
            line = "%s unparsable" % direction
            self.emit(event="epmp", dir=direction, conn=cid, parsed=False)
        else:
            mtype, kind, msg_id, sender, version, fields = parsed
            address = self.endpoint_address.get(cid)
            shown = []
            for n, v in fields:
                if address and v == address:
                    v = "{endpoint}"
                shown.append("%s=%s" % (n, v))
            line = " ".join(["%s %s %s #%d sender=%s" % (direction, mtype, kind, self.order(msg_id), sender)]
                            + (["version=%s" % version] if version != "1.6.2" else []) + shown)
            self.emit(event="epmp", dir=direction, conn=cid, type=mtype, kind=kind, id=msg_id, sender=sender,
                      version=version, fields=dict(fields))
        if self.transcript:
            self.transcript.write(line + "\n")
            self.transcript.flush()
        return parsed

    async def write(self, cid, text):
        self.record("SM>", cid, text)
        await self.send(cid, text.encode())

    def rule_for(self, kind):
        for rule in self.rules:
            if rule.get("kind") in (kind, "*"):
                if rule.get("count", 1) != "always":
                    rule["count"] = rule.get("count", 1) - 1
                    if rule["count"] <= 0:
                        self.rules.remove(rule)
                return rule
        return None

    async def received(self, cid, body):
        parsed = self.record("EP>", cid, body.decode("latin-1"))
        if parsed is None or not self.auto:
            return
        mtype, kind, msg_id, sender, version, fields = parsed
        if mtype != "Notification":
            return
        if kind == "AppEvent" and self.app_listener is not None:
            self.app_listener(cid, dict(fields))
        rule = self.rule_for(kind) or {}
        answer = rule.get("answer", "now")
        if answer == "never":
            self.emit(event="epmp-withheld", conn=cid, kind=kind, id=msg_id)
            return
        if "error" in rule:
            text = build("MessageError", rule["error"], msg_id=msg_id, sender=self.sender, version=self.version)
        else:
            ack_kind = rule.get("as", kind)
            ack_fields = dict(DEFAULT_ACK_FIELDS.get(ack_kind, {}))
            ack_fields.update(rule.get("fields", {}))
            for name in rule.get("drop", []):
                ack_fields.pop(name, None)
            text = build("Acknowledgement", ack_kind, ack_fields, msg_id=msg_id, sender=self.sender,
                         version=self.version)
        if answer == "later":
            self.held.append((cid, text))
            self.emit(event="epmp-held", conn=cid, kind=kind, id=msg_id)
            return
        await self.write(cid, text)
        if kind == "Join" and rule.get("start_updates", True) and "error" not in rule:
            await self.command(cid, {"type": "Command", "kind": "StartUpdates"})

    async def release(self):
        held, self.held = self.held, []
        for cid, text in held:
            await self.write(cid, text)

    async def command(self, cid, c):
        """Sends one message described by a scenario step."""
        mtype = c.get("type", "Command")
        if "id" in c:
            msg_id = c["id"]
        else:
            msg_id = self.next_command_id
            self.next_command_id += 1
        text = build(mtype, c.get("kind"), c.get("fields"), msg_id=msg_id, sender=c.get("sender", self.sender),
                     version=c.get("version", self.version), attribute=c.get("attribute"))
        await self.write(cid, text)
