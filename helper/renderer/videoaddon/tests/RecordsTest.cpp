// The record readers and writers, the participant diff and the bounded
// statistics text.
#include <gtest/gtest.h>

#include "AddonTestSupport.h"
#include "Records.h"
#include "StringHelpers.h"

namespace quorvel::videoaddon::testing {
namespace {

// These tests call the record helpers directly on hand-built blocks, lists and texts, with no page
// or engine. They concentrate on the limits: texts too long for their field, fields without a
// terminator, blocks shorter than the field read, counts above the maximum, repeated participants
// and a log that outgrows its size.
TEST(AddonRecords, TextsAreCutInsideTheirFieldsAtCharacterBoundaries) {
  struct Case {
    std::string text;
    size_t field;
    std::string stored;
  };
  const Case cases[] = {
      {"abc", 17, "abc"},
      {std::string(20, 'x'), 17, std::string(16, 'x')},
      // "é" is two bytes: the cut falls before it, not inside.
      {std::string(15, 'x') + "\xC3\xA9", 17, std::string(15, 'x')},
      {std::string(14, 'x') + "\xC3\xA9", 17, std::string(14, 'x') + "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    // The field starts at offset 1 with one guard byte on each side, so a write outside it changes
    // an 0xEE. The field's last byte must be the terminator: 17 bytes hold 16 of text, so 15
    // letters and a two-byte character lose the character, while 14 and the same character just
    // fit.
    std::vector<uint8_t> block(c.field + 2, 0xEE);
    PutRecordText(block.data(), 1, c.field, c.text);
    EXPECT_EQ(RecordText(block.data(), block.size(), 1, c.field), c.stored) << c.text;
    EXPECT_EQ(block[0], 0xEE);
    EXPECT_EQ(block[c.field + 1], 0xEE);
    EXPECT_EQ(block[c.field], 0);
  }
  // Reads stop at the block's end.
  const uint8_t unterminated[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(RecordText(unterminated, 4, 2, 257), "cd");
  // The value would need bytes 2 to 5 of a 4-byte block, so it reads as 0 and not as a partial
  // number; the byte at offset 4 below is likewise past the end.
  EXPECT_EQ(RecordInt32(unterminated, 4, 2), 0);
  EXPECT_EQ(RecordByte(unterminated, 4, 4), 0);
}

TEST(AddonRecords, ParticipantListsAreReadWithinTheirFields) {
  std::vector<uint8_t> block(kParticipantsSize, 0);
  std::memset(block.data(), 'n', kParticipantsNameSize);                 // name 0 without its NUL
  std::memset(block.data() + kParticipantsUri, 'u', kParticipantsUriSize);  // URI 0 without its NUL
  // A count beyond the maximum is cut to it, so a wrong count cannot lead the reader past the
  // list.
  Put32(block, kParticipantsCount, 1000);
  const std::vector<Participant> list = ReadParticipants(block.data(), block.size());
  ASSERT_EQ(list.size(), kParticipantsMax);
  EXPECT_EQ(list[0].name, std::string(63, 'n'));
  EXPECT_EQ(list[0].uri, std::string(256, 'u'));
  // The id is the hash of the URI as read, after it was cut to its field.
  EXPECT_EQ(list[0].id, renderer::HashString(std::string(256, 'u').c_str()));
  EXPECT_EQ(list[1].name, "");
  // A short block: what it holds.
  EXPECT_TRUE(ReadParticipants(block.data(), 100).empty());
}

TEST(AddonRecords, DiffEntersNewIdsInOrderAndLeavesTheGone) {
  auto p = [](const std::string& uri, const std::string& name) {
    return Participant{name, uri, renderer::HashString(uri.c_str())};
  };
  const std::map<uint32_t, std::string> known = {{p("a", "A").id, "A"}, {p("b", "B").id, "B"}};
  // "b" stays known although its name changed, so it neither enters nor leaves. "c" is listed
  // twice but enters once, which leaves two entries, ordered by id and not by their place in the
  // list.
  const ParticipantDiff diff = DiffParticipants(known, {p("b", "Bee"), p("d", "D"), p("c", "C"), p("c", "C2")});
  ASSERT_EQ(diff.entered.size(), 2u);
  EXPECT_LT(diff.entered[0].id, diff.entered[1].id);
  ASSERT_EQ(diff.left.size(), 1u);
  // The one who left is reported under the name known before, since the new list no longer has it.
  EXPECT_EQ(diff.left[0], std::make_pair(p("a", "A").id, std::string("A")));
  EXPECT_TRUE(DiffParticipants(known, {p("a", "A"), p("b", "B")}).entered.empty());
}

TEST(AddonRecords, StatisticsTextKeepsTheNewestLinesBehindOneMarker) {
  std::string log;
  const std::string line(100, 'x');
  for (int i = 0; i < 50; ++i) AppendStatisticsLine(log, line + std::to_string(i), 1000);
  EXPECT_LE(log.size(), 1000u);
  // A reverse search limited to position 0 tests whether the text starts with the marker.
  EXPECT_EQ(log.rfind(kStatisticsDroppedLine, 0), 0u);
  EXPECT_EQ(log.find(kStatisticsDroppedLine, 1), std::string::npos);
  EXPECT_EQ(log.substr(log.size() - 2), "49");
  // Every kept line is whole.
  size_t start = log.find('\n') + 1;
  while (start < log.size()) {
    const size_t end = log.find('\n', start);
    // Each line is 100 letters and its number. At most nine such lines fit in 1000 bytes, so those
    // left all have two-digit numbers and are 102 long; the last has no line end.
    EXPECT_EQ((end == std::string::npos ? log.size() : end) - start, 102u);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // The id is the text before the first underscore, and empty when there is none.
  EXPECT_EQ(CalleeId("a_b_c"), "a");
  EXPECT_EQ(CalleeId("Ben"), "");
}

}  // namespace
}  // namespace quorvel::videoaddon::testing
