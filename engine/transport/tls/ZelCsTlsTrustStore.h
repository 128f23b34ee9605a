// Certificate stores read from files, shared by the whole process. Reading
// a bundle of a hundred-odd certificates costs several times a whole TLS
// exchange on the local network (and holds a copy of every certificate per
// context), so a store is read once and shared by every context that trusts
// the same files with the same flags, until one of the files changes
// (device, inode, size or modification time); a store one of whose files
// could not be read is not kept, so the next asker reads them again. A
// published store is never
// changed: contexts only verify against it, which OpenSSL allows from any
// number of threads at once.
#pragma once

#include <openssl/x509_vfy.h>

#include <string>
#include <vector>

// A new reference to the store holding the certificates of `files`, read in
// order (an empty name stands for no file), with `flags` set on it; the
// caller owns the reference (SSL_CTX_set_cert_store takes it over). read[i]
// tells whether files[i] was read whole when the store was made; a file that
// could not be read adds what it could, and the read's errors stay on the
// reading thread's OpenSSL error queue. Null when no store can be made.
X509_STORE *ZelCsTlsSharedTrustStore(const std::vector<std::string> &files, unsigned long flags,
                                     std::vector<bool> *read);

// For tests: how many times a store was read from its files in this process.
unsigned long ZelCsTlsTrustStoreReadCountForTest(void);
