#!/usr/bin/env python3
"""Reads CABAC slice data of P, I, EP and EI slices the way a decoder does
(H.264 clauses 7.3.4, 7.3.5, 9.3.1 to 9.3.3 and, for scalable slices, the
macroblock_layer_in_scalable_extension() of G.7.3.6 with the contexts of
G.9.3), written from the standard's text alone: the engine, the context
initialisation, the binarisations and every ctxIdxInc rule are spelled out
here. 4:2:0, frame macroblocks, one reference list.

Usage: h264_cabac_scalable_reference.py TABLES_DIR < slices

Each slice is two lines: "slice TYPE WIDTH COUNT QP IDC T8 REFS SCALABLE
ABM DBM AMP DMP ARP DRP START END KINDS [FIRST]" (TYPE P or I; T8 the PPS's
transform_8x8_mode_flag; REFS num_ref_idx_l0_active_minus1; then whether
the slice is scalable, its adaptive/default base mode, motion prediction
and residual prediction flags, scan_idx_start and scan_idx_end, and per
macroblock "i" or "p" for the kind of the layer below, which a base-mode
macroblock takes, for the whole picture; FIRST the slice's
first_mb_in_slice, 0 when left out: the macroblocks before it belong to
other slices and are not available, clause 6.4.8) and the slice data as hex. Output: one line per
macroblock, its elements in the order read as name=value words (the levels
of every block read, over the whole block), then "end BITS" with the bits
the engine read, or "error TEXT".
"""
import os
import sys


