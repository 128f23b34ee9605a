// The conference membership documents: golden compact texts written byte for
// byte, long names and prefixed roots read back, the lenient reading rules,
// the rejections that keep undefined ids and mixed choices out, writers that
// stop when the output cannot grow, and the result code texts.
#include <string>

#include "SignalingTestSupport.h"
#include "ZelCoreTestSupport.h"
#include "ZelCmcp.h"
#include "ZelProtocolConstants.h"
#include "ZelScxpSchema.h"

namespace {

// Fixture for the conference membership tests. Its helpers turn a record into text, or a text into
// a record and back, so that a test can compare plain strings. The two marker results keep apart a
// parse that gave nothing and a writer that reported false, and neither can be taken for a
// document.
class ZelCmcpTest : public SignalingTest
{
protected:
    // Serves the ordinary records and output strings. Tests that make allocations fail build or
    // receive another allocator for that, so the texts written through the helpers here stay
    // usable as the expected side of a comparison.
    ZelTextTestAllocator alloc_;

    // The defaults, no namespace and compact names, are the form in which the golden texts are
    // written. The result is a std::string, so it outlives the TestString that the writer filled.
    std::string EncodeCommands(const ZelCmcpCommands *c, bool ns = false, bool compact = true)
    {
        TestString out(alloc_.get());
        if (!ZelCmcpCommandsEncode(c, ns ? ZEL_TRUE : ZEL_FALSE, compact ? ZEL_TRUE : ZEL_FALSE, out.get()))
            return "<failed>";
        return Written(out.str());
    }
    // The same for replies. A writer that reports false yields the marker and whatever it had
    // already written is dropped, so tests on partial output call the writer directly.
    std::string EncodeReplies(const ZelCmcpReplies *r, bool ns = false, bool compact = true)
    {
        TestString out(alloc_.get());
        if (!ZelCmcpRepliesEncode(r, ns ? ZEL_TRUE : ZEL_FALSE, compact ? ZEL_TRUE : ZEL_FALSE, out.get()))
            return "<failed>";
        return Written(out.str());
    }
    // Decodes and writes back compactly; "<rejected>" when the parse gives nothing.
    std::string RoundCommands(const std::string &doc)
    {
        // The decoded record belongs to this helper, which has to write it before deleting it. The
        // early return needs no delete because nothing was decoded.
        ZelCmcpCommands *c = ZelCmcpCommandsDecodeCStr(doc.c_str(), alloc_.get());
        if (c == nullptr)
            return "<rejected>";
        // A write failure passes through as "<failed>", so a failing comparison shows whether
        // reading or writing went wrong.
        std::string out = EncodeCommands(c);
        ZelCmcpCommandsDelete(c);
        return out;
    }
    // The replies counterpart, used for the rules on mixed content and repeated bodies.
    std::string RoundReplies(const std::string &doc)
    {
        ZelCmcpReplies *r = ZelCmcpRepliesDecodeCStr(doc.c_str(), alloc_.get());
        if (r == nullptr)
            return "<rejected>";
        std::string out = EncodeReplies(r);
        ZelCmcpRepliesDelete(r);
        return out;
    }
};

// One command per body, compact names; the writer's own output for the record
// that this text decodes to.
const char kCommandsGolden[] =
    "<commands version=\"5\"><from>sip:alice@example.com</from>"
    "<command><dialogId><local>1</local></dialogId><cJoin><c>sip:conf@example.com</c><mid>mesh-1</mid>"
    "<src><id>1</id><type>audio</type><en>true</en></src>"
    "<src><id>2</id><nm>Cam &lt;1>]]&gt;</nm><type>video</type><lbl>main</lbl><en>false</en></src>"
    "<src><id>3</id><type>application</type><en>true</en></src></cJoin></command>"
    "<command isFocus=\"true\"><dialogId><local>2</local><remote>9</remote></dialogId><cAcc></cAcc></command>"
    "<command><dialogId><local>3</local></dialogId><cRej></cRej></command>"
    "<command><dialogId><local>4</local></dialogId><cLeave><c>sip:conf@example.com</c><rsn>-1</rsn></cLeave>"
    "</command>"
    "<command><dialogId><local>5</local></dialogId><cRefer><c>sip:a@example.com</c><rc>sip:b@example.com</rc>"
    "</cRefer></command>"
    "<command><dialogId><local>6</local></dialogId><cShow><sid>7</sid><state>auto</state></cShow></command>"
    "<command><dialogId><local>7</local></dialogId><cShowSel><vid policy=\"Hide Self\">"
    "<gen id=\"1\" state=\"on\"></gen><gen id=\"2\" state=\"off\"></gen></vid>"
    "<aud><ct>3</ct><pl>loudestSpeaker</pl></aud></cShowSel></command>"
    "<command><dialogId><local>8</local></dialogId><sub><rsrc>sip:r1@example.com</rsrc>"
    "<rsrc>sip:r2@example.com</rsrc><pkg>participants</pkg><dur>3600</dur></sub></command>"
    "<command><dialogId><local>9</local></dialogId><cUnsub><rsrc>sip:r1@example.com</rsrc>"
    "<pkg>participants</pkg></cUnsub></command>"
    "<command><dialogId><local>10</local></dialogId><noti><rsrc>sip:r1@example.com</rsrc><pkg>participants</pkg>"
    "<evt>a &lt; b &amp; c</evt><et>tag-1</et></noti></command>"
    "<command><dialogId><local>11</local></dialogId><genc protocol=\"chat\" source=\"sip:a@example.com\" "
    "destination=\"sip:b@example.com\"><cnt>hello</cnt></genc></command>"
    "<command><dialogId><local>12</local></dialogId><odd a=\"1\">t&amp;u<in/></odd></command>"
    "</commands>";

// The first reply has a body and no error text, the second an error text, a remote dialog id and
// no body, so both optional parts are seen present and absent. In the text, "<", "&" and the quote
// are written as references while ">" stays as it is.
const char kRepliesGolden[] =
    "<replies version=\"5\"><from>sip:focus@example.com</from>"
    "<reply result=\"200\"><dialogId><local>8</local></dialogId><subAck><dur>3600</dur></subAck></reply>"
    "<reply result=\"404\"><dialogId><local>4</local><remote>1</remote></dialogId>"
    "<errorInfo>no &lt;dialog> &amp; &quot;none&quot;</errorInfo></reply></replies>";

// The other alternative of the replies content: one version mismatch element in the place where
// the reply list would stand.
const char kMismatchGolden[] =
    "<replies version=\"5\"><from>sip:focus@example.com</from>"
    "<verMis id=\"x1\" currentVersion=\"5\"></verMis></replies>";

// xmllint's verdict on doc against the compact schema written by hand from
// the protocol's tables: empty when the document validates.
std::string SchemaErrors(const std::string &doc)
{
    // xmllint is given a file here, so the document goes to disk first and is removed again before
    // the verdict is looked at.
    std::string file = TempFile(doc);
    int status;
    // The redirection folds the error stream into the captured text, because xmllint reports its
    // verdict there.
    std::string out = RunCommand("xmllint --noout --schema " ZEL_SIGNALING_TEST_SCHEMAS "/ZelCmcpCompact.xsd " + file +
                                     " 2>&1",
                                 &status);
    RunCommand("rm -f " + file, &status);
    return out.find(" validates") != std::string::npos ? "" : out;
}

// The commands golden with its unknown body in a namespace of its own: the
// schema accepts kept elements only from other namespaces.
std::string WithNamespacedUnknownBody()
{
    // Works on a copy, since the golden itself must keep its element without a namespace for the
    // byte for byte tests.
    std::string doc = kCommandsGolden;
    doc.replace(doc.find("<odd a=\"1\">"), 12, "<x:odd xmlns:x=\"urn:x\" a=\"1\">");
    doc.replace(doc.find("</odd>"), 6, "</x:odd>");
    return doc;
}

// The schema judges the goldens first, then what the writer makes of the decoded record, then
// three documents that must fail: a command without a dialogId, a version mismatch followed by a
// reply, and a show state spelled "On". On the last one the schema is stricter than the reader,
// which takes such a text and writes the state back empty, as ReadingRules shows.
TEST_F(ZelCmcpTest, WrittenDocumentsValidateAgainstTheCompactSchema)
{
    // Building std::string elements lets the one computed text and the two literals share a loop.
    // The commands golden takes part in its namespaced form because its plain unknown body belongs
    // to no namespace.
    for (const std::string &golden : {WithNamespacedUnknownBody(), std::string(kRepliesGolden),
                                      std::string(kMismatchGolden)})
        EXPECT_EQ(SchemaErrors(golden), "") << golden;
    // The writer's own output of the golden record.
    ZelCmcpCommands *c = ZelCmcpCommandsDecodeCStr(WithNamespacedUnknownBody().c_str(), alloc_.get());
    // An assertion, since the writer below needs a record to work on.
    ASSERT_NE(c, nullptr);
    std::string written = EncodeCommands(c);
    ZelCmcpCommandsDelete(c);
    // Kept elements lose their namespace declarations; the test puts the
    // declaration back on the root to judge the rest.
    written.replace(0, 9, "<commands xmlns:x=\"urn:x\"");
    EXPECT_EQ(SchemaErrors(written), "") << written;
    // The schema is no formality: documents the binding rejects fail it too.
    for (const char *bad : {"<commands version=\"5\"><from>f</from><command><cAcc/></command></commands>",
                            "<replies version=\"5\"><from>f</from><verMis id=\"x\" currentVersion=\"5\"/>"
                            "<reply result=\"200\"><dialogId><local>1</local></dialogId></reply></replies>",
                            "<commands version=\"5\"><from>f</from><command><dialogId><local>1</local></dialogId>"
                            "<cShow><sid>7</sid><state>On</state></cShow></command></commands>"})
        EXPECT_NE(SchemaErrors(bad), "") << bad;
}

// Three views of one document: the getters on the decoded record, the text the writer gives back,
// and the values that a second XML reader finds in that text. A mistake made alike by the decoder
// and the writer would survive the round trip but show in the first or the last view.
TEST_F(ZelCmcpTest, CommandsGoldenReadsAndWritesByteForByte)
{
    ZelCmcpCommands *c = ZelCmcpCommandsDecodeCStr(kCommandsGolden, alloc_.get());
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(ZelCmcpCommandsIsVersionSupported(c));
    // The golden has no atomic attribute, and the getter tells that by null. The default of "0" in
    // the schema tables is not substituted here.
    EXPECT_EQ(ZelCmcpCommandsGetAtomic(c), nullptr);
    EXPECT_STREQ(ZelCmcpCommandsGetFromCStr(c), "sip:alice@example.com");
    ZelVector_ZelCmcpCommand *list = ZelCmcpCommandsGetCommand(c);
    // The count is asserted, not just expected, because the code below indexes the list up to
    // entry 11.
    ASSERT_EQ(ZelVector_ZelCmcpCommandSize(list), 12u);
    // In the order of the golden's commands, so that one index serves both the list and this
    // table.
    const ZelUint32 tags[] = {
        ZELCMCPCOMMANDBODY_conferenceJoin,  ZELCMCPCOMMANDBODY_conferenceAccept,
        ZELCMCPCOMMANDBODY_conferenceReject, ZELCMCPCOMMANDBODY_conferenceLeave,
        ZELCMCPCOMMANDBODY_conferenceRefer, ZELCMCPCOMMANDBODY_conferenceShow,
        ZELCMCPCOMMANDBODY_conferenceShowSelected, ZELCMCPCOMMANDBODY_subscribe,
        ZELCMCPCOMMANDBODY_unsubscribe,     ZELCMCPCOMMANDBODY_notify,
        ZELCMCPCOMMANDBODY_genericCommand,  ZELCMCPCOMMANDBODY_unparsed,
    };
    for (ZelUint32 i = 0; i < 12; ++i)
    {
        // The vector's begin is a plain pointer to its elements, so entry i is reached by pointer
        // arithmetic and stays owned by the record.
        const ZelCmcpCommand *cmd = list->begin + i;
        EXPECT_EQ(ZelCmcpCommandBodyGetType(&cmd->body), tags[i]) << i;
        // The golden numbers its local dialog ids 1 to 12, so command i must carry i + 1. A
        // command dropped or swapped shows here even if its tag happened to match.
        EXPECT_EQ(cmd->header.dialogId.local, i + 1);
    }
    const ZelCmcpConferenceJoin *join = ZelCmcpCommandBodyGetConferenceJoin(&list->begin[0].body);
    ASSERT_NE(join, nullptr);
    EXPECT_STREQ(ZelCmcpConferenceJoinGetMeshIdCStr(join), "mesh-1");
    EXPECT_EQ(ZelVector_ZelProtocolSourceSize(&join->sources), 3u);
    // Optional values come back as pointers, null when absent. The second command is the only one
    // in the golden that has the attribute, so it can be dereferenced here.
    EXPECT_EQ(*ZelCmcpCommandGetIsFocus(&list->begin[1]), 1);
    // The reason is signed: the text "-1" must come back as -1 and not as a large unsigned number.
    EXPECT_EQ(*ZelCmcpConferenceLeaveGetReason(ZelCmcpCommandBodyGetConferenceLeave(&list->begin[3].body)), -1);
    const ZelCmcpConferenceShow *show = ZelCmcpCommandBodyGetConferenceShow(&list->begin[5].body);
    EXPECT_EQ(show->sourceId, 7u);
    // The enumeration constants are cast because the stored value is an unsigned integer, which
    // gives both sides of the comparison one type.
    EXPECT_EQ(show->state, (ZelUint32)ZELCMCPSTREAMSTATE_auto);
    const ZelCmcpConferenceShowSelected *sel = ZelCmcpCommandBodyGetConferenceShowSelected(&list->begin[6].body);
    ASSERT_NE(ZelCmcpConferenceShowSelectedGetVideo(sel), nullptr);
    // The text value has a space, "Hide Self", where the constant has an underscore.
    EXPECT_EQ(*ZelCmcpDynamicVideoGetPolicy(&sel->video), (ZelUint32)ZELCMCPSELFVIEWPOLICY_Hide_Self);
    EXPECT_EQ(ZelVector_ZelCmcpGenerationSize(&sel->video.generation), 2u);
    EXPECT_EQ(sel->audio.count, 3u);
    // An anyType value's character data reads with its references resolved.
    EXPECT_STREQ(ZelCmcpNotifyGetEventCStr(ZelCmcpCommandBodyGetNotify(&list->begin[9].body)), "a < b & c");
    // An unknown body is kept as markup, not as character data: the reference in "t&amp;u" stays
    // escaped, unlike the event text above, and the empty element comes back with a separate end
    // tag.
    EXPECT_EQ(Str(ZelCmcpCommandBodyGetUnparsed(&list->begin[11].body)), "<odd a=\"1\">t&amp;u<in></in></odd>");

    // Set as plain text, the event is written escaped, and read back as that XML.
    ZelCmcpNotifySetEventCStr(ZelCmcpCommandBodyGetNotify(&list->begin[9].body), "a < b & c");
    // Written after the event was set, so this text covers both decoded values and one stored
    // through a setter.
    const std::string written = EncodeCommands(c);
    std::string expected = kCommandsGolden;
    // An empty element is written with its end tag.
    expected.replace(expected.find("<in/>"), 5, "<in></in>");
    // Apart from the empty element, the writer must reproduce the golden exactly, including
    // attribute order and the characters it chooses to escape.
    EXPECT_EQ(written, expected);
    ZelCmcpCommandsDelete(c);

    // The expressions are evaluated on the parsed root, here called r. Their indexes count from 0,
    // so command 9 is the notify with dialog id 10, and command 6 is the show selected with dialog
    // id 7.
    const std::vector<std::string> read = PyRead(written, {
        "r.find('from').text", "len(r.findall('command'))", "r.findall('command')[9].find('noti/evt').text",
        "r.findall('command')[0].findall('cJoin/src')[1].find('nm').text",
        "r.findall('command')[6].find('cShowSel/vid').get('policy')",
        "r.findall('command')[10].find('genc').get('destination')",
        "r.findall('command')[3].find('cLeave/rsn').text",
    });
    // Strings come back in Python's quoted form and numbers bare, hence the inner quotes around
    // the texts and none around the 12. The reason is quoted because an element's text is a string
    // whatever it holds.
    const std::vector<std::string> want = {"'sip:alice@example.com'", "12", "'a < b & c'", "'Cam <1>]]>'",
                                           "'Hide Self'", "'sip:b@example.com'", "'-1'"};
    EXPECT_EQ(read, want);
}

// Covers both alternatives of the replies content in turn. For each one the getter of the other
// alternative must give null, which is how a caller tells a list of replies from a version
// mismatch.
TEST_F(ZelCmcpTest, RepliesGoldenReadsAndWritesByteForByte)
{
    ZelCmcpReplies *r = ZelCmcpRepliesDecodeCStr(kRepliesGolden, alloc_.get());
    ASSERT_NE(r, nullptr);
    // The alternative is asserted first, because the reply getter gives null for any other one and
    // the code below reads through its result.
    ASSERT_EQ(ZelCmcpRepliesContentGetType(&r->content), (ZelUint32)ZELCMCPREPLIESCONTENT_reply);
    const ZelVector_ZelCmcpReply *replies = ZelCmcpRepliesContentGetReply(&r->content);
    ASSERT_EQ(ZelVector_ZelCmcpReplySize(replies), 2u);
    EXPECT_EQ(replies->begin[0].attributes.result, 200);
    ASSERT_NE(ZelCmcpReplyGetBody(&replies->begin[0]), nullptr);
    EXPECT_EQ(ZelCmcpReplyBodyGetSubscribeAck(&replies->begin[0].body)->duration, 3600u);
    // The references in the golden's error text are resolved on reading: "&lt;dialog>" becomes
    // "<dialog>" and "&quot;" a plain quote.
    EXPECT_STREQ(ZelCmcpReplyGetErrorInfoCStr(&replies->begin[1]), "no <dialog> & \"none\"");
    // Absent in the golden, so null, which is distinct from an attribute that is present and
    // false.
    EXPECT_EQ(ZelCmcpReplyGetIsFocus(&replies->begin[1]), nullptr);
    EXPECT_EQ(ZelCmcpRepliesContentGetVersionMismatch(&r->content), nullptr);
    // Here the written text equals the golden without any adjustment, as it has no self-closed
    // element.
    EXPECT_EQ(EncodeReplies(r), kRepliesGolden);
    // The pointers into the reply list end with the record. The variable is then used again for
    // the second document.
    ZelCmcpRepliesDelete(r);

    r = ZelCmcpRepliesDecodeCStr(kMismatchGolden, alloc_.get());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(ZelCmcpRepliesContentGetType(&r->content), (ZelUint32)ZELCMCPREPLIESCONTENT_versionMismatch);
    EXPECT_EQ(ZelCmcpRepliesContentGetReply(&r->content), nullptr);
    EXPECT_EQ(EncodeReplies(r), kMismatchGolden);
    ZelCmcpRepliesDelete(r);

    // Reads the golden itself, not the written text, with the second XML reader. The comparison
    // above has already shown the two to be the same.
    const std::vector<std::string> read =
        PyRead(kRepliesGolden, {"r.findall('reply')[1].find('errorInfo').text", "r.find('reply/subAck/dur').text"});
    EXPECT_EQ(read, (std::vector<std::string>{"'no <dialog> & \"none\"'", "'3600'"}));
}

// The reply list's writer with the element name alone: every reply in order
// under that name, long or compact children; stopped by an output that
// cannot grow, it reports false with the replies before it written whole.
TEST_F(ZelCmcpTest, ReplyListWriterTakesTheNameAlone)
{
    // The record stays alive to the end of the test, because the reply list used by all the
    // writers below is part of it.
    ZelCmcpReplies *r = ZelCmcpRepliesDecodeCStr(kRepliesGolden, alloc_.get());
    ASSERT_NE(r, nullptr);
    const ZelVector_ZelCmcpReply *replies = ZelCmcpRepliesContentGetReply(&r->content);
    ASSERT_NE(replies, nullptr);
    const std::string compact =
        "<reply result=\"200\"><dialogId><local>8</local></dialogId><subAck><dur>3600</dur></subAck></reply>"
        "<reply result=\"404\"><dialogId><local>4</local><remote>1</remote></dialogId>"
        "<errorInfo>no &lt;dialog> &amp; &quot;none&quot;</errorInfo></reply>";
    // In this text just the acknowledgement and its duration have a shorter form. The dialog id
    // with its children and errorInfo are spelled alike in both.
    const std::string longNames =
        "<reply result=\"200\"><dialogId><local>8</local></dialogId>"
        "<subscribeAck><duration>3600</duration></subscribeAck></reply>"
        "<reply result=\"404\"><dialogId><local>4</local><remote>1</remote></dialogId>"
        "<errorInfo>no &lt;dialog> &amp; &quot;none&quot;</errorInfo></reply>";
    // Two overloads are compared for each flag: one takes the element name alone, the other also a
    // prefix and a namespace, both given empty here. With those empty the two must agree.
    for (bool isCompact : {true, false})
    {
        TestString byName(alloc_.get());
        TestString asElement(alloc_.get());
        const ZelBool flag = isCompact ? ZEL_TRUE : ZEL_FALSE;
        EXPECT_TRUE(ZelVector_ZelCmcpReplySerialize(replies, "reply", flag, byName.get()));
        EXPECT_TRUE(ZelVector_ZelCmcpReplySerialize(replies, "reply", "", "", flag, asElement.get()));
        EXPECT_EQ(byName.str(), isCompact ? compact : longNames);
        EXPECT_EQ(asElement.str(), byName.str());
    }

    // The 8 is the length of "</reply>", which makes this the offset just after the first reply.
    // That reply is 97 characters long, so firstEnd is 97.
    const size_t firstEnd = compact.find("</reply>") + 8;
    // The rooms are 0, 96 and 107: nothing fits, the first reply lacks its last character, and the
    // first reply fits but the second is cut.
    for (size_t room : {(size_t)0, firstEnd - 1, firstEnd + 10})
    {
        // Made anew for each room, so that a failure set up for one round does not carry over to
        // the next.
        ZelTextTestAllocator a;
        std::string text;
        bool ok;
        {
            TestString out(a.get());
            // The room has to be reserved before failures are switched on, since this allocation
            // must succeed.
            ASSERT_TRUE(ZelStringReserve(out.get(), (ZelUint32)room));
            // From here on the output has what was reserved and no more.
            a.FailAt(1, true);
            ok = ZelVector_ZelCmcpReplySerialize(replies, "reply", ZEL_TRUE, out.get()) != ZEL_FALSE;
            // Copied out inside the block, because the output string ends with it.
            text = out.str();
        }
        EXPECT_FALSE(ok) << room;
        // Comparing as many characters as were written tests that the text is a prefix of the full
        // one. It holds for an empty text as well.
        EXPECT_EQ(compact.compare(0, text.size(), text), 0) << room << ": " << text;
        // Both sides are conditions, so this demands the whole first reply for room 107 and its
        // absence for rooms 0 and 96.
        EXPECT_EQ(text.size() >= firstEnd, room >= firstEnd) << room << ": " << text;
    }
    ZelCmcpRepliesDelete(r);
}

// The decoder's DEBUG trace of element texts shows a credential's text
// masked, in its long and its compact name; other texts as they are.
TEST_F(ZelCmcpTest, DecoderTraceMasksCredentialTexts)
{
    // Collects the log lines that the decoder emits, to be searched by level and text.
    zeltest::CapturingListener log;
    // The two documents differ in the credential element's name alone, so the same three
    // expectations fit both.
    for (const char *document :
         {"<commands version=\"1\"><from>f</from><command><dialogId><local>3</local></dialogId>"
          "<authinfo algorithm=\"md5\">hunter2</authinfo><sub><rsrc>r</rsrc><pkg>p</pkg><dur>5</dur></sub>"
          "</command></commands>",
          "<commands version=\"1\"><from>f</from><command><dialogId><local>3</local></dialogId>"
          "<auth algorithm=\"md5\">hunter2</auth><sub><rsrc>r</rsrc><pkg>p</pkg><dur>5</dur></sub>"
          "</command></commands>"})
    {
        SCOPED_TRACE(document);
        // Without this the second document would be counted together with the lines of the first,
        // and the counts of 1 below would fail.
        log.Clear();
        ZelCmcpCommands *c = ZelCmcpCommandsDecodeCStr(document, alloc_.get());
        ASSERT_NE(c, nullptr);
        ZelCmcpCommandsDelete(c);
        // Taken alone this would also hold if nothing were traced at all, so the next two lines
        // demand that the trace is there.
        EXPECT_TRUE(log.Find(ZEL_LOG_LEVEL_DEBUG, "hunter2").empty());
        // One masked entry for the one credential, so no other text of the document may be masked
        // either.
        EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_DEBUG, "Appended [***]").size(), 1u);
        // The resource is the one element whose whole text is "r". Seeing it once shows that
        // ordinary texts are still traced in the clear.
        EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_DEBUG, "Appended [r]").size(), 1u);
    }
}

