// The hosts' flat property text, the global and session properties, and
// how the last step of a record task lays them into the stored record.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "KqLogItem.h"
#include "KqPersistentManager.h"
#include "KqProperties.h"
#include "KqRecord.h"
#include "SdkContext.h"
#include "SdkText.h"
#include "StoreTestSupport.h"

namespace {

using Table = KqPC::PropertyMap;

TEST(ParseArgsTest, FlatTexts) {
  const std::pair<const char*, Table> cases[] = {
      {"a*F*1#L#b*F*2", {{"a", "1"}, {"b", "2"}}},
      {"a*F*1#L#a*F*2", {{"a", "1"}}},  // the first value of a key wins
      {"a*F*1#L##L#b*F*2*F*3#L#c", {{"a", "1"}}},
      {"#L#a*F*1#L#", {{"a", "1"}}},
      {"*F*x#L#k*F*", {{"", "x"}, {"k", ""}}},
      {"a*F*1#L", {{"a", "1#L"}}},
      {"", {}},
  };
  for (const auto& [text, table] : cases) EXPECT_EQ(ParseArgs(text), table) << text;
  EXPECT_TRUE(ParseArgs(nullptr).empty());
}

// The stored record of one CommitRecord, field by key.
Table Committed(Table properties) {
  storetest::OpenStore("properties-key");
  for (auto rows = KqPersistentManager::queryLogsByLimits(); !rows.empty();
       rows = KqPersistentManager::queryLogsByLimits()) {
    std::vector<std::string> ids;
    for (const LogItem& row : rows) ids.push_back(std::to_string(row.rowId));
    KqPersistentManager::deleteLogsByIds(ids);
  }
  testing::internal::CaptureStdout();
  CommitRecord(std::move(properties));
  storetest::DrainStore();
  testing::internal::GetCapturedStdout();
  auto rows = KqPersistentManager::queryLogsByLimits();
  if (rows.size() != 1) return {{"(rows)", std::to_string(rows.size())}};
  DecodeLogContent(rows[0]);
  const std::vector<std::string> fields = Util::SplitString(rows[0].content, "||");
  Table out;
  for (size_t i = 0; i < fields.size() && i < size_t(KqPC::kRecordFieldCount); ++i)
    out[KqPC::kRecordKeys[i]] = fields[i];
  return out;
}

TEST(CommitRecordTest, SessionTextGlobalPropertiesAndTimestamp) {
  // Without session properties: a host RESERVES gets a comma, none stays empty ("-").
  EXPECT_EQ(Committed({{"EVENTID", "1"}, {"RESERVES", "r"}}).at("RESERVES"), "r,");
  EXPECT_EQ(Committed({{"EVENTID", "1"}}).at("RESERVES"), "-");

  PropertyStore::Instance()->UpdateSession("s1", "x y");
  PropertyStore::Instance()->UpdateSession("s2", "\xC3\xA9");
  PropertyStore::Instance()->SetGlobal("ARG2", "g");
  PropertyStore::Instance()->SetGlobal("ARG3", "g3");
  struct Case {
    Table record;
    std::map<std::string, std::string> expected;
  };
  const Case cases[] = {
      {{{"EVENTID", "1"}}, {{"RESERVES", "s1=x+y,s2=%C3%A9"}, {"ARG2", "g"}, {"ARG3", "g3"}}},
      {{{"EVENTID", "1"}, {"RESERVES", "r"}, {"ARG2", "r2"}}, {{"RESERVES", "r,s1=x+y,s2=%C3%A9"}, {"ARG2", "r2"}}},
      {{{"EVENTID", "1"}, {"RECORD_TIMESTAMP", "1234"}}, {{"RECORD_TIMESTAMP", "1234"}}},
  };
  for (const Case& c : cases) {
    const Table stored = Committed(c.record);
    for (const auto& [key, value] : c.expected) EXPECT_EQ(stored.count(key) ? stored.at(key) : "(none)", value) << key;
  }
  // An empty host timestamp becomes the commit time.
  const int64_t before = KqPC::LocalTimeMs();
  const Table stamped = Committed({{"EVENTID", "1"}, {"RECORD_TIMESTAMP", ""}});
  const int64_t at = std::stoll(stamped.at("RECORD_TIMESTAMP"));
  EXPECT_GE(at, before);
  EXPECT_LE(at, KqPC::LocalTimeMs());
}

// The tables are process-wide and never emptied: this runs after the
// record test, which needs them without session properties at first.
TEST(PropertyStoreTest, FirstValueStaysAndALookUpAddsNothing) {
  PropertyStore* store = PropertyStore::Instance();
  store->SetGlobal("k", "1");
  store->SetGlobal("k", "2");
  EXPECT_EQ(store->GetGlobal("k"), "1");
  store->RemoveGlobal("k");
  store->RemoveGlobal("never");
  store->SetGlobal("k", "2");
  EXPECT_EQ(store->GetGlobal("unknown"), "");
  EXPECT_EQ(store->GlobalCopy().at("k"), "2");
  EXPECT_EQ(store->GlobalCopy().count("unknown"), 0u);
  store->UpdateSession("s", "a");
  store->UpdateSession("s", "b");
  EXPECT_EQ(store->SessionCopy().at("s"), "a");
}

}  // namespace
