// Which command rows a started engine carries out. A row nobody registered
// answers 1 (a request) or is only logged (an IN event); every row of the
// four tables has its operation once the engine has started, so a row that
// loses its operation shows up.
#include <set>
#include <string>

#include "ApiTestSupport.h"
#include "AppLogicCommands.h"

namespace {

class LogicCommandsCoverage : public EngineFolders
{
  protected:
    void SetUp() override
    {
        EngineFolders::SetUp();
        ASSERT_TRUE(Start(&out_));
    }
    OutRecorder out_;
};

std::set<ZelUint32> NotCarriedOut(ZelUint32 table)
{
    std::set<ZelUint32> ids;
    for (ZelUint32 i = 0; i < AppLogicCommandCount(table); ++i)
        if (!AppLogicCommandIsCarriedOut(table, i)) ids.insert(AppLogicCommandId(table, i));
    return ids;
}

TEST_F(LogicCommandsCoverage, EveryRowIsCarriedOut)
{
    std::set<ZelUint32> missing;
    for (ZelUint32 table = 0; table < 4; ++table) {
        ASSERT_GT(AppLogicCommandCount(table), 0u);
        EXPECT_FALSE(AppLogicCommandIsCarriedOut(table, AppLogicCommandCount(table))) << "past the table's end";
        for (ZelUint32 id : NotCarriedOut(table)) missing.insert(id);
    }
    for (ZelUint32 id : missing)
        ADD_FAILURE() << id << " " << (AppInEventName(id) ? AppInEventName(id) : AppRequestName(id))
                      << " has no operation";
}

// A row registered by nobody answers 1, whatever its block; registered,
// its operation answers. (The next start registers the real operations
// again.)
TEST_F(LogicCommandsCoverage, ARequestWithoutOperationAnswersOne)
{
    ZelUint32 block[4] = {};
    EXPECT_EQ(1u, SarvoClientSendRequest(102526, block, sizeof(block))) << "needs the framework object";
    ASSERT_TRUE(AppLogicSetRequestOperation(100500, nullptr));
    EXPECT_EQ(1u, NotCarriedOut(2).count(100500));
    EXPECT_EQ(1u, SarvoClientSendRequest(100500, block, sizeof(block)));
    ASSERT_TRUE(AppLogicSetRequestOperation(100500, [](AppLogic *, void *, ZelUint32, ZelUint32) -> ZelUint32 {
        return 0;
    }));
    EXPECT_EQ(0u, SarvoClientSendRequest(100500, block, sizeof(block)));
    EXPECT_EQ(0u, NotCarriedOut(2).count(100500));
    AppLogicSetRequestOperation(100500, nullptr);
    EXPECT_EQ(0u, SarvoClientSendRequest(102300, block, sizeof(block))) << "the background request has no effect";
}

}  // namespace