// One record in several spellings. The compact text is the common measure: long names, a mix of
// names, the namespace form and the compact text itself must all lead to it.
TEST_F(ZelCmcpTest, LongNamesAndPrefixedRootsReadToTheSameRecord)
{
    // The root's prefix is bound to a foreign namespace on purpose: the reader accepts the root by
    // its local name. The "TRUE" in capitals must come out as "true".
    const char longForm[] =
        "<p:commands xmlns:p=\"urn:other\" version=\"5\"><from>sip:alice@example.com</from>"
        "<command><dialogId><local>1</local></dialogId><conferenceJoin><conference>sip:c</conference>"
        "<meshId>m</meshId><sources><id>1</id><name>n</name><type>audio</type><label>l</label>"
        "<enabled>TRUE</enabled></sources></conferenceJoin></command>"
        "<command><dialogId><local>2</local></dialogId><conferenceShowSelected><video>"
        "<generation id=\"1\" state=\"on\"></generation></video><application></application>"
        "<audio><count>3</count><policy>loudestSpeaker</policy></audio></conferenceShowSelected></command>"
        "<command><dialogId><local>3</local></dialogId><authinfo algorithm=\"md5\">s</authinfo>"
        "<subscribe><resource>r</resource><package>p</package><duration>5</duration></subscribe></command>"
        "<command><dialogId><local>4</local></dialogId><notify><resource>r</resource><package>p</package>"
        "<event>e</event><eTag>t</eTag></notify></command>"
        "<command><dialogId><local>5</local></dialogId><genericCommand protocol=\"x\"><content>c</content>"
        "</genericCommand></command></p:commands>";
    // What the long text must become. The namespace declaration and the prefix are gone, while
    // names without a shorter form, such as dialogId, id and type, are unchanged.
    const char shortForm[] =
        "<commands version=\"5\"><from>sip:alice@example.com</from>"
        "<command><dialogId><local>1</local></dialogId><cJoin><c>sip:c</c>"
        "<mid>m</mid><src><id>1</id><nm>n</nm><type>audio</type><lbl>l</lbl>"
        "<en>true</en></src></cJoin></command>"
        "<command><dialogId><local>2</local></dialogId><cShowSel><vid>"
        "<gen id=\"1\" state=\"on\"></gen></vid><app></app>"
        "<aud><ct>3</ct><pl>loudestSpeaker</pl></aud></cShowSel></command>"
        "<command><dialogId><local>3</local></dialogId><auth algorithm=\"md5\">s</auth>"
        "<sub><rsrc>r</rsrc><pkg>p</pkg><dur>5</dur></sub></command>"
        "<command><dialogId><local>4</local></dialogId><noti><rsrc>r</rsrc><pkg>p</pkg>"
        "<evt>e</evt><et>t</et></noti></command>"
        "<command><dialogId><local>5</local></dialogId><genc protocol=\"x\"><cnt>c</cnt>"
        "</genc></command></commands>";
    EXPECT_EQ(RoundCommands(longForm), shortForm);
    // Mixed names, and the compact text itself, read the same.
    std::string mixed = shortForm;
    // The replaced piece "<c>sip:c</c>" is 12 characters long: 3 for the start tag, 5 for the text
    // and 4 for the end tag.
    mixed.replace(mixed.find("<c>sip:c</c>"), 12, "<conference>sip:c</conference>");
    EXPECT_EQ(RoundCommands(mixed), shortForm);
    // The compact text is a fixed point: reading and writing it again changes nothing.
    EXPECT_EQ(RoundCommands(shortForm), shortForm);

    // Long-name writing, and the namespace form, read back to the same record.
    ZelCmcpCommands *c = ZelCmcpCommandsDecodeCStr(shortForm, alloc_.get());
    ASSERT_NE(c, nullptr);
    // The second flag chooses the names and the first the namespace, so this is the long form
    // without a namespace and the next line the compact form with one.
    const std::string longWritten = EncodeCommands(c, false, false);
    const std::string nsWritten = EncodeCommands(c, true, true);
    ZelCmcpCommandsDelete(c);
    // Searching backwards from position 0 can match at the start and nowhere else, so this is a
    // test for the beginning of the text.
    EXPECT_EQ(nsWritten.rfind("<ZelCmcp:commands xmlns:ZelCmcp=\"" ZEL_NAMESPACE_CMCP "\" version=\"5\">", 0), 0u)
        << nsWritten;
    // Pins the value behind the macro. The line before would follow any change of it, as it builds
    // its expected text from the same macro.
    EXPECT_EQ(ZEL_NAMESPACE_CMCP, std::string("http://schemas.example.com/ns/ZelCmcp.xsd"));
    // Shows that long names were really written. The round trip below would succeed with compact
    // ones too.
    EXPECT_NE(longWritten.find("<conferenceJoin><conference>"), std::string::npos);
    EXPECT_EQ(RoundCommands(longWritten), shortForm);
    EXPECT_EQ(RoundCommands(nsWritten), shortForm);

    // The numbers use other bases: result "0xC8" is 12 * 16 + 8 = 200, and duration "010" is
    // octal, so 8.
    const char repliesLong[] =
        "<x:replies xmlns:x=\"urn:elsewhere\" version=\"5\"><from>f</from><reply result=\"0xC8\">"
        "<dialogId><local>1</local></dialogId><authinfo>a</authinfo><duration>010</duration>"
        "<subscribeAck><duration>7</duration></subscribeAck></reply></x:replies>";
    // The duration directly under the reply keeps its long name in the compact form, while the one
    // inside the acknowledgement becomes "dur".
    EXPECT_EQ(RoundReplies(repliesLong),
              "<replies version=\"5\"><from>f</from><reply result=\"200\"><dialogId><local>1</local></dialogId>"
              "<auth>a</auth><duration>8</duration><subAck><dur>7</dur></subAck></reply></replies>");
}

