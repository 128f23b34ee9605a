// The system layer of the trusted-certificate file: the steps that
// AppCertificateStoreInitialize (AppCertificateStore.h) runs in order.
#ifndef APP_CERTIFICATE_STORE_WIN32_H
#define APP_CERTIFICATE_STORE_WIN32_H

#include "ZelTypes.h"

// Sets the per-user flag from the fallback folder and chooses (and creates)
// the folder of AppCertificateStoreFilePath.
void AppCertificateStoreGetCertificateFile_(const char *fallbackFolder, const char *certificateFolder);
// Reads the installation's base file; what it holds goes in front of the
// store certificates. True when it was read.
bool AppCertificateStoreGetBaseCertificateFile_(const char *baseFolder);

#endif  // APP_CERTIFICATE_STORE_WIN32_H