def read_rows(folder, name):
    rows = []
    with open(os.path.join(folder, name), encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#") or not (line[0].isdigit() or line[0] == "-"):
                continue
            rows.append([int(v) for v in line.split(",")[:11]])
    return rows


class Tables:
    def __init__(self, folder):
        self.range_lps = {r[0]: r[1:5] for r in read_rows(folder, "cabac_range_tab_lps.csv")}
        self.trans = {r[0]: (r[1], r[2]) for r in read_rows(folder, "cabac_trans_idx.csv")}  # LPS, MPS
        self.init = {}
        for name in ("cabac_init_mn.csv", "svc_cabac_init_mn.csv"):
            for r in read_rows(folder, name):
                self.init[r[0]] = r[3:11]


# Table 9-43: levelListIdx of an 8x8 block to ctxIdxInc of
# significant_coeff_flag (frame) and last_significant_coeff_flag.
SIG_8X8 = [
    0, 1, 2, 3, 4, 5, 5, 4, 4, 3, 3, 4, 4, 4, 5, 5, 4, 4, 4, 4, 3, 3, 6, 7, 7, 7, 8, 9, 10, 9, 8, 7,
    7, 6, 11, 12, 13, 11, 6, 7, 8, 9, 14, 10, 9, 8, 6, 11, 12, 13, 11, 6, 9, 14, 10, 9, 11, 12, 13, 11, 14, 10, 12]
LAST_8X8 = [
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8]
# Table 9-40 for ctxBlockCat 0..5: coded_block_flag, significance and
# level offsets (5: the 8x8 frame ranges).
CBF_CAT = [0, 4, 8, 12, 16]
SIG_CAT = [0, 15, 29, 44, 47]
ABS_CAT = [0, 10, 20, 30, 39]


class Decoder:
    """The arithmetic decoding engine of clause 9.3.3.2."""

    def __init__(self, tables, data):
        self.t = tables
        self.bits = "".join(format(b, "08b") for b in data)
        self.pos = 0
        self.range = 510
        self.offset = self.read(9)

    def read(self, n):
        v = 0
        for _ in range(n):
            # Past the data a decoder reads nothing the encoder wrote: a
            # misread slice runs off its end.
            if self.pos >= len(self.bits) + 64:
                raise ValueError("read past the slice data")
            v = 2 * v + (int(self.bits[self.pos]) if self.pos < len(self.bits) else 0)
            self.pos += 1
        return v

    def decision(self, ctx):
        state, mps = ctx
        lps = self.t.range_lps[state][(self.range >> 6) & 3]
        self.range -= lps
        if self.offset >= self.range:
            bin_val = 1 - mps
            self.offset -= self.range
            self.range = lps
            if state == 0:
                mps = 1 - mps
            state = self.t.trans[state][0]
        else:
            bin_val = mps
            state = self.t.trans[state][1]
        ctx[0], ctx[1] = state, mps
        while self.range < 256:
            self.range <<= 1
            self.offset = (self.offset << 1) | self.read(1)
        return bin_val

    def bypass(self):
        self.offset = (self.offset << 1) | self.read(1)
        if self.offset >= self.range:
            self.offset -= self.range
            return 1
        return 0

    def terminate(self):
        self.range -= 2
        if self.offset >= self.range:
            return 1
        while self.range < 256:
            self.range <<= 1
            self.offset = (self.offset << 1) | self.read(1)
        return 0


def init_contexts(tables, slice_i, qp, idc):
    """Clause 9.3.1.1 (G.9.3.1 for 1024..1030): EI slices as I, EP as P."""
    ctx = {}
    column = 0 if slice_i else 2 + 2 * idc
    for idx, mn in tables.init.items():
        m, n = mn[column], mn[column + 1]
        pre = min(126, max(1, ((m * max(0, min(51, qp))) >> 4) + n))
        ctx[idx] = [63 - pre, 0] if pre <= 63 else [pre - 64, 1]
    ctx[276] = [63, 0]
    return ctx


def blk_xy(b):
    """luma4x4BlkIdx to its column and row in 4x4 blocks (clause 6.4.3)."""
    return ((b >> 2) & 1) * 2 + (b & 1), ((b >> 3) & 1) * 2 + ((b >> 1) & 1)


class Mb:
    """What a decoded macroblock leaves for its neighbours' contexts."""

    def __init__(self):
        self.skip = False
        self.intra = False       # coded in an intra mode (I_BL included)
        self.i_nxn = False
        self.i16 = False
        self.base_mode = False
        self.cbp = 0
        self.chroma_mode = 0     # intra_chroma_pred_mode of an intra type that carries one
        self.t8 = 0
        self.qp_delta = 0
        self.cbf_dc = [0, 0, 0]
        self.cbf_luma = [0] * 16            # raster 4x4
        self.cbf_chroma = [[0] * 4, [0] * 4]
        self.ref = [-1] * 16                # as ref_idx contexts see it
        self.mvd = [[0, 0] for _ in range(16)]


class SliceReader:
    def __init__(self, tables, header, data, first=0):
        (kind, width, count, qp, idc, t8, refs, scalable, abm, dbm, amp, dmp, arp, drp, start, end) = header
        self.start, self.end = (int(start), int(end)) if scalable == "1" else (0, 15)
        self.p = kind == "P"
        self.width, self.count, self.qp = int(width), int(count), int(qp)
        self.t8_mode = t8 == "1"
        self.refs = int(refs)
        self.svc = scalable == "1"
        self.abm, self.dbm, self.amp, self.dmp, self.arp, self.drp = (v == "1" for v in (abm, dbm, amp, dmp, arp, drp))
        self.d = Decoder(tables, data)
        self.ctx = init_contexts(tables, not self.p, self.qp, int(idc))
        self.first = first
        self.mbs = [None] * first
        self.prev = None

    def bin(self, idx):
        return self.d.decision(self.ctx[idx])

    def nb(self, addr, dx, dy):
        """The macroblock left (dx -1) or above (dy -1), None when missing."""
        if dx < 0:
            return self.mbs[addr - 1] if addr % self.width and addr - 1 >= self.first else None
        return self.mbs[addr - self.width] if addr - self.width >= self.first else None

    def at(self, addr, cur, x, y, size):
        """The macroblock and raster index of block (x, y) (may reach into A or B)."""
        if x < 0:
            n = self.nb(addr, -1, 0)
            return (n, y * size + x + size) if n else (None, 0)
        if y < 0:
            n = self.nb(addr, 0, -1)
            return (n, (y + size) * size + x) if n else (None, 0)
        return cur, y * size + x

    # -- syntax elements -------------------------------------------------

    def unary_ctx(self, first, rest, limit=None):
        v = 0
        if not self.bin(first):
            return 0
        v = 1
        while limit is None or v < limit:
            if not self.bin(rest[min(v - 1, len(rest) - 1)]):
                break
            v += 1
        return v

    def read_ref(self, addr, cur, x, y):
        inc = 0
        a, ia = self.at(addr, cur, x - 1, y, 4)
        if a is not None and not a.skip and not a.intra and a.ref[ia] > 0:
            inc += 1
        b, ib = self.at(addr, cur, x, y - 1, 4)
        if b is not None and not b.skip and not b.intra and b.ref[ib] > 0:
            inc += 2
        if not self.bin(54 + inc):
            return 0
        v = 1
        while self.bin(58 if v == 1 else 59):
            v += 1
        return v

    def read_mvd(self, addr, cur, x, y, comp):
        base = 40 if comp == 0 else 47
        total = 0
        for n, i in (self.at(addr, cur, x - 1, y, 4), self.at(addr, cur, x, y - 1, 4)):
            if n is not None and not n.skip and not n.intra:
                total += n.mvd[i][comp]
        inc = 0 if total < 3 else (1 if total <= 32 else 2)
        if not self.bin(base + inc):
            return 0
        prefix = 1
        ctxs = [base + 3, base + 4, base + 5, base + 6]
        while prefix < 9 and self.bin(ctxs[min(prefix - 1, 3)]):
            prefix += 1
        value = prefix
        if prefix == 9:
            k = 3
            while self.d.bypass():
                value += 1 << k
                k += 1
            while k > 0:
                k -= 1
                value += self.d.bypass() << k
        return -value if self.d.bypass() else value

    def cbf_cond(self, n, trans_available, flag, cur_intra):
        if n is None:
            return 1 if cur_intra else 0
        if not trans_available:
            return 0
        return flag

    def residual_block(self, cat, max_coeff, cbf_inc, start=0, end=None):
        """residual_block_cabac(coeffLevel, startIdx, endIdx, maxNumCoeff)."""
        end = max_coeff - 1 if end is None else end
        if cbf_inc is not None:
            if not self.bin(85 + CBF_CAT[cat] + cbf_inc):
                return [0] * max_coeff, 0
        levels = [0] * max_coeff
        sig = [False] * max_coeff
        num = end + 1
        i = start
        while i < num - 1:
            if cat == 5:
                s_ctx, l_ctx = 402 + SIG_8X8[i], 417 + LAST_8X8[i]
            else:
                inc = min(i, 2) if cat == 3 else i
                s_ctx, l_ctx = 105 + SIG_CAT[cat] + inc, 166 + SIG_CAT[cat] + inc
            if self.bin(s_ctx):
                sig[i] = True
                if self.bin(l_ctx):
                    num = i + 1
                    break
            i += 1
        sig[num - 1] = True
        eq1 = gt1 = 0
        abs_base = 426 if cat == 5 else 227 + ABS_CAT[cat]
        for i in range(num - 1, start - 1, -1):
            if not sig[i]:
                continue
            inc0 = 0 if gt1 else min(4, 1 + eq1)
            incn = 5 + min(4 - (1 if cat == 3 else 0), gt1)
            prefix = 0
            if self.bin(abs_base + inc0):
                prefix = 1
                while prefix < 14 and self.bin(abs_base + incn):
                    prefix += 1
            value = prefix
            if prefix == 14:
                k = 0
                while self.d.bypass():
                    value += 1 << k
                    k += 1
                while k > 0:
                    k -= 1
                    value += self.d.bypass() << k
            level = value + 1
            if level == 1:
                eq1 += 1
            else:
                gt1 += 1
            levels[i] = -level if self.d.bypass() else level
        return levels, 1

    # -- the macroblock ----------------------------------------------------

    def macroblock(self, addr):
        cur = Mb()
        self.mbs.append(cur)
        left, top = self.nb(addr, -1, 0), self.nb(addr, 0, -1)
        out = []
        if self.p:
            inc = sum(1 for n in (left, top) if n is not None and not n.skip)
            if self.bin(11 + inc):
                cur.skip = True
                cur.ref = [0] * 16
                self.prev = cur
                return "skip"
        base_mode = False
        if self.svc and self.abm:
            inc = sum(0 if (n is not None and n.base_mode) else 1 for n in (left, top))
            base_mode = bool(self.bin(1024 + inc))
        elif self.svc:
            base_mode = self.dbm
        cur.base_mode = base_mode
        out.append("bm=%d" % base_mode)
        intra = i16 = False
        part = None
        subs = [0, 0, 0, 0]
        cbp = None
        if not base_mode:
            if self.p:
                if self.bin(14):
                    intra = True
                    mb_type = 5 + self.i_type(17, left, top, True)
                else:
                    if self.bin(15):
                        part = 1 if self.bin(17) else 2
                    else:
                        part = 3 if self.bin(16) else 0
                    mb_type = part
            else:
                intra = True
                mb_type = self.i_type(3, left, top, False)
            out.append("mt=%d" % mb_type)
            if intra:
                itype = mb_type - 5 if self.p else mb_type
                i16 = itype != 0
                cur.i_nxn = not i16
                if i16:
                    cbp = (15 if itype >= 13 else 0) + 16 * (((itype - 1) // 4) % 3)
                else:
                    if self.t8_mode:
                        inc = sum(1 for n in (left, top) if n is not None and n.t8)
                        out.append("t8i=%d" % self.bin(399 + inc))
                    modes = []
                    for _ in range(16):
                        if self.bin(68):
                            modes.append("p")
                        else:
                            modes.append(str(self.bin(69) | (self.bin(69) << 1) | (self.bin(69) << 2)))
                    out.append("im=" + ",".join(modes))
                inc = sum(1 for n in (left, top) if n is not None and n.intra and n.chroma_mode)
                cm = 0
                if self.bin(64 + inc):
                    cm = 1
                    while cm < 3 and self.bin(67):
                        cm += 1
                cur.chroma_mode = cm
                out.append("cpm=%d" % cm)
            else:
                self.inter_pred(addr, cur, part, subs, out)
        cur.intra = intra or (base_mode and self.base_intra)
        cur.i16 = i16
        if base_mode and not cur.intra:
            cur.ref = [0] * 16
        if self.svc and self.p and (base_mode or not intra):
            if self.arp:
                rp = self.bin(1029 + (0 if base_mode else 1))
            else:
                rp = int(self.drp)
            out.append("rp=%d" % rp)
        if self.start > self.end:
            self.prev = cur
            return " ".join(out)
        if not i16:
            cbp = self.read_cbp(addr, cur, left, top)
        cur.cbp = cbp
        out.append("cbp=%d" % cbp)
        no_sub8x8 = all(s == 0 for s in subs)
        t8 = 0
        if (cbp & 15) and self.t8_mode and not i16 and (base_mode or (not intra and no_sub8x8)):
            inc = sum(1 for n in (left, top) if n is not None and n.t8)
            t8 = self.bin(399 + inc)
        cur.t8 = t8
        out.append("t8=%d" % t8)
        if cbp == 0 and not i16:
            self.prev = cur
            return " ".join(out)
        prev_nonzero = self.prev is not None and self.prev.qp_delta != 0
        k = 0
        if self.bin(60 + (1 if prev_nonzero else 0)):
            k = 1
            while self.bin(62 if k == 1 else 63):
                k += 1
        delta = (k + 1) // 2 if k % 2 else -(k // 2)
        cur.qp_delta = delta
        out.append("dqp=%d" % delta)
        self.residual(addr, cur, left, top, i16, cbp, t8, out)
        self.prev = cur
        return " ".join(out)

    base_intra = False  # set per macroblock by the driver from the record's kind

    def i_type(self, offset, left, top, prefixed):
        if prefixed:
            first = self.bin(offset)
        else:
            inc = sum(1 for n in (left, top) if n is not None and not n.i_nxn)
            first = self.bin(offset + inc)
        if not first:
            return 0
        if self.d.terminate():
            raise ValueError("I_PCM")
        if prefixed:
            luma = self.bin(offset + 1)
            chroma = self.bin(offset + 2)
            if chroma:
                chroma += self.bin(offset + 2)
            mode = (self.bin(offset + 3) << 1) | self.bin(offset + 3)
        else:
            luma = self.bin(offset + 3)
            chroma = self.bin(offset + 4)
            if chroma:
                chroma += self.bin(offset + 5)
            mode = (self.bin(offset + 6) << 1) | self.bin(offset + 7)
        return 1 + mode + 4 * chroma + 12 * luma

    def inter_pred(self, addr, cur, part, subs, out):
        if part == 3:
            for q in range(4):
                if self.bin(21):
                    subs[q] = 0
                elif not self.bin(22):
                    subs[q] = 1
                else:
                    subs[q] = 2 if self.bin(23) else 3
            out.append("sub=" + ",".join(map(str, subs)))
            rects = [((q & 1) * 2, (q >> 1) * 2, 2, 2) for q in range(4)]
        else:
            rects = {0: [(0, 0, 4, 4)], 1: [(0, 0, 4, 2), (0, 2, 4, 2)], 2: [(0, 0, 2, 4), (2, 0, 2, 4)]}[part]
        flags = [0] * len(rects)
        if self.svc:
            for k in range(len(rects)):
                flags[k] = self.bin(1027) if self.amp else int(self.dmp)
            out.append("mp=" + ",".join(map(str, flags)))
        refs = []
        for k, (x, y, w, h) in enumerate(rects):
            if flags[k]:
                ref, shown = 0, "-"
            elif self.refs > 0:
                ref = self.read_ref(addr, cur, x, y)
                shown = str(ref)
            else:
                ref, shown = 0, "0"
            refs.append(shown)
            for yy in range(y, y + h):
                for xx in range(x, x + w):
                    cur.ref[yy * 4 + xx] = ref
        out.append("ref=" + ",".join(refs))
        mvds = []
        for k, (x, y, w, h) in enumerate(rects):
            if part == 3:
                sub = subs[k]
                blocks = {0: [(0, 0, 2, 2)], 1: [(0, 0, 2, 1), (0, 1, 2, 1)], 2: [(0, 0, 1, 2), (1, 0, 1, 2)],
                          3: [(0, 0, 1, 1), (1, 0, 1, 1), (0, 1, 1, 1), (1, 1, 1, 1)]}[sub]
                blocks = [(x + px, y + py, pw, ph) for px, py, pw, ph in blocks]
            else:
                blocks = [(x, y, w, h)]
            for px, py, pw, ph in blocks:
                mx = self.read_mvd(addr, cur, px, py, 0)
                my = self.read_mvd(addr, cur, px, py, 1)
                mvds.append("%d,%d" % (mx, my))
                for yy in range(py, py + ph):
                    for xx in range(px, px + pw):
                        cur.mvd[yy * 4 + xx] = [abs(mx), abs(my)]
        out.append("mvd=" + ";".join(mvds))

    def read_cbp(self, addr, cur, left, top):
        luma = 0
        for b8 in range(4):
            bx, by = b8 & 1, b8 >> 1
            conds = []
            for dx, dy in ((-1, 0), (0, -1)):
                x, y = bx + dx, by + dy
                if x < 0 or y < 0:
                    n = left if x < 0 else top
                    if n is None:
                        conds.append(0)
                        continue
                    nb8 = (y % 2) * 2 + (x % 2)
                    conds.append(0 if (not n.skip and (n.cbp >> nb8) & 1) else 1)
                else:
                    conds.append(0 if (luma >> (y * 2 + x)) & 1 else 1)
            luma |= self.bin(73 + conds[0] + 2 * conds[1]) << b8
        a = 1 if left is not None and not left.skip and (left.cbp >> 4) != 0 else 0
        b = 1 if top is not None and not top.skip and (top.cbp >> 4) != 0 else 0
        chroma = 0
        if self.bin(77 + a + 2 * b):
            a = 1 if left is not None and not left.skip and (left.cbp >> 4) == 2 else 0
            b = 1 if top is not None and not top.skip and (top.cbp >> 4) == 2 else 0
            chroma = 1 + self.bin(77 + 4 + a + 2 * b)
        return luma + 16 * chroma

    def residual(self, addr, cur, left, top, i16, cbp, t8, out):
        ci = cur.intra
        start, end = self.start, self.end
        ac_start = max(0, start - 1)
        if i16 and start == 0:
            conds = []
            for n in (left, top):
                conds.append(self.cbf_cond(n, n is not None and n.i16, n.cbf_dc[0] if n else 0, ci))
            levels, f = self.residual_block(0, 16, conds[0] + 2 * conds[1])
            cur.cbf_dc[0] = f
            out.append("dc=" + ",".join(map(str, levels)))
        for b8 in range(4):
            if not (cbp >> b8) & 1:
                continue
            if t8:
                levels, _ = self.residual_block(5, 64, None, 4 * start, 4 * end + 3)
                out.append("q%d=" % b8 + ",".join(map(str, levels)))
                for j in range(4):
                    x, y = blk_xy(4 * b8 + j)
                    cur.cbf_luma[y * 4 + x] = 1
                continue
            for j in range(4):
                b = 4 * b8 + j
                x, y = blk_xy(b)
                conds = []
                for n, i in (self.at(addr, cur, x - 1, y, 4), self.at(addr, cur, x, y - 1, 4)):
                    if n is cur:
                        conds.append(n.cbf_luma[i])
                        continue
                    avail = n is not None and not n.skip and (n.cbp >> ((i // 8) * 2 + (i % 4) // 2)) & 1
                    conds.append(self.cbf_cond(n, avail, n.cbf_luma[i] if n else 0, ci))
                if i16 and end == 0:
                    continue
                if i16:
                    levels, f = self.residual_block(1, 15, conds[0] + 2 * conds[1], ac_start, end - 1)
                else:
                    levels, f = self.residual_block(2, 16, conds[0] + 2 * conds[1], start, end)
                cur.cbf_luma[y * 4 + x] = f
                out.append("l%d=" % b + ",".join(map(str, levels)))
        chroma = cbp >> 4
        if chroma and start == 0:
            for c in range(2):
                conds = []
                for n in (left, top):
                    avail = n is not None and not n.skip and (n.cbp >> 4) != 0
                    conds.append(self.cbf_cond(n, avail, n.cbf_dc[1 + c] if n else 0, ci))
                levels, f = self.residual_block(3, 4, conds[0] + 2 * conds[1])
                cur.cbf_dc[1 + c] = f
                out.append("cdc%d=" % c + ",".join(map(str, levels)))
        if chroma == 2 and end > 0:
            for c in range(2):
                for b in range(4):
                    x, y = b & 1, b >> 1
                    conds = []
                    for n, i in (self.at(addr, cur, x - 1, y, 2), self.at(addr, cur, x, y - 1, 2)):
                        if n is cur:
                            conds.append(n.cbf_chroma[c][i])
                            continue
                        avail = n is not None and not n.skip and (n.cbp >> 4) == 2
                        conds.append(self.cbf_cond(n, avail, n.cbf_chroma[c][i] if n else 0, ci))
                    levels, f = self.residual_block(4, 15, conds[0] + 2 * conds[1], ac_start, end - 1)
                    cur.cbf_chroma[c][b] = f
                    out.append("cac%d%d=" % (c, b) + ",".join(map(str, levels)))


def main():
    tables = Tables(sys.argv[1])
    lines = sys.stdin.read().split("\n")
    i = 0
    while i + 1 < len(lines) and lines[i].startswith("slice"):
        words = lines[i].split()
        header = words[1:17]
        # A base-mode macroblock's type is the layer below's, which the
        # slice data does not say.
        kinds = words[17] if len(words) > 17 else ""
        first = int(words[18]) if len(words) > 18 else 0
        data = bytes.fromhex(lines[i + 1].strip())
        i += 2
        reader = SliceReader(tables, header, data, first)
        try:
            for addr in range(first, first + reader.count):
                reader.base_intra = kinds[addr] == "i" if addr < len(kinds) else False
                print(reader.macroblock(addr))
                if reader.d.terminate() != (1 if addr + 1 == first + reader.count else 0):
                    raise ValueError("end_of_slice_flag at %d" % addr)
            print("end %d" % reader.d.pos)
        except (ValueError, KeyError, IndexError) as e:
            print("error %s" % e)


if __name__ == "__main__":
    main()
