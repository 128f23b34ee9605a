#include "ZelMembershipRecords.h"

#include "ZelInitTable.h"
#include "ZelOs.h"
#include "ZelScxp.h"
#include "ZelUtils.h"
#include "ZelXsdParser.h"

namespace {

const ZelInitTablePair kInitTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelXsdParserInitialize, ZelXsdParserUninitialize},
    {ZelScxpInitialize, ZelScxpUninitialize},
};

ZelInt32 gInitCount = 0;

}  // namespace

ZelBool ZelMembershipRecordsInitialize(void)
{
    return ZelInitTableInitializeRefCounted(kInitTable, ZEL_ARRAY_SIZE(kInitTable), &gInitCount);
}

void ZelMembershipRecordsUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(kInitTable, ZEL_ARRAY_SIZE(kInitTable), &gInitCount);
}