// One row of the tables below: a label, a text to read, and the text that must come back after
// reading and writing.
struct ReadingCase
{
    // Printed when the row fails, since all rows of a table share one expectation.
    const char *what;
    // Passed to the decoder as a C string, so it ends at the first zero byte.
    const char *doc;
    const char *written;  // "<rejected>" when the parse must give nothing
};

// String literals as macros, so that the neighbouring literals of a row are joined into one
// document. This one opens a command with dialog id 1 and leaves it ready for a body.
#define CMD_OPEN "<commands version=\"5\"><from>f</from><command><dialogId><local>1</local></dialogId>"
// Also closes rows that write their own opening, such as those that need an isFocus attribute on
// the command.
#define CMD_CLOSE "</command></commands>"

// The reader's leniency as a table. Values are treated mildly: an unknown enumeration text is kept
// as an unknown value and written empty, and a number that does not parse reads 0. Structure is
// treated strictly: a command before from, a missing dialogId, a second body or an unknown element
// inside a dialogId gives no record at all.
TEST_F(ZelCmcpTest, ReadingRules)
{
    // Numbers follow C's prefixes and stop at the first character that does not fit: "0x1F" reads
    // 31, "010" reads 8, "12abc" reads 12 and "abc" reads 0. For isFocus, "TRUE" and "1" are true,
    // while "yes" reads false but still counts as present, so it is written. An undeclared
    // attribute keeps its value but loses its name, so foo="1" returns as unparsedAttr="1".
    const ReadingCase cases[] = {
        {"undeclared attribute goes to unparsedAttr", CMD_OPEN "<cJoin foo=\"1\"><c>x</c></cJoin>" CMD_CLOSE,
         CMD_OPEN "<cJoin unparsedAttr=\"1\"><c>x</c></cJoin>" CMD_CLOSE},
        {"unknown child kept verbatim", CMD_OPEN "<cJoin><c>x</c><x a=\"&lt;\">t&amp;u</x></cJoin>" CMD_CLOSE,
         CMD_OPEN "<cJoin><c>x</c><x a=\"&lt;\">t&amp;u</x></cJoin>" CMD_CLOSE},
        {"known after unknown stays unparsed", CMD_OPEN "<cJoin><c>x</c><x/><mid>m</mid></cJoin>" CMD_CLOSE,
         CMD_OPEN "<cJoin><c>x</c><x></x><mid>m</mid></cJoin>" CMD_CLOSE},
        {"isFocus TRUE", "<commands version=\"5\"><from>f</from><command isFocus=\"TRUE\"><dialogId><local>1</local>"
                         "</dialogId><cAcc/>" CMD_CLOSE,
         "<commands version=\"5\"><from>f</from><command isFocus=\"true\"><dialogId><local>1</local>"
         "</dialogId><cAcc></cAcc>" CMD_CLOSE},
        {"isFocus 1", "<commands version=\"5\"><from>f</from><command isFocus=\"1\"><dialogId><local>1</local>"
                      "</dialogId><cAcc/>" CMD_CLOSE,
         "<commands version=\"5\"><from>f</from><command isFocus=\"true\"><dialogId><local>1</local>"
         "</dialogId><cAcc></cAcc>" CMD_CLOSE},
        {"isFocus yes", "<commands version=\"5\"><from>f</from><command isFocus=\"yes\"><dialogId><local>1</local>"
                        "</dialogId><cAcc/>" CMD_CLOSE,
         "<commands version=\"5\"><from>f</from><command isFocus=\"false\"><dialogId><local>1</local>"
         "</dialogId><cAcc></cAcc>" CMD_CLOSE},
        {"unknown show state is written empty", CMD_OPEN "<cShow><sid>0x1F</sid><state>On</state></cShow>" CMD_CLOSE,
         CMD_OPEN "<cShow><sid>31</sid><state></state></cShow>" CMD_CLOSE},
        {"unknown generation state is written empty",
         CMD_OPEN "<cShowSel><vid policy=\"none\"><gen id=\"1\" state=\"On\"/></vid></cShowSel>" CMD_CLOSE,
         CMD_OPEN "<cShowSel><vid policy=\"\"><gen id=\"1\" state=\"\"></gen></vid></cShowSel>" CMD_CLOSE},
        {"numbers: octal, numeric prefix, letters", CMD_OPEN "<cLeave><c>x</c><rsn>010</rsn></cLeave>" CMD_CLOSE,
         CMD_OPEN "<cLeave><c>x</c><rsn>8</rsn></cLeave>" CMD_CLOSE},
        {"letters alone read 0", CMD_OPEN "<sub><rsrc>r</rsrc><pkg>p</pkg><dur>abc</dur></sub>" CMD_CLOSE,
         CMD_OPEN "<sub><rsrc>r</rsrc><pkg>p</pkg><dur>0</dur></sub>" CMD_CLOSE},
        {"subscribe without package", CMD_OPEN "<sub><rsrc>r</rsrc><dur>12abc</dur></sub>" CMD_CLOSE,
         CMD_OPEN "<sub><rsrc>r</rsrc><pkg></pkg><dur>12</dur></sub>" CMD_CLOSE},
        {"event child element kept as text", CMD_OPEN "<noti><rsrc>r</rsrc><pkg>p</pkg><evt>a<b c=\"1\">d</b></evt>"
                                             "<et>t</et></noti>" CMD_CLOSE,
         CMD_OPEN "<noti><rsrc>r</rsrc><pkg>p</pkg><evt>a&lt;b c=&quot;1&quot;>d&lt;/b></evt><et>t</et></noti>" CMD_CLOSE},
        {"attribute on event", CMD_OPEN "<noti><rsrc>r</rsrc><pkg>p</pkg><evt q=\"1\">e</evt><et>t</et></noti>" CMD_CLOSE,
         "<rejected>"},
        {"prefixed version is not the version", "<commands p:version=\"5\"><from>f</from></commands>", "<rejected>"},
        {"command before from", "<commands version=\"5\"><command><dialogId><local>1</local></dialogId><cAcc/>"
                                "</command></commands>",
         "<rejected>"},
        {"from only", "<commands version=\"5\"><from>f</from></commands>",
         "<commands version=\"5\"><from>f</from></commands>"},
        {"empty commands", "<commands version=\"5\"/>", "<commands version=\"5\"><from></from></commands>"},
        {"atomic 7 kept", "<commands atomic=\"7\" version=\"5\"><from>f</from></commands>",
         "<commands atomic=\"7\" version=\"5\"><from>f</from></commands>"},
        {"body tag 0 writes only the header", CMD_OPEN CMD_CLOSE, CMD_OPEN CMD_CLOSE},
        {"command without dialogId", "<commands version=\"5\"><from>f</from><command><cAcc/></command></commands>",
         "<rejected>"},
        {"dialogId without local", "<commands version=\"5\"><from>f</from><command><dialogId><remote>2</remote>"
                                   "</dialogId><cAcc/></command></commands>",
         "<rejected>"},
        {"two bodies", CMD_OPEN "<cAcc/><cRej/>" CMD_CLOSE, "<rejected>"},
        {"unknown element in a dialogId", "<commands version=\"5\"><from>f</from><command><dialogId><local>1</local>"
                                          "<zz/></dialogId><cAcc/></command></commands>",
         "<rejected>"},
        {"unknown root", "<replies version=\"5\"><from>f</from></replies>", "<rejected>"},
        {"empty text", "", "<rejected>"},
        {"unclosed", "<commands version=\"5\"><from>f</from>", "<rejected>"},
    };
    // A row that is refused and one that is rewritten go through the same comparison, because the
    // helper turns a failed parse into a marker text.
    for (const ReadingCase &c : cases)
        EXPECT_EQ(RoundCommands(c.doc), c.written) << c.what;

    // The content is a choice, so replies and a version mismatch exclude each other in either
    // order. An unknown element counts as a body: alone it is kept, but after an acknowledgement
    // it is a second body and the document is refused. The last row shows that an unsupported
    // version number is no reason to refuse.
    const ReadingCase replyCases[] = {
        {"reply then versionMismatch", "<replies version=\"5\"><from>f</from><reply result=\"1\"><dialogId><local>1"
                                       "</local></dialogId></reply><verMis id=\"a\" currentVersion=\"5\"/></replies>",
         "<rejected>"},
        {"versionMismatch then reply", "<replies version=\"5\"><from>f</from><verMis id=\"a\" currentVersion=\"5\"/>"
                                       "<reply result=\"1\"><dialogId><local>1</local></dialogId></reply></replies>",
         "<rejected>"},
        {"two bodies in a reply", "<replies version=\"5\"><from>f</from><reply result=\"1\"><dialogId><local>1</local>"
                                  "</dialogId><subAck><dur>1</dur></subAck><zz/></reply></replies>",
         "<rejected>"},
        {"unknown reply body kept", "<replies version=\"5\"><from>f</from><reply result=\"1\" k=\"v\"><dialogId><local>1"
                                    "</local></dialogId><zz>q</zz></reply></replies>",
         "<replies version=\"5\"><from>f</from><reply result=\"1\" unparsedAttr=\"v\"><dialogId><local>1</local>"
         "</dialogId><zz>q</zz></reply></replies>"},
        {"missing result", "<replies version=\"5\"><from>f</from><reply><dialogId><local>1</local></dialogId>"
                           "</reply></replies>",
         "<rejected>"},
        {"from only", "<replies version=\"7\"><from>f</from></replies>",
         "<replies version=\"7\"><from>f</from></replies>"},
    };
    for (const ReadingCase &c : replyCases)
        EXPECT_EQ(RoundReplies(c.doc), c.written) << c.what;
}

