// The host's list of the remote shares (request 100500) in a call with the
// router test peer, whose roster gives two of three participants an
// application source.
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "AppLogicShare.h"
#include "LogicCallSupport.h"
#include "RouterPeerProcess.h"

namespace {

using RouterPeer = zelrouterpeer::RouterPeerProcess;

constexpr size_t kUris = 4, kNames = 10284, kNumber = 20564, kCurrent = 20568, kNew = 20832;
constexpr size_t kGuard = 8;
constexpr unsigned char kFill = 0xA5;

// Ann and Cy share an application, Bob only sends his camera.
std::string ShareRouter()
{
    std::string roster = "<content version=\\\"1\\\" status=\\\"full\\\">";
    const char *const people[][3] = {
        {"ann", "Ann", "Application"}, {"bob", "Bob", "Video"}, {"cy", "Cy", "Application"}};
    int id = 1;
    for (const auto &p : people)
        roster += std::string("<p><uri>scxp:") + p[0] + "@example.com</uri><dt>" + p[1] +
                  "</dt><c>room</c><dur>0</dur><evt>join</evt><src id=\\\"" + std::to_string(id++) + "\\\" type=\\\"" +
                  p[2] + "\\\"/></p>";
    roster += "</content>";
    return RosterRouter(roster);
}

// The 20,836-byte record with guard bytes behind it.
struct SharesBlock
{
    std::vector<unsigned char> bytes = std::vector<unsigned char>(SARVO_CLIENT_WINDOW_SHARES_SIZE + kGuard, 0);
    ZelUint32 Get(size_t offset) const
    {
        ZelUint32 v;
        memcpy(&v, bytes.data() + offset, 4);
        return v;
    }
    void Set(size_t offset, ZelUint32 v) { memcpy(bytes.data() + offset, &v, 4); }
    std::string Text(size_t offset) const { return BlockText(bytes, offset); }
    void SetUri(ZelUint32 entry, const std::string &uri)
    {
        memset(bytes.data() + kUris + 257 * entry, 0, 257);
        memcpy(bytes.data() + kUris + 257 * entry, uri.data(), uri.size());
    }
    std::string Uri(ZelUint32 entry) const { return Text(kUris + 257 * entry); }
    std::string Name(ZelUint32 entry) const { return Text(kNames + 257 * entry); }
    bool GuardKept() const
    {
        for (size_t i = SARVO_CLIENT_WINDOW_SHARES_SIZE; i < bytes.size(); ++i)
            if (bytes[i] != kFill) return false;
        return true;
    }
    SharesBlock() { memset(bytes.data() + SARVO_CLIENT_WINDOW_SHARES_SIZE, kFill, kGuard); }
};

ZelUint32 Ask(SharesBlock &block, ZelUint32 size = SARVO_CLIENT_WINDOW_SHARES_SIZE)
{
    return SarvoClientSendRequest(SARVO_CLIENT_REQUEST_GET_WINDOW_SHARES, block.bytes.data(), size);
}

class LogicShareList : public LogicCallTest
{
};

TEST_F(LogicShareList, OutsideACallTheCountersAreZeroedAndAWrongSizeIsRefused)
{
    SharesBlock block;
    block.Set(kNumber, 5);
    block.Set(kCurrent, 2);
    block.Set(kNew, 3);
    block.SetUri(2, "scxp:ann@example.com");
    EXPECT_EQ(1u, Ask(block));
    EXPECT_EQ(0u, block.Get(kNumber));
    EXPECT_EQ(0u, block.Get(kCurrent));
    EXPECT_EQ(0u, block.Get(kNew));
    EXPECT_EQ("scxp:ann@example.com", block.Uri(2)) << "the entries are left alone";
    EXPECT_TRUE(block.GuardKept());

    // A record one byte short or long is not read or written.
    for (ZelUint32 size : {SARVO_CLIENT_WINDOW_SHARES_SIZE - 1, SARVO_CLIENT_WINDOW_SHARES_SIZE + 1}) {
        SharesBlock wrong;
        wrong.Set(kNumber, 5);
        const std::vector<unsigned char> before = wrong.bytes;
        EXPECT_EQ(2u, Ask(wrong, size)) << size;
        EXPECT_EQ(before, wrong.bytes) << size;
    }
}

TEST_F(LogicShareList, TheCallsApplicationSourcesAreListedAndTheShownOneFollowed)
{
    RouterPeer router(ShareRouter());
    SignInToManager();
    JoinConference(router.tcpPort);
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE));
    SharesBlock block;
    ASSERT_TRUE(zeltransporttest::Eventually([&] { return Ask(block) == 0 && block.Get(kNumber) == 2; }))
        << block.Get(kNumber);

    // Nothing shown: both sources listed, with their owners' names, and
    // current and new stay 0.
    EXPECT_EQ(0u, block.Get(kCurrent));
    EXPECT_EQ(0u, block.Get(kNew));
    std::set<std::string> listed;
    for (ZelUint32 entry = 1; entry <= 2; ++entry) {
        listed.insert(block.Uri(entry) + " " + block.Name(entry));
    }
    EXPECT_EQ((std::set<std::string>{"scxp:ann@example.com Ann", "scxp:cy@example.com Cy"}), listed);
    EXPECT_EQ("", block.Uri(0));
    EXPECT_EQ("", block.Uri(3));
    EXPECT_TRUE(block.GuardKept());

    struct Case
    {
        const char *shownUri;  // what the host's entry "current" names
        ZelUint32 current, wanted;
        bool found;
    } cases[] = {
        {"scxp:cy@example.com", 1, 0, true},        // Cy's share at entry 1 of the host's old list
        {"scxp:ann@example.com", 3, 9, true},       // Ann's at entry 3
        {"scxp:gone@example.com", 1, 7, false},     // a share that went: current and new as given
        {"scxp:cy@example.com", 100000, 6, false},  // past the record's 39 entries: none named
        {"", 0, 4, false},
    };
    for (const Case &c : cases) {
        SharesBlock host;
        if (c.current >= 1 && c.current <= 39) host.SetUri(c.current, c.shownUri);
        host.Set(kCurrent, c.current);
        host.Set(kNew, c.wanted);
        ASSERT_EQ(0u, Ask(host)) << c.shownUri;
        EXPECT_EQ(2u, host.Get(kNumber));
        if (c.found) {
            const ZelUint32 at = host.Get(kCurrent);
            ASSERT_TRUE(at == 1 || at == 2) << c.shownUri << " " << at;
            EXPECT_EQ(c.shownUri, host.Uri(at));
            EXPECT_EQ(at, host.Get(kNew)) << c.shownUri;
        } else {
            EXPECT_EQ(c.current, host.Get(kCurrent)) << c.shownUri;
            EXPECT_EQ(c.wanted, host.Get(kNew)) << c.shownUri;
        }
        EXPECT_TRUE(host.GuardKept()) << c.shownUri;
    }
}

}  // namespace
