#!/usr/bin/env python3
"""Reference model of the portal data cache's windows and answers.

Reads the operation script a test ran through the engine (one JSON object a
line: an operation, then what the engine did) and computes, from the rules
of the cache alone, what each operation must give: the answers to the host
(start, sync complete, retrieve, clear, stop), the searches sent to the
portal and the summaries of caches 0 to 2. Prints the first difference and
exits 1, or prints "ok N" for N operations checked.

Operations: start (id, req, text), page (the directory's search request with
type, requestId, start, count, answered with total and result), clear (id),
stop (id), retrieve (id, req, start, count). Shifts, refreshes, pauses and
the entity-ID list are not part of the model.
"""

import json
import sys

MAX = 100
PAGE = 32
RETRIEVE = 50
SUCCESS = 1000
REPLY_TO_ID = {12: 0, 16: 1, 13: 2}
SEARCH_TYPE = {0: 12, 1: 16, 2: 14}


def entity_name(search_type, index):
    return ("room-%d" if search_type == 14 else "member-%d") % index


def entity_type(search_type, index):
    return 2 if search_type == 14 and index % 5 != 0 else 1


class Record:
    def __init__(self):
        self.req_id = 0
        self.reset()

    def reset(self):
        self.sync = 0
        self.app_resp = 0
        self.text = ""
        self.app_req = 0
        self.cache_rec = 0
        self.portal_rec = 0
        self.e_index = 0
        self.slots = {}  # slot -> (record index, entity id)

    def first(self):
        return self.slots.get(0, (0, ""))[0]

    def last(self):
        return self.slots.get(self.e_index, (0, ""))[0]

    def counts(self):
        return [MAX, self.portal_rec, self.cache_rec, self.first(), self.last()]


class Model:
    def __init__(self):
        self.records = {}
        self.answers = []
        self.requests = []

    def search(self, cid, record, start):
        record.req_id += 1
        self.requests.append([SEARCH_TYPE[cid], record.req_id, start, PAGE, record.text])

    def start(self, cid, req, text):
        record = self.records.setdefault(cid, Record())
        equal = text.lower() == record.text.lower()
        if equal and (record.sync == 2 or record.cache_rec != 0):
            self.answers.append([1, req, 1, cid] + record.counts())
            if record.sync == 2:
                self.answers.append([2, req, cid, 1] + record.counts())
            record.app_req = req
        elif equal and record.cache_rec == 0 and record.app_resp == 1:
            record.app_req = req
        else:
            record.reset()
            record.text = text
            self.search(cid, record, 0)
            record.app_resp, record.sync, record.app_req = 1, 1, req

    def store(self, cid, record, search_type, start, total, count):
        # A page that would leave a gap in the window (a late page of an
        # earlier search) is not stored.
        if count == 0 or start >= MAX or start > record.cache_rec:
            return
        indexes = [start + i for i in range(count) if start + i < total and start + i < MAX]
        if not indexes:
            return
        names = [entity_name(search_type, r) for r in indexes]
        if cid == 2:
            # The sorted store: the count is limited first; of what is kept,
            # the first member leads and the rest follow.
            members = [i for i in range(len(indexes)) if entity_type(search_type, indexes[i]) == 1]
            if members:
                lead = members[0]
                names = [names[lead]] + names[:lead] + names[lead + 1:]
        for i, r in enumerate(indexes):
            record.slots[r] = (r, names[i])
        record.e_index = indexes[-1]
        record.cache_rec = indexes[-1] + 1
        record.portal_rec = total

    def page(self, search_type, req_id, start, count, total, result):
        cid = {12: 0, 16: 1, 14: 2}[search_type]
        record = self.records.get(cid)
        if record is None or req_id != record.req_id:
            return
        if result != SUCCESS:
            if record.app_resp == 1:
                self.answers.append([1, record.app_req, 2, cid, 0, 0, 0, 0, 0])
                record.app_resp = 0
            record.sync = 3
            self.answers.append([2, record.app_req, cid, 2] + record.counts())
            return
        n = min(count, max(0, total - start))
        self.store(cid, record, search_type, start, total, n)
        sent_start = False
        if record.app_resp == 1:
            self.answers.append([1, record.app_req, 1, cid] + record.counts())
            record.app_resp = 0
            sent_start = True
        if n < PAGE or record.cache_rec == total or record.cache_rec == MAX:
            record.sync = 2
            if cid == 1 and record.cache_rec not in (total, MAX):
                record.portal_rec = record.cache_rec
            self.answers.append([2, record.app_req, cid, 1] + record.counts())
            return
        if not sent_start:
            self.answers.append([1, record.app_req, 1, cid] + record.counts())
        if record.sync in (1, 4) and record.cache_rec != record.portal_rec and record.cache_rec != MAX:
            self.search(cid, record, record.e_index + 1)

    def clear(self, cid):
        record = self.records.get(cid)
        if record is not None:
            record.reset()
            record.req_id += 1  # a page asked for before the clear is dropped
        self.answers.append([6, cid, 1])

    def stop(self, cid):
        self.records.pop(cid, None)
        self.answers.append([7, cid, 1])

    @staticmethod
    def code(sync):
        return {2: 3, 1: 2, 5: 2, 3: 4, 6: 5}.get(sync, 1)

    def retrieve(self, cid, req, start, count):
        record = self.records.get(cid)
        if record is None:
            self.answers.append({"head": [3, req, cid, None, 0, 0, 2], "entries": []})
            return
        count = min(count, RETRIEVE)
        entries = []
        if record.cache_rec != 0:
            start = max(start, record.first())
            count = min(count, record.last() - start + 1) if start <= record.last() else 0
            entries = [list(record.slots[start + i]) for i in range(count)]
        else:
            count = 0
        head = [3, req, cid, start, count, 0, 1, self.code(record.sync), MAX, record.portal_rec,
                record.cache_rec]
        self.answers.append({"head": head, "entries": entries})

    def summaries(self):
        out = []
        for cid in range(3):
            record = self.records.get(cid)
            if record is None:
                out.append([1, 1, 0, 0, 0, 0])
            else:
                state = {2: 3, 1: 2, 3: 4}.get(record.sync, 1)
                out.append([1, state, record.cache_rec, record.portal_rec, record.first(), record.last()])
        return out