// Reading and judging the version are separate steps: a document of version 4 decodes, and the
// caller has to ask whether it is supported.
TEST_F(ZelCmcpTest, VersionCheck)
{
    // Pins the number that the goldens carry, so that raising the version makes this test fail
    // along with them.
    EXPECT_EQ(ZelCmcpGetVersion(), 5);
    ZelCmcpCommands *c = ZelCmcpCommandsDecodeCStr("<commands version=\"4\"><from>f</from></commands>", alloc_.get());
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(ZelCmcpCommandsIsVersionSupported(c));
    // A document without commands gives a list of size 0.
    EXPECT_EQ(ZelVector_ZelCmcpCommandSize(ZelCmcpCommandsGetCommand(c)), 0u);
    ZelCmcpCommandsDelete(c);
    // A null record counts as unsupported, so the check can be made on the result of a failed
    // parse.
    EXPECT_FALSE(ZelCmcpCommandsIsVersionSupported(nullptr));
    EXPECT_EQ(ZelCmcpCommandsDecodeCStr(nullptr, alloc_.get()), nullptr);
    // The same text is accepted in ReadingRules, so the null allocator alone makes this one fail.
    EXPECT_EQ(ZelCmcpCommandsDecodeCStr("<commands version=\"5\"/>", nullptr), nullptr);
}

