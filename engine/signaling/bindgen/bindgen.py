#!/usr/bin/env python3
"""Generates the engine's XML schema bindings from schema tables.

One table (JSON, see README.md) describes one schema: its types with their
members in order, the root element and the names of the entry points. From it
this script writes a header and a source: a plain structure per type, the
operation family of each type, the writers, and the schema records that the
binding runtime's parser walks (engine/base/ZelXsdSchema.h) as constant data.

Usage: bindgen.py TABLE OUTPUT_DIR [--import TABLE ...]

Tables named with --import are read for their types only, so that a schema
can hold members of another schema's types; their records and operations come
from the other schema's generated header.
"""

import argparse
import json
import os
import re
import sys

UNBOUNDED = 0x1FFFFFFF

# Built-in value kinds: C type, the runtime's type record, and how the value
# is read from text (conversion function) and written (element writer,
# attribute writer).
SCALARS = {
    "string": {"c": "ZelString", "record": "ZelBindingTypeString", "cat": "str"},
    "normalizedString": {"c": "ZelString", "record": "ZelBindingTypeNormalizedString", "cat": "str"},
    "anyURI": {"c": "ZelString", "record": "ZelBindingTypeAnyUri", "cat": "str"},
    "int32": {"c": "ZelInt32", "record": "ZelXsdTypeInt", "cat": "int"},
    "uint32": {"c": "ZelUint32", "record": "ZelXsdTypeUnsignedInt", "cat": "uint"},
    "bool": {"c": "ZelUint8", "record": "ZelXsdTypeBoolean", "cat": "bool"},
    # Strict XML Schema "positiveInteger": the runtime's automatic-base
    # conversion ("0x1E" is 30, "030" is 24), held unsigned.
    "positiveInteger": {"c": "ZelUint32", "record": "ZelXsdTypePositiveInteger", "cat": "uint"},
    # The same schema type held signed: the runtime's signed conversion
    # (automatic base, "-5" is -5), written with "%d"; no range is enforced.
    "signedPositiveInteger": {"c": "ZelInt32", "record": "ZelXsdTypeInteger", "cat": "int"},
    # An element whose whole content, nested markup included, is kept as text.
    "anyType": {"c": "ZelString", "record": "ZelXsdTypeAnyType", "cat": "str"},
    # base64 binary held as a data buffer; copies share the block.
    "base64Binary": {"c": "ZelDataBuffer", "record": "ZelXsdTypeBase64Binary", "cat": "data"},
    # The same, but a text that does not decode fails the document.
    "base64BinaryStrict": {"c": "ZelDataBuffer", "record": "ZelBindingTypeBase64BinaryStrict", "cat": "data"},
    # Signed 64-bit, read in base 10.
    "int64": {"c": "ZelInt64", "record": "ZelXsdTypeLong", "cat": "int64"},
}

# Per scalar category: conversion of text, element writer, attribute writer,
# parse-value create and destroy hooks of the support library.
CATEGORY = {
    "int": {"conv": "ZelIntConvXml2C", "write": "ZelXsdWriteIntElement", "attr": "ZelBindingWriteAttrInt",
            "create": "ZelBindingCreateInt32", "destroy": "ZelBindingDestroyInt32", "vector": "ZelInt32"},
    "uint": {"conv": "ZelUintConvXml2C", "write": "ZelXsdWriteUintElement", "attr": "ZelBindingWriteAttrUint",
             "create": "ZelBindingCreateUint32", "destroy": "ZelBindingDestroyUint32", "vector": "ZelUint32"},
    "bool": {"conv": "ZelBoolConvXml2C", "write": "ZelXsdWriteBoolElement", "attr": "ZelBindingWriteAttrBool",
             "create": "ZelBindingCreateBool", "destroy": "ZelBindingDestroyBool", "vector": None},
    "int64": {"conv": "ZelInt64ConvXml2C", "write": "ZelXsdWriteInt64Element", "attr": None,
              "create": "ZelBindingCreateInt64", "destroy": "ZelBindingDestroyInt64", "vector": None},
    "data": {"conv": None, "write": "ZelXsdWriteBase64Element", "attr": None,
             "create": "ZelBindingCreateDataBuffer", "destroy": "ZelBindingDestroyDataBuffer", "vector": None},
}


# "engine": the default shape. "epmp": the same code under the operation names
# of the conference-manager protocol (text setters and constructors take C
# text, the ZelString forms end in WithString_, writers are named Encode), plus
# an Encode of each choice with the writer signature of complex types.
# "cmcp": the engine's shape under the conference membership protocol's names
# for enumerations (ToString, AppendText, Serialize writes the element) with
# their value operations and checks, and the text getter and constructor of a
# choice's string alternatives.
# "ycap20": the engine's shape under the application-control schema's names:
# AssignElements, GetSelection and GetSelectionName of choices, selector
# constants with the alternative's first letter in lower case, the
# enumerations' GetName, Parse, AppendName and Validate, the "unparsed"
# setter SetUnparsedWithString_, and a root writer without the compact flag.
# "ycsoap": the engine's shape under the portal schema's family: record
# writers named Encode, enumerations' ToCStr, ConvXml2C, Append, Encode and
# Validate, AssignElements, the choices' GetSelection and selector constants
# as in "ycap20"; the older names (Serialize, GetName, Parse, AppendName,
# SetUnparsedWithString_) are inline forwarders. The root record's writer is
# Encode with a prefix and a namespace instead of a name, its Serialize the
# choice's writer, and the root writer takes the output before its flags.
STYLES = ("engine", "epmp", "cmcp", "ycap20", "ycsoap")


class TableError(Exception):
    pass


def cap(name):
    return name[0].upper() + name[1:]


def c_string(text):
    return json.dumps(text)


class Member:
    """One member of a complex type: an element, a group, the text, an attribute."""

    def __init__(self, owner, spec, gen):
        self.owner = owner
        self.spec = spec
        self.name = spec["name"]
        self.kind = spec.get("kind", "element")
        if self.kind not in ("element", "text", "wildcard", "choice", "group", "attribute", "anyAttribute"):
            raise TableError("%s.%s: unknown member kind %r" % (owner.name, self.name, self.kind))
        # A group has no element of its own: its type's elements stand
        # directly among the owner's.
        self.xml = "" if self.kind == "group" else spec.get("xml", self.name)
        self.short = spec.get("short")
        self.min = spec.get("min", 1)
        max_ = spec.get("max", 1)
        self.max = UNBOUNDED if max_ == "unbounded" else int(max_)
        self.bit = None
        self.default = spec.get("default")
        self.present_when_parsed = bool(spec.get("presentWhenParsed", False))
        # A member that lives in the base structure of a derived type.
        self.via_base = False
        if self.kind == "wildcard":
            self.value = "string"
        elif self.kind == "anyAttribute":
            self.value = "string"
            self.name = "unparsedAttr"
        else:
            self.value = spec.get("value")
            if self.value is None:
                raise TableError("%s.%s: no value" % (owner.name, self.name))
        self.use = spec.get("use", "required" if self.kind == "attribute" else None)
        if self.kind == "anyAttribute":
            self.use = "any"
        self.gen = gen

    # Classification -------------------------------------------------------------
    @property
    def is_attribute(self):
        return self.kind in ("attribute", "anyAttribute")

    @property
    def repeated(self):
        return self.max > 1

    @property
    def optional(self):
        if self.is_attribute:
            return self.use != "required"
        if self.kind == "text":
            return False
        return self.min == 0

    def value_type(self):
        """The generated or built-in value of one item."""
        if self.value in SCALARS:
            return None
        return self.gen.find_type(self.value, "%s.%s" % (self.owner.name, self.name))

    def cat(self):
        """Category of one item: str, int, uint, bool, enum, complex, choice, raw."""
        if self.kind == "wildcard":
            return "raw"
        if self.value in SCALARS:
            return SCALARS[self.value]["cat"]
        t = self.value_type()
        if t.kind == "restriction":
            return SCALARS[t.base]["cat"]
        return t.kind  # enum, complex, choice

    def item_c(self):
        if self.kind == "wildcard":
            return "ZelString"
        if self.value in SCALARS:
            return SCALARS[self.value]["c"]
        return self.value_type().c_name

    def vector_elem(self):
        c = self.cat()
        if c in ("str", "raw"):
            return "ZelString"
        if c in ("complex", "choice"):
            return self.item_c()
        if c in ("uint", "enum"):
            return "ZelUint32"
        if c == "int":
            return "ZelInt32"
        raise TableError("%s.%s: a list of %s is not supported" % (self.owner.name, self.name, c))

    def c_type(self):
        if self.repeated:
            return "ZelVector_%s" % self.vector_elem()
        return self.item_c()

    def record(self):
        """The type record of the member's element or attribute."""
        if self.kind == "wildcard":
            return "ZelXsdTypeAnyType"
        if self.value in SCALARS:
            return SCALARS[self.value]["record"]
        return self.value_type().record_name

    def initial_value(self):
        """The C value a scalar or enumeration member starts with when the
        table gives one ("initial"; "unknown" is an enumeration's unknown
        value), else None: the member then starts at 0."""
        initial = self.spec.get("initial")
        if initial is None:
            return None
        if self.repeated or self.cat() not in ("int", "uint", "bool", "enum", "int64"):
            raise TableError("%s.%s: only a single scalar or enumeration has an initial value" %
                             (self.owner.name, self.name))
        if initial == "unknown":
            if self.cat() != "enum":
                raise TableError("%s.%s: only an enumeration starts unknown" % (self.owner.name, self.name))
            return "%s_UNKNOWN" % self.item_c().upper()
        if not isinstance(initial, int) or isinstance(initial, bool):
            raise TableError("%s.%s: the initial value is a number or \"unknown\"" % (self.owner.name, self.name))
        return str(initial)

    def by_pointer(self):
        """Whether setters and constructors take the value by pointer."""
        return self.repeated or self.cat() in ("str", "raw", "complex", "choice", "data")


class Type:
    def __init__(self, spec, gen, imported):
        self.spec = spec
        self.name = spec["name"]
        self.kind = spec["kind"]
        self.imported = imported
        self.gen = gen
        self.c_name = self.name
        self.record_name = "%sXsdType" % self.name
        if self.kind == "complex":
            self.members = [Member(self, m, gen) for m in spec.get("members", [])]
            # A derived type holds its base structure first; the base's
            # attributes are declared on the derived element too.
            self.extends = spec.get("extends")
            self.base_member = spec.get("baseMember", "header")
            self.base_required = []
        elif self.kind == "choice":
            self.alternatives = []
            for a in spec["alternatives"]:
                a = dict(a)
                a.setdefault("kind", "element")
                m = Member(self, a, gen)
                self.alternatives.append(m)
            self.enum_prefix = spec.get("enumPrefix", self.name.upper())
            self.type_name_fn = spec.get("typeName", "%sTypeToCStr" % self.name)
        elif self.kind == "enum":
            self.values = spec["values"]
            self.aliases = spec.get("aliases", {})
            # An enumeration another header already declares (its type, its
            # constants and its word table): the binding refers to them, so
            # the values and words exist once.
            self.existing = spec.get("existing")
            if self.existing is not None and not self.existing.get("words"):
                raise TableError("%s: an existing enumeration names its word table" % self.name)
        elif self.kind == "restriction":
            self.base = spec["base"]
            if self.base not in ("int32", "uint32", "string"):
                raise TableError("%s: only integer and string restrictions are supported" % self.name)
            if self.base == "string" and ("minInclusive" in spec or "maxInclusive" in spec):
                raise TableError("%s: a string restriction has no bounds" % self.name)
        else:
            raise TableError("%s: unknown type kind %r" % (self.name, self.kind))

    # Complex types ---------------------------------------------------------------
    def content(self):
        return [m for m in self.members if not m.is_attribute]

    def elements(self):
        return [m for m in self.members if m.kind in ("element", "wildcard", "choice", "group")]

    def text(self):
        t = [m for m in self.members if m.kind == "text"]
        return t[0] if t else None

    def attributes(self):
        return [m for m in self.members if m.is_attribute]

    def own_attributes(self):
        return [m for m in self.attributes() if not m.via_base]

    def base_type(self):
        return self.gen.find_type(self.extends, self.name) if self.kind == "complex" and self.extends else None

    def derive(self):
        """Takes the base's attributes and required content of a derived type."""
        base = self.base_type()
        if base is None:
            return
        base.check()
        forwarded = []
        for bm in base.attributes():
            if bm.kind != "attribute":
                continue
            m = Member(self, bm.spec, self.gen)
            m.via_base = True
            m.bit = bm.bit
            forwarded.append(m)
        self.members = forwarded + self.members
        for bm in base.content():
            if not bm.optional:
                m = Member(self, bm.spec, self.gen)
                m.via_base = True
                self.base_required.append(m)

    @property
    def attr_field(self):
        """The attribute block's member: "attributes", unless an element takes that name."""
        if any(m.name == "attributes" and not m.is_attribute for m in self.members):
            return "attributeBlock"
        return "attributes"

    @property
    def presence_field(self):
        """The element presence word: "presence", unless an element takes that name."""
        if any(m.name == "presence" and not m.is_attribute for m in self.members):
            return "presenceBits"
        return "presence"

    def check(self):
        if self.kind != "complex":
            return
        text = self.text()
        if text is not None:
            if self.members[0] is not text:
                raise TableError("%s: the text must be the first member" % self.name)
            if text.cat() != "str":
                raise TableError("%s: simple content must be a string" % self.name)
            if self.elements():
                raise TableError("%s: simple content cannot have elements" % self.name)
        any_attrs = [m for m in self.own_attributes() if m.kind == "anyAttribute"]
        if len(any_attrs) > 1 or (any_attrs and self.own_attributes()[-1] is not any_attrs[0]):
            raise TableError("%s: one catch-all attribute, declared last" % self.name)
        # Presence bits: optional content members, then optional attributes,
        # each counted from 0 in declaration order.
        bit = 0
        for m in self.content():
            if m.optional:
                m.bit = bit
                bit += 1
        bit = 0
        for m in self.own_attributes():
            if m.optional:
                m.bit = bit
                bit += 1
        for m in self.members:
            if m.via_base:
                continue
            stated = m.spec.get("bit")
            if stated is not None and stated != m.bit:
                raise TableError("%s.%s: the table gives bit %s, the layout gives %s" %
                                 (self.name, m.name, stated, m.bit))
            if stated is None and m.bit is not None:
                raise TableError("%s.%s: optional member without its bit in the table" % (self.name, m.name))
        for m in self.members:
            m.initial_value()  # refuses an initial value the member cannot take
        for m in self.members:
            if m.short is not None and m.kind != "element":
                raise TableError("%s.%s: only elements have short names" % (self.name, m.name))

    def has_content_presence(self):
        return any(m.optional for m in self.content())

    def has_attr_presence(self):
        return any(m.optional for m in self.own_attributes())


