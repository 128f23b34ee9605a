// In-conference texts and commands, sent and received through the
// conference client, and participant details from the ConfData participant
// table.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "AppFeccTestSupport.h"
#include "AppLogicPortalAccount.h"
#include "SarvoClientSoapInterface.h"

namespace {

using namespace fecctest;

// The helpers lean on Sent() from the base fixture. Because SentDoc insists on exactly one
// message, a test first empties the list by calling Sent() and dropping the result, so that
// earlier traffic is not counted.
class AppFeccMessagesTest : public FeccTest
{
protected:
    // The ConfMsg document of the one message sent since the last call.
    std::string SentDoc(const char *destination)
    {
        const std::vector<std::string> sent = Sent();
        EXPECT_EQ(sent.size(), 1u);
        // EXPECT_EQ records a failure but does not leave the function, so this return keeps
        // sent[0] from being read when the list is empty. An ASSERT cannot be used here, as the
        // function returns a value.
        if (sent.size() != 1) return std::string();
        const std::string prefix = std::string(destination) + " ConfMsg ";
        // rfind with position 0 can match at the start alone, so this is a prefix test. A
        // broadcast shows up as "- ConfMsg " and then the document, a private message as the far
        // end's URI, " ConfMsg " and the document.
        EXPECT_EQ(sent[0].rfind(prefix, 0), 0u) << sent[0];
        return sent[0].rfind(prefix, 0) == 0 ? sent[0].substr(prefix.size()) : std::string();
    }
    // A private request block: URI, then the text.
    static std::vector<char> Private(const char *uri, const std::string &text)
    {
        // The URI field has a fixed width, so the text begins at APP_FECC_URI_SIZE however short
        // the URI is. The extra byte is the text's terminator: "hi" makes a block of
        // APP_FECC_URI_SIZE + 3 bytes, and an empty text still leaves one zero byte after the URI.
        std::vector<char> block(APP_FECC_URI_SIZE + text.size() + 1, '\0');
        snprintf(block.data(), APP_FECC_URI_SIZE, "%s", uri);
        // text.size() leaves out the terminator; the zero fill of the block supplies it.
        memcpy(block.data() + APP_FECC_URI_SIZE, text.c_str(), text.size());
        return block;
    }
};

const std::string kMarker = APP_FECC_COMMAND_MARKER;

// One table drives all four send calls: command or text, private or broadcast. The marker must be
// followed by something to make a command, so the bare marker goes out as an ordinary text while
// the marker plus "x" is refused as a text.
TEST_F(AppFeccMessagesTest, SendsCheckTheMarkerAndReachTheConferenceClient)
{
    // Discards what the set-up sent, since each row below counts the messages it caused.
    Sent();
    struct Row
    {
        const char *name;
        bool command;
        bool toBob;
        std::string text;
        // What the send call returns: 1 when the message went out, 0 when it was refused.
        ZelUint32 result;
        const char *line;  // logged, or null
    } rows[] = {
        {"bare marker as a text", false, false, kMarker, 1, nullptr},
        {"command", true, false, kMarker + "mute", 1, nullptr},
        {"text that looks like a command", false, false, kMarker + "x", 0, "Ignoring invalid broadcast text message"},
        {"command without the marker", true, true, "mute", 0, "Ignoring invalid private command"},
        {"private text", false, true, "hello bob", 1, nullptr},
        {"empty broadcast text", false, false, "", 0, "Ignoring null broadcast chat message"},
        {"empty private command", true, true, "", 0, "Ignoring null private command"},
    };
    for (const Row &row : rows) {
        ZelUint32 result;
        if (row.toBob) {
            // The private calls take one block with its full size, the broadcast calls a plain C
            // string, which is why the two branches build their arguments differently.
            std::vector<char> block = Private(kBob, row.text);
            result = row.command ? AppFeccSendPrivateCommand(block.data(), static_cast<ZelUint32>(block.size()))
                                 : AppFeccSendPrivateTextMessage(block.data(), static_cast<ZelUint32>(block.size()));
        } else {
            result = row.command ? AppFeccSendBroadcastCommand(row.text.c_str())
                                 : AppFeccSendBroadcastTextMessage(row.text.c_str());
        }
        EXPECT_EQ(result, row.result) << row.name;
        if (row.line != nullptr) { EXPECT_TRUE(Logged(row.line)) << row.name; }
        // A refusal must also leave no message behind. Reading Sent() here empties it too, so the
        // next row starts from nothing.
        if (row.result == 0) {
            EXPECT_TRUE(Sent().empty()) << row.name;
            continue;
        }
        // Broadcasts are recorded with "-" where a private message has the destination URI.
        const std::string doc = SentDoc(row.toBob ? kBob : "-");
        EXPECT_NE(doc.find(row.text), std::string::npos) << row.name << " " << doc;
        // Between answers "(none)" for an element that is not in the document: a private message
        // carries no Broadcast element at all, rather than one that says false.
        EXPECT_EQ(Between(doc, "Broadcast"), row.toBob ? "(none)" : "true") << row.name;
    }

    // The host's events reach the same operations; a failure answers 2610.
    const std::string hello = "hello all";
    // The size counts the terminating zero, so the host's event carries a complete C string.
    ASSERT_TRUE(SarvoClientSendEvent(2000, hello.c_str(), static_cast<ZelUint32>(hello.size() + 1)));
    const std::string bad = "not a command";
    // This text lacks the marker, so it is refused and sends nothing. That is why SentDoc below
    // can still expect a single message, the one from event 2000.
    ASSERT_TRUE(SarvoClientSendEvent(5000, bad.c_str(), static_cast<ZelUint32>(bad.size() + 1)));
    out.WaitFor(4010, 1);
    EXPECT_NE(SentDoc("-").find(hello), std::string::npos);
}

// Documents are produced by the engine's own send calls and then fed back as if far ends had sent
// them, so writer and reader are tested against each other. Both the text and the name have an
// edge case: one text is longer than the host's event can hold, and carol has no display name.
TEST_F(AppFeccMessagesTest, ReceivedTextsAndCommandsReachTheHost)
{
    Roster({{kBob, "Bob", {0, 1}}, {kCarol, "", {1}}});
    // Messages as the far ends' engines write them: this engine's own.
    Sent();
    // 2000 characters are more than the 1024 that the host's text event carries, which forces the
    // cut checked below.
    const std::string longText(2000, 'a');
    ASSERT_EQ(AppFeccSendBroadcastTextMessage(longText.c_str()), 1u);
    const std::string longDoc = SentDoc("-");
    // Marker and 3000 characters together fit the 4096 of the command event, so unlike the text
    // this one must arrive whole.
    const std::string command = kMarker + std::string(3000, 'c');
    ASSERT_EQ(AppFeccSendBroadcastCommand(command.c_str()), 1u);
    const std::string commandDoc = SentDoc("-");
    std::vector<char> hi = Private(kBob, "hi");
    ASSERT_EQ(AppFeccSendPrivateTextMessage(hi.data(), static_cast<ZelUint32>(hi.size())), 1u);
    const std::string privateDoc = SentDoc(kBob);
    // The conference lists the senders.
    Conference(nullptr, "ConfData",
               ConfDataDoc(ParticipantTable(Participant("bob", kBob) + Participant("carol", kCarol))));

    Mark();
    Conference(kBob, "ConfMsg", longDoc);
    std::vector<OutEvent> texts = Take(2600);
    ASSERT_EQ(texts.size(), 1u);
    // 1410 is 257 bytes of URI, 128 of display name and 1025 of text. The text therefore starts at
    // 257 + 128 = 385, and 1025 leaves room for 1024 characters and a terminator.
    ASSERT_EQ(texts[0].block.size(), 1410u);
    EXPECT_EQ(Text(texts[0].block, 0, 257), kBob);
    EXPECT_EQ(Text(texts[0].block, 257, 128), "Bob");
    EXPECT_EQ(Text(texts[0].block, 385, 1025), std::string(1024, 'a'));

    Conference(kCarol, "ConfMsg", commandDoc);
    std::vector<OutEvent> commands = Take(4000);
    ASSERT_EQ(commands.size(), 1u);
    // The command event has the same URI and name fields and then 4096 bytes: 385 + 4096 = 4481.
    ASSERT_EQ(commands[0].block.size(), 4481u);
    EXPECT_EQ(Text(commands[0].block, 257, 128), "");  // carol has no name
    EXPECT_EQ(Text(commands[0].block, 385, 4096), command);
    EXPECT_TRUE(Logged("Received broadcast command from " + std::string(kCarol)));

    Conference(kBob, "ConfMsg", privateDoc);
    ASSERT_EQ(Take(2601).size(), 1u);

    // The engine's own message coming back is not delivered.
    Mark();
    // The document is the one bob delivered above; just the sender differs, so the missing event
    // is due to the sender being this endpoint.
    Conference(kMe, "ConfMsg", longDoc);
    EXPECT_TRUE(Take(2600).empty());
    EXPECT_TRUE(Logged("Ignoring the broadcast text message received backed to itself"));
}

// A body can reach the log when it is sent, when it is received and inside the server's update.
// All three are exercised at level 1 before the recorded lines are searched.
TEST_F(AppFeccMessagesTest, ChatBodiesStayOutOfTheLogAtConfidentialityLevelOne)
{
    Conference(nullptr, "ConfData", ConfDataDoc(ParticipantTable(Participant("bob", kBob))));
    const std::string body = "meet me at the secret place";
    // Created before the first send so that the lines of every later step are in it.
    CategoryRecorder fecc("AppFecc");
    ASSERT_TRUE(SarvoClientSetLogConfidentialityLevel(1));
    Sent();
    ASSERT_EQ(AppFeccSendBroadcastTextMessage(body.c_str()), 1u);
    const std::string doc = SentDoc("-");
    Mark();
    Conference(kBob, "ConfMsg", doc);
    ASSERT_EQ(Take(2600).size(), 1u);
    // The body sits in an XML comment: it has no effect on the recording state, but it would show
    // if the raw update text were logged.
    ServerSends(InfoUpdate(1, "<Recording>true</Recording><!-- " + body + " -->"));
    // The update is handled asynchronously. Its 2103 event shows that it has been processed, so
    // the lines are collected after this.
    out.WaitFor(2103, 1);
    const std::vector<std::string> lines = fecc.Lines();
    // Matches at the start of a line, because what follows the opening bracket may vary.
    const auto has = [&](const std::string &part) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string &line) { return line.rfind(part, 0) == 0; });
    };
    // The lines that carry a body are there, each without it.
    for (const char *part : {"Destination:[broadcast], Type:[text message], Data:[", "Type:[text message], Sender: [",
                             "FECC Info Rcvd: ", "General Conf data: "})
        EXPECT_TRUE(has(part)) << part;
    // The presence checks above give this loop its worth: with no lines recorded, a search for the
    // body would pass without proving anything.
    for (const std::string &line : lines) EXPECT_EQ(line.find(body), std::string::npos) << line;
    // The level is set through the client interface and not held by this test, so it is put back
    // to 0 for whatever runs next.
    ASSERT_TRUE(SarvoClientSetLogConfidentialityLevel(0));
}

