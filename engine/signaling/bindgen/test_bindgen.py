#!/usr/bin/env python3
"""The generator refuses tables whose layout would not match what they state."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


def table(members, extra_types=()):
    return {
        "schema": "ZelT", "header": "ZelTSchema.h", "namespace": "ZEL_NAMESPACE_BASE", "prefix": "T",
        "root": {"element": "t", "type": "ZelT"},
        "entry": {"getSchema": "ZelTGetSchema", "parse": "ZelTParse", "parseCStr": "ZelTParseCStr",
                  "delete": "ZelTDelete", "serializeRoot": "ZelTSerializeRoot"},
        "types": list(extra_types) + [{"name": "ZelT", "kind": "complex", "members": members}],
    }


class BindgenTest(unittest.TestCase):
    def run_table(self, t):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "t.json")
            with open(path, "w") as f:
                json.dump(t, f)
            p = subprocess.run([sys.executable, os.path.join(HERE, "bindgen.py"), path, d],
                               capture_output=True, text=True)
            made = sorted(n for n in os.listdir(d) if n.startswith("ZelT"))
            return p.returncode, p.stderr, made

    def generate(self, t):
        """The generated header and source of a table that must be accepted."""
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "t.json")
            with open(path, "w") as f:
                json.dump(t, f)
            p = subprocess.run([sys.executable, os.path.join(HERE, "bindgen.py"), path, d],
                               capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(os.path.join(d, "ZelTSchema.h")) as f:
                header = f.read()
            with open(os.path.join(d, "ZelTSchema.cpp")) as f:
                source = f.read()
        return header, source

    def test_generates_header_and_source(self):
        rc, err, made = self.run_table(table([{"name": "a", "value": "string"},
                                              {"name": "b", "value": "uint32", "min": 0, "bit": 0}]))
        self.assertEqual(rc, 0, err)
        self.assertEqual(made, ["ZelTSchema.cpp", "ZelTSchema.h"])

    def test_embeds_the_types_of_an_imported_schema(self):
        t = table([{"name": "params", "value": "ZelProtocolShowParameters", "min": 0, "bit": 0},
                   {"name": "contents", "kind": "choice", "value": "ZelContent", "min": 0, "max": "unbounded",
                    "bit": 1}])
        t["includes"] = ["ZelProtocolSchema.h", "ZelPacketSchema.h"]
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "t.json")
            with open(path, "w") as f:
                json.dump(t, f)
            p = subprocess.run([sys.executable, os.path.join(HERE, "bindgen.py"), path, d,
                                "--import", os.path.join(HERE, "ZelProtocol.json"),
                                "--import", os.path.join(HERE, "ZelPacket.json")], capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(os.path.join(d, "ZelTSchema.h")) as f:
                header = f.read()
            with open(os.path.join(d, "ZelTSchema.cpp")) as f:
                source = f.read()
        self.assertIn("ZelProtocolShowParameters params;", header)
        self.assertNotIn("struct ZelProtocolShowParameters\n", header)
        self.assertIn("extern const ZelXsdParticle ZelContent_request;", source)
        self.assertIn("&ZelProtocolShowParametersXsdType", source)

    def test_epmp_style_names_the_text_forms_plainly(self):
        t = table([{"name": "Id", "value": "string"}, {"name": "Blob", "value": "base64Binary", "min": 0, "bit": 0},
                   {"name": "c", "kind": "choice", "value": "ZelTChoice"}],
                  [{"name": "ZelTChoice", "kind": "choice", "enumPrefix": "ZELTCHOICE", "typeName": "ZelTChoiceTypeToCStr",
                    "alternatives": [{"name": "X", "value": "positiveInteger"},
                                     {"name": "unparsed", "kind": "wildcard", "min": 0, "max": "unbounded"}]}])
        t["style"] = "epmp"
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "t.json")
            with open(path, "w") as f:
                json.dump(t, f)
            p = subprocess.run([sys.executable, os.path.join(HERE, "bindgen.py"), path, d],
                               capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(os.path.join(d, "ZelTSchema.h")) as f:
                header = f.read()
            with open(os.path.join(d, "ZelTSchema.cpp")) as f:
                source = f.read()
        for decl in ["ZelT *ZelTConstruct(ZelT *o, const char *Id, const ZelTChoice *c, ZelAllocator *allocator);",
                     "ZelT *ZelTConstructWithString_(ZelT *o, const ZelString *Id, const ZelTChoice *c,",
                     "const char *ZelTSetId(ZelT *o, const char *text);",
                     "ZelString *ZelTSetIdWithString_(ZelT *o, const ZelString *Id);",
                     "ZelDataBuffer *ZelTSetBlob(ZelT *o, const ZelDataBuffer *Blob);",
                     "ZelBool ZelTChoiceEncode(const ZelTChoice *o, const char *name,",
                     "ZelVector_ZelString *ZelTChoiceGetUnparsed(const ZelTChoice *o);"]:
            self.assertIn(decl, header)
        self.assertNotIn("ConstructCStr", header + source)
        self.assertNotIn("ZelTSerialize(", header + source)
        self.assertIn('"unparsed", 0u, 0x1fffffffu', source)

    def test_cmcp_style_gives_enumerations_and_choices_the_protocol_names(self):
        t = table([{"name": "s", "value": "ZelTState"}, {"name": "c", "kind": "choice", "value": "ZelTChoice"}],
                  [{"name": "ZelTState", "kind": "enum", "values": ["on", "off"]},
                   {"name": "ZelTChoice", "kind": "choice", "enumPrefix": "ZELTCHOICE", "typeName": "ZelTChoiceTypeToString",
                    "alternatives": [{"name": "x", "value": "uint32"}, {"name": "unparsed", "kind": "wildcard"}]},
                   {"name": "ZelTNamed", "kind": "choice", "enumPrefix": "ZELTNAMED", "typeName": "ZelTNamedTypeToString",
                    "serializeShape": "name",
                    "alternatives": [{"name": "y", "value": "uint32"}]}])
        t["types"][-1]["members"].append({"name": "n", "kind": "choice", "value": "ZelTNamed"})
        t["style"] = "cmcp"
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "t.json")
            with open(path, "w") as f:
                json.dump(t, f)
            p = subprocess.run([sys.executable, os.path.join(HERE, "bindgen.py"), path, d],
                               capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(os.path.join(d, "ZelTSchema.h")) as f:
                header = f.read()
            with open(os.path.join(d, "ZelTSchema.cpp")) as f:
                source = f.read()
        for decl in ["const char *ZelTStateToString(ZelTState value);",
                     "ZelBool ZelTStateAppendText(ZelTState value, ZelString *output);",
                     "ZelBool ZelTStateSerialize(const ZelTState *value, const char *name, const char *prefix,",
                     "ZelBool ZelTStateValidate(const ZelXsdFacets *facets, const void *value);",
                     "static inline ZelBool ZelTStateValidateValue(ZelTState value)",
                     "static inline ZelTState *ZelTStateConstructDefault(ZelTState *value)",
                     "const char *ZelTChoiceGetUnparsedCStr(const ZelTChoice *o);",
                     "ZelTChoice *ZelTChoiceConstructUnparsedCStr(ZelTChoice *o, const char *text, ZelAllocator *allocator);",
                     "const char *ZelTChoiceTypeToString(ZelUint32 type);",
                     # A choice's default takes no allocator; the engine's shape forwards to it.
                     "ZelTChoice *ZelTChoiceConstructDefault(ZelTChoice *o);",
                     "static inline ZelTChoice *ZelTChoiceConstructDefault(ZelTChoice *o, ZelAllocator *allocator)",
                     # The writer takes what every type's writer takes, or the name alone with
                     # the other shape forwarding to it.
                     "ZelBool ZelTChoiceSerialize(const ZelTChoice *o, const char *name, const char *prefix, "
                     "const char *nameSpace,",
                     "ZelBool ZelTNamedSerialize(const ZelTNamed *o, const char *name, ZelBool compact, "
                     "ZelString *output);",
                     "static inline ZelBool ZelTNamedSerialize(const ZelTNamed *o, const char *name, "
                     "const char *prefix,"]:
            self.assertIn(decl, header)
        self.assertNotIn("ZelTChoiceSerialize(const ZelTChoice *o, ZelBool compact", header)
        self.assertNotIn("static inline ZelBool ZelTChoiceSerialize", header)
        self.assertIn('ZelTChoiceSerialize(&o->c, "", "", "", compact, output)', source)
        self.assertIn('ZelTNamedSerialize(&o->n, "", "", "", compact, output)', source)
        self.assertIn("ZelTChoice *ZelTChoiceConstructDefault(ZelTChoice *o)\n{\n    o->type = 0;\n"
                      "    o->allocator = NULL;", source)
        self.assertNotIn("ToCStr", header + source)
        self.assertNotIn("WriteElement", header + source)
        self.assertIn("ZelTStateSerialize(&o->s, ", source)
        self.assertIn("ZelTStateValidate, ZelTStateConvertText", source)

    def test_group_and_an_element_named_attributes(self):
        pair = {"name": "ZelTPair", "kind": "complex", "members": [{"name": "k", "value": "string"},
                                                                   {"name": "v", "value": "uint32"}]}
        members = [{"name": "attributes", "value": "string", "min": 0, "max": "unbounded", "bit": 0},
                   {"name": "pair", "kind": "group", "value": "ZelTPair", "min": 0, "bit": 1},
                   {"name": "x", "kind": "attribute", "value": "string", "use": "optional", "bit": 0}]
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "t.json")
            with open(path, "w") as f:
                json.dump(table(members, [pair]), f)
            p = subprocess.run([sys.executable, os.path.join(HERE, "bindgen.py"), path, d],
                               capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(os.path.join(d, "ZelTSchema.h")) as f:
                header = f.read()
            with open(os.path.join(d, "ZelTSchema.cpp")) as f:
                source = f.read()
        # The attribute block steps aside for the element of the same name.
        self.assertIn("ZelTAttributes attributeBlock;", header)
        self.assertIn("ZelVector_ZelString attributes;", header)
        # The group is a sequence with a value of its own, written without a tag.
        self.assertRegex(source, r"ZelT_pair = \{ZELXSD_KIND_ALL, \"\", 0u, 1u, \d+u, 0, NULL, NULL, NULL, 2u, "
                                 r"ZelT_pair_children, ZelTPairXsdCreate, Commit_ZelT_pair,")
        self.assertIn('ZelTPairSerialize(&o->pair, "", "", "", compact, output)', source)
        rc, err, _ = self.run_table(table([{"name": "g", "kind": "group", "value": "string", "min": 0, "bit": 0}]))
        self.assertNotEqual(rc, 0)

    def test_initial_values_of_scalars_and_enumerations(self):
        t = table([{"name": "e", "value": "ZelTState", "initial": "unknown"},
                   {"name": "n", "value": "uint32", "initial": 7},
                   {"name": "s", "value": "string"}],
                  [{"name": "ZelTState", "kind": "enum", "values": ["on", "off"]}])
        _, source = self.generate(t)
        self.assertIn("    o->e = ZELTSTATE_UNKNOWN;\n    o->n = 7;\n    ZelStringConstructDefault(&o->s, allocator);",
                      source)
        # A required member left out of the constructors.
        t["types"][-1]["members"][2]["inConstruct"] = False
        header, _ = self.generate(t)
        self.assertIn("ZelT *ZelTConstruct(ZelT *o, ZelTState e, ZelUint32 n, ZelAllocator *allocator);", header)
        self.assertNotIn("ZelTConstructCStr", header)
        for members, message in [
                ([{"name": "s", "value": "string", "initial": 1}], "only a single scalar or enumeration"),
                ([{"name": "n", "value": "uint32", "initial": "unknown"}], "only an enumeration starts unknown"),
                ([{"name": "n", "value": "uint32", "initial": "1"}], "the initial value is a number"),
                ([{"name": "n", "value": "uint32", "min": 0, "max": "unbounded", "bit": 0, "initial": 1}],
                 "only a single scalar or enumeration")]:
            rc, err, made = self.run_table(table(members))
            self.assertEqual(rc, 1, members)
            self.assertIn(message, err)

    def test_empty_elements_kept(self):
        item = {"name": "ZelTItem", "kind": "complex", "members": [{"name": "k", "value": "string", "min": 0,
                                                                    "bit": 0}]}
        text = {"name": "ZelTText", "kind": "complex", "members": [{"name": "v", "kind": "text", "value": "string"}]}
        t = table([{"name": "items", "value": "ZelTItem", "min": 0, "max": "unbounded", "bit": 0},
                   {"name": "texts", "value": "ZelTText", "min": 0, "max": "unbounded", "bit": 1}], [item, text])
        t["emptyElementsKept"] = True
        _, source = self.generate(t)
        self.assertIn("static const ZelXsdSimpleTypeOps ZelTItem_ops = {\"ZelTItem\", ZelBindingAcceptAll, "
                      "KeepElementOccurrence, NULL};", source)
        self.assertRegex(source, r"const ZelXsdType ZelTItemXsdType = \{[^;]*, &ZelTItem_ops, NULL\};")
        # Simple content converts its text through its base.
        self.assertNotIn("ZelTText_ops", source)

    def test_list_name_writer(self):
        t = table([{"name": "items", "value": "ZelI", "max": "unbounded"}],
                  [{"name": "ZelI", "kind": "complex", "listNameWriter": True,
                    "members": [{"name": "a", "value": "string"}]}])
        t["lists"] = ["ZelI"]
        header, _ = self.generate(t)
        self.assertIn("ZelBool ZelVector_ZelISerialize(const ZelVector_ZelI *v, const char *name, const char *prefix,",
                      header)
        self.assertIn("static inline ZelBool ZelVector_ZelISerialize(const ZelVector_ZelI *v, const char *name, "
                      "ZelBool compact,", header)
        self.assertIn('return ZelVector_ZelISerialize(v, name, "", "", compact, output);', header)
        del t["types"][0]["listNameWriter"]
        header, _ = self.generate(t)
        self.assertNotIn("static inline ZelBool ZelVector_ZelISerialize", header)

    def test_refuses_bad_tables(self):
        cases = [
            ([{"name": "a", "value": "uint32", "min": 0, "bit": 1}], "the table gives bit 1, the layout gives 0"),
            ([{"name": "a", "value": "uint32", "min": 0}], "optional member without its bit"),
            ([{"name": "a", "value": "ZelNone"}], "unknown type ZelNone"),
            ([{"name": "x", "kind": "attribute", "value": "string"}, {"name": "v", "kind": "text", "value": "string"}],
             "the text must be the first member"),
            ([{"name": "u", "kind": "anyAttribute", "bit": 0},
              {"name": "x", "kind": "attribute", "value": "string", "use": "optional", "bit": 1}],
             "one catch-all attribute, declared last"),
            ([{"name": "a", "kind": "attribute", "value": "string", "short": "s"}], "only elements have short names"),
            ([{"name": "a", "value": "string", "min": 0, "max": "unbounded", "append": True, "bit": 0}],
             "ZelT.a: only an optional list of kept elements appends"),
        ]
        styled = table([{"name": "a", "value": "string"}])
        styled["style"] = "other"
        rc, err, made = self.run_table(styled)
        self.assertEqual(rc, 1)
        self.assertIn("unknown output style 'other'", err)
        for members, message in cases:
            rc, err, made = self.run_table(table(members))
            self.assertEqual(rc, 1, members)
            self.assertIn(message, err)
            self.assertEqual(made, [])
        shaped = table([{"name": "c", "kind": "choice", "value": "ZelTChoice"}],
                       [{"name": "ZelTChoice", "kind": "choice", "serializeShape": "other",
                         "alternatives": [{"name": "x", "value": "uint32"}]}])
        shaped["style"] = "cmcp"
        rc, err, made = self.run_table(shaped)
        self.assertEqual(rc, 1)
        self.assertIn("ZelTChoice: unknown serializeShape 'other'", err)

    def test_conference_naming_int64_and_strict_base64(self):
        t = table([{"name": "Id", "value": "string"},
                   {"name": "Age", "value": "int64", "initial": -1},
                   {"name": "Kind", "value": "ZelTKind", "initial": "unknown"},
                   {"name": "Msg", "value": "base64BinaryStrict", "min": 0, "bit": 0}],
                  [{"name": "ZelTKind", "kind": "enum", "values": ["A", "B"]}])
        t["style"] = "epmp"
        t["naming"] = "conference"
        header, source = self.generate(t)
        # The engine's string setters stay; the text forms keep their names.
        self.assertIn("ZelString *ZelTSetId(ZelT *o, const ZelString *Id);", header)
        self.assertIn("const char *ZelTSetIdCStr(ZelT *o, const char *text);", header)
        self.assertIn("ZelT *ZelTConstructWithString_(", header)
        self.assertIn("const char *ZelTKindToString(ZelTKind value);", header)
        self.assertIn("ZelBool ZelTKindConvC2Xml(ZelTKind value, ZelString *output);", header)
        self.assertIn("ZelInt64 Age;", header)
        self.assertIn("o->Age = -1;", source)
        self.assertIn("ZelXsdWriteInt64Element(", source)
        self.assertIn("ZelBindingCreateInt64", source)
        self.assertIn("ZelBindingTypeBase64BinaryStrict", source)
        # The naming belongs to the protocol style only.
        t["style"] = "engine"
        rc, err, made = self.run_table(t)
        self.assertEqual(rc, 1)
        self.assertIn("only in the \"epmp\" style", err)
        self.assertEqual(made, [])

    def test_ycap20_style_names_existing_enumerations_xsd_and_census(self):
        t = table([{"name": "Id", "value": "positiveInteger"},
                   {"name": "Kind", "value": "ZelTKind"},
                   {"name": "Source", "value": "ZelTSource", "min": 0, "bit": 0},
                   {"name": "Choice", "kind": "choice", "value": "ZelTChoice"},
                   {"name": "Group", "kind": "group", "value": "ZelTGroup", "min": 0, "bit": 1},
                   {"name": "unparsed", "kind": "wildcard", "min": 0, "max": "unbounded", "bit": 2},
                   {"name": "mute", "kind": "attribute", "value": "bool", "use": "optional", "bit": 0}],
                  [{"name": "ZelTKind", "kind": "enum", "values": ["A", "B"]},
                   {"name": "ZelTSource", "kind": "enum", "values": ["None", "Local"],
                    "existing": {"header": "ZelTWords.h", "words": "ZelTSourceNames"}},
                   {"name": "ZelTBody", "kind": "complex", "members": [
                       {"name": "unparsed", "kind": "wildcard", "min": 0, "max": "unbounded", "bit": 0}]},
                   {"name": "ZelTChoice", "kind": "choice", "enumPrefix": "ZELTCHOICE",
                    "typeName": "ZelTChoiceGetSelectionName",
                    "alternatives": [{"name": "BindUser", "value": "ZelTBody"}, {"name": "Count", "value": "int32"}]},
                   {"name": "ZelTGroup", "kind": "complex", "members": [
                       {"name": "Layout", "value": "string"}, {"name": "Max", "value": "int32", "min": 0, "bit": 0}]}])
        t["style"] = "ycap20"
        t["namespace"] = "ZEL_NAMESPACE_YCAP20"
        t["xsd"] = "ZelT.xsd"
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "t.json")
            with open(path, "w") as f:
                json.dump(t, f)
            p = subprocess.run([sys.executable, os.path.join(HERE, "bindgen.py"), path, d],
                               capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(os.path.join(d, "ZelTSchema.h")) as f:
                header = f.read()
            with open(os.path.join(d, "ZelTSchema.cpp")) as f:
                source = f.read()
            with open(os.path.join(d, "ZelT.xsd")) as f:
                xsd = f.read()
            # The schema text is itself a valid XML Schema that takes a document
            # of the table and refuses one that breaks it.
            good = ('<T:t xmlns:T="http://schemas.example.com/YCAP20.xsd" mute="true"><Id>3</Id><Kind>B</Kind>'
                    '<BindUser><any/></BindUser><Layout>g</Layout><Max>-1</Max><o:x xmlns:o="urn:o"/></T:t>')
            for name, doc, valid in (("good.xml", good, True), ("bad.xml", good.replace("<Id>3", "<Id>0"), False)):
                with open(os.path.join(d, name), "w") as f:
                    f.write(doc)
                p = subprocess.run(["xmllint", "--noout", "--schema", os.path.join(d, "ZelT.xsd"),
                                    os.path.join(d, name)], capture_output=True, text=True)
                self.assertEqual(p.returncode == 0, valid, p.stderr)
        # The schema's operation names.
        self.assertIn("const char *ZelTKindGetName(ZelTKind value);", header)
        self.assertIn("void ZelTKindParse(ZelTKind *value, const char *text);", header)
        self.assertIn("ZelBool ZelTKindAppendName(ZelTKind value, ZelString *output);", header)
        self.assertIn("ZelBool ZelTKindValidate(const ZelXsdFacets *facets, const void *value);", header)
        self.assertIn("ZelT *ZelTAssignElements(ZelT *o, const ZelT *source);", header)
        self.assertIn("ZelTSetUnparsedWithString_(ZelT *o, const ZelVector_ZelString *unparsed);", header)
        self.assertIn("ZelUint32 ZelTChoiceGetSelection(const ZelTChoice *o);", header)
        self.assertIn("ZELTCHOICE_bindUser = 1,", header)
        self.assertIn('return "ZELTCHOICE_count";', source)
        self.assertIn("ZelTGroup *ZelTGetGroup(const ZelT *o);", header)
        self.assertIn("ZelBool ZelTSerializeRoot(const ZelT *o, ZelBool withNamespace, ZelString *output);", header)
        # An existing enumeration is referred to, never declared again.
        self.assertNotIn("typedef ZelUint32 ZelTSource;", header)
        self.assertIn("ZelTSourceNames[value]", source)
        self.assertIn("{ZelTSourceNames, 0, 0, NULL, NULL}", source)
        # A record read only as a group has no sequence of its own.
        self.assertNotIn("ZelTGroup_sequence", source)
        census = ("// Census: 4 schema types (2 simple, 2 records) and 5 built-in ones; 1 choice and 1 group "
                  "records; 14 particles (10 elements, 2 sequences, 1 choices, 1 groups); 1 attribute.")
        self.assertIn(census, header)
        self.assertIn('<xs:any namespace="##other" processContents="skip" minOccurs="0" maxOccurs="unbounded"/>', xsd)
        self.assertIn('<xs:any namespace="##any" processContents="skip" minOccurs="0" maxOccurs="unbounded"/>', xsd)
        self.assertIn('<xs:group ref="T:ZelTGroup" minOccurs="0"/>', xsd)
        self.assertIn('elementFormDefault="unqualified"', xsd)

    def test_ycsoap_style_family_forwarders_and_signed_integers(self):
        t = {
            "schema": "ZelT", "header": "ZelTSchema.h", "namespace": "ZEL_NAMESPACE_BASE", "prefix": "T",
            "style": "ycsoap", "root": {"element": "soap_Body", "type": "ZelTRequests"},
            "entry": {"getSchema": "ZelTRequestsGetSchema", "parse": "ZelTRequestsCreateFromXmlBuffer",
                      "parseCStr": "ZelTRequestsCreateFromXml", "delete": "ZelTRequestsDelete",
                      "serializeRoot": "ZelTRequestsWriteXml"},
            "types": [
                {"name": "ZelTDir", "kind": "enum", "values": ["DESC", "ASC"]},
                {"name": "ZelTEmpty", "kind": "complex", "members": []},
                {"name": "ZelTFilter", "kind": "complex", "members": [
                    {"name": "start", "value": "signedPositiveInteger", "min": 0, "bit": 0},
                    {"name": "dir", "value": "ZelTDir", "min": 0, "bit": 1},
                    {"name": "unparsed", "kind": "wildcard", "min": 0, "max": "unbounded", "bit": 2},
                    {"name": "unparsedAttr", "kind": "anyAttribute", "bit": 0}]},
                {"name": "ZelTChoice", "kind": "choice", "enumPrefix": "ZELTREQUESTS",
                 "typeName": "ZelTRequestsGetSelectionName",
                 "alternatives": [{"name": "SearchRequest", "value": "ZelTFilter"},
                                  {"name": "LogInGuestRequest", "value": "ZelTEmpty"}]},
                {"name": "ZelTRequests", "kind": "complex", "members": [
                    {"name": "Choice", "kind": "choice", "value": "ZelTChoice", "forward": True}]}]}
        header, source = self.generate(t)
        # The family's names, and the older ones as inline forwarders.
        self.assertIn("ZelBool ZelTFilterEncode(const ZelTFilter *o, const char *name,", header)
        self.assertIn("static inline ZelBool ZelTFilterSerialize(const ZelTFilter *o, const char *name, "
                      "ZelString *output)", header)
        self.assertIn("ZelBool ZelTDirAppend(ZelTDir value, ZelString *output);", header)
        self.assertIn("static inline const char *ZelTDirGetName(ZelTDir value)", header)
        self.assertIn("static inline void ZelTDirParse(ZelTDir *value, const char *text)", header)
        self.assertIn("static inline ZelBool ZelTDirAppendName(ZelTDir value, ZelString *output)", header)
        self.assertIn("ZelTFilterSetUnparsedWithString_(ZelTFilter *o, const ZelVector_ZelString *unparsed)", header)
        self.assertIn("ZelTFilter *ZelTFilterAssignElements(ZelTFilter *o, const ZelTFilter *source);", header)
        # The signed form of positiveInteger.
        self.assertIn("    ZelInt32 start;", header)
        self.assertIn("&ZelXsdTypeInteger", source)
        # The root: its choice's selector, construction per alternative, the
        # choice's writer, the element writer with prefix and namespace, and
        # the root writer with the output first.
        self.assertIn("ZELTREQUESTS_searchRequest = 1,", header)
        self.assertIn("static inline ZelUint32 ZelTRequestsGetSelection(const ZelTRequests *o)", header)
        self.assertIn("static inline ZelTRequests *ZelTRequestsConstructLogInGuestRequest(", header)
        self.assertIn("static inline ZelBool ZelTRequestsSerialize(const ZelTRequests *o, ZelString *output)", header)
        self.assertIn("static inline ZelBool ZelTRequestsEncode(const ZelTRequests *o, const char *prefix, "
                      "const char *nameSpace, ZelBool option,", header)
        self.assertIn("ZelBool ZelTRequestsWriteXml(const ZelTRequests *o, ZelString *output, ZelBool withNamespace, "
                      "ZelBool option);", header)
        # Choice assignment: in place for the same alternative, else the
        # source's copy and allocator.
        self.assertIn("return ZelTFilterAssign(&o->value.SearchRequest, &source->value.SearchRequest) != NULL ? o : NULL;",
                      source)
        self.assertIn("o->allocator = source->allocator;", source)
        # A type without members does not name its record in the writer.
        self.assertIn("(void)o;  // a type without content or attributes", source)
        # The root holds its choice and nothing else.
        t["types"][-1]["members"].append({"name": "extra", "value": "string"})
        code, err, made = self.run_table(t)
        self.assertNotEqual(code, 0)
        self.assertIn("holds one choice and nothing else", err)

    def test_further_root_with_its_own_entries_and_options(self):
        t = {
            "schema": "ZelT", "header": "ZelTSchema.h", "namespace": "ZEL_NAMESPACE_BASE", "prefix": "T",
            "style": "ycsoap", "xsd": "ZelT.xsd", "root": {"element": "soap_Body", "type": "ZelTRequests"},
            "parseOptions": ["ZELXSD_PARSE_RAW_KEEPS_NAMESPACE_DECLARATIONS"],
            "entry": {"getSchema": "ZelTRequestsGetSchema", "parse": "ZelTRequestsCreateFromXmlBuffer",
                      "parseCStr": "ZelTRequestsCreateFromXml", "delete": "ZelTRequestsDelete",
                      "serializeRoot": "ZelTRequestsWriteXml"},
            "roots": [{"element": "Envelope", "type": "ZelTBody", "parseOptions": [],
                       "entry": {"getSchema": "ZelTBodyGetSchema", "parse": "ZelTBodyCreateFromXmlBuffer",
                                 "parseCStr": "ZelTBodyCreateFromXml", "delete": "ZelTBodyDelete",
                                 "serializeRoot": "ZelTBodyWriteXml"}}],
            "types": [
                {"name": "ZelTAck", "kind": "complex", "members": [
                    {"name": "OK", "value": "string"},
                    {"name": "unparsed", "kind": "wildcard", "min": 0, "max": 1, "bit": 0}]},
                {"name": "ZelTChoice", "kind": "choice", "enumPrefix": "ZELTREQUESTS",
                 "typeName": "ZelTRequestsGetSelectionName",
                 "alternatives": [{"name": "AckRequest", "value": "ZelTAck"}]},
                {"name": "ZelTRequests", "kind": "complex", "members": [
                    {"name": "Choice", "kind": "choice", "value": "ZelTChoice", "forward": True}]},
                {"name": "ZelTReplyChoice", "kind": "choice", "enumPrefix": "ZELTREPLIES",
                 "typeName": "ZelTRepliesGetSelectionName",
                 "alternatives": [{"name": "AckResponse", "value": "ZelTAck"}]},
                {"name": "ZelTReplies", "kind": "complex", "members": [
                    {"name": "Choice", "kind": "choice", "value": "ZelTReplyChoice", "forward": True}]},
                {"name": "ZelTBody", "kind": "complex", "members": [
                    {"name": "Header", "value": "string", "min": 0, "bit": 0},
                    {"name": "Body", "value": "ZelTReplies"},
                    {"name": "unparsedAttr", "kind": "anyAttribute", "bit": 0}]}]}
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "t.json")
            with open(path, "w") as f:
                json.dump(t, f)
            p = subprocess.run([sys.executable, os.path.join(HERE, "bindgen.py"), path, d],
                               capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            header, source, xsd = (open(os.path.join(d, n)).read() for n in ("ZelTSchema.h", "ZelTSchema.cpp", "ZelT.xsd"))
        # Each root has its own particle, root list, entry points and options.
        self.assertIn("static const ZelXsdParticle *const kZelTSchema[] = {&ZelT_root, NULL};", source)
        self.assertIn("static const ZelXsdParticle *const kZelTEnvelopeSchema[] = {&ZelT_root_Envelope, NULL};", source)
        self.assertIn("ZelXsdParticle ZelT_root_Envelope = {ZELXSD_KIND_ELEMENT, \"Envelope\", 1u, 1u,", source)
        self.assertIn("ZelBindingParseWithOptions(text, length, kZelTSchema, allocator, "
                      "ZELXSD_PARSE_RAW_KEEPS_NAMESPACE_DECLARATIONS)", source)
        self.assertIn("return (ZelTBody *)ZelBindingParse(text, length, kZelTEnvelopeSchema, allocator);", source)
        self.assertIn("ZelTBody *ZelTBodyCreateFromXml(const char *text, ZelAllocator *allocator);", header)
        self.assertIn("void ZelTBodyDelete(ZelTBody *o);", header)
        self.assertIn("ZelBool ZelTBodyWriteXml(const ZelTBody *o, ZelString *output, ZelBool withNamespace, "
                      "ZelBool option);", header)
        self.assertIn("return ZelTBodyEncodeElement(o, \"Envelope\", withNamespace ? \"T\" : \"\",", source)
        self.assertIn("static inline ZelBool ZelTBodyEncode(const ZelTBody *o, const char *prefix, "
                      "const char *nameSpace, ZelBool option,", header)
        # A record that is its choice reads its selector; the single kept
        # text has its own setter type.
        self.assertIn("static inline ZelUint32 ZelTRepliesGetSelection(const ZelTReplies *o)", header)
        self.assertIn("static inline ZelString *ZelTAckSetUnparsedWithString_(ZelTAck *o, const ZelString *unparsed)",
                      header)
        # Both roots are global elements of the XML Schema.
        self.assertIn('<xs:element name="soap_Body" type="T:ZelTRequests"/>', xsd)
        self.assertIn('<xs:element name="Envelope" type="T:ZelTBody"/>', xsd)
        # An enumeration numbered by its table: the facets keep the schema's
        # order, the values index their own word table.
        t["types"].insert(0, {"name": "ZelTFeature", "kind": "enum", "values": ["A", "Unknown", "B"],
                              "numbers": [1, 0, 2]})
        header, source = self.generate(t)
        self.assertIn("    ZELTFEATURE_Unknown = 0,", header)
        self.assertIn("    ZELTFEATURE_A = 1,", header)
        self.assertIn('static const char *const kZelTFeatureTexts[] = {"A", "Unknown", "B", NULL};', source)
        self.assertIn('static const char *const kZelTFeatureTextsByValue[] = {"Unknown", "A", "B", NULL};', source)
        self.assertIn("return (ZelUint32)value < 3u ? kZelTFeatureTextsByValue[value] : \"ERROR!\";", source)
        t["types"][0]["numbers"] = [1, 1, 2]
        code, err, made = self.run_table(t)
        self.assertNotEqual(code, 0)
        self.assertIn("gives each text of its own enumeration one of 0 to 2", err)
        del t["types"][0]
        # A further root names its entry points.
        del t["roots"][0]["entry"]
        code, err, made = self.run_table(t)
        self.assertNotEqual(code, 0)
        self.assertIn("a further root needs 'entry'", err)


if __name__ == "__main__":
    unittest.main()
