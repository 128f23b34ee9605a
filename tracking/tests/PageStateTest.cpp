// The page-state store and the builders that read it.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "PageStateStore.h"

namespace {

using Table = KqPC::PropertyMap;

// The appeared value of 1 tells a stored entry from the record Get returns for an unknown name,
// where it is 0.
PageRecord Appeared(const std::string& name, const std::string& time) {
  PageRecord record;
  record.pageName = name;
  record.beginTime = time;
  record.referrer = "R";
  record.appeared = 1;
  return record;
}

// The store is one shared instance, so what a test leaves in it is visible to later tests; this
// one removes its only entry, p1.
TEST(PageStateStoreTest, EntriesAreKeptRenamedSkippedAndRemovedOnlyWhenPresent) {
  PageStateStore* store = PageStateStore::Instance();
  EXPECT_EQ(store->Get("absent").appeared, 0);
  store->SetPageName("absent", "X");
  store->MarkSkipped("absent");
  store->Remove("absent");
  EXPECT_EQ(store->Get("absent").pageName, "");

  store->Put("p1", Appeared("Home", "100"));
  store->Put("p1", Appeared("Other", "200"));  // an existing entry stays
  // This copy outlives the Remove below. Its name and time stay as read here, but its properties
  // pointer leads to the same map as the stored entry.
  PageRecord first = store->Get("p1");
  EXPECT_EQ(first.pageName, "Home");
  EXPECT_EQ(first.beginTime, "100");
  EXPECT_EQ(first.referrer, "R");
  EXPECT_EQ(first.appeared, 1);

  store->SetPageName("p1", "Renamed");
  store->MarkSkipped("p1");
  const PageRecord changed = store->Get("p1");
  EXPECT_EQ(changed.pageName, "Renamed");
  EXPECT_EQ(changed.skipped, 1);
  EXPECT_EQ(changed.beginTime, "100");

  // The page's properties are one map for every copy of its record.
  first.properties->Set("k", "1");
  // Add leaves an existing key alone, so k keeps "1".
  first.properties->Add("k", "2");
  EXPECT_EQ(store->Get("p1").properties->Copy(), (Table{{"k", "1"}}));
  store->Remove("p1");
  EXPECT_EQ(store->Get("p1").appeared, 0);
  // Even for a removed page, properties points to a usable empty map, so callers can dereference
  // it.
  EXPECT_TRUE(store->Get("p1").properties->Copy().empty());
  EXPECT_EQ(first.properties->Copy(), (Table{{"k", "1"}}));  // a copy keeps it alive
}

TEST(PageStateStoreTest, CurrentAndPreviousPageAndTheClickBuilders) {
  PageStateStore* store = PageStateStore::Instance();
  // Two calls fill both slots, current B and previous A, whatever was there before.
  store->MakeCurrent("A", "1");
  store->MakeCurrent("B", "2");
  EXPECT_EQ(store->CurrentPageName(), "B");
  // An empty page name falls back to the current page, here B.
  EXPECT_EQ(KqControlClickBuilder("", "ok").Properties(),
            (Table{{"PAGE", "B"}, {"EVENTID", "2101"}, {"ARG1", "ok"}}));
  store->RevertToPrevious();
  EXPECT_EQ(store->CurrentPageName(), "A");
  EXPECT_EQ(KqControlClickBuilder("", "").Properties(), (Table{{"PAGE", "A"}, {"EVENTID", "2101"}}));
  EXPECT_EQ(KqControlClickBuilder("Given", "c").Properties().at("PAGE"), "Given");
  // The second call pushes the empty name into the previous slot too, so neither A nor B remains.
  // With no page to fall back on, the builder omits PAGE.
  store->MakeCurrent("", "");
  store->MakeCurrent("", "");
  EXPECT_EQ(KqControlClickBuilder("", "c").Properties(), (Table{{"EVENTID", "2101"}, {"ARG1", "c"}}));
  EXPECT_EQ(KqCustomEventBuilder().Properties(), (Table{{"EVENTID", "19999"}}));
}

TEST(PageStateStoreTest, OneStoreForThreadsAskingAtOnce) {
  // The async policy forces a separate thread; the default one could defer the call to get() on
  // this thread.
  auto first = std::async(std::launch::async, [] { return PageStateStore::Instance(); });
  auto second = std::async(std::launch::async, [] { return PageStateStore::Instance(); });
  EXPECT_EQ(first.get(), second.get());
}

}  // namespace
