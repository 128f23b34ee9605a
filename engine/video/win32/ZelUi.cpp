#include "ZelUi.h"

#include "ZelDirectXRenderer.h"
#include "ZelFont.h"
#include "ZelInitTable.h"
#include "ZelLog.h"
#include "ZelOs.h"
#include "ZelScreenManager.h"
#include "ZelUtils.h"
#include "ZelVideo.h"
#include "ZelWindow.h"

static ZelInt32 s_uiCategory = -1;
static ZelInt32 s_uiRefCount = 0;

// Registered at every start: the log forgets its categories when its last
// user stops, and registering a known name gives its index again.
static ZelBool ZelUiRegisterCategory_(void)
{
    s_uiCategory = ZelLogRegisterCategory("ZelUi", "User interface library");
    return ZEL_TRUE;
}

static const ZelInitTablePair s_uiInitTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelVideoInitialize, ZelVideoUninitialize},
    {ZelUiRegisterCategory_, nullptr},
    {ZelDirectXRendererInitialize, ZelDirectXRendererUninitialize},
    {ZelWindowLibraryInitialize, ZelWindowLibraryUninitialize},
    {ZelFontInitializeDefault, ZelFontUninitializeDefault},
    {ZelScreenManagerInitialize, nullptr},
};
static_assert(ZEL_ARRAY_SIZE(s_uiInitTable) == 8, "the user-interface library has eight initialisers");

ZelBool ZelUiInitialize(void)
{
    return ZelInitTableInitializeRefCounted(s_uiInitTable, ZEL_ARRAY_SIZE(s_uiInitTable), &s_uiRefCount);
}

void ZelUiUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(s_uiInitTable, ZEL_ARRAY_SIZE(s_uiInitTable), &s_uiRefCount);
}

ZelInt32 ZelUiGetLogCategory(void)
{
    return s_uiCategory;
}
