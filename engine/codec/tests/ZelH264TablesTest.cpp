#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ZelH264Tables.h"

namespace {

// The data rows of a CSV of the codec's table folder.
std::vector<std::vector<long>> ReadRows(const std::string &file)
{
    std::ifstream in(std::string(ZEL_CODEC_TABLES_DIR) + "/" + file);
    std::vector<std::vector<long>> rows;
    std::string line;
    while (std::getline(in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<long> row;
        std::stringstream fields(line);
        std::string field;
        while (std::getline(fields, field, ','))
            row.push_back(std::strtol(field.c_str(), nullptr, 10));
        rows.push_back(row);
    }
    return rows;
}

template <typename T, size_t R, size_t C>
void ExpectTableEquals(const T (&table)[R][C], const std::string &file)
{
    std::vector<std::vector<long>> rows = ReadRows(file);
    ASSERT_EQ(rows.size(), R) << file;
    for (size_t r = 0; r < R; r++)
    {
        ASSERT_EQ(rows[r].size(), C) << file;
        for (size_t c = 0; c < C; c++)
            EXPECT_EQ((long)table[r][c], rows[r][c]) << file << " row " << r << " column " << c;
    }
}

TEST(ZelH264TablesTest, GeneratedArraysEqualTheirFiles)
{
    ExpectTableEquals(g_ZelH264Scan4x4, "scan_4x4.csv");
    ExpectTableEquals(g_ZelH264Scan8x8, "scan_8x8.csv");
    ExpectTableEquals(g_ZelH264DequantNormAdjust4x4, "dequant_norm_adjust_4x4.csv");
    ExpectTableEquals(g_ZelH264DequantNormAdjust4x4Full, "dequant_norm_adjust_4x4_full.csv");
    ExpectTableEquals(g_ZelH264DequantNormAdjust8x8, "dequant_norm_adjust_8x8.csv");
    ExpectTableEquals(g_ZelH264DequantNormAdjust8x8Full, "dequant_norm_adjust_8x8_full.csv");
    EXPECT_EQ(g_ZelH264Scan4x4[2][ZEL_H264_SCAN4X4_ZIGZAG_POS], 4);
}

}  // namespace