// The other modules follow the same rule: at level 0 the conference
// message reader traces a chat body as an element's text and the
// application-control client traces the server's whole text; at level 1
// neither, nor any other line of any module, shows them.
TEST_F(AppFeccMessagesTest, NoModuleTracesABodyAtConfidentialityLevelOne)
{
    Conference(nullptr, "ConfData", ConfDataDoc(ParticipantTable(Participant("bob", kBob))));
    const std::string body = "meet me at the secret place";
    // Level 0 comes first as the control: it shows that the bodies do get traced and can be found
    // by this search, so their absence at level 1 means something.
    for (ZelUint32 level : {0u, 1u}) {
        SCOPED_TRACE(level);
        ASSERT_TRUE(SarvoClientSetLogConfidentialityLevel(level));
        // A new recorder for each round, made after the level is set, keeps the level 0 lines out
        // of the level 1 search.
        LogRecorder all;
        Sent();
        ASSERT_EQ(AppFeccSendBroadcastTextMessage(body.c_str()), 1u);
        const std::string doc = SentDoc("-");
        Mark();
        Conference(kBob, "ConfMsg", doc);
        ASSERT_EQ(Take(2600).size(), 1u);
        // Events pile up over both rounds, so the wait below is for one more than there are now,
        // not for a fixed number.
        const size_t infos = out.Count(2103);
        // Recording goes to true in the first round and back to false in the second. An update
        // that changes nothing raises no 2103, so repeating the same value would leave the wait
        // below without its event.
        ServerSends(InfoUpdate(10 + level, std::string("<Recording>") + (level == 0 ? "true" : "false") +
                                               "</Recording><!-- " + body + " -->"));
        out.WaitFor(2103, infos + 1);
        // The engine answers the update on "Recording" from its own thread;
        // the answer is out before the next round counts what is sent.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        // Sent() hands out each message once, so the flag has to remember a hit from an earlier
        // pass of the loop.
        bool answered = false;
        while (!answered && std::chrono::steady_clock::now() < deadline) {
            for (const std::string &sent : Sent()) answered = answered || sent.find(" Recording ") != std::string::npos;
            std::this_thread::yield();
        }
        EXPECT_TRUE(answered);
        const std::vector<std::string> lines = all.Lines();
        const auto count = [&](const std::string &part) {
            // Counts lines that hold the part anywhere, since these lines come from several
            // modules with differing openings.
            return std::count_if(lines.begin(), lines.end(),
                                 [&](const std::string &line) { return line.find(part) != std::string::npos; });
        };
        if (level == 0) {
            EXPECT_GE(count("Appended [" + body + "]"), 1);
            EXPECT_GE(count("<!-- " + body + " -->"), 1);
        } else {
            for (const std::string &line : lines) EXPECT_EQ(line.find(body), std::string::npos) << line;
            // The reader still writes its "Appended [" line at level 1, so the body has been left
            // out of the line rather than the whole line dropped.
            EXPECT_GE(count("Appended ["), 1);
        }
    }
    ASSERT_TRUE(SarvoClientSetLogConfidentialityLevel(0));
}