// Pins the texts including their capitals, as the comparison is case sensitive.
TEST_F(ZelCmcpTest, ResultCodeTexts)
{
    // The last three rows are codes without a text of their own: 406 lies in the gap between 405
    // and 407, 999 is past the listed ones, and 0 is below them.
    const struct
    {
        ZelInt32 code;
        const char *text;
    } cases[] = {
        {200, "OK"}, {400, "Misc. Client Error"}, {401, "Version not supported"}, {402, "Protocol violation"},
        {403, "Permission denied"}, {404, "Unknown dialog"}, {405, "Dialog terminating"}, {407, "Invalid state"},
        {408, "Interval too brief"}, {460, "Unknown conference"}, {461, "Already in conference"},
        {462, "Unknown participant"}, {463, "Unknown source"}, {464, "Wrong source type"},
        {470, "Unknown package"}, {471, "Package syntax error"}, {472, "Unknown resource"},
        {500, "Misc. server error"}, {501, "Not implemented"}, {502, "Shutting down"},
        {503, "Out of resources"}, {504, "No cryptographic support"}, {560, "Conference full"},
        {406, "Unknown error"}, {999, "Unknown error"}, {0, "Unknown error"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(ZelCmcpResultCodeToString(c.code), c.text) << c.code;
    // The command body tags end at 12, so 13 is the first value past them and must give the
    // fallback text.
    EXPECT_STREQ(ZelCmcpCommandBodyTypeToString(13), "Unknown enum");
    EXPECT_STREQ(ZelCmcpCommandBodyTypeToString(12), "ZELCMCPCOMMANDBODY_unparsed");
    EXPECT_STREQ(ZelCmcpRepliesContentTypeToString(2), "ZELCMCPREPLIESCONTENT_versionMismatch");
}

// An output that cannot grow past each length in turn: every writer up the
// tree reports false and the text written is a prefix of the full document,
// so nothing follows the element that could not be written.
TEST_F(ZelCmcpTest, WritersStopWhenTheOutputCannotGrow)
{
    // Both records live in the fixture's allocator and are reused for every room. The failing
    // allocator serves the output alone, so a false result comes from the output and not from the
    // record.
    ZelCmcpCommands *c = ZelCmcpCommandsDecodeCStr(kCommandsGolden, alloc_.get());
    ZelCmcpReplies *r = ZelCmcpRepliesDecodeCStr(kRepliesGolden, alloc_.get());
    ASSERT_NE(c, nullptr);
    ASSERT_NE(r, nullptr);
    // The reference is the writer's own text, not the golden, because the golden's self-closed
    // element is written with an end tag and the prefixes would differ from there on.
    const std::string fullCommands = EncodeCommands(c);
    const std::string fullReplies = EncodeReplies(r);
    for (int doc = 0; doc < 2; ++doc)
    {
        const std::string &full = doc == 0 ? fullCommands : fullReplies;
        // Steps one character at a time through the whole document, so the stop falls inside
        // names, attribute values, references and end tags alike.
        for (ZelUint32 room = 0; room <= full.size(); ++room)
        {
            ZelTextTestAllocator a;
            bool ok;
            std::string text;
            {
                TestString out(a.get());
                // As in the reply list test, the reservation comes before the failures start. Room
                // 0 leaves the writer with nothing beyond what an empty string may already offer.
                ASSERT_TRUE(ZelStringReserve(out.get(), room));
                a.FailAt(1, true);
                ok = doc == 0 ? ZelCmcpCommandsEncode(c, ZEL_FALSE, ZEL_TRUE, out.get())
                              : ZelCmcpRepliesEncode(r, ZEL_FALSE, ZEL_TRUE, out.get());
                text = out.str();
            }
            // One character short must already be reported. At room equal to the full size both
            // outcomes are allowed, so the test does not depend on whether the reserved room
            // counts a terminator.
            if (room < full.size()) {
                EXPECT_FALSE(ok) << room;
            }
            // Success must mean the complete text, so a writer that lost a piece and still
            // reported true is caught here. After a failure the output may be shorter, but it must
            // not contain anything out of order.
            if (ok) {
                EXPECT_EQ(text, full);
            } else {
                EXPECT_EQ(full.compare(0, text.size(), text), 0) << room << ": " << text;
            }
        }
    }
    ZelCmcpCommandsDelete(c);
    ZelCmcpRepliesDelete(r);
}

// Every allocation of decode, copy, assign and construct failing in turn:
// each either gives the whole result or reports failure, leaking nothing.
// The commands golden without its anyType bodies (notify event, generic
// content): the runtime's anyType conversion does not report a failed copy,
// so under a failed allocation those texts could come back empty.
std::string WithoutAnyTypeBodies()
{
    // A copy again, from which two whole commands are cut, leaving ten.
    std::string doc = kCommandsGolden;
    for (const char *open : {"<noti>", "<genc "})
    {
        // The second search text ends in a space because that element has attributes. The opening
        // tag found here marks the body, from which the enclosing command is located in both
        // directions.
        size_t at = doc.find(open);
        // The closing bracket in the search text keeps the root element "<commands ...>" from
        // matching.
        size_t cmd = doc.rfind("<command>", at);
        // The 10 is the length of "</command>", so the cut takes the end tag along and the
        // document stays well formed.
        size_t end = doc.find("</command>", at) + 10;
        doc.erase(cmd, end - cmd);
    }
    return doc;
}

// Every lambda follows one contract: it returns false when the operation reported failure and true
// when the whole result is there, and on both paths it releases what it built. The expected side
// is made beforehand with the fixture's allocator.
TEST_F(ZelCmcpTest, AllocationFailuresLeakNothing)
{
    const std::string golden = WithoutAnyTypeBodies();
    // Hides the golden of the same name for the rest of this function, so the code below uses the
    // shortened text. It points into the string above, which therefore must not change or end
    // before the lambdas have run.
    const char *const kCommandsGolden = golden.c_str();
    ZelCmcpCommands *ref = ZelCmcpCommandsDecodeCStr(kCommandsGolden, alloc_.get());
    ASSERT_NE(ref, nullptr);
    const std::string expected = EncodeCommands(ref);
    EveryAllocationFails([&](ZelAllocator *a) {
        ZelCmcpCommands *c = ZelCmcpCommandsDecodeCStr(kCommandsGolden, a);
        if (c == nullptr)
            return false;
        // Written through the fixture's allocator, so a failure here can't be mistaken for one of
        // the allocations under test.
        const std::string got = EncodeCommands(c);
        bool same = got == expected;
        ZelCmcpCommandsDelete(c);
        // Expected here as well as returned: a false result by itself would pass for a reported
        // failure, while a record that was handed out incomplete has to fail the test.
        EXPECT_EQ(got, expected);
        return same;
    });
    // Covers assignment and then copy construction. The source starts empty in the allocator under
    // test and takes its content from the reference, which belongs to another allocator.
    EveryAllocationFails([&](ZelAllocator *a) {
        ZelCmcpCommands copy;
        ZelCmcpCommands source;
        ZelCmcpCommandsConstructDefault(&source, a);
        bool ok = ZelCmcpCommandsAssign(&source, ref) != nullptr;
        if (ok)
        {
            // The copy is uninitialised until this succeeds, so it is destructed inside the branch
            // and nowhere else.
            ok = ZelCmcpCommandsConstructCopy(&copy, &source) != nullptr;
            if (ok)
            {
                ok = EncodeCommands(&copy) == expected;
                ZelCmcpCommandsDestruct(&copy);
            }
        }
        // Runs on both paths, because the source was constructed before the assignment was tried
        // and has to be destructed even if that failed half way.
        ZelCmcpCommandsDestruct(&source);
        return ok;
    });
    ZelCmcpCommandsDelete(ref);

    ZelCmcpReplies *replies = ZelCmcpRepliesDecodeCStr(kRepliesGolden, alloc_.get());
    ASSERT_NE(replies, nullptr);
    // The same round for replies, whose golden holds no anyType text and so can be used whole.
    EveryAllocationFails([&](ZelAllocator *a) {
        ZelCmcpReplies *r = ZelCmcpRepliesDecodeCStr(kRepliesGolden, a);
        if (r == nullptr)
            return false;
        bool same = EncodeReplies(r) == EncodeReplies(replies);
        ZelCmcpRepliesDelete(r);
        return same;
    });
    // Assign and copy for replies, with the same rule on which of the two records is destructed on
    // which path.
    EveryAllocationFails([&](ZelAllocator *a) {
        ZelCmcpReplies copy;
        ZelCmcpReplies source;
        ZelCmcpRepliesConstructDefault(&source, a);
        bool ok = ZelCmcpRepliesAssign(&source, replies) != nullptr;
        if (ok)
        {
            ok = ZelCmcpRepliesConstructCopy(&copy, &source) != nullptr;
            if (ok)
                ZelCmcpRepliesDestruct(&copy);
        }
        ZelCmcpRepliesDestruct(&source);
        return ok;
    });
    ZelCmcpRepliesDelete(replies);

    // Construction from parts: a join body in a command in a commands record.
    EveryAllocationFails([&](ZelAllocator *a) {
        // Built from the inside out: join, body, command, commands. Each part is destructed as
        // soon as the next has taken it, so the final text also proves that the parts are copied
        // and not referred to.
        ZelCmcpConferenceJoin join;
        // A constructor that fails leaves nothing to destruct, so returning at once is right here.
        if (ZelCmcpConferenceJoinConstructCStr(&join, "sip:conf@example.com", a) == nullptr)
            return false;
        ZelCmcpCommandBody body;
        bool ok = ZelCmcpCommandBodyConstructConferenceJoin(&body, &join, a) != nullptr;
        // Placed before the check so that the join is released whether or not the body could be
        // built.
        ZelCmcpConferenceJoinDestruct(&join);
        if (!ok)
            return false;
        ZelProtocolDialogId id;
        ZelProtocolDialogIdConstruct(&id, 3, a);
        ZelCmcpCommand command;
        ok = ZelCmcpCommandConstruct(&command, &id, &body, a) != nullptr;
        // Body and dialog id are both released before the check for the same reason. From here on
        // the command is the sole holder of their content.
        ZelCmcpCommandBodyDestruct(&body);
        ZelProtocolDialogIdDestruct(&id);
        if (!ok)
            return false;
        ZelCmcpCommands commands;
        // The commands are passed as a pointer and a count, here one command. The version is taken
        // from the library, and the expected text below has it as 5.
        ok = ZelCmcpCommandsConstructCStr(&commands, "sip:alice@example.com", &command, 1, ZelCmcpGetVersion(), a) !=
             nullptr;
        ZelCmcpCommandDestruct(&command);
        if (!ok)
            return false;
        // Just the conference appears in the join: the mesh id and the sources were not set, and
        // absent optional children leave no empty elements.
        ok = EncodeCommands(&commands) ==
             "<commands version=\"5\"><from>sip:alice@example.com</from><command><dialogId><local>3</local>"
             "</dialogId><cJoin><c>sip:conf@example.com</c></cJoin></command></commands>";
        ZelCmcpCommandsDestruct(&commands);
        return ok;
    });
}

// A commands record can't be constructed without commands, although the reader accepts a document
// that has none.
TEST_F(ZelCmcpTest, ConstructWithoutCommandsGivesNothing)
{
    ZelCmcpCommands commands;
    ZelCmcpCommand command;
    ZelCmcpCommandConstructDefault(&command, alloc_.get());
    // The pointer is valid and the count is 0, so the count alone makes this fail. The record is
    // not destructed afterwards because it was not constructed.
    EXPECT_EQ(ZelCmcpCommandsConstructCStr(&commands, "f", &command, 0, 5, alloc_.get()), nullptr);
    // A default record is written at once with its required children empty.
    ZelCmcpConferenceJoin join;
    ZelCmcpConferenceJoinConstructDefault(&join, alloc_.get());
    TestString out(alloc_.get());
    // Written with long names. The required conference is there though empty, and the optional
    // children are left out.
    ASSERT_TRUE(ZelCmcpConferenceJoinSerialize(&join, "conferenceJoin", "", "", ZEL_FALSE, out.get()));
    EXPECT_EQ(out.str(), "<conferenceJoin><conference></conference></conferenceJoin>");
    // Tag 0 stands for no body, the state that ReadingRules writes as a command with a header
    // alone.
    EXPECT_EQ(command.body.type, 0u);
    ZelCmcpConferenceJoinDestruct(&join);
    ZelCmcpCommandDestruct(&command);
}

// The enumeration family: text, appended text, the element, and the value
// operations, for listed values and for the unknown value a reader stores.
TEST_F(ZelCmcpTest, EnumerationOperations)
{
    // Two listed values, then two for which no text exists: the plain number 3 and the constant
    // for an unknown value. The last two must behave alike.
    const struct
    {
        ZelCmcpStreamState value;
        const char *text;
        bool appends;
        const char *element;
    } cases[] = {
        {ZELCMCPSTREAMSTATE_on, "on", true, "<state>on</state>"},
        {ZELCMCPSTREAMSTATE_auto, "auto", true, "<state>auto</state>"},
        {3, "ERROR!", false, "<state></state>"},
        {ZELCMCPSTREAMSTATE_UNKNOWN, "ERROR!", false, "<state></state>"},
    };
    for (const auto &c : cases)
    {
        EXPECT_STREQ(ZelCmcpStreamStateToString(c.value), c.text) << c.value;
        TestString text(alloc_.get());
        // For a value without a text, appending reports false and leaves the output empty, so the
        // "ERROR!" of the function above does not reach a document.
        EXPECT_EQ(ZelCmcpStreamStateAppendText(c.value, text.get()) != ZEL_FALSE, c.appends) << c.value;
        EXPECT_EQ(text.str(), c.appends ? c.text : "") << c.value;
        TestString element(alloc_.get());
        // The element writer differs from the appending one: it reports true and writes an empty
        // element, the outcome seen for "On" in ReadingRules.
        EXPECT_TRUE(ZelCmcpStreamStateSerialize(&c.value, "state", "", "", ZEL_TRUE, element.get()));
        EXPECT_EQ(element.str(), c.element) << c.value;
        // Validation accepts the unlisted values too, so it can't be used to detect an unknown
        // one.
        EXPECT_TRUE(ZelCmcpStreamStateValidateValue(c.value));
        EXPECT_TRUE(ZelCmcpStreamStateValidate(nullptr, &c.value));
        ZelCmcpStreamState copy = 1;
        EXPECT_EQ(*ZelCmcpStreamStateConstructCopy(&copy, &c.value), c.value);
        // Reset so that the value left by the copy can't pass for the work of the assignment.
        copy = 1;
        EXPECT_EQ(*ZelCmcpStreamStateAssign(&copy, &c.value), c.value);
        ZelCmcpStreamStateDestruct(&copy);
    }
    ZelCmcpSelfViewPolicy policy = ZELCMCPSELFVIEWPOLICY_UNKNOWN;
    // Starts from the unknown value to show that the constructor really stores its default,
    // Show_Self.
    EXPECT_EQ(*ZelCmcpSelfViewPolicyConstructDefault(&policy), ZELCMCPSELFVIEWPOLICY_Show_Self);
    ZelCmcpSelfViewPolicyConvXml2C(&policy, "Hide Self");
    EXPECT_EQ(policy, ZELCMCPSELFVIEWPOLICY_Hide_Self);
    ZelCmcpSelfViewPolicyConvXml2C(&policy, "hide self");
    EXPECT_EQ(policy, ZELCMCPSELFVIEWPOLICY_Hide_Self);
    EXPECT_STREQ(ZelCmcpSelfViewPolicyToString(policy), "Hide Self");
}

// Both command documents give their atomic attribute the restricted type the
// schemas declare, 0 to 3 over unsigned; the reader still keeps any number
// (ReadingRules), the bounds being schema information only.
TEST_F(ZelCmcpTest, AtomicAttributeCarriesItsRestriction)
{
    // The two protocols' schema tables are held to the same expectations and differ in the name of
    // the restricted type.
    const struct
    {
        const ZelXsdType *commands;
        const char *typeName;
    } cases[] = {
        {&ZelCmcpCommandsXsdType, "ZelCmcpCommandsAtomic"},
        {&ZelScxpCommandsXsdType, "ZelScxpCommandsAtomic"},
    };
    for (const auto &c : cases)
    {
        // Searched by name, because the position of the attribute in the table is not part of what
        // is tested. It stays null if there is none.
        const ZelXsdAttribute *atomic = nullptr;
        for (ZelUint32 i = 0; i < c.commands->attributeCount; i++)
            if (std::string(c.commands->attributes[i]->name) == "atomic")
                atomic = c.commands->attributes[i];
        // Guards the reads through the pointer below.
        ASSERT_NE(atomic, nullptr) << c.typeName;
        EXPECT_STREQ(atomic->type->name, c.typeName);
        // Compares addresses: the base must be the shared descriptor of the unsigned type itself,
        // not one that looks like it.
        EXPECT_EQ(atomic->type->restrictionBase, &ZelXsdTypeUnsignedInt) << c.typeName;
        ASSERT_NE(atomic->type->facets, nullptr) << c.typeName;
        // The bounds are stored as untyped pointers to their text, so they are cast and compared
        // as strings.
        EXPECT_STREQ(static_cast<const char *>(atomic->type->facets->minimum), "0") << c.typeName;
        EXPECT_STREQ(static_cast<const char *>(atomic->type->facets->maximum), "3") << c.typeName;
        // The default is recorded as text too. It is not applied on reading, where an absent
        // attribute gives null.
        EXPECT_STREQ(atomic->defaultText, "0") << c.typeName;
    }
}

// The unparsed alternative of a choice as text: built from text, read as text,
// and nothing while another alternative is chosen.
TEST_F(ZelCmcpTest, UnparsedAlternativeAsText)
{
    // Construction fills the raw storage, so the body needs no default construction first.
    ZelCmcpCommandBody body;
    // Text handed in directly is stored as it stands: "<odd/>" comes back unchanged, while the
    // decoder gives empty elements an end tag.
    ASSERT_NE(ZelCmcpCommandBodyConstructUnparsedCStr(&body, "<odd/>", alloc_.get()), nullptr);
    EXPECT_EQ(ZelCmcpCommandBodyGetType(&body), static_cast<ZelUint32>(ZELCMCPCOMMANDBODY_unparsed));
    EXPECT_STREQ(ZelCmcpCommandBodyGetUnparsedCStr(&body), "<odd/>");
    ZelCmcpConferenceAccept accept;
    ZelCmcpConferenceAcceptConstruct(&accept, alloc_.get());
    // Replaces the unparsed text. The body takes a copy, which is why the accept and the body are
    // both destructed below.
    ZelCmcpCommandBodySetConferenceAccept(&body, &accept);
    EXPECT_EQ(ZelCmcpCommandBodyGetUnparsedCStr(&body), nullptr);
    // A null body gives the same answer as a body holding something else.
    EXPECT_EQ(ZelCmcpCommandBodyGetUnparsedCStr(nullptr), nullptr);
    ZelCmcpConferenceAcceptDestruct(&accept);
    ZelCmcpCommandBodyDestruct(&body);

    // The reply body follows the same rules, checked here with its one other alternative, the
    // acknowledgement.
    ZelCmcpReplyBody reply;
    ASSERT_NE(ZelCmcpReplyBodyConstructUnparsedCStr(&reply, "<x>1</x>", alloc_.get()), nullptr);
    EXPECT_STREQ(ZelCmcpReplyBodyGetUnparsedCStr(&reply), "<x>1</x>");
    EXPECT_EQ(ZelCmcpReplyBodyGetSubscribeAck(&reply), nullptr);
    ZelCmcpReplyBodyDestruct(&reply);
}

// The command's own shortcuts to its body: each reaches the alternative that
// the body holds, nothing for another alternative or a null command, and a
// setter replaces the body as the body's setter does.
TEST_F(ZelCmcpTest, CommandShortcutsReachTheBody)
{
    using Getter = const void *(*)(const ZelCmcpCommand *);
    // In the order of the golden's commands, one per body tag.
    const Getter getters[] = {
        [](const ZelCmcpCommand *c) -> const void * { return ZelCmcpCommandGetConferenceJoin(c); },
        [](const ZelCmcpCommand *c) -> const void * { return ZelCmcpCommandGetConferenceAccept(c); },
        [](const ZelCmcpCommand *c) -> const void * { return ZelCmcpCommandGetConferenceReject(c); },
        [](const ZelCmcpCommand *c) -> const void * { return ZelCmcpCommandGetConferenceLeave(c); },
        [](const ZelCmcpCommand *c) -> const void * { return ZelCmcpCommandGetConferenceRefer(c); },
        [](const ZelCmcpCommand *c) -> const void * { return ZelCmcpCommandGetConferenceShow(c); },
        [](const ZelCmcpCommand *c) -> const void * { return ZelCmcpCommandGetConferenceShowSelected(c); },
        [](const ZelCmcpCommand *c) -> const void * { return ZelCmcpCommandGetSubscribe(c); },
        [](const ZelCmcpCommand *c) -> const void * { return ZelCmcpCommandGetUnsubscribe(c); },
        [](const ZelCmcpCommand *c) -> const void * { return ZelCmcpCommandGetNotify(c); },
        [](const ZelCmcpCommand *c) -> const void * { return ZelCmcpCommandGetGenericCommand(c); },
        [](const ZelCmcpCommand *c) -> const void * { return ZelCmcpCommandGetUnparsed(c); },
    };
    // In the same order as the getters above, so that one index links getter, tag and command.
    const ZelUint32 tags[] = {ZELCMCPCOMMANDBODY_conferenceJoin,  ZELCMCPCOMMANDBODY_conferenceAccept,
                              ZELCMCPCOMMANDBODY_conferenceReject, ZELCMCPCOMMANDBODY_conferenceLeave,
                              ZELCMCPCOMMANDBODY_conferenceRefer,  ZELCMCPCOMMANDBODY_conferenceShow,
                              ZELCMCPCOMMANDBODY_conferenceShowSelected, ZELCMCPCOMMANDBODY_subscribe,
                              ZELCMCPCOMMANDBODY_unsubscribe,      ZELCMCPCOMMANDBODY_notify,
                              ZELCMCPCOMMANDBODY_genericCommand,   ZELCMCPCOMMANDBODY_unparsed};
    ZelCmcpCommands *c = ZelCmcpCommandsDecodeCStr(kCommandsGolden, alloc_.get());
    ASSERT_NE(c, nullptr);
    const ZelVector_ZelCmcpCommand *list = ZelCmcpCommandsGetCommand(c);
    ASSERT_EQ(ZelVector_ZelCmcpCommandSize(list), 12u);
    for (size_t i = 0; i < 12; ++i)
    {
        const ZelCmcpCommand *command = &list->begin[i];
        // Asserted, because the pairing of getters and commands below would mean nothing if the
        // order were off.
        ASSERT_EQ(ZelCmcpCommandBodyGetType(ZelCmcpCommandGetBody(command)), tags[i]) << i;
        // All 144 pairs of command and getter are tried: 12 must hit and the other 132 must give
        // null.
        for (size_t g = 0; g < 12; ++g)
        {
            // The hit is compared by address with the body's value, so a getter that handed out a
            // copy would fail.
            if (g == i)
                EXPECT_EQ(getters[g](command), &ZelCmcpCommandGetBody(command)->value) << i;
            else
                EXPECT_EQ(getters[g](command), nullptr) << i << " " << g;
        }
        EXPECT_EQ(getters[i](nullptr), nullptr) << i;
    }
    // The text form of the shortcut must agree with the body's own and give null for another
    // alternative or a null command.
    EXPECT_STREQ(ZelCmcpCommandGetUnparsedCStr(&list->begin[11]),
                 ZelCmcpCommandBodyGetUnparsedCStr(ZelCmcpCommandGetBody(&list->begin[11])));
    EXPECT_EQ(ZelCmcpCommandGetUnparsedCStr(&list->begin[0]), nullptr);
    EXPECT_EQ(ZelCmcpCommandGetUnparsedCStr(nullptr), nullptr);

    // A setter replaces whatever the body held and hands back the stored copy.
    ZelCmcpCommand command;
    // The setters work on a copy, so the decoded list keeps its values as the source for both of
    // them.
    ZelCmcpCommandConstructCopy(&command, &list->begin[0]);
    ZelCmcpNotify *notify = ZelCmcpCommandSetNotify(&command, ZelCmcpCommandGetNotify(&list->begin[9]));
    ASSERT_NE(notify, nullptr);
    // The setter returns a pointer into this command's body and not the source it was given. The
    // next setter replaces the body, so this pointer must not be used after that.
    EXPECT_EQ(notify, ZelCmcpCommandGetNotify(&command));
    EXPECT_EQ(ZelCmcpCommandGetConferenceJoin(&command), nullptr);
    EXPECT_STREQ(ZelCmcpNotifyGetEventCStr(notify), "a < b & c");
    ZelString *kept = ZelCmcpCommandSetUnparsed(&command, ZelCmcpCommandGetUnparsed(&list->begin[11]));
    ASSERT_NE(kept, nullptr);
    // The notify set a moment ago is gone again: a body holds one alternative at a time.
    EXPECT_EQ(ZelCmcpCommandGetNotify(&command), nullptr);
    EXPECT_STREQ(ZelCmcpCommandGetUnparsedCStr(&command), ZelCmcpCommandGetUnparsedCStr(&list->begin[11]));
    ZelCmcpCommandDestruct(&command);
    ZelCmcpCommandsDelete(c);
}

// The choices' own shapes: a default choice holds nothing and no allocator;
// the writers ignore the name they are given and write each alternative
// under its own, and the replies content's two writer forms agree.
TEST_F(ZelCmcpTest, ChoiceDefaultsAndWriters)
{
    ZelCmcpCommandBody body;
    // Set to something first, so that the null found below is the constructor's doing.
    body.allocator = alloc_.get();
    ASSERT_EQ(ZelCmcpCommandBodyConstructDefault(&body), &body);
    EXPECT_EQ(ZelCmcpCommandBodyGetType(&body), 0u);
    EXPECT_EQ(body.allocator, nullptr);
    TestString none(alloc_.get());
    // With nothing chosen there is nothing to write, which counts as success. The name, prefix and
    // namespace passed in leave no trace.
    EXPECT_TRUE(ZelCmcpCommandBodySerialize(&body, "body", "p", "urn:x", ZEL_TRUE, none.get()));
    EXPECT_EQ(none.str(), "");
    ZelCmcpCommandBodyDestruct(&body);
    ZelCmcpReplyBody replyBody;
    ZelCmcpReplyBodyConstructDefault(&replyBody);
    EXPECT_EQ(ZelCmcpReplyBodyGetType(&replyBody), 0u);
    EXPECT_EQ(replyBody.allocator, nullptr);
    ZelCmcpRepliesContent empty;
    ZelCmcpRepliesContentConstructDefault(&empty);
    EXPECT_EQ(ZelCmcpRepliesContentGetType(&empty), 0u);
    EXPECT_EQ(empty.allocator, nullptr);
    // Uses the output from above again, which must still be empty after both writers.
    EXPECT_TRUE(ZelCmcpRepliesContentSerialize(&empty, "content", ZEL_TRUE, none.get()));
    EXPECT_EQ(none.str(), "");

    ZelCmcpSubscribeAck ack;
    ZelCmcpSubscribeAckConstruct(&ack, 60, alloc_.get());
    // The default choice can be constructed over without a destruct because it holds nothing.
    ASSERT_NE(ZelCmcpReplyBodyConstructSubscribeAck(&replyBody, &ack, alloc_.get()), nullptr);
    for (bool compact : {true, false})
    {
        TestString out(alloc_.get());
        // Neither the name "ignored" nor the prefix or namespace may appear. The compact flag
        // alone decides between "subAck" with "dur" and "subscribeAck" with "duration".
        EXPECT_TRUE(ZelCmcpReplyBodySerialize(&replyBody, "ignored", "p", "urn:x", compact ? ZEL_TRUE : ZEL_FALSE,
                                              out.get()));
        EXPECT_EQ(out.str(), compact ? "<subAck><dur>60</dur></subAck>"
                                     : "<subscribeAck><duration>60</duration></subscribeAck>");
    }
    ZelCmcpReplyBodyDestruct(&replyBody);
    ZelCmcpSubscribeAckDestruct(&ack);

    ZelCmcpReplies *r = ZelCmcpRepliesDecodeCStr(kMismatchGolden, alloc_.get());
    ASSERT_NE(r, nullptr);
    // Points into the replies record, so it is valid until the record is deleted at the end.
    const ZelCmcpRepliesContent *content = ZelCmcpRepliesGetContent(r);
    TestString byName(alloc_.get());
    TestString asElement(alloc_.get());
    EXPECT_TRUE(ZelCmcpRepliesContentSerialize(content, "ignored", ZEL_TRUE, byName.get()));
    EXPECT_TRUE(ZelCmcpRepliesContentSerialize(content, "ignored", "p", "urn:x", ZEL_TRUE, asElement.get()));
    EXPECT_EQ(byName.str(), "<verMis id=\"x1\" currentVersion=\"5\"></verMis>");
    // The prefix given to the second form must not show, so the two forms give the same text, as
    // the reply list's overloads do.
    EXPECT_EQ(asElement.str(), byName.str());
    ZelCmcpRepliesDelete(r);
}

}  // namespace
