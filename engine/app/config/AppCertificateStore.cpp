#include "AppCertificateStore.h"

#include "AppCertificateStoreWin32.h"
#include "AppConfigurationLog.h"

char AppCertificateStoreFilePath[261];

ZelBool AppCertificateStoreInitialize(const char *fallbackFolder, const char *certificateFolder,
                                      const char *baseFolder)
{
    AppCertificateStoreGetCertificateFile_(fallbackFolder, certificateFolder);
    APP_CONFIG_LOG(ZEL_LOG_LEVEL_INFO, "trusted certificate store file path is %s", AppCertificateStoreFilePath);
    const bool copied = AppCertificateStoreGetBaseCertificateFile_(baseFolder);
    return AppCertificateStoreGenerate_(copied ? ZEL_TRUE : ZEL_FALSE);
}