def same_answer(expected, seen):
    if isinstance(expected, dict):
        head = seen["head"]
        want = expected["head"]
        if len(head) < len(want):
            return False
        for w, s in zip(want, head):
            if w is not None and w != s:
                return False
        return expected["entries"] == seen["entries"]
    return expected == seen


def main():
    model = Model()
    checked = 0
    with open(sys.argv[1]) as f:
        lines = [json.loads(line) for line in f if line.strip()]
    for number, line in enumerate(lines, 1):
        op = line["op"]
        model.answers, model.requests = [], []
        if op == "start":
            model.start(line["id"], line["req"], line["text"])
        elif op == "page":
            model.page(line["type"], line["requestId"], line["start"], line["count"], line["total"], line["result"])
        elif op == "clear":
            model.clear(line["id"])
        elif op == "stop":
            model.stop(line["id"])
        elif op == "retrieve":
            model.retrieve(line["id"], line["req"], line["start"], line["count"])
        seen = line["seen"]
        problems = []
        if len(model.answers) != len(seen["answers"]) or not all(
                same_answer(e, s) for e, s in zip(model.answers, seen["answers"])):
            problems.append("answers: expected %s, engine %s" % (model.answers, seen["answers"]))
        if model.requests != seen["requests"]:
            problems.append("searches: expected %s, engine %s" % (model.requests, seen["requests"]))
        if model.summaries() != seen["summaries"]:
            problems.append("summaries: expected %s, engine %s" % (model.summaries(), seen["summaries"]))
        if problems:
            print("operation %d %s: %s" % (number, json.dumps({k: v for k, v in line.items() if k != "seen"}),
                                           "; ".join(problems)))
            return 1
        checked += 1
    print("ok %d" % checked)
    return 0


if __name__ == "__main__":
    sys.exit(main())