// Participant details from the participant table.
class AppFeccDetailsTest : public FeccTest
{
protected:
    // The details are behind a portal feature, so it is switched on for every test here. The base
    // set-up runs first, before appLogic is used.
    void SetUp() override
    {
        FeccTest::SetUp();
        // Zeroing leaves one enabled entry and nothing else set; count tells the store how many
        // entries to read.
        SarvoClientPortalFeatures features = {};
        features.count = 1;
        features.features[0].feature = SARVO_CLIENT_FEATURE_PARTICIPANT_DETAILS;
        features.features[0].enabled = 1;
        AppLogicStoreUserPortalFeatures(&appLogic, &features);
    }
    void TearDown() override
    {
        // Undone in reverse order: the stored features go while the base fixture's appLogic is
        // still up.
        AppLogicForgetPortalFeatures(&appLogic, ZEL_FALSE);
        FeccTest::TearDown();
    }
    // Returns the details for one URI. The caller's URI and name are written beforehand, as the
    // fill call is expected to leave the name alone.
    AppFeccParticipantDetails Fill(const char *uri, const char *name, ZelUint8 kinds = 1)
    {
        AppFeccParticipantDetails d;
        // A recognisable pattern instead of zeros shows which fields were written: an untouched
        // 32-bit field reads 0xEEEEEEEE, while a field set to 0 reads 0.
        memset(&d, 0xEE, sizeof d);
        snprintf(d.participantUri, sizeof d.participantUri, "%s", uri);
        snprintf(d.displayName, sizeof d.displayName, "%s", name);
        AppFeccFillParticipantsDetailsFromUri(uri, &d, kinds);
        return d;
    }
};

