// The trusted-certificate file "ca-certificates.crt" that every TLS
// connection of the engine verifies against, rebuilt once per engine start
// from the installation's "ca-certificates-base.crt" and the currently valid
// certificates of the system stores "ROOT" and "CA".
//
// "ROOT" is the system's bundle (OpenSSL's default certificate file) and
// "CA" is empty, unless a test points either at a folder of PEM files.
// Validity is judged on the engine's wall clock. The file is written to a
// temporary file beside it and renamed into place, so a symbolic link at its
// name is replaced, never followed. Runs once on the starting thread.
#ifndef APP_CERTIFICATE_STORE_H
#define APP_CERTIFICATE_STORE_H

#include <string>

#include "ZelTypes.h"

// The built file's path (at most 260 bytes), read by the TLS users.
extern char AppCertificateStoreFilePath[261];

// fallbackFolder: the engine's log folder; certificateFolder and baseFolder
// end with a separator, empty for the defaults. ZEL_TRUE when the file could
// be written, whether or not the base file or the stores could be read.
ZelBool AppCertificateStoreInitialize(const char *fallbackFolder, const char *certificateFolder,
                                      const char *baseFolder);
// Writes the store certificates after the base content (empty when not copied).
ZelBool AppCertificateStoreGenerate_(ZelBool baseCopied);

// One certificate block: BEGIN line, the DER in Base64 broken every 64
// characters, END line, each line ending in CR LF.
std::string AppCertificateStoreBlock(const unsigned char *der, size_t size);

// Test hook: the folder of PEM files that stands for a system store ("ROOT"
// or "CA"); null restores the default.
void AppCertificateStoreSetSystemStoreForTest(const char *storeName, const char *folder);

#endif  // APP_CERTIFICATE_STORE_H
