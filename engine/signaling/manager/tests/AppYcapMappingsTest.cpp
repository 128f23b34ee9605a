#include <gtest/gtest.h>

#include "AppYcapMappings.h"

namespace {

const ZelInt32 kInputs[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 255};

struct Expected
{
    const char *name;
    ZelInt32 (*map)(ZelInt32);
    ZelInt32 outputs[11];  // for each of kInputs
};

TEST(AppYcapMappings, TranslateEveryValueAsTabled)
{
    const Expected tables[] = {
        {"MediaSourceFromProtocol", AppYcapMediaSourceFromProtocol, {3, 0, 1, 2, 3, 3, 3, 3, 3, 3, 3}},
        {"MediaTypeFromProtocol", AppYcapMediaTypeFromProtocol, {6, 1, 3, 0, 4, 2, 5, 6, 6, 6, 6}},
        {"CameraCommandToProtocol", AppYcapCameraCommandToProtocol, {0, 0, 1, 5, 6, 7, 2, 4, 3, 0, 0}},
        {"CameraCommandFromProtocol", AppYcapCameraCommandFromProtocol, {0, 0, 1, 5, 7, 6, 2, 3, 4, 0, 0}},
    };
    for (const Expected &table : tables) {
        for (size_t i = 0; i < ZEL_ARRAY_SIZE(kInputs); i++)
            EXPECT_EQ(table.map(kInputs[i]), table.outputs[i]) << table.name << "(" << kInputs[i] << ")";
    }
}

TEST(AppYcapMappings, CameraTranslationsAreEachOthersInverse)
{
    for (ZelInt32 v = 1; v <= 7; v++) {
        EXPECT_EQ(AppYcapCameraCommandFromProtocol(AppYcapCameraCommandToProtocol(v)), v);
        EXPECT_EQ(AppYcapCameraCommandToProtocol(AppYcapCameraCommandFromProtocol(v)), v);
    }
}

TEST(AppYcapMappings, WordTablesListTheXmlWordsInValueOrder)
{
    EXPECT_STREQ(YCAP20MediaSourceTypeNames[YCAP20MediaSourceType_Remote], "Remote");
    EXPECT_EQ(YCAP20MediaSourceTypeNames[3], nullptr);
    EXPECT_STREQ(YCAP20MediaTypeNames[YCAP20MediaType_None], "None");
    EXPECT_STREQ(YCAP20MediaTypeNames[YCAP20MediaType_Speaker], "Speaker");
    EXPECT_EQ(YCAP20MediaTypeNames[6], nullptr);
    EXPECT_STREQ(YCAP20CameraControlTypeNames[YCAP20CameraControlType_ViscaCommand], "ViscaCommand");
    EXPECT_STREQ(YCAP20CameraControlTypeNames[YCAP20CameraControlType_PanRight], "PanRight");
    EXPECT_EQ(YCAP20CameraControlTypeNames[8], nullptr);
}

}  // namespace