TEST_F(AppFeccDetailsTest, DetailsFromTheParticipantTable)
{
    // Bob's URI appears in two rows, and the id parts "a" and "b" can come from the first row
    // alone. The three flags after the role are video, audio and share blocked, as the checks on
    // bob and carol show.
    Conference(nullptr, "ConfData",
               ConfDataDoc(ParticipantTable(
                   Participant("bob", kBob, "SID:a:b:c", "Guest", "Moderator", "true", "false", "true") +
                   Participant("bob2", kBob, "other", "Control", "Owner") +
                   Participant("carol", kCarol, std::string(140, 'u'), "Recorder", "Admin", "false", "true") +
                   Participant("dave", "scxp:dave@127.0.0.1", "", "Legacy"))));
    AppFeccParticipantDetails bob = Fill(kBob, "Bob");
    // "SID:a:b:c" is split at the colons: the prefix is dropped, "a" and "b" fill the two parts,
    // and "c" appears in neither.
    EXPECT_STREQ(bob.userIdPart1, "a");
    EXPECT_STREQ(bob.userIdPart2, "b");
    EXPECT_EQ(bob.kind, 1u);
    EXPECT_EQ(bob.clearance, 3u);
    EXPECT_EQ(bob.videoBlocked, 1u);
    EXPECT_EQ(bob.shareBlocked, 1u);
    EXPECT_EQ(bob.audioBlocked, 0u);
    EXPECT_STREQ(bob.displayName, "Bob");  // the client logic's field is left alone

    AppFeccParticipantDetails carol = Fill(kCarol, "Carol");
    // An id without the SID form goes whole into the first part, cut from 140 to 128 characters,
    // and the second part is set to empty.
    EXPECT_EQ(std::string(carol.userIdPart1), std::string(128, 'u'));
    EXPECT_STREQ(carol.userIdPart2, "");
    EXPECT_EQ(carol.kind, 2u);
    EXPECT_EQ(carol.clearance, 2u);
    EXPECT_EQ(carol.audioBlocked, 1u);
    // With kinds at 0 the recorder is reported as 1, the value of an ordinary guest entry such as
    // bob, instead of 2. The legacy entry below likewise drops from 3 to 1.
    EXPECT_EQ(Fill(kCarol, "Carol", 0).kind, 1u);
    EXPECT_EQ(Fill("scxp:dave@127.0.0.1", "Dave").kind, 3u);
    EXPECT_EQ(Fill("scxp:dave@127.0.0.1", "Dave", 0).kind, 1u);

    char uri[APP_FECC_URI_SIZE];
    // The lookup takes the full id as it stands in the table, not one of the split parts.
    ASSERT_TRUE(AppFeccGetParticipantUriByUserId(&appLogic, "SID:a:b:c", uri, sizeof uri));
    EXPECT_STREQ(uri, kBob);
    EXPECT_FALSE(AppFeccGetParticipantUriByUserId(&appLogic, "nobody", uri, sizeof uri));

    // Not in the map: nothing filled.
    AppFeccParticipantDetails nobody = Fill("scxp:nobody@127.0.0.1", "N");
    // Still the pattern from Fill, so the call returned without writing the field.
    EXPECT_EQ(nobody.kind, 0xEEEEEEEEu);
}