class Generator:
    def __init__(self, table, imports):
        self.table = table
        self.schema = table["schema"]
        self.types = {}
        self.order = []
        for imp in imports:
            for spec in imp["types"]:
                self.types[spec["name"]] = Type(spec, self, True)
        for spec in table["types"]:
            if spec["name"] in self.types:
                raise TableError("type %s declared twice" % spec["name"])
            t = Type(spec, self, False)
            self.types[t.name] = t
            self.order.append(t)
        for t in self.order:
            t.derive()
        for t in self.order:
            t.check()
        self.list_types = set(table.get("lists", []))
        for t in self.order:
            if t.kind == "complex":
                for m in t.members:
                    if m.repeated and m.cat() in ("complex", "choice"):
                        self.list_types.add(m.item_c())
        for name in self.list_types:
            self.find_type(name, "lists")
        # The shape of the generated functions. Every binding so far uses the
        # engine's; a binding that needs another shape adds a style here and
        # the emitters branch on it.
        self.style = table.get("style", "engine")
        if self.style not in STYLES:
            raise TableError("unknown output style %r" % self.style)
        if table.get("naming", "conference") != "conference" or (table.get("naming") and self.style != "epmp"):
            raise TableError("\"naming\": \"conference\" is the one naming, and only in the \"epmp\" style")
        self.serial = 0
        self.h = []
        self.c = []

    def roots(self):
        """The schema's roots: the table's "root" first, then those of "roots"
        (further document elements of the same schema, each with its own
        entry names, its own root list and optionally its own parse options).
        Each is a dict with element, type, entry, var (its particle), list
        (its root list) and options (the runtime's ZELXSD_PARSE_* options)."""
        s = self.schema
        default_options = self.table.get("parseOptions",
                                         ["ZELXSD_PARSE_CHOICE_CONTENT_KEEPS_MINIMUMS"] if self.style == "epmp" else [])
        out = [dict(self.table["root"], entry=self.table["entry"], var="%s_root" % s, list="k%sSchema" % s,
                    options=default_options)]
        for extra in self.table.get("roots", []):
            for key in ("element", "type", "entry"):
                if key not in extra:
                    raise TableError("a further root needs %r" % key)
            if extra.get("short") is not None:
                raise TableError("%s: a further root has no compact name" % extra["element"])
            out.append(dict(extra, var="%s_root_%s" % (s, extra["element"]),
                            list="k%s%sSchema" % (s, cap(extra["element"])),
                            options=extra.get("parseOptions", default_options)))
        return out

    def lists_move_items(self):
        """Whether the lists of this table's records move their items (the
        parsed item's bytes go into the list, a growing list moves its
        records): always in the "cmcp" style, and in another where the table
        says so ("listsMoveItems") for records that hold only strings, lists
        and scalars."""
        return self.style == "cmcp" or bool(self.table.get("listsMoveItems"))

    def commits_take_values(self):
        """Whether commits take the parsed value (see takes_value): always in
        the "cmcp" style, and in another where the table says so
        ("commitsTakeValues")."""
        return self.style == "cmcp" or bool(self.table.get("commitsTakeValues"))

    def find_type(self, name, where):
        t = self.types.get(name)
        if t is None:
            raise TableError("%s: unknown type %s" % (where, name))
        return t

    def choice_constant(self, t, a):
        """A choice's selector constant: the choice's prefix and the
        alternative's element name (its first letter lower-cased in the
        "ycap20" style)."""
        xml = a.xml
        if self.style in ("ycap20", "ycsoap"):
            xml = xml[:1].lower() + xml[1:]
        return "%s_%s" % (t.enum_prefix, xml)

    @staticmethod
    def enum_texts(t):
        """The word table of an enumeration: its own, or the existing one."""
        return t.existing["words"] if t.existing else "k%sTexts" % t.name

    def next_serial(self):
        self.serial += 1
        return self.serial

    def local_list_types(self):
        return [t for t in self.order if t.name in self.list_types]

    # Member code fragments -----------------------------------------------------------
    @staticmethod
    def construct_default(m, lvalue, alloc):
        initial = m.initial_value()
        if initial is not None:
            return "%s = %s;" % (lvalue, initial)
        if m.repeated:
            return "ZelVector_%sConstructDefault(&%s, %s);" % (m.vector_elem(), lvalue, alloc)
        c = m.cat()
        if c in ("str", "raw"):
            return "ZelStringConstructDefault(&%s, %s);" % (lvalue, alloc)
        if c in ("complex", "choice"):
            return "%sConstructDefault(&%s, %s);" % (m.item_c(), lvalue, alloc)
        if c == "data":
            return "ZelDataBufferConstruct(&%s, 0, %s);" % (lvalue, alloc)
        return "%s = 0;" % lvalue

    @staticmethod
    def assign_ok(m, dst, src):
        """An expression true when src was assigned to dst (both lvalues)."""
        if m.repeated:
            return "ZelVector_%sAssign(&%s, &%s) != NULL" % (m.vector_elem(), dst, src)
        c = m.cat()
        if c in ("str", "raw"):
            return "ZelStringAssign(&%s, &%s) != NULL" % (dst, src)
        if c in ("complex", "choice"):
            return "%sAssign(&%s, &%s) != NULL" % (m.item_c(), dst, src)
        if c == "data":
            return "ZelDataBufferAssign(&%s, &%s) != NULL" % (dst, src)
        return "((%s = %s), ZEL_TRUE)" % (dst, src)

    @staticmethod
    def destruct(m, lvalue):
        if m.repeated:
            return "ZelVector_%sDestruct(&%s);" % (m.vector_elem(), lvalue)
        c = m.cat()
        if c in ("str", "raw"):
            return "ZelStringDestruct(&%s);" % lvalue
        if c in ("complex", "choice"):
            return "%sDestruct(&%s);" % (m.item_c(), lvalue)
        if c == "data":
            return "ZelDataBufferDestruct(&%s);" % lvalue
        return None

    @staticmethod
    def param(m):
        """Parameter declaration of a setter or constructor argument."""
        if m.by_pointer():
            return "const %s *%s" % (m.c_type(), m.name)
        return "%s %s" % (m.c_type(), m.name)

    def where(self, t, m):
        """The lvalue of the member inside object o."""
        if m.via_base:
            base = "o->%s." % t.base_member
            return base + ("attributes.%s" % m.name if m.is_attribute else m.name)
        if m.is_attribute:
            return "o->%s.%s" % (t.attr_field, m.name)
        return "o->%s" % m.name

    @staticmethod
    def presence_word(m):
        if m.via_base:
            return "o->%s.%s" % (m.owner.base_member, "attributes.presence" if m.is_attribute else "presence")
        return "o->%s.presence" % m.owner.attr_field if m.is_attribute else "o->%s" % m.owner.presence_field

    # Header ------------------------------------------------------------------------------
    def emit(self, out_dir):
        self.emit_header()
        self.emit_source()
        header = "\n".join(self.h) + "\n"
        source = "\n".join(self.c) + "\n"
        if self.style == "epmp":
            header, source = self.epmp_names(header), self.epmp_names(source)
        elif self.style == "cmcp":
            header, source = self.cmcp_names(header), self.cmcp_names(source)
        elif self.style == "ycap20":
            header, source = self.ycap20_names(header), self.ycap20_names(source)
        elif self.style == "ycsoap":
            header, source = self.ycsoap_names(header), self.ycsoap_names(source)
            tail = "\n#endif  // ZEL_GENERATED_%s_H\n" % self.schema.upper()
            assert header.endswith(tail)
            header = header[:-len(tail)] + "\n" + "\n".join(self.ycsoap_forwarders()) + "\n" + tail
        # The census goes under the header's opening comment.
        lines = header.split("\n")
        lines.insert(5, "// Census: %s." % self.census_line())
        header = "\n".join(lines)
        base = os.path.splitext(self.table["header"])[0]
        write_if_changed(os.path.join(out_dir, base + ".h"), header)
        write_if_changed(os.path.join(out_dir, base + ".cpp"), source)
        if self.table.get("xsd"):
            write_if_changed(os.path.join(out_dir, self.table["xsd"]), self.xsd_text())

    def census_line(self):
        """What the schema records hold: the types the table declares (groups
        and choices apart from the others), the built-in types its members
        use, the particles by kind and the attributes."""
        kinds = {"ZELXSD_KIND_ELEMENT": 0, "ZELXSD_KIND_SEQUENCE": 0, "ZELXSD_KIND_CHOICE": 0,
                 "ZELXSD_KIND_ALL": 0, "ZELXSD_KIND_BASE": 0}
        for _, init in self.census_rows:
            kinds[init[1:].split(",")[0]] += 1
        groups = set()
        builtins = set()
        for t in self.order:
            if t.kind != "complex":
                if t.kind == "choice":
                    for a in t.alternatives:
                        if a.value in SCALARS or a.kind == "wildcard":
                            builtins.add(a.record())
                continue
            for m in t.members:
                if m.kind == "group":
                    groups.add(m.value)
                elif m.kind != "choice" and (m.value in SCALARS or m.kind in ("wildcard", "anyAttribute")):
                    builtins.add("ZelXsdTypeAnyType" if m.kind == "anyAttribute" else m.record())
        enums = sum(1 for t in self.order if t.kind in ("enum", "restriction"))
        records = sum(1 for t in self.order if t.kind == "complex" and t.name not in groups)
        choices = sum(1 for t in self.order if t.kind == "choice")
        line = "%d schema types (%d simple, %d records) and %d built-in ones; %d choice and %d group records; " % (
            enums + records, enums, records, len(builtins), choices, len(groups))
        line += "%d particles (%d elements, %d sequences, %d choices, %d groups" % (
            len(self.census_rows), kinds["ZELXSD_KIND_ELEMENT"], kinds["ZELXSD_KIND_SEQUENCE"],
            kinds["ZELXSD_KIND_CHOICE"], kinds["ZELXSD_KIND_ALL"])
        if kinds["ZELXSD_KIND_BASE"]:
            line += ", %d bases" % kinds["ZELXSD_KIND_BASE"]
        line += "); %d attribute%s" % (self.census_attributes, "" if self.census_attributes == 1 else "s")
        return line

    # XML Schema output ---------------------------------------------------------------------
    XSD_SCALARS = {"string": "xs:string", "normalizedString": "xs:normalizedString", "anyURI": "xs:anyURI",
                   "int32": "xs:int", "uint32": "xs:unsignedInt", "bool": "xs:boolean",
                   "positiveInteger": "xs:positiveInteger", "signedPositiveInteger": "xs:positiveInteger",
                   "anyType": "xs:anyType",
                   "base64Binary": "xs:base64Binary", "base64BinaryStrict": "xs:base64Binary", "int64": "xs:long"}

    def namespace_uri(self):
        """The value of the table's namespace macro, as the engine's constants
        header spells it (string literals and earlier macros joined)."""
        path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "base", "ZelProtocolConstants.h")
        macros = {}
        with open(path, encoding="utf-8") as f:
            for line in f:
                mt = re.match(r"#define\s+(\w+)\s+(.*)$", line.strip())
                if not mt:
                    continue
                value = ""
                for token in re.findall(r'"[^"]*"|\w+', mt.group(2)):
                    if token.startswith('"'):
                        value += token[1:-1]
                    elif token in macros:
                        value += macros[token]
                    else:
                        value = None
                        break
                if value is not None:
                    macros[mt.group(1)] = value
        uri = macros.get(self.table["namespace"])
        if uri is None:
            raise TableError("namespace macro %s is not in ZelProtocolConstants.h" % self.table["namespace"])
        return uri

    def xsd_text(self):
        """The schema as XML Schema: the one global element (the root), named
        types, local elements unqualified, "unparsed" as a skipped wildcard.
        The wildcard takes other namespaces' elements where the type names
        elements of its own (so the content model stays deterministic), any
        element where it stands alone."""
        p = self.table["prefix"]
        groups = set()
        for t in self.order:
            if t.kind == "complex":
                groups.update(m.value for m in t.members if m.kind == "group")
        out = ['<?xml version="1.0" encoding="UTF-8"?>',
               "<!-- Generated by engine/signaling/bindgen/bindgen.py from %s.json; do not edit. -->" % self.schema,
               "<!-- Census: %s. -->" % self.census_line(),
               '<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:%s="%s"' % (p, self.namespace_uri()),
               '           targetNamespace="%s" elementFormDefault="unqualified"' % self.namespace_uri(),
               '           attributeFormDefault="unqualified">',
               '  <xs:element name="%s" type="%s:%s"/>' % (self.table["root"]["element"], p, self.table["root"]["type"])]
        out += ['  <xs:element name="%s" type="%s:%s"/>' % (r["element"], p, r["type"]) for r in self.roots()[1:]]

        def type_ref(m):
            if m.value in self.XSD_SCALARS:
                return self.XSD_SCALARS[m.value]
            return "%s:%s" % (p, m.value)

        def occurs(m):
            text = ""
            if m.min != 1:
                text += ' minOccurs="%d"' % m.min
            if m.max != 1:
                text += ' maxOccurs="%s"' % ("unbounded" if m.max == UNBOUNDED else m.max)
            return text

        def particle(m, indent, alone):
            pad = " " * indent
            if m.kind == "wildcard":
                return ['%s<xs:any namespace="%s" processContents="skip"%s/>' % (
                    pad, "##any" if alone else "##other", occurs(m))]
            if m.kind == "group":
                return ['%s<xs:group ref="%s:%s"%s/>' % (pad, p, m.value, occurs(m))]
            if m.kind == "choice":
                ct = m.value_type()
                lines = ["%s<xs:choice%s>" % (pad, occurs(m))]
                for a in ct.alternatives:
                    lines.extend(particle(a, indent + 2, False))
                return lines + ["%s</xs:choice>" % pad]
            if m.kind != "element":
                raise TableError("%s.%s: no XML Schema form for a %s member" % (m.owner.name, m.name, m.kind))
            return ['%s<xs:element name="%s" type="%s"%s/>' % (pad, m.xml, type_ref(m), occurs(m))]

        for t in self.order:
            if t.kind == "enum":
                out.append('  <xs:simpleType name="%s">' % t.name)
                out.append('    <xs:restriction base="xs:string">')
                for v in t.values:
                    out.append('      <xs:enumeration value="%s"/>' % v)
                out.append("    </xs:restriction>")
                out.append("  </xs:simpleType>")
            elif t.kind == "restriction":
                out.append('  <xs:simpleType name="%s">' % t.name)
                out.append('    <xs:restriction base="%s">' % self.XSD_SCALARS[t.base])
                for facet in ("minInclusive", "maxInclusive"):
                    if facet in t.spec:
                        out.append('      <xs:%s value="%s"/>' % (facet, t.spec[facet]))
                out.append("    </xs:restriction>")
                out.append("  </xs:simpleType>")
            elif t.kind == "complex":
                if t.text() is not None or t.base_type() is not None:
                    raise TableError("%s: no XML Schema form for simple content or derivation" % t.name)
                elements = t.elements()
                alone = len(elements) == 1
                body = []
                for m in elements:
                    body.extend(particle(m, 6, alone))
                if t.name in groups:
                    out.append('  <xs:group name="%s">' % t.name)
                    out.append("    <xs:sequence>")
                    out.extend(line[2:] for line in body)
                    out.append("    </xs:sequence>")
                    out.append("  </xs:group>")
                    continue
                out.append('  <xs:complexType name="%s">' % t.name)
                out.append("    <xs:sequence>")
                out.extend(body)
                out.append("    </xs:sequence>")
                for m in t.attributes():
                    if m.kind == "anyAttribute":
                        out.append('    <xs:anyAttribute processContents="skip"/>')
                    else:
                        out.append('    <xs:attribute name="%s" type="%s" use="%s"/>' % (
                            m.xml, type_ref(m), "required" if m.use == "required" else "optional"))
                out.append("  </xs:complexType>")
        out.append("</xs:schema>")
        return "\n".join(out) + "\n"

    def epmp_names(self, text):
        """The "epmp" style: the engine's functions under the protocol's names.
        A table with "naming": "conference" keeps the engine's string setters
        (Set<Member> takes the string, Set<Member>CStr the text) and names the
        enumerations' text operations ToString and ConvC2Xml."""
        conference = self.table.get("naming") == "conference"
        renames = []
        for t in self.order:
            n = t.name
            if t.kind == "complex":
                req = self.required_args(t)
                if any(m.cat() in ("str", "raw") and not m.repeated for m in req):
                    renames.append((n + "Construct", n + "ConstructWithString_"))
                    renames.append((n + "ConstructCStr", n + "Construct"))
                for m in t.content():
                    if m.cat() in ("str", "raw") and not m.repeated and not conference:
                        M = cap(m.name)
                        renames.append((n + "Set" + M, n + "Set" + M + "WithString_"))
                        renames.append((n + "Set" + M + "CStr", n + "Set" + M))
                renames.append((n + "Serialize", n + "Encode"))
                if conference:
                    # The writer of a list of items is the item type's, and
                    # a list type (one repeated child) is default-built only
                    # inside the table that holds it.
                    renames.append(("ZelVector_" + n + "Serialize", n + "EncodeList"))
                    content = t.content()
                    if len(content) == 1 and content[0].repeated and content[0].kind != "wildcard":
                        renames.append((n + "ConstructDefault", n + "ConstructDefaultInternal_"))
            elif t.kind == "enum":
                renames.append((n + "WriteElement", n + "Encode"))
                if conference:
                    renames.append((n + "ToCStr", n + "ToString"))
                    renames.append((n + "Serialize", n + "ConvC2Xml"))
        # Every name is replaced at once, so a new name is never renamed again.
        table = dict(renames)
        pattern = re.compile(r"\b(%s)\(" % "|".join(re.escape(a) for a in sorted(table, key=len, reverse=True)))
        return pattern.sub(lambda mt: table[mt.group(1)] + "(", text)

    def cmcp_names(self, text):
        """The "cmcp" style: enumerations append their bare text by AppendText
        and write their element by Serialize, like every other type."""
        renames = []
        for t in self.order:
            if t.kind == "enum":
                n = t.name
                renames.append((n + "ToCStr", n + "ToString"))
                renames.append((n + "Serialize", n + "AppendText"))
                renames.append((n + "WriteElement", n + "Serialize"))
        if not renames:
            return text
        # Every name is replaced at once, so a new name is never renamed again.
        table = dict(renames)
        pattern = re.compile(r"\b(%s)\(" % "|".join(re.escape(a) for a in sorted(table, key=len, reverse=True)))
        return pattern.sub(lambda mt: table[mt.group(1)] + "(", text)

    def ycap20_names(self, text):
        """The "ycap20" style: the application-control schema's operation names."""
        renames = []
        for t in self.order:
            n = t.name
            if t.kind == "enum":
                renames.append((n + "ToCStr", n + "GetName"))
                renames.append((n + "ConvXml2C", n + "Parse"))
                renames.append((n + "Serialize", n + "AppendName"))
                renames.append((n + "WriteElement", n + "Serialize"))
            elif t.kind == "complex":
                renames.append((n + "AssignContent", n + "AssignElements"))
                for m in t.content():
                    if m.kind == "wildcard":
                        renames.append((n + "Set" + cap(m.name), n + "Set" + cap(m.name) + "WithString_"))
            elif t.kind == "choice":
                renames.append((n + "GetType", n + "GetSelection"))
        # Every name is replaced at once, so a new name is never renamed again.
        table = dict(renames)
        pattern = re.compile(r"\b(%s)\(" % "|".join(re.escape(a) for a in sorted(table, key=len, reverse=True)))
        return pattern.sub(lambda mt: table[mt.group(1)] + "(", text)

    def ycsoap_names(self, text):
        """The "ycsoap" style: the portal schema's operation names."""
        roots = set(r["type"] for r in self.roots())
        renames = []
        for t in self.order:
            n = t.name
            if t.kind == "enum":
                renames.append((n + "Serialize", n + "Append"))
                renames.append((n + "WriteElement", n + "Encode"))
            elif t.kind == "complex":
                # The root record's Encode writes its own element; the
                # element writer under a name stays for the root writer.
                renames.append((n + "Serialize", n + ("EncodeElement" if n in roots else "Encode")))
                renames.append((n + "AssignContent", n + "AssignElements"))
            elif t.kind == "choice":
                renames.append((n + "GetType", n + "GetSelection"))
        # Every name is replaced at once, so a new name is never renamed again.
        table = dict(renames)
        pattern = re.compile(r"\b(%s)\(" % "|".join(re.escape(a) for a in sorted(table, key=len, reverse=True)))
        return pattern.sub(lambda mt: table[mt.group(1)] + "(", text)

    def ycsoap_forwarders(self):
        """The "ycsoap" style's older names, as inline forwarders to the family."""
        root = self.find_type(self.table["root"]["type"], "root")
        further = set(r["type"] for r in self.roots()[1:])
        h = ["// The same operations under their older names."]
        for t in self.order:
            n = t.name
            if t.kind == "enum":
                h += ["static inline const char *%sGetName(%s value)" % (n, n),
                      "{", "    return %sToCStr(value);" % n, "}",
                      "static inline void %sParse(%s *value, const char *text)" % (n, n),
                      "{", "    %sConvXml2C(value, text);" % n, "}",
                      "static inline ZelBool %sAppendName(%s value, ZelString *output)" % (n, n),
                      "{", "    return %sAppend(value, output);" % n, "}",
                      "static inline ZelBool %sSerialize(const %s *value, const char *name, const char *prefix," % (n, n),
                      "    const char *nameSpace, ZelBool option, ZelString *output)",
                      "{", "    return %sEncode(value, name, prefix, nameSpace, option, output);" % n, "}"]
            elif t.kind == "complex" and t is not root and n not in further:
                if len(t.members) == 1 and t.members[0].kind == "choice":
                    # A record that is its choice reads its selector itself.
                    m = t.members[0]
                    h += ["static inline ZelUint32 %sGetSelection(const %s *o)" % (n, n),
                          "{", "    return %sGetSelection(&o->%s);" % (m.value_type().name, m.name), "}"]
                h += ["static inline ZelBool %sSerialize(const %s *o, const char *name, ZelString *output)" % (n, n),
                      "{", "    return %sEncode(o, name, \"\", \"\", ZEL_FALSE, output);" % n, "}"]
                for m in t.content():
                    if m.kind == "wildcard":
                        M = cap(m.name)
                        h += ["static inline %s *%sSet%sWithString_(%s *o, const %s *%s)" %
                              (m.c_type(), n, M, n, m.c_type(), m.name),
                              "{", "    return %sSet%s(o, %s);" % (n, M, m.name), "}"]
        # The root record: its choice's selector, construction with an
        # alternative and writer, and its own element.
        r = root.name
        chm = [m for m in root.members if m.kind == "choice"]
        if len(chm) != 1 or len(root.members) != 1:
            raise TableError("%s: the \"ycsoap\" root holds one choice and nothing else" % r)
        m = chm[0]
        ct = m.value_type()
        h.append("// The root record's choice: its selector, a construction with one")
        h.append("// alternative (null when the copy failed) and the writer of the chosen")
        h.append("// alternative's element alone (ZEL_TRUE, writing nothing, when none is chosen).")
        h += ["static inline ZelUint32 %sGetSelection(const %s *o)" % (r, r),
              "{", "    return %sGetSelection(&o->%s);" % (ct.name, m.name), "}"]
        for a in ct.alternatives:
            A = cap(a.name)
            h += ["static inline %s *%sConstruct%s(%s *o, %s, ZelAllocator *allocator)" % (r, r, A, r, self.param(a)),
                  "{",
                  "    o->allocator = allocator;",
                  "    return %sConstruct%s(&o->%s, %s, allocator) != NULL ? o : NULL;" % (ct.name, A, m.name, a.name),
                  "}"]
        h += ["static inline ZelBool %sSerialize(const %s *o, ZelString *output)" % (r, r),
              "{", "    return %sSerialize(&o->%s, ZEL_FALSE, output);" % (ct.name, m.name), "}"]
        h.append("// The root element \"%s\" with the prefix and namespace given (none for null)." %
                 self.table["root"]["element"])
        h += ["static inline ZelBool %sEncode(const %s *o, const char *prefix, const char *nameSpace, ZelBool option," % (r, r),
              "    ZelString *output)",
              "{",
              "    return %sEncodeElement(o, %s, prefix != NULL ? prefix : \"\", nameSpace != NULL ? nameSpace : \"\"," %
              (r, c_string(self.table["root"]["element"])),
              "        option, output);",
              "}"]
        for extra in self.roots()[1:]:
            r = extra["type"]
            h.append("// The root element \"%s\" with the prefix and namespace given (none for null)." % extra["element"])
            h += ["static inline ZelBool %sEncode(const %s *o, const char *prefix, const char *nameSpace, ZelBool option," %
                  (r, r),
                  "    ZelString *output)",
                  "{",
                  "    return %sEncodeElement(o, %s, prefix != NULL ? prefix : \"\", nameSpace != NULL ? nameSpace : \"\"," %
                  (r, c_string(extra["element"])),
                  "        option, output);",
                  "}"]
        return h

    def emit_header(self):
        h = self.h
        guard = "ZEL_GENERATED_%s_H" % self.schema.upper()
        h.append("// Generated by engine/signaling/bindgen/bindgen.py from %s.json; do not edit." % self.schema)
        h.append("//")
        h.append("// The %s schema binding: one plain structure per schema type with its" % self.schema)
        h.append("// operations and writer, and the schema records for ZelXsdParser. Objects")
        h.append("// belong to whoever constructed them; any thread may use one object at a time.")
        h.append("#ifndef %s" % guard)
        h.append("#define %s" % guard)
        h.append("")
        h.append('#include "ZelBindingSupport.h"')
        for inc in self.table.get("includes", []):
            h.append('#include "%s"' % inc)
        h.append("")
        # Forward declarations and the vectors, so that any order of use works.
        for t in self.order:
            if t.kind in ("complex", "choice"):
                h.append("typedef struct %s %s;" % (t.name, t.name))
        h.append("")
        for t in self.order:
            if t.kind == "enum":
                self.header_enum(t)
            elif t.kind == "restriction" and t.base == "string":
                h.append("// Restricts string; the restriction is schema information, not checked: the")
                h.append("// text is read and written as a string.")
                h.append("typedef %s %s;" % (SCALARS[t.base]["c"], t.name))
                h.append("extern const ZelXsdType %s;" % t.record_name)
                h.append("")
            elif t.kind == "restriction":
                h.append("// Restricts %s (%s to %s); the bounds are schema information, not checked." %
                         (t.base, t.spec.get("minInclusive", "-"), t.spec.get("maxInclusive", "-")))
                h.append("typedef %s %s;" % (SCALARS[t.base]["c"], t.name))
                h.append("extern const ZelXsdType %s;" % t.record_name)
                h.append("")
        for t in self.order:
            if t.kind == "complex":
                self.header_complex(t)
            elif t.kind == "choice":
                self.header_choice(t)
        self.header_entry()
        h.append("#endif  // %s" % guard)

    def header_enum(self, t):
        h = self.h
        if t.existing:
            h.append("// %s: declared with its constants and words in %s;" % (t.name, t.existing.get("header", "")))
            h.append("// 0xFFFFFFFF (as the type holds it) after reading a word that matches no listed value.")
        else:
            numbers = self.enum_numbers(t)
            if numbers == list(range(len(t.values))):
                h.append("// %s: an enumeration held in 32 bits, numbered in the order listed;" % t.name)
            else:
                h.append("// %s: an enumeration held in 32 bits, numbered as the schema gives them;" % t.name)
            h.append("// 0xFFFFFFFF after reading a word that matches no listed value.")
            h.append("typedef ZelUint32 %s;" % t.name)
            h.append("enum")
            h.append("{")
            for i, v in enumerate(t.values):
                # Values may hold blanks ("Show Self"); the enumerator cannot.
                h.append("    %s_%s = %d," % (t.name.upper(), re.sub(r"\W", "_", v), numbers[i]))
            h.append("};")
        h.append("#define %s_UNKNOWN 0xFFFFFFFFu" % t.name.upper())
        h.append("extern const ZelXsdType %s;" % t.record_name)
        h.append("// The listed text, or \"ERROR!\" for another value.")
        h.append("const char *%sToCStr(%s value);" % (t.name, t.name))
        h.append("// Stores the number of the listed text equal to text (letter case counts);")
        h.append("// leaves the value unchanged for any other text.")
        h.append("void %sConvXml2C(%s *value, const char *text);" % (t.name, t.name))
        h.append("// Appends the listed text; ZEL_FALSE, appending nothing, for another value.")
        h.append("ZelBool %sSerialize(%s value, ZelString *output);" % (t.name, t.name))
        h.append("// The element: start tag, the text (none for another value), end tag.")
        h.append("ZelBool %sWriteElement(const %s *value, const char *name, const char *prefix," % (t.name, t.name))
        h.append("    const char *nameSpace, ZelBool compact, ZelString *output);")
        al = t.aliases
        if "ConvXml2C" in al:
            h.append("static inline void %s(%s *value, const char *text)" % (al["ConvXml2C"], t.name))
            h.append("{")
            h.append("    %sConvXml2C(value, text);" % t.name)
            h.append("}")
        if "ToCStr" in al:
            h.append("static inline const char *%s(%s value)" % (al["ToCStr"], t.name))
            h.append("{")
            h.append("    return %sToCStr(value);" % t.name)
            h.append("}")
        if "AppendText" in al:
            h.append("// The output, or null when the value is not listed or appending failed.")
            h.append("static inline ZelString *%s(%s value, ZelString *output)" % (al["AppendText"], t.name))
            h.append("{")
            h.append("    return %sSerialize(value, output) ? output : NULL;" % t.name)
            h.append("}")
        if self.style == "epmp":
            self.header_enum_value_ops(t)
        elif self.style in ("cmcp", "ycap20", "ycsoap"):
            self.header_enum_cmcp_ops(t)
        h.append("")

    def header_enum_value_ops(self, t):
        """The protocol's value operations of an enumeration: a check that
        accepts every value (a word matching none still reads, as unknown)
        and the plain-value construct, copy, assign and destruct."""
        n = t.name
        self.h.extend([
            "static inline ZelBool %sValidate(const char *const *words, %s value)" % (n, n),
            "{",
            "    (void)words;",
            "    (void)value;",
            "    return ZEL_TRUE;",
            "}",
            "static inline %s *%sConstructDefault(%s *value)" % (n, n, n),
            "{",
            "    return value;",
            "}",
            "static inline %s *%sConstructCopy(%s *value, const %s *source)" % (n, n, n, n),
            "{",
            "    *value = *source;",
            "    return value;",
            "}",
            "static inline %s *%sAssign(%s *value, const %s *source)" % (n, n, n, n),
            "{",
            "    *value = *source;",
            "    return value;",
            "}",
            "static inline void %sDestruct(%s *value)" % (n, n),
            "{",
            "    (void)value;",
            "}",
        ])

    def header_enum_cmcp_ops(self, t):
        """The value operations of a membership-protocol enumeration. A value
        starts as the first enumerator, as every scalar of these records does,
        so that no field is ever read undefined. The checks accept every value:
        a word that matches nothing has already read as unknown, which the
        callers handle."""
        n = t.name
        self.h.extend([
            "// The runtime's check of a converted value (ZelXsdValidateFunc); accepts every value.",
            "ZelBool %sValidate(const ZelXsdFacets *facets, const void *value);" % n,
            "// The same check on a value; accepts every value.",
            "static inline ZelBool %sValidateValue(%s value)" % (n, n),
            "{",
            "    (void)value;",
            "    return ZEL_TRUE;",
            "}",
            "static inline %s *%sConstructDefault(%s *value)" % (n, n, n),
            "{",
            "    *value = 0;",
            "    return value;",
            "}",
            "static inline %s *%sConstructCopy(%s *value, const %s *source)" % (n, n, n, n),
            "{",
            "    *value = *source;",
            "    return value;",
            "}",
            "static inline %s *%sAssign(%s *value, const %s *source)" % (n, n, n, n),
            "{",
            "    *value = *source;",
            "    return value;",
            "}",
            "static inline void %sDestruct(%s *value)" % (n, n),
            "{",
            "    (void)value;",
            "}",
        ])

    def header_vector(self, name):
        h = self.h
        h.append("ZEL_VECTOR_DECLARE(%s)" % name)

    def header_complex(self, t):
        h = self.h
        n = t.name
        attrs = t.own_attributes()
        content = t.content()
        base = t.base_type()
        if attrs:
            h.append("// The attributes of %s, copied as a unit." % n)
            h.append("typedef struct %sAttributes" % n)
            h.append("{")
            for m in attrs:
                h.append("    %s %s;%s" % (m.c_type(), m.name, bit_comment(m)))
            if t.has_attr_presence():
                h.append("    ZelUint32 presence;  // attribute presence bits")
            h.append("} %sAttributes;" % n)
            h.append("")
        h.append("struct %s" % n)
        h.append("{")
        if base is not None:
            h.append("    %s %s;  // the base structure, first" % (base.name, t.base_member))
        for m in content:
            h.append("    %s %s;%s" % (m.c_type(), m.name, bit_comment(m)))
        if t.has_content_presence():
            h.append("    ZelUint32 %s;  // element presence bits" % t.presence_field)
        if attrs:
            h.append("    %sAttributes %s;" % (n, t.attr_field))
        h.append("    ZelAllocator *allocator;")
        h.append("};")
        if n in self.list_types:
            self.header_vector(n)
        h.append("extern const ZelXsdType %s;" % t.record_name)
        h.append("// Parse hooks: a default-constructed object from the allocator, and its release.")
        h.append("void *%sXsdCreate(ZelAllocator *allocator);" % n)
        h.append("void %sXsdDestroy(void *value, ZelAllocator *allocator);" % n)
        if n in self.list_types:
            h.append("void *ZelVector_%sXsdCreate(ZelAllocator *allocator);" % n)
            h.append("void ZelVector_%sXsdDestroy(void *value, ZelAllocator *allocator);" % n)
            h.append("ZelBool ZelVector_%sXsdAppend(void *list, const void *item);" % n)
        if attrs:
            self.header_attr_block(t)
        req = self.required_args(t)
        h.append("// Every member empty or zero, every presence bit clear; never fails.")
        h.append("%s *%sConstructDefault(%s *o, ZelAllocator *allocator);" % (n, n, n))
        h.append("// The required members from the arguments, the optional ones absent; null on failure.")
        h.append("%s *%sConstruct(%s);" % (n, n, ", ".join(["%s *o" % n] + [self.param_decl(m) for m in req] +
                                                        ["ZelAllocator *allocator"])))
        if any(m.cat() in ("str", "raw") and not m.repeated for m in req):
            h.append("%s *%sConstructCStr(%s);" % (n, n, ", ".join(["%s *o" % n] + [self.param_decl(m, True) for m in req] +
                                                                ["ZelAllocator *allocator"])))
        h.append("// A deep copy with the source's allocator; null on failure.")
        h.append("%s *%sConstructCopy(%s *o, const %s *source);" % (n, n, n, n))
        h.append("// Deep assignment, presence bits included (the allocator stays); null on failure.")
        h.append("%s *%sAssign(%s *o, const %s *source);" % (n, n, n, n))
        h.append("// Assignment of the content members and their presence bits only.")
        h.append("%s *%sAssignContent(%s *o, const %s *source);" % (n, n, n, n))
        h.append("void %sDestruct(%s *o);" % (n, n))
        if base is not None:
            B = cap(t.base_member)
            h.append("%s *%sGet%s(const %s *o);" % (base.name, n, B, n))
            h.append("%s *%sSet%s(%s *o, const %s *%s);" % (base.name, n, B, n, base.name, t.base_member))
            h.append("// Assigns the base's content only; this object's base attributes stay.")
            h.append("%s *%sSet%sContent(%s *o, const %s *%s);" % (base.name, n, B, n, base.name, t.base_member))
        for m in t.members:
            self.header_accessors(t, m)
            if m.kind == "choice" and m.spec.get("forward"):
                self.header_forward(t, m)
        h.append("// Appends the element under name (only the content when name is empty);")
        h.append("// children use their short names when compact is set. ZEL_FALSE when an")
        h.append("// append failed, the output then holding a partial element.")
        h.append("ZelBool %sSerialize(const %s *o, const char *name, const char *prefix, const char *nameSpace," % (n, n))
        h.append("    ZelBool compact, ZelString *output);")
        if n in self.list_types:
            h.append("// One element per item; ZEL_FALSE when an item could not be written.")
            h.append("ZelBool ZelVector_%sSerialize(const ZelVector_%s *v, const char *name, const char *prefix," % (n, n))
            h.append("    const char *nameSpace, ZelBool compact, ZelString *output);")
            if t.spec.get("listNameWriter"):
                h.append("// The same with the element name alone: list items carry no prefix.")
                h.append("static inline ZelBool ZelVector_%sSerialize(const ZelVector_%s *v, const char *name, ZelBool compact," % (n, n))
                h.append("    ZelString *output)")
                h.append("{")
                h.append("    return ZelVector_%sSerialize(v, name, \"\", \"\", compact, output);" % n)
                h.append("}")
        h.append("")

    def header_attr_block(self, t):
        h = self.h
        n = t.name + "Attributes"
        req = [m for m in t.own_attributes() if m.use == "required"]
        h.append("%s *%sConstructDefault(%s *a, ZelAllocator *allocator);" % (n, n, n))
        h.append("%s *%sConstruct(%s);" % (n, n, ", ".join(["%s *a" % n] + [self.param_decl(m) for m in req] +
                                                        ["ZelAllocator *allocator"])))
        h.append("%s *%sConstructCopy(%s *a, const %s *source);" % (n, n, n, n))
        h.append("%s *%sAssign(%s *a, const %s *source);" % (n, n, n, n))
        h.append("void %sDestruct(%s *a);" % (n, n))

    def required_args(self, t):
        # A required member whose table row says "inConstruct": false starts
        # empty and is set afterwards (the text of a selected participant).
        return ([m for m in t.base_required] +
                [m for m in t.content() if not m.optional and m.spec.get("inConstruct", True)] +
                [m for m in t.own_attributes() if m.use == "required"])

    def param_decl(self, m, cstr=False):
        if m.repeated:
            return "const %s *%s, ZelUint32 %sCount" % (m.item_c(), m.name, m.name)
        if cstr and m.cat() in ("str", "raw"):
            return "const char *%s" % m.name
        return self.param(m)

    @staticmethod
    def appends(m):
        """A kept-element list whose row asks for AppendUnparsed: one kept
        element added to what the list holds, where SetUnparsed replaces it."""
        if not m.spec.get("append"):
            return False
        if m.kind != "wildcard" or m.name != "unparsed" or not m.repeated or m.bit is None:
            raise TableError("%s.%s: only an optional list of kept elements appends" % (m.owner.name, m.name))
        return True

    def header_accessors(self, t, m):
        h = self.h
        n = t.name
        M = cap(m.name)
        ct = m.c_type()
        h.append("%s *%sGet%s(const %s *o);" % (ct, n, M, n))
        if m.cat() in ("str", "raw") and not m.repeated:
            h.append("const char *%sGet%sCStr(const %s *o);" % (n, M, n))
        h.append("%s *%sSet%s(%s *o, %s);" % (ct, n, M, n, self.param(m)))
        if m.cat() in ("str", "raw") and not m.repeated:
            h.append("const char *%sSet%sCStr(%s *o, const char *text);" % (n, M, n))
        if self.appends(m):
            h.append("// Appends a copy of one kept element to the list and marks it present;")
            h.append("// the stored copy, or null when it could not be stored.")
            h.append("ZelString *%sAppendUnparsed(%s *o, const ZelString *text);" % (n, n))

    def header_choice(self, t):
        h = self.h
        n = t.name
        h.append("// The alternatives of %s; 0 means none is chosen." % n)
        h.append("typedef enum %sType" % n)
        h.append("{")
        for i, a in enumerate(t.alternatives):
            h.append("    %s = %d," % (self.choice_constant(t, a), i + 1))
        h.append("} %sType;" % n)
        h.append("// The enumeration name, or \"Unknown enum\" for any other value.")
        h.append("const char *%s(ZelUint32 type);" % t.type_name_fn)
        h.append("struct %s" % n)
        h.append("{")
        h.append("    ZelUint32 type;")
        h.append("    union")
        h.append("    {")
        for a in t.alternatives:
            h.append("        %s %s;" % (a.c_type(), a.name))
        h.append("    } value;")
        h.append("    ZelAllocator *allocator;")
        h.append("};")
        if n in self.list_types:
            self.header_vector(n)
        h.append("extern const ZelXsdType %s;" % t.record_name)
        h.append("void *%sXsdCreate(ZelAllocator *allocator);" % n)
        h.append("void %sXsdDestroy(void *value, ZelAllocator *allocator);" % n)
        if n in self.list_types:
            h.append("void *ZelVector_%sXsdCreate(ZelAllocator *allocator);" % n)
            h.append("void ZelVector_%sXsdDestroy(void *value, ZelAllocator *allocator);" % n)
            h.append("ZelBool ZelVector_%sXsdAppend(void *list, const void *item);" % n)
        h.append("// No alternative chosen; never fails.")
        if self.style == "cmcp":
            # The membership family's default takes no allocator (the choice
            # then has none); the engine's shape, which every record's own
            # construction and the parse hooks use, forwards to it.
            h.append("%s *%sConstructDefault(%s *o);" % (n, n, n))
            h.append("// The same, giving the choice the allocator its text alternatives are made with.")
            h.append("static inline %s *%sConstructDefault(%s *o, ZelAllocator *allocator)" % (n, n, n))
            h.append("{")
            h.append("    %sConstructDefault(o);" % n)
            h.append("    o->allocator = allocator;")
            h.append("    return o;")
            h.append("}")
        else:
            h.append("%s *%sConstructDefault(%s *o, ZelAllocator *allocator);" % (n, n, n))
        for a in t.alternatives:
            h.append("%s *%sConstruct%s(%s *o, %s, ZelAllocator *allocator);" % (n, n, cap(a.name), n, self.param(a)))
        h.append("%s *%sConstructCopy(%s *o, const %s *source);" % (n, n, n, n))
        h.append("// In place for the same alternative, else destruct and copy; null on failure.")
        h.append("%s *%sAssign(%s *o, const %s *source);" % (n, n, n, n))
        h.append("// Destructs the chosen alternative; none is chosen afterwards.")
        h.append("void %sDestruct(%s *o);" % (n, n))
        h.append("ZelUint32 %sGetType(const %s *o);" % (n, n))
        for a in t.alternatives:
            A = cap(a.name)
            h.append("// The alternative, or null when another or none is chosen.")
            h.append("%s *%sGet%s(const %s *o);" % (a.c_type(), n, A, n))
            h.append("// Replaces the chosen alternative by a copy; null when the copy failed")
            h.append("// (nothing is chosen then).")
            h.append("%s *%sSet%s(%s *o, %s);" % (a.c_type(), n, A, n, self.param(a)))
            if a.cat() in ("str", "raw") and not a.repeated:
                h.append("const char *%sSet%sCStr(%s *o, const char *text);" % (n, A, n))
                # The text forms of a string alternative: every alternative of
                # the membership style, and of a choice whose table asks.
                if self.style == "cmcp" or t.spec.get("textForms"):
                    h.append("// The alternative's text, or null when another or none is chosen.")
                    h.append("const char *%sGet%sCStr(const %s *o);" % (n, A, n))
                    h.append("// The alternative from text; null when the text could not be copied.")
                    h.append("%s *%sConstruct%sCStr(%s *o, const char *text, ZelAllocator *allocator);" %
                             (n, n, A, n))
        h.append("// Appends the chosen alternative's element (nothing when none is chosen).")
        if self.style != "cmcp":
            h.append("ZelBool %sSerialize(const %s *o, ZelBool compact, ZelString *output);" % (n, n))
        elif self.choice_shape(t) == "element":
            h.append("// The element name, prefix and namespace are not used: an alternative")
            h.append("// is written under its own name.")
            h.append("ZelBool %sSerialize(const %s *o, const char *name, const char *prefix, const char *nameSpace," %
                     (n, n))
            h.append("    ZelBool compact, ZelString *output);")
        else:
            h.append("// The element name is not used: an alternative is written under its own name.")
            h.append("ZelBool %sSerialize(const %s *o, const char *name, ZelBool compact, ZelString *output);" % (n, n))
            h.append("// The same with the writer signature of every other type.")
            h.append("static inline ZelBool %sSerialize(const %s *o, const char *name, const char *prefix," % (n, n))
            h.append("    const char *nameSpace, ZelBool compact, ZelString *output)")
            h.append("{")
            h.append("    (void)prefix;")
            h.append("    (void)nameSpace;")
            h.append("    return %sSerialize(o, name, compact, output);" % n)
            h.append("}")
        if n in self.list_types:
            h.append("// Every item in order; ZEL_FALSE when an item could not be written.")
            h.append("ZelBool ZelVector_%sSerialize(const ZelVector_%s *v, ZelBool compact, ZelString *output);" % (n, n))
        if self.style == "epmp":
            h.append("// The same with the writer signature of complex types (the name is not used).")
            h.append("ZelBool %sEncode(const %s *o, const char *name, const char *prefix, const char *nameSpace," % (n, n))
            h.append("    ZelBool reserved, ZelString *output);")
        h.append("")

    def header_entry(self):
        for entry_root in self.roots():
            self.header_entry_root(entry_root)

    def header_entry_root(self, entry_root):
        h = self.h
        e = entry_root["entry"]
        root = self.find_type(entry_root["type"], "root")
        r = root.name
        h.append("// The schema: its root element \"%s\"." % entry_root["element"])
        h.append("const ZelXsdParticle *const *%s(void);" % e["getSchema"])
        h.append("// A new %s from a whole document, allocated from the allocator; null for a" % r)
        h.append("// null text or allocator, a document the schema does not accept, or when")
        h.append("// memory ran out while building it.")
        h.append("%s *%s(const char *text, ZelUint32 length, ZelAllocator *allocator);" % (r, e["parse"]))
        h.append("%s *%s(const char *text, ZelAllocator *allocator);" % (r, e["parseCStr"]))
        h.append("// Destructs a parsed %s and frees it through its allocator." % r)
        h.append("void %s(%s *o);" % (e["delete"], r))
        h.append("// The root element; with withNamespace it carries the prefix \"%s\" and" % self.table["prefix"])
        h.append("// declares the schema's namespace.")
        if self.style == "ycap20":
            h.append("ZelBool %s(const %s *o, ZelBool withNamespace, ZelString *output);" % (e["serializeRoot"], r))
        elif self.style == "ycsoap":
            h.append("ZelBool %s(const %s *o, ZelString *output, ZelBool withNamespace, ZelBool option);" %
                     (e["serializeRoot"], r))
        else:
            h.append("ZelBool %s(const %s *o, ZelBool withNamespace, ZelBool compact, ZelString *output);" %
                     (e["serializeRoot"], r))
        h.append("")

    # Source ------------------------------------------------------------------------------
    def emit_source(self):
        c = self.c
        c.append("// Generated by engine/signaling/bindgen/bindgen.py from %s.json; do not edit." % self.schema)
        c.append('#include "%s"' % (os.path.splitext(self.table["header"])[0] + ".h"))
        c.append("")
        c.append("#include <new>")
        c.append("#include <string.h>")
        c.append("")
        c.append('#include "ZelProtocolConstants.h"')
        c.append('#include "ZelVectorImpl.h"')
        c.append('#include "ZelXsdParser.h"')
        c.append('#include "ZelXsdWriter.h"')
        c.append("")
        for name in sorted(self.list_types):
            t = self.find_type(name, "lists")
            if t.imported:
                continue
            c.append("struct %sElementOps" % name)
            c.append("{")
            c.append("    static constexpr bool kPlain = false;")
            if self.lists_move_items():
                # Records hold strings, lists and scalars, never a pointer
                # into themselves: a growing list moves them.
                c.append("    static constexpr bool kRelocatable = true;")
            c.append("    static %s *CopyConstruct(%s *d, const %s *s) { return %sConstructCopy(d, s); }" %
                     (name, name, name, name))
            c.append("    static %s *Assign(%s *d, const %s *s) { return %sAssign(d, s); }" % (name, name, name, name))
            c.append("    static void Destruct(%s *e) { %sDestruct(e); }" % (name, name))
            c.append("};")
            checked = self.table.get("vectorChecks")
            if checked:
                c.append('ZEL_VECTOR_DEFINE_CHECKED(%s, %sElementOps, "%s")' % (name, name, checked))
            else:
                c.append("ZEL_VECTOR_DEFINE(%s, %sElementOps)" % (name, name))
            c.append("")
        for t in self.order:
            if t.kind == "enum":
                self.source_enum(t)
            elif t.kind == "complex":
                self.source_complex(t)
            elif t.kind == "choice":
                self.source_choice(t)
        for t in self.order:
            if t.kind in ("complex", "choice"):
                self.source_hooks(t)
        self.source_tables()
        self.source_entry()

    @staticmethod
    def enum_numbers(t):
        """An enumeration's value per text: the table's "numbers" (a
        permutation of 0 to n-1, for a schema that does not number its texts
        in their order), else the position."""
        numbers = t.spec.get("numbers")
        if numbers is None:
            return list(range(len(t.values)))
        if t.existing or sorted(numbers) != list(range(len(t.values))):
            raise TableError("%s: \"numbers\" gives each text of its own enumeration one of 0 to %d" %
                             (t.name, len(t.values) - 1))
        return numbers

    def source_enum(self, t):
        c = self.c
        n = t.name
        texts = self.enum_texts(t)
        if not t.existing:
            c.append("static const char *const k%sTexts[] = {%s, NULL};" % (n, ", ".join(c_string(v) for v in t.values)))
            c.append("")
        numbers = self.enum_numbers(t)
        if numbers != list(range(len(t.values))):
            # The facets list the texts in schema order; values index this one.
            by_value = [t.values[numbers.index(i)] for i in range(len(t.values))]
            c.append("static const char *const k%sTextsByValue[] = {%s, NULL};" %
                     (n, ", ".join(c_string(v) for v in by_value)))
            c.append("")
            texts = "k%sTextsByValue" % n
        # Compared unsigned: a type declared elsewhere may be signed, and its
        # unknown value then reads as -1.
        c.append("const char *%sToCStr(%s value)" % (n, n))
        c.append("{")
        c.append("    return (ZelUint32)value < %du ? %s[value] : \"ERROR!\";" % (len(t.values), texts))
        c.append("}")
        c.append("")
        c.append("void %sConvXml2C(%s *value, const char *text)" % (n, n))
        c.append("{")
        c.append("    for (ZelUint32 i = 0; i < %d; ++i)" % len(t.values))
        c.append("    {")
        c.append("        if (strcmp(text, %s[i]) == 0)" % texts)
        c.append("        {")
        c.append("            *value = (%s)i;" % n)
        c.append("            return;")
        c.append("        }")
        c.append("    }")
        c.append("}")
        c.append("")
        c.append("ZelBool %sSerialize(%s value, ZelString *output)" % (n, n))
        c.append("{")
        c.append("    if ((ZelUint32)value >= %du)" % len(t.values))
        c.append("        return ZEL_FALSE;")
        c.append("    return ZelStringAppendCStr(output, %s[value]) != NULL ? ZEL_TRUE : ZEL_FALSE;" % texts)
        c.append("}")
        c.append("")
        c.append("ZelBool %sWriteElement(const %s *value, const char *name, const char *prefix, const char *nameSpace," % (n, n))
        c.append("                       ZelBool, ZelString *output)")
        c.append("{")
        c.append("    return ZelBindingWriteTextElement((ZelUint32)*value < %du ? %s[*value] : \"\", name, prefix, nameSpace, output);" %
                 (len(t.values), texts))
        c.append("}")
        c.append("")
        if self.style in ("cmcp", "ycap20", "ycsoap"):
            c.append("ZelBool %sValidate(const ZelXsdFacets *facets, const void *value)" % n)
            c.append("{")
            c.append("    (void)facets;")
            c.append("    (void)value;")
            c.append("    return ZEL_TRUE;")
            c.append("}")
            c.append("")
        # Reading: a word that matches nothing leaves the unknown value.
        c.append("static void %sConvertText(void *value, const char *text)" % n)
        c.append("{")
        c.append("    *(%s *)value = (%s)%s_UNKNOWN;" % (n, n, n.upper()))
        c.append("    %sConvXml2C((%s *)value, text);" % (n, n))
        c.append("}")
        c.append("")

    def source_attr_block(self, t):
        c = self.c
        n = t.name + "Attributes"
        attrs = t.own_attributes()
        req = [m for m in attrs if m.use == "required"]
        pres = t.has_attr_presence()
        c.append("%s *%sConstructDefault(%s *a, ZelAllocator *allocator)" % (n, n, n))
        c.append("{")
        c.append("    (void)allocator;")
        for m in attrs:
            c.append("    " + self.construct_default(m, "a->" + m.name, "allocator"))
        if pres:
            c.append("    a->presence = 0;")
        c.append("    return a;")
        c.append("}")
        c.append("")
        c.append("%s *%sConstruct(%s)" % (n, n, ", ".join(["%s *a" % n] + [self.param_decl(m) for m in req] +
                                                         ["ZelAllocator *allocator"])))
        c.append("{")
        c.append("    %sConstructDefault(a, allocator);" % n)
        for m in req:
            src = m.name if m.by_pointer() else None
            if src is not None:
                c.append("    if (!(%s))" % self.assign_ok(m, "a->" + m.name, "*" + m.name))
            else:
                c.append("    if (!(%s))" % self.assign_ok(m, "a->" + m.name, m.name))
            c.append("    {")
            c.append("        %sDestruct(a);" % n)
            c.append("        return NULL;")
            c.append("    }")
        c.append("    return a;")
        c.append("}")
        c.append("")
        c.append("%s *%sAssign(%s *a, const %s *source)" % (n, n, n, n))
        c.append("{")
        c.append("    if (a == source)")
        c.append("        return a;")
        for m in attrs:
            c.append("    if (!(%s))" % self.assign_ok(m, "a->" + m.name, "source->" + m.name))
            c.append("        return NULL;")
        if pres:
            c.append("    a->presence = source->presence;")
        c.append("    return a;")
        c.append("}")
        c.append("")
        c.append("%s *%sConstructCopy(%s *a, const %s *source)" % (n, n, n, n))
        c.append("{")
        c.append("    %sConstructDefault(a, %s);" % (n, self.any_allocator(attrs, "source")))
        c.append("    if (%sAssign(a, source) == NULL)" % n)
        c.append("    {")
        c.append("        %sDestruct(a);" % n)
        c.append("        return NULL;")
        c.append("    }")
        c.append("    return a;")
        c.append("}")
        c.append("")
        c.append("void %sDestruct(%s *a)" % (n, n))
        c.append("{")
        c.append("    (void)a;")
        for m in attrs:
            d = self.destruct(m, "a->" + m.name)
            if d:
                c.append("    " + d)
        if pres:
            c.append("    a->presence = 0;")
        c.append("}")
        c.append("")

    @staticmethod
    def any_allocator(attrs, src):
        """The allocator a copy of an attribute block takes: its first string's."""
        for m in attrs:
            if m.cat() in ("str", "raw"):
                return "ZelStringGetAllocator(&%s->%s)" % (src, m.name)
        return "NULL"

    def source_complex(self, t):
        c = self.c
        n = t.name
        attrs = t.own_attributes()
        content = t.content()
        base = t.base_type()
        if attrs:
            self.source_attr_block(t)
        # ConstructDefault
        c.append("%s *%sConstructDefault(%s *o, ZelAllocator *allocator)" % (n, n, n))
        c.append("{")
        if base is not None:
            c.append("    %sConstructDefault(&o->%s, allocator);" % (base.name, t.base_member))
        for m in content:
            c.append("    " + self.construct_default(m, "o->" + m.name, "allocator"))
        if t.has_content_presence():
            c.append("    o->%s = 0;" % t.presence_field)
        if attrs:
            c.append("    %sAttributesConstructDefault(&o->%s, allocator);" % (n, t.attr_field))
        c.append("    o->allocator = allocator;")
        c.append("    return o;")
        c.append("}")
        c.append("")
        # Construct
        req = self.required_args(t)
        self.source_construct(t, req, False)
        if any(m.cat() in ("str", "raw") and not m.repeated for m in req):
            self.source_construct(t, req, True)
        # AssignContent, Assign, ConstructCopy, Destruct
        c.append("%s *%sAssignContent(%s *o, const %s *source)" % (n, n, n, n))
        c.append("{")
        c.append("    if (o == source)")
        c.append("        return o;")
        if base is not None:
            c.append("    if (%sAssignContent(&o->%s, &source->%s) == NULL)" % (base.name, t.base_member, t.base_member))
            c.append("        return NULL;")
        for m in content:
            c.append("    if (!(%s))" % self.assign_ok(m, "o->" + m.name, "source->" + m.name))
            c.append("        return NULL;")
        if t.has_content_presence():
            c.append("    o->{0} = source->{0};".format(t.presence_field))
        c.append("    return o;")
        c.append("}")
        c.append("")
        c.append("%s *%sAssign(%s *o, const %s *source)" % (n, n, n, n))
        c.append("{")
        c.append("    if (o == source)")
        c.append("        return o;")
        c.append("    if (%sAssignContent(o, source) == NULL)" % n)
        c.append("        return NULL;")
        if attrs:
            c.append("    if (%sAttributesAssign(&o->%s, &source->%s) == NULL)" % (n, t.attr_field, t.attr_field))
            c.append("        return NULL;")
        if base is not None and base.own_attributes():
            c.append("    if (%sAttributesAssign(&o->%s.attributes, &source->%s.attributes) == NULL)" % (
                base.name, t.base_member, t.base_member))
            c.append("        return NULL;")
        # The target keeps its allocator: its members and, for a parsed root,
        # its own block were made with it and go back to it.
        c.append("    return o;")
        c.append("}")
        c.append("")
        c.append("%s *%sConstructCopy(%s *o, const %s *source)" % (n, n, n, n))
        c.append("{")
        c.append("    %sConstructDefault(o, source->allocator);" % n)
        c.append("    if (%sAssign(o, source) == NULL)" % n)
        c.append("    {")
        c.append("        %sDestruct(o);" % n)
        c.append("        return NULL;")
        c.append("    }")
        c.append("    return o;")
        c.append("}")
        c.append("")
        c.append("void %sDestruct(%s *o)" % (n, n))
        c.append("{")
        c.append("    (void)o;")
        if base is not None:
            c.append("    %sDestruct(&o->%s);" % (base.name, t.base_member))
        for m in content:
            d = self.destruct(m, "o->" + m.name)
            if d:
                c.append("    " + d)
        if t.has_content_presence():
            c.append("    o->%s = 0;" % t.presence_field)
        if attrs:
            c.append("    %sAttributesDestruct(&o->%s);" % (n, t.attr_field))
        c.append("}")
        c.append("")
        if base is not None:
            B = cap(t.base_member)
            b = t.base_member
            c.append("%s *%sGet%s(const %s *o)" % (base.name, n, B, n))
            c.append("{")
            c.append("    return o != NULL ? (%s *)&o->%s : NULL;" % (base.name, b))
            c.append("}")
            c.append("")
            for suffix, op in (("", "Assign"), ("Content", "AssignContent")):
                c.append("%s *%sSet%s%s(%s *o, const %s *%s)" % (base.name, n, B, suffix, n, base.name, b))
                c.append("{")
                c.append("    return %s%s(&o->%s, %s);" % (base.name, op, b, b))
                c.append("}")
                c.append("")
        for m in t.members:
            self.source_accessors(t, m)
            if m.kind == "choice" and m.spec.get("forward"):
                self.source_forward(t, m)
        self.source_serialize(t)
        if n in self.list_types:
            c.append("ZelBool ZelVector_%sSerialize(const ZelVector_%s *v, const char *name, const char *prefix," % (n, n))
            c.append("                            const char *nameSpace, ZelBool compact, ZelString *output)")
            c.append("{")
            # Stop at the first item that could not be written: the caller
            # discards the partial text, and nothing may follow the failure.
            c.append("    for (const %s *item = v->begin; item != v->end; ++item)" % n)
            c.append("    {")
            c.append("        if (!%sSerialize(item, name, prefix, nameSpace, compact, output))" % n)
            c.append("            return ZEL_FALSE;")
            c.append("    }")
            c.append("    return ZEL_TRUE;")
            c.append("}")
            c.append("")

    def source_construct(self, t, req, cstr):
        c = self.c
        n = t.name
        fn = "%sConstruct%s" % (n, "CStr" if cstr else "")
        c.append("%s *%s(%s)" % (n, fn, ", ".join(["%s *o" % n] + [self.param_decl(m, cstr) for m in req] +
                                                  ["ZelAllocator *allocator"])))
        c.append("{")
        for m in req:
            if m.repeated:
                c.append("    if (%sCount == 0)" % m.name)
                c.append("        return NULL;")
        c.append("    %sConstructDefault(o, allocator);" % n)
        for m in req:
            lv = self.where(t, m)
            if m.repeated and m.spec.get("constructSkipsFailed"):
                # An entry that cannot be copied is left out; the record is
                # still made from the others.
                c.append("    (void)ZelVector_%sReserve(&%s, %sCount);" % (m.vector_elem(), lv, m.name))
                c.append("    for (ZelUint32 i = 0; i < %sCount; ++i)" % m.name)
                c.append("        (void)ZelVector_%sPushBack(&%s, &%s[i]);" % (m.vector_elem(), lv, m.name))
                continue
            if m.repeated:
                c.append("    if (!ZelVector_%sInsertRange(&%s, %s.end, %s, %s + %sCount))" %
                         (m.vector_elem(), lv, lv, m.name, m.name, m.name))
            elif cstr and m.cat() in ("str", "raw"):
                c.append("    if (ZelStringAssignCStr(&%s, %s) == NULL)" % (lv, m.name))
            elif m.by_pointer():
                c.append("    if (!(%s))" % self.assign_ok(m, lv, "*" + m.name))
            else:
                c.append("    if (!(%s))" % self.assign_ok(m, lv, m.name))
            c.append("    {")
            c.append("        %sDestruct(o);" % n)
            c.append("        return NULL;")
            c.append("    }")
        c.append("    return o;")
        c.append("}")
        c.append("")

    def header_forward(self, t, m):
        """A choice member's alternatives reached through its owner."""
        h = self.h
        n = t.name
        choice = self.find_type(m.spec["value"], n)
        for a in choice.alternatives:
            A = cap(a.name)
            h.append("// The body's alternative, or null when the body is absent or holds another.")
            h.append("%s *%sGet%s(const %s *o);" % (a.c_type(), n, A, n))
            if a.cat() in ("str", "raw") and not a.repeated:
                h.append("const char *%sGet%sCStr(const %s *o);" % (n, A, n))
            h.append("// Replaces the body by a copy of the alternative; null when the copy failed.")
            h.append("%s *%sSet%s(%s *o, %s);" % (a.c_type(), n, A, n, self.param(a)))

    def source_forward(self, t, m):
        c = self.c
        n = t.name
        M = cap(m.name)
        choice = self.find_type(m.spec["value"], n)
        lv = self.where(t, m)
        bit = "(1u << %d)" % m.bit if m.bit is not None else None
        pw = self.presence_word(m)
        for a in choice.alternatives:
            A = cap(a.name)
            ct = a.c_type()
            c.append("%s *%sGet%s(const %s *o)" % (ct, n, A, n))
            c.append("{")
            c.append("    return %sGet%s(%sGet%s(o));" % (choice.name, A, n, M))
            c.append("}")
            c.append("")
            if a.cat() in ("str", "raw") and not a.repeated:
                c.append("const char *%sGet%sCStr(const %s *o)" % (n, A, n))
                c.append("{")
                c.append("    const ZelString *s = %sGet%s(o);" % (n, A))
                c.append("    return s != NULL ? ZelStringCStr(s) : NULL;")
                c.append("}")
                c.append("")
            c.append("%s *%sSet%s(%s *o, %s)" % (ct, n, A, n, self.param(a)))
            c.append("{")
            c.append("    if (o == NULL)")
            c.append("        return NULL;")
            c.append("    %s *stored = %sSet%s(&%s, %s);" % (ct, choice.name, A, lv, a.name))
            if bit:
                c.append("    if (stored != NULL)")
                c.append("        %s |= %s;" % (pw, bit))
            c.append("    return stored;")
            c.append("}")
            c.append("")

    def source_accessors(self, t, m):
        c = self.c
        n = t.name
        M = cap(m.name)
        ct = m.c_type()
        lv = self.where(t, m)
        bit = "(1u << %d)" % m.bit if m.bit is not None else None
        pw = self.presence_word(m)
        c.append("%s *%sGet%s(const %s *o)" % (ct, n, M, n))
        c.append("{")
        if bit:
            c.append("    if (o == NULL || (%s & %s) == 0)" % (pw, bit))
        else:
            c.append("    if (o == NULL)")
        c.append("        return NULL;")
        c.append("    return (%s *)&%s;" % (ct, lv))
        c.append("}")
        c.append("")
        is_str = m.cat() in ("str", "raw") and not m.repeated
        if is_str:
            c.append("const char *%sGet%sCStr(const %s *o)" % (n, M, n))
            c.append("{")
            c.append("    const ZelString *s = %sGet%s(o);" % (n, M))
            c.append("    return s != NULL ? ZelStringCStr(s) : NULL;")
            c.append("}")
            c.append("")
        c.append("%s *%sSet%s(%s *o, %s)" % (ct, n, M, n, self.param(m)))
        c.append("{")
        src = "*" + m.name if m.by_pointer() else m.name
        c.append("    if (!(%s))" % self.assign_ok(m, lv, src))
        c.append("        return NULL;")
        if bit:
            c.append("    %s |= %s;" % (pw, bit))
        c.append("    return &%s;" % lv)
        c.append("}")
        c.append("")
        if is_str:
            c.append("const char *%sSet%sCStr(%s *o, const char *text)" % (n, M, n))
            c.append("{")
            c.append("    if (ZelStringAssignCStr(&%s, text) == NULL)" % lv)
            c.append("        return NULL;")
            if bit:
                c.append("    %s |= %s;" % (pw, bit))
            c.append("    return ZelStringCStr(&%s);" % lv)
            c.append("}")
            c.append("")
        if self.appends(m):
            c.append("ZelString *%sAppendUnparsed(%s *o, const ZelString *text)" % (n, n))
            c.append("{")
            c.append("    if (o == NULL || !ZelVector_ZelStringPushBack(&%s, text))" % lv)
            c.append("        return NULL;")
            c.append("    %s |= %s;" % (pw, bit))
            c.append("    return %s.end - 1;" % lv)
            c.append("}")
            c.append("")

    def element_write(self, m, value_ref, name_expr):
        """A call that writes one item; value_ref is a pointer expression."""
        cat = m.cat()
        if cat == "raw" and m.repeated:
            return "ZelBindingWriteRawList(%s, output)" % value_ref
        if cat == "raw":
            return "(ZelStringAppend(output, %s) != NULL)" % value_ref
        if cat == "str":
            return "ZelXsdWriteStringElement(%s, %s, \"\", \"\", compact, output)" % (value_ref, name_expr)
        if cat in CATEGORY:
            return "%s(%s, %s, \"\", \"\", compact, output)" % (CATEGORY[cat]["write"], value_ref, name_expr)
        if cat == "enum":
            return "%sWriteElement(%s, %s, \"\", \"\", compact, output)" % (m.item_c(), value_ref, name_expr)
        if cat == "complex" and m.repeated:
            return "ZelVector_%sSerialize(%s, %s, \"\", \"\", compact, output)" % (m.item_c(), value_ref, name_expr)
        if cat == "complex":
            return "%sSerialize(%s, %s, \"\", \"\", compact, output)" % (m.item_c(), value_ref, name_expr)
        if cat == "choice":
            return "%sSerialize(%s, %scompact, output)" % (m.item_c(), value_ref, self.choice_name_args())
        raise TableError("cannot write %s" % cat)

    def choice_name_args(self):
        """The arguments a choice's writer takes before compact: none in the
        engine's shape; the membership style gives choices the writer
        signature of every other type (the name is not used)."""
        return '"", "", "", ' if self.style == "cmcp" else ""

    @staticmethod
    def choice_shape(t):
        """The membership style's writer shape of a choice: "element" (name,
        prefix, namespace, as every type writes) or "name" (the name alone,
        for a choice whose document gives its writer that signature; the
        other shape is then an inline forwarder)."""
        shape = t.spec.get("serializeShape", "element")
        if shape not in ("element", "name"):
            raise TableError("%s: unknown serializeShape %r" % (t.name, shape))
        return shape

    @staticmethod
    def name_expr(m):
        if m.short is not None and m.short != m.xml:
            return "(compact ? %s : %s)" % (c_string(m.short), c_string(m.xml))
        return c_string(m.xml)

    def source_serialize(self, t):
        c = self.c
        n = t.name
        c.append("ZelBool %sSerialize(const %s *o, const char *name, const char *prefix, const char *nameSpace," % (n, n))
        c.append("                    ZelBool compact, ZelString *output)")
        c.append("{")
        c.append("    (void)compact;")
        if not t.members:
            c.append("    (void)o;  // a type without content or attributes")
        c.append("    ZelBool named = name != NULL && name[0] != '\\0';")
        c.append("    if (named && !ZelXsdWriteStartTagBegin(name, prefix, nameSpace, output))")
        c.append("        return ZEL_FALSE;")
        for m in t.attributes():
            lv = self.where(t, m)
            cat = m.cat()
            if cat in ("str", "raw"):
                call = "ZelBindingWriteAttrString(%s, &%s, output)" % (c_string(m.xml), lv)
            elif cat in CATEGORY:
                call = "%s(%s, %s, output)" % (CATEGORY[cat]["attr"], c_string(m.xml), lv)
            elif cat == "enum":
                # A value outside the enumeration is written empty, so that a
                # required attribute is never left out.
                call = "ZelBindingWriteAttrText(%s, (ZelUint32)%s < %du ? %sToCStr(%s) : \"\", output)" % (
                    c_string(m.xml), lv, len(m.value_type().values), m.item_c(), lv)
            else:
                raise TableError("%s.%s: attribute of kind %s" % (n, m.name, cat))
            cond = "named"
            if m.bit is not None:
                cond += " && (%s & (1u << %d)) != 0" % (self.presence_word(m), m.bit)
            c.append("    if (%s && !%s)" % (cond, call))
            c.append("        return ZEL_FALSE;")
        c.append("    if (named && ZelStringAppendChar(output, '>') == NULL)")
        c.append("        return ZEL_FALSE;")
        text = t.text()
        if text is not None:
            c.append("    if (!ZelXsdWriteEscapedText(&o->%s, output))" % text.name)
            c.append("        return ZEL_FALSE;")
        base = t.base_type()
        if base is not None:
            c.append("    if (!%sSerialize(&o->%s, \"\", \"\", \"\", compact, output))" % (base.name, t.base_member))
            c.append("        return ZEL_FALSE;")
        for m in t.elements():
            lv = self.where(t, m)
            cond = []
            if m.bit is not None:
                cond.append("(o->%s & (1u << %d)) != 0" % (t.presence_field, m.bit))
            if m.repeated:
                if m.cat() in ("complex",):
                    call = "ZelVector_%sSerialize(&%s, %s, \"\", \"\", compact, output)" % (
                        m.item_c(), lv, self.name_expr(m))
                elif m.cat() == "choice":
                    call = "ZelVector_%sSerialize(&%s, compact, output)" % (m.item_c(), lv)
                elif m.cat() == "raw":
                    call = "ZelBindingWriteRawList(&%s, output)" % lv
                elif m.cat() == "str":
                    call = "ZelBindingWriteStringList(&%s, %s, output)" % (lv, self.name_expr(m))
                elif m.cat() in ("uint", "enum"):
                    if m.cat() == "enum":
                        raise TableError("%s.%s: lists of enumerations are not supported yet" % (n, m.name))
                    call = "ZelBindingWriteUintList(&%s, %s, output)" % (lv, self.name_expr(m))
                else:
                    call = "ZelBindingWriteIntList(&%s, %s, output)" % (lv, self.name_expr(m))
            elif m.kind == "group":
                if m.cat() != "complex":
                    raise TableError("%s.%s: a group's value must be a complex type" % (n, m.name))
                call = "%sSerialize(&%s, \"\", \"\", \"\", compact, output)" % (m.item_c(), lv)
            else:
                call = self.element_write(m, "&" + lv, self.name_expr(m))
            if cond:
                c.append("    if (%s && !%s)" % (" && ".join(cond), call))
            else:
                c.append("    if (!%s)" % call)
            c.append("        return ZEL_FALSE;")
        c.append("    if (named && !ZelXsdWriteEndTag(name, prefix, output))")
        c.append("        return ZEL_FALSE;")
        c.append("    return ZEL_TRUE;")
        c.append("}")
        c.append("")

    def source_choice(self, t):
        c = self.c
        n = t.name
        c.append("const char *%s(ZelUint32 type)" % t.type_name_fn)
        c.append("{")
        c.append("    switch (type)")
        c.append("    {")
        for i, a in enumerate(t.alternatives):
            c.append("    case %d:" % (i + 1))
            c.append("        return \"%s\";" % self.choice_constant(t, a))
        c.append("    default:")
        c.append("        return \"Unknown enum\";")
        c.append("    }")
        c.append("}")
        c.append("")
        if self.style == "cmcp":
            c.append("%s *%sConstructDefault(%s *o)" % (n, n, n))
            c.append("{")
            c.append("    o->type = 0;")
            c.append("    o->allocator = NULL;")
            c.append("    return o;")
            c.append("}")
        else:
            c.append("%s *%sConstructDefault(%s *o, ZelAllocator *allocator)" % (n, n, n))
            c.append("{")
            c.append("    o->type = 0;")
            c.append("    o->allocator = allocator;")
            c.append("    return o;")
            c.append("}")
        c.append("")
        c.append("void %sDestruct(%s *o)" % (n, n))
        c.append("{")
        c.append("    switch (o->type)")
        c.append("    {")
        for i, a in enumerate(t.alternatives):
            d = self.destruct(a, "o->value." + a.name)
            if d:
                c.append("    case %d:" % (i + 1))
                c.append("        " + d)
                c.append("        break;")
        c.append("    default:")
        c.append("        break;")
        c.append("    }")
        c.append("    o->type = 0;")
        c.append("}")
        c.append("")
        c.append("ZelUint32 %sGetType(const %s *o)" % (n, n))
        c.append("{")
        c.append("    return o != NULL ? o->type : 0;")
        c.append("}")
        c.append("")
        for i, a in enumerate(t.alternatives):
            A = cap(a.name)
            ct = a.c_type()
            c.append("%s *%sGet%s(const %s *o)" % (ct, n, A, n))
            c.append("{")
            c.append("    if (o == NULL || o->type != %d)" % (i + 1))
            c.append("        return NULL;")
            c.append("    return (%s *)&o->value.%s;" % (ct, a.name))
            c.append("}")
            c.append("")
            # Set: copy-construct into the storage after releasing the old value.
            c.append("%s *%sSet%s(%s *o, %s)" % (ct, n, A, n, self.param(a)))
            c.append("{")
            src = "*" + a.name if a.by_pointer() else a.name
            c.append("    if (o->type == %d)" % (i + 1))
            c.append("        return (%s) ? &o->value.%s : NULL;" % (self.assign_ok(a, "o->value." + a.name, src), a.name))
            c.append("    %sDestruct(o);" % n)
            c.append("    " + self.construct_default(a, "o->value." + a.name, "o->allocator"))
            c.append("    if (!(%s))" % self.assign_ok(a, "o->value." + a.name, src))
            c.append("    {")
            d = self.destruct(a, "o->value." + a.name)
            if d:
                c.append("        " + d)
            c.append("        return NULL;")
            c.append("    }")
            c.append("    o->type = %d;" % (i + 1))
            c.append("    return &o->value.%s;" % a.name)
            c.append("}")
            c.append("")
            if a.cat() in ("str", "raw") and not a.repeated:
                c.append("const char *%sSet%sCStr(%s *o, const char *text)" % (n, A, n))
                c.append("{")
                c.append("    ZelString s;")
                c.append("    if (ZelStringConstructCStr(&s, text, o->allocator) == NULL)")
                c.append("        return NULL;")
                c.append("    ZelString *stored = %sSet%s(o, &s);" % (n, A))
                c.append("    ZelStringDestruct(&s);")
                c.append("    return stored != NULL ? ZelStringCStr(stored) : NULL;")
                c.append("}")
                c.append("")
                if self.style == "cmcp" or t.spec.get("textForms"):
                    c.append("const char *%sGet%sCStr(const %s *o)" % (n, A, n))
                    c.append("{")
                    c.append("    const ZelString *s = %sGet%s(o);" % (n, A))
                    c.append("    return s != NULL ? ZelStringCStr(s) : NULL;")
                    c.append("}")
                    c.append("")
                    c.append("%s *%sConstruct%sCStr(%s *o, const char *text, ZelAllocator *allocator)" % (n, n, A, n))
                    c.append("{")
                    c.append("    %sConstructDefault(o, allocator);" % n)
                    c.append("    return %sSet%sCStr(o, text) != NULL ? o : NULL;" % (n, A))
                    c.append("}")
                    c.append("")
            c.append("%s *%sConstruct%s(%s *o, %s, ZelAllocator *allocator)" % (n, n, A, n, self.param(a)))
            c.append("{")
            c.append("    %sConstructDefault(o, allocator);" % n)
            c.append("    return %sSet%s(o, %s) != NULL ? o : NULL;" % (n, A, a.name))
            c.append("}")
            c.append("")
        c.append("%s *%sAssign(%s *o, const %s *source)" % (n, n, n, n))
        c.append("{")
        c.append("    if (o == source)")
        c.append("        return o;")
        if self.style == "ycsoap":
            # The portal family: the same alternative is assigned in place and
            # the choice keeps its allocator; another one is replaced by a copy
            # and the choice takes the source's allocator.
            c.append("    if (o->type == source->type)")
            c.append("    {")
            c.append("        switch (o->type)")
            c.append("        {")
            for i, a in enumerate(t.alternatives):
                c.append("        case %d:" % (i + 1))
                c.append("            return %s ? o : NULL;" % self.assign_ok(a, "o->value." + a.name,
                                                                             "source->value." + a.name))
            c.append("        default:")
            c.append("            return o;")
            c.append("        }")
            c.append("    }")
            c.append("    %s *done = o;" % n)
            c.append("    switch (source->type)")
            c.append("    {")
            for i, a in enumerate(t.alternatives):
                c.append("    case %d:" % (i + 1))
                arg = "&source->value." + a.name if a.by_pointer() else "source->value." + a.name
                c.append("        done = %sSet%s(o, %s) != NULL ? o : NULL;" % (n, cap(a.name), arg))
                c.append("        break;")
            c.append("    default:")
            c.append("        %sDestruct(o);" % n)
            c.append("        break;")
            c.append("    }")
            c.append("    o->allocator = source->allocator;")
            c.append("    return done;")
            c.append("}")
        else:
            c.append("    switch (source->type)")
            c.append("    {")
            for i, a in enumerate(t.alternatives):
                c.append("    case %d:" % (i + 1))
                arg = "&source->value." + a.name if a.by_pointer() else "source->value." + a.name
                c.append("        return %sSet%s(o, %s) != NULL ? o : NULL;" % (n, cap(a.name), arg))
            c.append("    default:")
            c.append("        %sDestruct(o);" % n)
            c.append("        return o;")
            c.append("    }")
            c.append("}")
        c.append("")
        c.append("%s *%sConstructCopy(%s *o, const %s *source)" % (n, n, n, n))
        c.append("{")
        c.append("    %sConstructDefault(o, source->allocator);" % n)
        c.append("    return %sAssign(o, source);" % n)
        c.append("}")
        c.append("")
        if self.style != "cmcp":
            c.append("ZelBool %sSerialize(const %s *o, ZelBool compact, ZelString *output)" % (n, n))
        elif self.choice_shape(t) == "element":
            c.append("ZelBool %sSerialize(const %s *o, const char *, const char *, const char *, ZelBool compact," %
                     (n, n))
            c.append("    ZelString *output)")
        else:
            c.append("ZelBool %sSerialize(const %s *o, const char *, ZelBool compact, ZelString *output)" % (n, n))
        c.append("{")
        c.append("    (void)compact;")
        c.append("    switch (o->type)")
        c.append("    {")
        for i, a in enumerate(t.alternatives):
            c.append("    case %d:" % (i + 1))
            c.append("        return %s ? ZEL_TRUE : ZEL_FALSE;" % self.element_write(a, "&o->value." + a.name, self.name_expr(a)))
        c.append("    default:")
        c.append("        return ZEL_TRUE;")
        c.append("    }")
        c.append("}")
        c.append("")
        if self.style == "epmp":
            c.append("ZelBool %sEncode(const %s *o, const char *, const char *, const char *, ZelBool reserved," % (n, n))
            c.append("    ZelString *output)")
            c.append("{")
            c.append("    return %sSerialize(o, reserved, output);" % n)
            c.append("}")
            c.append("")
        if n in self.list_types:
            c.append("ZelBool ZelVector_%sSerialize(const ZelVector_%s *v, ZelBool compact, ZelString *output)" % (n, n))
            # By default every entry is tried and a failure reported at the
            # end; a choice with "listWriterStops" stops at the first entry
            # that cannot be written.
            stops = bool(t.spec.get("listWriterStops", False))
            c.append("{")
            if not stops:
                c.append("    ZelBool ok = ZEL_TRUE;")
            c.append("    for (const %s *item = v->begin; item != v->end; ++item)" % n)
            c.append("    {")
            c.append("        if (!%sSerialize(item, %scompact, output))" % (n, self.choice_name_args()))
            c.append("            return ZEL_FALSE;" if stops else "            ok = ZEL_FALSE;")
            c.append("    }")
            c.append("    return %s;" % ("ZEL_TRUE" if stops else "ok"))
            c.append("}")
            c.append("")

    # Parse hooks ---------------------------------------------------------------------------
    def source_hooks(self, t):
        c = self.c
        n = t.name
        c.append("void *%sXsdCreate(ZelAllocator *allocator)" % n)
        c.append("{")
        c.append("    %s *o = (%s *)ZelAllocatorAllocate(allocator, sizeof(%s));" % (n, n, n))
        c.append("    if (o == NULL)")
        c.append("        return NULL;")
        c.append("    %sConstructDefault(o, allocator);" % n)
        if t.kind == "complex":
            for m in t.content():
                if m.present_when_parsed:
                    c.append("    o->%s |= 1u << %d;  // present in every parsed %s" % (t.presence_field, m.bit, n))
        c.append("    return o;")
        c.append("}")
        c.append("")
        c.append("void %sXsdDestroy(void *value, ZelAllocator *allocator)" % n)
        c.append("{")
        c.append("    %sDestruct((%s *)value);" % (n, n))
        c.append("    ZelAllocatorDeallocate(allocator, value, sizeof(%s));" % n)
        c.append("}")
        c.append("")
        if n in self.list_types:
            c.append("void *ZelVector_%sXsdCreate(ZelAllocator *allocator)" % n)
            c.append("{")
            c.append("    ZelVector_%s *v = (ZelVector_%s *)ZelAllocatorAllocate(allocator, sizeof(ZelVector_%s));" % (n, n, n))
            c.append("    return v != NULL ? ZelVector_%sConstructDefault(v, allocator) : NULL;" % n)
            c.append("}")
            c.append("")
            c.append("void ZelVector_%sXsdDestroy(void *value, ZelAllocator *allocator)" % n)
            c.append("{")
            c.append("    ZelVector_%sDestruct((ZelVector_%s *)value);" % (n, n))
            c.append("    ZelAllocatorDeallocate(allocator, value, sizeof(ZelVector_%s));" % n)
            c.append("}")
            c.append("")
            c.append("ZelBool ZelVector_%sXsdAppend(void *list, const void *item)" % n)
            c.append("{")
            if self.lists_move_items():
                # The parser destroys the item after appending it, and a
                # record may move (kRelocatable): the item's bytes move into
                # the list and the item is left empty for the parser.
                c.append("    ZelVector_%s *v = (ZelVector_%s *)list;" % (n, n))
                c.append("    ZelUint32 size = (ZelUint32)(v->end - v->begin);")
                c.append("    if (v->end == v->capacityEnd && !ZelVector_%sReserve(v, size == 0 ? 2 : 2 * size))" % n)
                c.append("    {")
                c.append("        ZelBindingFaultRaise();")
                c.append("        return ZEL_TRUE;")
                c.append("    }")
                c.append("    memcpy((void *)v->end, item, sizeof(%s));" % n)
                c.append("    %sConstructDefault((%s *)item, v->allocator);" % (n, n))
                c.append("    ++v->end;")
                c.append("    return ZEL_TRUE;")
            else:
                c.append("    if (!ZelVector_%sPushBack((ZelVector_%s *)list, (const %s *)item))" % (n, n, n))
                c.append("        ZelBindingFaultRaise();")
                c.append("    return ZEL_TRUE;")
            c.append("}")
            c.append("")
        members = t.members if t.kind == "complex" else t.alternatives
        base = t.base_type()
        if base is not None:
            c.append("static ZelBool Commit_%s_%s(void *parent, const void *value)" % (n, t.base_member))
            c.append("{")
            if self.commits_take_values():
                # The base's content moves in as a member's value does (see
                # takes_value); its attributes stay where they are.
                c.append("    %s *o = &((%s *)parent)->%s;" % (base.name, n, t.base_member))
                c.append("    %s *b = (%s *)value;" % (base.name, base.name))
                for bm in base.content():
                    c.append("    ZelBindingSwapBytes(&o->%s, &b->%s, sizeof(o->%s));" % (bm.name, bm.name, bm.name))
                if base.has_content_presence():
                    c.append("    o->{0} = b->{0};".format(base.presence_field))
            else:
                c.append("    if (%sAssignContent(&((%s *)parent)->%s, (const %s *)value) == NULL)" % (
                    base.name, n, t.base_member, base.name))
                c.append("        ZelBindingFaultRaise();")
            c.append("    return ZEL_TRUE;")
            c.append("}")
            c.append("")
        for m in members:
            if m.is_attribute:
                self.source_attr_setter(t, m)
            elif m.kind in ("element", "wildcard", "choice", "group"):
                self.source_commit(t, m)

    def takes_value(self, t, m):
        """The "cmcp" style commits by taking the parsed value: the parser
        destroys it right after the commit, so copying it (a whole subtree at
        every level, a whole list at its end) would only be undone again. Its
        content moves into the member and the member's old content goes back
        to be destroyed. Every value of one parse shares the parse's
        allocator, so the member ends as a copy would leave it."""
        if not self.commits_take_values() or m.via_base or m.kind not in ("element", "choice"):
            return False
        return m.repeated or m.cat() in ("str", "raw", "complex", "choice")

    @staticmethod
    def swap_bytes(c, slot, ctype, indent="    "):
        c.append(indent + "ZelBindingSwapBytes(%s, (void *)value, sizeof(%s));" % (slot, ctype))

    def source_commit(self, t, m):
        c = self.c
        n = t.name
        c.append("static ZelBool %s(void *parent, const void *value)" % self.commit_name(t, m))
        c.append("{")

        def taken():
            # A value moved into the member: mark it present and succeed.
            if m.bit is not None:
                c.append("    %s |= (1u << %d);" % (self.presence_word(m), m.bit))
            c.append("    return ZEL_TRUE;")
            c.append("}")
            c.append("")

        if t.kind == "complex" and self.takes_value(t, m) and not m.repeated and m.cat() == "choice":
            # A choice is as large as its largest alternative; only the bytes
            # of the alternatives the member and the value hold change places
            # (with the fields around the union).
            ct = m.value_type()
            ctype = m.c_type()
            c.append("    %s *o = (%s *)parent;" % (n, n))
            c.append("    %s *v = (%s *)value;" % (ctype, ctype))
            c.append("    unsigned char *a = (unsigned char *)&%s;" % self.where(t, m))
            c.append("    unsigned char *b = (unsigned char *)v;")
            c.append("    size_t taken = 0;")
            c.append("    const ZelUint32 types[2] = {((const %s *)a)->type, v->type};" % ctype)
            c.append("    for (ZelUint32 type : types)")
            c.append("    {")
            c.append("        size_t size = 0;")
            c.append("        switch (type)")
            c.append("        {")
            for i, alt in enumerate(ct.alternatives, 1):
                c.append("        case %d:" % i)
                c.append("            size = sizeof(v->value.%s);" % alt.name)
                c.append("            break;")
            c.append("        default:")
            c.append("            break;")
            c.append("        }")
            c.append("        if (size > taken)")
            c.append("            taken = size;")
            c.append("    }")
            c.append("    const size_t at = (size_t)((unsigned char *)&v->value - b);")
            c.append("    const size_t after = at + sizeof(v->value);")
            c.append("    ZelBindingSwapBytes(a, b, at);")
            c.append("    ZelBindingSwapBytes(a + at, b + at, taken);")
            c.append("    ZelBindingSwapBytes(a + after, b + after, sizeof(%s) - after);" % ctype)
            taken()
            return
        if t.kind == "complex" and self.takes_value(t, m):
            c.append("    %s *o = (%s *)parent;" % (n, n))
            self.swap_bytes(c, "&" + self.where(t, m), m.c_type())
            taken()
            return
        if t.kind == "choice" and self.takes_value(t, m):
            i = t.alternatives.index(m) + 1
            c.append("    %s *o = (%s *)parent;" % (n, n))
            c.append("    %sDestruct(o);" % n)
            c.append("    " + self.construct_default(m, "o->value." + m.name, "o->allocator"))
            c.append("    o->type = %d;" % i)
            self.swap_bytes(c, "&o->value." + m.name, m.c_type())
            c.append("    return ZEL_TRUE;")
            c.append("}")
            c.append("")
            return
        if m.by_pointer():
            arg = "(const %s *)value" % m.c_type()
        else:
            arg = "*(const %s *)value" % m.c_type()
        c.append("    if (%sSet%s((%s *)parent, %s) == NULL)" % (n, cap(m.name), n, arg))
        c.append("        ZelBindingFaultRaise();")
        if m.kind == "wildcard":
            # Kept XML is never empty; an empty text means it could not be stored.
            if m.repeated:
                c.append("    const ZelVector_ZelString *texts = (const ZelVector_ZelString *)value;")
                c.append("    for (const ZelString *s = texts->begin; s != texts->end; ++s)")
                c.append("        if (ZelStringLength(s) == 0)")
                c.append("            ZelBindingFaultRaise();")
            else:
                c.append("    if (ZelStringLength((const ZelString *)value) == 0)")
                c.append("        ZelBindingFaultRaise();")
        c.append("    return ZEL_TRUE;")
        c.append("}")
        c.append("")

    @staticmethod
    def commit_name(t, m):
        return "Commit_%s_%s" % (t.name, m.name)

    @staticmethod
    def setter_name(t, m):
        return "SetAttr_%s_%s" % (t.name, m.name)

    def source_attr_setter(self, t, m):
        c = self.c
        n = t.name
        M = cap(m.name)
        c.append("static ZelBool %s(void *target, const char *text, ZelAllocator *)" % self.setter_name(t, m))
        c.append("{")
        cat = m.cat()
        if cat in ("str", "raw"):
            c.append("    return %sSet%sCStr((%s *)target, text) != NULL ? ZEL_TRUE : ZEL_FALSE;" % (n, M, n))
        elif cat in CATEGORY:
            c.append("    %s v;" % SCALARS[{"int": "int32", "uint": "uint32", "bool": "bool"}[cat]]["c"])
            c.append("    %s(&v, text);" % CATEGORY[cat]["conv"])
            c.append("    %sSet%s((%s *)target, v);" % (n, M, n))
            c.append("    return ZEL_TRUE;")
        elif cat == "enum":
            c.append("    %s v = %s_UNKNOWN;" % (m.item_c(), m.item_c().upper()))
            c.append("    %sConvXml2C(&v, text);" % m.item_c())
            c.append("    %sSet%s((%s *)target, v);" % (n, M, n))
            c.append("    return ZEL_TRUE;")
        else:
            raise TableError("%s.%s: attribute of kind %s" % (n, m.name, cat))
        c.append("}")
        c.append("")

    # Schema records ------------------------------------------------------------------------
    def hooks_for(self, owner, m):
        """create, commit, createItem, destroy, append, destroyItem of a member's row."""
        cat = m.cat()
        if cat in ("str", "raw"):
            item = ("ZelBindingCreateString", "ZelBindingDestroyString")
        elif cat in CATEGORY:
            item = (CATEGORY[cat]["create"], CATEGORY[cat]["destroy"])
        elif cat == "enum":
            item = ("ZelBindingCreateEnum", "ZelBindingDestroyUint32")
        else:
            item = ("%sXsdCreate" % m.item_c(), "%sXsdDestroy" % m.item_c())
        commit = self.commit_name(owner, m)
        if m.repeated:
            ve = m.vector_elem()
            if ve in ("ZelString", "ZelUint32", "ZelInt32"):
                lst = ("ZelBinding%sListCreate" % ve[3:], "ZelBinding%sListDestroy" % ve[3:],
                       "ZelBinding%sListAppend" % ve[3:])
            else:
                lst = ("ZelVector_%sXsdCreate" % ve, "ZelVector_%sXsdDestroy" % ve, "ZelVector_%sXsdAppend" % ve)
            return (lst[0], commit, item[0], lst[1], lst[2], item[1])
        return (item[0], commit, "NULL", item[1], "NULL", "NULL")

    def source_tables(self):
        c = self.c
        s = self.schema
        rows = []  # (declaration name, initialiser)
        self.foreign_rows = set()
        names_arrays = []
        type_records = []
        attr_records = []

        def particle(var, kind, name, mn, mx, raw, typ, short, children, hooks):
            if short is not None:
                arr = "%s_names" % var
                names_arrays.append("static const char *const %s[] = {%s, NULL};" % (arr, c_string(short)))
                short_ref = arr
            else:
                short_ref = "NULL"
            if children:
                self.foreign_rows.update(children)
                arr = "%s_children" % var
                names_arrays.append("static const ZelXsdParticle *const %s[] = {%s};" %
                                    (arr, ", ".join("&" + ch for ch in children)))
                child_ref = arr
            else:
                child_ref = "NULL"
            hooks = hooks or ("NULL",) * 6
            rows.append((var, "{%s, %s, %du, %su, %du, %d, %s, NULL, %s, %du, %s, %s}" % (
                kind, c_string(name), mn, hex(mx) if mx == UNBOUNDED else str(mx), self.next_serial(), raw,
                "&" + typ if typ else "NULL", short_ref, len(children), child_ref, ", ".join(hooks))))

        # Record types that members hold only as groups, never as elements.
        as_group = set()
        as_element = set()
        for t in self.order:
            if t.kind == "complex":
                for m in t.members:
                    (as_group if m.kind == "group" else as_element).add(m.value)
            elif t.kind == "choice":
                as_element.update(a.value for a in t.alternatives)
        group_only = as_group - as_element - set(r["type"] for r in self.roots())
        for t in self.order:
            n = t.name
            if t.kind == "enum":
                type_records.append("static const ZelXsdFacets %s_facets = {%s, 0, 0, NULL, NULL};" % (
                    n, self.enum_texts(t)))
                check = n + "Validate" if self.style in ("cmcp", "ycap20", "ycsoap") else "ZelBindingAcceptAll"
                type_records.append("static const ZelXsdSimpleTypeOps %s_ops = {%s, %s, %sConvertText, NULL};" %
                                    (n, c_string(n), check, n))
                type_records.append("const ZelXsdType %s = {%s, NULL, NULL, NULL, 0, NULL, &%s_facets, &%s, &%s_ops, NULL};" %
                                    (t.record_name, c_string(n), n, t.record_name, n))
            elif t.kind == "restriction":
                type_records.append("static const ZelXsdFacets %s_facets = {NULL, 0, 0, %s, %s};" % (
                    n, c_string(t.spec.get("minInclusive")) if "minInclusive" in t.spec else "NULL",
                    c_string(t.spec.get("maxInclusive")) if "maxInclusive" in t.spec else "NULL"))
                type_records.append("const ZelXsdType %s = {%s, NULL, NULL, NULL, 0, NULL, &%s_facets, &%s, NULL, NULL};" %
                                    (t.record_name, c_string(n), n, SCALARS[t.base]["record"]))
            elif t.kind == "choice":
                # A choice type's record: its alternatives as a choice particle.
                alt_vars = []
                for a in t.alternatives:
                    var = "%s_%s" % (n, a.name)
                    alt_vars.append(var)
                    particle(var, "ZELXSD_KIND_ELEMENT", a.xml, a.min, a.max, 1 if a.kind == "wildcard" else 0,
                             a.record(), a.short, [], self.hooks_for(t, a))
                type_records.append("const ZelXsdType %s = {%s, NULL, NULL, NULL, 0, NULL, NULL, NULL, NULL, NULL};" %
                                    (t.record_name, c_string(n)))
            elif t.kind == "complex":
                base = "NULL"
                seq = "NULL"
                choice = "NULL"
                ops = self.keep_empty_ops(t, type_records)
                text = t.text()
                if text is not None:
                    var = "%s_base" % n
                    particle(var, "ZELXSD_KIND_BASE", "", 1, 1, 0, text.record(), None, [], None)
                    base = "&" + var
                if t.base_type() is not None:
                    bt = t.base_type()
                    var = "%s_base" % n
                    particle(var, "ZELXSD_KIND_BASE", "", 1, 1, 0, bt.record_name, None, [],
                             ("%sXsdCreate" % bt.name, "Commit_%s_%s" % (n, t.base_member), "NULL",
                              "%sXsdDestroy" % bt.name, "NULL", "NULL"))
                    base = "&" + var
                child_vars = []
                for m in t.elements():
                    var = "%s_%s" % (n, m.name)
                    if m.kind == "choice":
                        ct = m.value_type()
                        alts = ["%s_%s" % (ct.name, a.name) for a in ct.alternatives]
                        particle(var, "ZELXSD_KIND_CHOICE", "", m.min, m.max, 0, None, None, alts,
                                 self.hooks_for(t, m))
                    elif m.kind == "group":
                        # A sequence with a value of its own over the group
                        # type's element rows.
                        gt = m.value_type()
                        kids = ["%s_%s" % (gt.name, e.name) for e in gt.elements()]
                        particle(var, "ZELXSD_KIND_ALL", "", m.min, m.max, 0, None, None, kids,
                                 self.hooks_for(t, m))
                    else:
                        particle(var, "ZELXSD_KIND_ELEMENT", m.xml, m.min, m.max, 1 if m.kind == "wildcard" else 0,
                                 m.record(), m.short, [], self.hooks_for(t, m))
                    child_vars.append(var)
                # A lone choice is the type's whole content unless the table
                # keeps it as a group inside the type's sequence.
                if len(child_vars) == 1 and t.elements()[0].kind == "choice" and \
                        not t.elements()[0].spec.get("inSequence", False):
                    choice = "&" + child_vars[0]
                elif self.style == "ycap20" and t.name in group_only:
                    # Read only through its owners' group particles, which
                    # list its element rows themselves.
                    pass
                elif child_vars:
                    var = "%s_sequence" % n
                    particle(var, "ZELXSD_KIND_SEQUENCE", "", 1, 1, 0, None, None, child_vars, None)
                    seq = "&" + var
                attr_vars = []
                for m in t.attributes():
                    var = "%s_attr_%s" % (n, m.name)
                    attr_vars.append(var)
                    use = {"required": "ZELXSD_USE_REQUIRED", "optional": "ZELXSD_USE_OPTIONAL",
                           "any": "ZELXSD_USE_ANY"}[m.use]
                    attr_records.append("static const ZelXsdAttribute %s = {%s, &%s, %s, %d, %s, %du, %s};" % (
                        var, c_string(m.xml), "ZelXsdTypeAnyType" if m.use == "any" else m.record(), use,
                        1 if m.default is not None else 0, c_string(m.default or ""), self.next_serial(),
                        self.setter_name(t, m)))
                if attr_vars:
                    attr_records.append("static const ZelXsdAttribute *const %s_attrs[] = {%s};" %
                                        (n, ", ".join("&" + v for v in attr_vars)))
                type_records.append("const ZelXsdType %s = {%s, %s, %s, %s, %du, %s, NULL, NULL, %s, NULL};" % (
                    t.record_name, c_string(n), base, choice, seq, len(attr_vars),
                    "%s_attrs" % n if attr_vars else "NULL", ops))
        for entry_root in self.roots():
            root = self.find_type(entry_root["type"], "root")
            # A root may also be read under its compact name.
            particle(entry_root["var"], "ZELXSD_KIND_ELEMENT", entry_root["element"], 1, 1, 0, root.record_name,
                     entry_root.get("short"), [],
                     ("%sXsdCreate" % root.name, "NULL", "NULL", "%sXsdDestroy" % root.name, "NULL", "NULL"))

        c.append("// Schema records ----------------------------------------------------------------")
        c.append("")
        local = set(var for var, _ in rows)
        for var, _ in rows:
            c.append("extern const ZelXsdParticle %s;" % var)
        # Alternatives of a choice type that another schema defines.
        for var in sorted(self.foreign_rows - local):
            c.append("extern const ZelXsdParticle %s;" % var)
        c.append("")
        c.extend(attr_records)
        c.append("")
        c.extend(names_arrays)
        c.append("")
        c.extend(type_records)
        c.append("")
        for var, init in rows:
            c.append("const ZelXsdParticle %s = %s;" % (var, init))
        c.append("")
        for entry_root in self.roots():
            c.append("static const ZelXsdParticle *const %s[] = {&%s, NULL};" % (entry_root["list"], entry_root["var"]))
        self.census_rows = rows
        self.census_attributes = sum(1 for r in attr_records if r.startswith("static const ZelXsdAttribute ") and "[]" not in r)
        c.append("")

    def keep_empty_ops(self, t, type_records):
        """A table's "emptyElementsKept": the operations that make an element
        of a complex type count as an occurrence however empty it is. The
        parser appends a list item, and commits a value, only when something
        was stored into it; an empty "<p/>" would vanish from its list (and a
        required list could end up empty under kept elements, a record its
        own writer then writes unreadably). An element whose type has
        operations converts its text when it ends and so always counts; these
        operations store nothing. Types with simple content convert their text
        through their base and keep none of these. Returns the record's ops
        field."""
        if not self.table.get("emptyElementsKept") or t.text() is not None:
            return "NULL"
        if not getattr(self, "keep_empty_emitted", False):
            self.keep_empty_emitted = True
            type_records.append("// The element's own text is not part of its value.")
            type_records.append("static void KeepElementOccurrence(void *, const char *) {}")
        type_records.append("static const ZelXsdSimpleTypeOps %s_ops = {%s, ZelBindingAcceptAll, "
                            "KeepElementOccurrence, NULL};" % (t.name, c_string(t.name)))
        return "&%s_ops" % t.name

    def source_entry(self):
        for i, entry_root in enumerate(self.roots()):
            if i:
                self.c.append("")
            self.source_entry_root(entry_root)

    def source_entry_root(self, entry_root):
        c = self.c
        e = entry_root["entry"]
        root = self.find_type(entry_root["type"], "root")
        r = root.name
        c.append("const ZelXsdParticle *const *%s(void)" % e["getSchema"])
        c.append("{")
        c.append("    return %s;" % entry_root["list"])
        c.append("}")
        c.append("")
        c.append("%s *%s(const char *text, ZelUint32 length, ZelAllocator *allocator)" % (r, e["parse"]))
        c.append("{")
        # A table names the runtime's ZELXSD_PARSE_* options its documents read
        # with; the protocol style keeps required children inside a taken
        # alternative unless its table says otherwise.
        options = entry_root["options"]
        if options:
            c.append("    return (%s *)ZelBindingParseWithOptions(text, length, %s, allocator, %s);" % (
                r, entry_root["list"], " | ".join(options)))
        else:
            c.append("    return (%s *)ZelBindingParse(text, length, %s, allocator);" % (r, entry_root["list"]))
        c.append("}")
        c.append("")
        c.append("%s *%s(const char *text, ZelAllocator *allocator)" % (r, e["parseCStr"]))
        c.append("{")
        c.append("    if (text == NULL)")
        c.append("        return NULL;")
        c.append("    return %s(text, (ZelUint32)strlen(text), allocator);" % e["parse"])
        c.append("}")
        c.append("")
        c.append("void %s(%s *o)" % (e["delete"], r))
        c.append("{")
        c.append("    if (o != NULL)")
        c.append("        %sXsdDestroy(o, o->allocator);" % r)
        c.append("}")
        c.append("")
        if self.style == "ycap20":
            c.append("ZelBool %s(const %s *o, ZelBool withNamespace, ZelString *output)" % (e["serializeRoot"], r))
            c.append("{")
            c.append("    const ZelBool compact = ZEL_FALSE;")
        elif self.style == "ycsoap":
            c.append("ZelBool %s(const %s *o, ZelString *output, ZelBool withNamespace, ZelBool compact)" %
                     (e["serializeRoot"], r))
            c.append("{")
        else:
            c.append("ZelBool %s(const %s *o, ZelBool withNamespace, ZelBool compact, ZelString *output)" %
                     (e["serializeRoot"], r))
            c.append("{")
        root_name = c_string(entry_root["element"])
        if entry_root.get("short") is not None:
            root_name = "(compact ? %s : %s)" % (c_string(entry_root["short"]), root_name)
        c.append("    return %sSerialize(o, %s, withNamespace ? %s : \"\", withNamespace ? %s : \"\", compact, output);" % (
            r, root_name, c_string(self.table["prefix"]), self.table["namespace"]))
        c.append("}")


def bit_comment(m):
    if m.bit is None:
        return ""
    return "  // presence bit %d" % m.bit


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("table")
    parser.add_argument("out_dir")
    parser.add_argument("--import", dest="imports", action="append", default=[])
    args = parser.parse_args(argv)
    with open(args.table, encoding="utf-8") as f:
        table = json.load(f)
    imports = []
    for path in args.imports:
        with open(path, encoding="utf-8") as f:
            imports.append(json.load(f))
    try:
        gen = Generator(table, imports)
        os.makedirs(args.out_dir, exist_ok=True)
        gen.emit(args.out_dir)
    except TableError as e:
        print("%s: %s" % (args.table, e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
