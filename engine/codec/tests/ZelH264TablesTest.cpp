#include <unistd.h>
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

// The generator run on a copy of scan_4x4.csv altered by each case: every
// departure from the entry's shape stops the build.
TEST(ZelH264TablesTest, GeneratorRefusesTablesUnlikeTheirEntries)
{
    std::vector<std::string> original;
    {
        std::ifstream in(std::string(ZEL_CODEC_TABLES_DIR) + "/scan_4x4.csv");
        for (std::string line; std::getline(in, line);)
            original.push_back(line);
    }
    ASSERT_EQ(original.size(), 21u);  // five comment lines, sixteen rows
    const std::string entry = "scan_4x4.csv 16x7 uint8 Scan4x4\n";
    auto replace = [](std::vector<std::string> lines, const std::string &from, const std::string &to) {
        for (std::string &line : lines)
            if (line.compare(0, from.size(), from) == 0)
                line = to;
        return lines;
    };
    struct Case
    {
        const char *what;
        std::vector<std::string> csv;
        std::string manifest;
        bool accepted;
    } cases[] = {
        {"unchanged", original, entry, true},
        {"shape line", replace(original, "# shape:", "# shape: 17 rows x 7 columns; index order: idx"), entry, false},
        {"no shape line", replace(original, "# shape:", "# no shape"), entry, false},
        {"columns line", replace(original, "# columns:", "# columns: idx,zigzag_pos,field_pos"), entry, false},
        {"extra row", [&] { auto v = original; v.push_back("16,0,0,0,0,0,0"); return v; }(), entry, false},
        {"missing row", [&] { auto v = original; v.pop_back(); return v; }(), entry, false},
        {"short row", replace(original, "15,", "15,15,15,3,3,3"), entry, false},
        {"value beyond the type", replace(original, "15,", "15,300,15,3,3,3,3"), entry, false},
        {"entry shape", original, "scan_4x4.csv 16x8 uint8 Scan4x4\n", false},
        {"entry type", original, "scan_4x4.csv 16x7 float Scan4x4\n", false},
        {"entries out of order", original, "scan_4x4.csv 16x7 uint8 Scan4x4\nscan_4x4.csv 16x7 uint8 Again\n", false},
        {"file missing", original, "scan_9x9.csv 16x7 uint8 Scan9x9\n", false},
    };
    std::string dir = ::testing::TempDir() + "/zel_h264_tables_" + std::to_string(getpid());
    ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
    for (const Case &c : cases)
    {
        {
            std::ofstream csv(dir + "/scan_4x4.csv");
            for (const std::string &line : c.csv)
                csv << line << "\n";
            std::ofstream manifest(dir + "/tables.txt");
            manifest << "# file shape type name\n\n" << c.manifest;
        }
        std::string command = std::string(ZEL_CODEC_PYTHON3) + " " + ZEL_CODEC_TABLES_DIR + "/generate_tables.py " +
                              dir + "/tables.txt " + dir + " " + dir + "/out 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()) == 0, c.accepted) << c.what;
    }
    std::ifstream generated(dir + "/out/ZelH264Tables.h");
    EXPECT_TRUE(generated.good());
    (void)std::system(("rm -rf " + dir).c_str());
}

}  // namespace
