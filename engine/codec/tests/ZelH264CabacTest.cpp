#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ZelH264Cabac.h"

namespace {

std::vector<std::vector<int>> ReadCsv(const std::string &name)
{
    std::ifstream in(std::string(ZEL_CODEC_TABLES_DIR) + "/" + name);
    std::vector<std::vector<int>> rows;
    std::string line;
    while (std::getline(in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<int> row;
        std::stringstream fields(line);
        std::string field;
        while (std::getline(fields, field, ','))
            row.push_back(std::stoi(field));
        rows.push_back(row);
    }
    return rows;
}

// Clause 9.3.1.1 written out again, on the CSV rows.
ZelH264CabacContext Expected(int m, int n, int qp)
{
    int pre = ((m * qp) >> 4) + n;
    pre = pre < 1 ? 1 : (pre > 126 ? 126 : pre);
    ZelH264CabacContext c;
    c.pStateIdx = (ZelUint16)(pre <= 63 ? 63 - pre : pre - 64);
    c.valMPS = (ZelUint16)(pre <= 63 ? 0 : 1);
    return c;
}

// Every ctxIdx, every SliceQPY and every column: I (slice classes 2 and
// 12), cabac_init_idc 0..2 (P and EP), and idc 3 as 2.
TEST(H264Cabac, InitialisationFollowsTheFormulaOverTheTables)
{
    std::vector<std::vector<int>> standard = ReadCsv("cabac_init_mn.csv");
    std::vector<std::vector<int>> svc = ReadCsv("svc_cabac_init_mn.csv");
    ASSERT_EQ(standard.size(), 1024u);
    ASSERT_EQ(svc.size(), 7u);
    struct Column
    {
        ZelUint32 sliceClass, idc;
        int csvColumn;
    } columns[] = {{2, 0, 3}, {12, 1, 3}, {0, 0, 5}, {10, 1, 7}, {0, 2, 9}, {10, 3, 9}};
    ZelH264CabacContext store[ZEL_H264_CABAC_CONTEXT_COUNT];
    for (const Column &column : columns)
        for (int qp = 0; qp <= 51; qp++)
        {
            ASSERT_EQ(ZelH264CabacInitContexts(store, column.sliceClass, qp, column.idc), ZEL_H264_OK);
            for (ZelUint32 ctxIdx = 0; ctxIdx < 1031; ctxIdx++)
            {
                if (ctxIdx >= ZEL_H264_CABAC_STANDARD_CONTEXTS && ctxIdx < ZEL_H264_CABAC_SVC_FIRST)
                    continue;
                const std::vector<int> &row = ctxIdx < 1024 ? standard[ctxIdx] : svc[ctxIdx - 1024];
                ASSERT_EQ(row[0], (int)ctxIdx);
                ZelH264CabacContext want = ctxIdx == ZEL_H264_CABAC_TERMINATE
                                               ? ZelH264CabacContext{63, 0}
                                               : Expected(row[column.csvColumn], row[column.csvColumn + 1], qp);
                const ZelH264CabacContext &got = store[ZelH264CabacStoreIndex(ctxIdx)];
                ASSERT_EQ(got.pStateIdx, want.pStateIdx) << "ctxIdx " << ctxIdx << " qp " << qp;
                ASSERT_EQ(got.valMPS, want.valMPS) << "ctxIdx " << ctxIdx << " qp " << qp;
            }
        }
}

TEST(H264Cabac, EdgeCases)
{
    struct Case
    {
        int m, n, qp;
        ZelUint16 state, mps;
    } cases[] = {
        {0, 64, 26, 0, 1},
        {0, 63, 26, 0, 0},
        {20, -15, 0, 62, 0},  // mb_type of I slices at QP 0: clipped to 1
        {0, 127, 0, 62, 1},   // clipped to 126
    };
    for (const Case &c : cases)
    {
        ZelH264CabacContext context;
        ZelH264CabacInitContext(&context, c.m, c.n, c.qp);
        EXPECT_EQ(context.pStateIdx, c.state) << c.m << " " << c.n;
        EXPECT_EQ(context.valMPS, c.mps) << c.m << " " << c.n;
    }
}

}  // namespace