// Collects the display name events that the engine raises. Hook adds blocks and Wait reads them,
// possibly on different threads, so both hold the lock while they touch the list.
struct Raised
{
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::vector<unsigned char>> blocks;
    static void Hook(AppLogic *, const AppLogicEvent *event, void *context)
    {
        // The hook is installed as a plain function pointer, so the object comes back through the
        // context argument.
        auto *self = static_cast<Raised *>(context);
        if (event->id != SARVO_CLIENT_IN_EVENT_SET_DISPLAY_NAME) return;
        std::lock_guard<std::mutex> hold(self->lock);
        const auto *bytes = static_cast<const unsigned char *>(event->data);
        // Copies the bytes, which lets the test look at them after the hook has returned.
        self->blocks.emplace_back(bytes, bytes + event->size);
        self->arrived.notify_all();
    }
    // Gives a copy of the block numbered from 1, so count must be at least 1: Wait(2) returns
    // blocks[1].
    std::vector<unsigned char> Wait(size_t count)
    {
        std::unique_lock<std::mutex> hold(lock);
        // The condition is checked before sleeping, so a block that arrived before the call is not
        // missed and a wake-up without enough blocks goes back to waiting.
        arrived.wait(hold, [&] { return blocks.size() >= count; });
        return blocks[count - 1];
    }
};

// Four fills are made and two must raise an event. Since blocks are kept in order, an event
// wrongly raised by one of the first two fills would turn up as the first block and fail its
// comparison.
TEST_F(AppFeccDetailsTest, GuestsGetTheGuestTagAsADisplayNameOverride)
{
    Conference(nullptr, "ConfData",
               ConfDataDoc(ParticipantTable(Participant("bob", kBob, "", "Guest") +
                                            Participant("carol", kCarol, "", "None"))));
    Raised raised;
    AppLogicSetHandlerHookForTest(&Raised::Hook, &raised);
    // The engine reads guestTag as well, so the test changes it under the same commandLock.
    ZelMutexLock(&appLogic.commandLock);
    snprintf(appLogic.guestTag, sizeof appLogic.guestTag, "%s", "(guest)");
    ZelMutexUnlock(&appLogic.commandLock);

    Fill(kCarol, "Carol");                     // not a guest
    Fill(kBob, "(guest) Bob");                 // already tagged
    // The name field holds 127 characters and a terminator. The name fills it completely, so the
    // appended tag is cut away and the event carries the name alone.
    Fill(kBob, std::string(127, 'n').c_str());  // cut to 127 characters
    Fill(kBob, "Bob");
    const std::vector<unsigned char> first = raised.Wait(1);
    // 257 bytes of URI and 128 of display name make 385.
    ASSERT_EQ(first.size(), 385u);
    EXPECT_EQ(Text(first, 0, 257), kBob);
    EXPECT_EQ(Text(first, 257, 128), std::string(127, 'n'));
    const std::vector<unsigned char> second = raised.Wait(2);
    // The tag is put after the name with a space between: "Bob" and "(guest)" give "Bob (guest)".
    EXPECT_EQ(Text(second, 257, 128), "Bob (guest)");
    {
        // The hook is still installed and could add to the list, so even this read takes the lock.
        std::lock_guard<std::mutex> hold(raised.lock);
        EXPECT_EQ(raised.blocks.size(), 2u);
    }
    // Must happen before raised goes out of scope, as the hook holds its address.
    AppLogicSetHandlerHookForTest(nullptr, nullptr);
    ZelMutexLock(&appLogic.commandLock);
    appLogic.guestTag[0] = '\0';
    ZelMutexUnlock(&appLogic.commandLock);
}

}  // namespace
