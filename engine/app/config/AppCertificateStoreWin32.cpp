// The system layer of the trusted-certificate file (AppCertificateStoreWin32.cpp):
// where the file lies, the copy of the installation's base file, and the
// currently valid certificates of the system stores "ROOT" and "CA" written
// after it. The entry AppCertificateStoreInitialize runs these in order.
#include "AppCertificateStoreWin32.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AppCertificateStore.h"
#include "AppConfiguration.h"
#include "AppConfigurationLog.h"
#include "ZelTime.h"
#include "win/KnownFolders.h"

namespace {

bool g_perUser = false;
std::string g_baseContent;  // what the base copy put in front of the store certificates
std::mutex g_storeMutex;
std::optional<std::string> g_rootFolder;
std::optional<std::string> g_caFolder;

void CopyLimited(char *destination, size_t size, const std::string &text)
{
    const size_t n = std::min(text.size(), size - 1);
    memcpy(destination, text.data(), n);
    destination[n] = 0;
}

bool MakeFolder(const std::string &folder)
{
    return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

bool ReadFile(const std::string &path, std::string *content)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    content->clear();
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) content->append(buffer, static_cast<size_t>(n));
    const bool ok = n == 0;
    close(fd);
    return ok;
}

// The certificate folder: the given one (one level is created), or the local
// data folder's data folder name and "/Data/" below it; empty when none.
std::string CreateCertificateFileDir(const char *certificateFolder)
{
    if (certificateFolder && *certificateFolder) {
        std::string folder = certificateFolder;
        std::string bare = folder;
        while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
        if (!MakeFolder(bare)) {
            APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "Creation of directory %s for certificate file failed with error = %d!",
                           folder.c_str(), errno);
            return {};
        }
        return folder;
    }
    const std::optional<std::string> local = win::GetKnownFolderPath(win::KnownFolder::LocalAppData);
    if (!local) {
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "GetLocalAppDataPath() returned error!!");
        return {};
    }
    std::string folder = *local + appConfigDataFolderName;
    if (!MakeFolder(folder)) {
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "Create directory %s for certificate file failed with error = %d!",
                       folder.c_str(), errno);
        return {};
    }
    folder += "/Data/";
    if (!MakeFolder(folder.substr(0, folder.size() - 1))) {
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "Create directory %s for certificate file failed with error = %d!",
                       folder.c_str(), errno);
        return {};
    }
    APP_CONFIG_LOG(ZEL_LOG_LEVEL_DEBUG, "Created directory for certificate file.");
    return folder;
}

}  // namespace

void AppCertificateStoreGetCertificateFile_(const char *fallbackFolder, const char *certificateFolder)
{
    const std::string fallback = fallbackFolder ? fallbackFolder : "";
    g_perUser = fallback.find("/User/") != std::string::npos;
    std::string folder = CreateCertificateFileDir(certificateFolder);
    if (folder.empty()) folder = fallback;
    CopyLimited(AppCertificateStoreFilePath, 261, folder + "ca-certificates.crt");
}

namespace {

bool GetProgramFilesPath(std::string *path)
{
    std::string value;
    if (!AppConfigurationQueryValueWithPath_(APP_CONFIG_ROOT_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                                             "ProgramFilesDir", APP_CONFIG_TYPE_STRING, &value, nullptr))
        return false;
    *path = value;
    return true;
}

}  // namespace

bool AppCertificateStoreGetBaseCertificateFile_(const char *baseFolder)
{
    std::string folder;
    if (baseFolder && *baseFolder) {
        folder = baseFolder;
    } else if (g_perUser) {
        const std::optional<std::string> local = win::GetKnownFolderPath(win::KnownFolder::LocalAppData);
        if (!local) {
            APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "GetUserInstallFilesPath() returned error!");
            return false;
        }
        folder = *local + appConfigInstallSubFolder;
    } else {
        if (!GetProgramFilesPath(&folder)) {
            APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "GetProgramFilesPath() returned error!");
            return false;
        }
        folder += appConfigInstallSubFolder;
    }
    const std::string path = folder + "ca-certificates-base.crt";
    APP_CONFIG_LOG(ZEL_LOG_LEVEL_INFO, "trusted certificate store base file path is %s", path.c_str());
    if (!ReadFile(path, &g_baseContent)) {
        const int error = errno;
        g_baseContent.clear();
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_WARNING,
                       "SHFileOperation() failed with error code = %d. Source = %s, destination = %s & last error = %d",
                       error, path.c_str(), AppCertificateStoreFilePath, error);
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "CertificateFileOperation() returned error!");
        return false;
    }
    return true;
}

namespace {

ZelTime AsnTimeToZelTime(const ASN1_TIME *time)
{
    struct tm parts {};
    if (ASN1_TIME_to_tm(time, &parts) != 1) return 0;
    return static_cast<ZelTime>(timegm(&parts)) * 1000000000LL;
}

using X509Pointer = std::unique_ptr<X509, decltype(&X509_free)>;

void ReadPemCertificates(const std::string &path, std::vector<X509Pointer> *certificates)
{
    BIO *bio = BIO_new_file(path.c_str(), "r");
    if (!bio) return;
    while (X509 *certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr))
        certificates->emplace_back(certificate, &X509_free);
    BIO_free(bio);
}

// The certificates of one system store, in its order; false when it cannot
// be opened.
bool OpenSystemStore(const char *name, std::vector<X509Pointer> *certificates, std::string *reason)
{
    std::optional<std::string> folder;
    {
        std::lock_guard<std::mutex> guard(g_storeMutex);
        folder = strcmp(name, "ROOT") == 0 ? g_rootFolder : g_caFolder;
    }
    if (!folder) {
        if (strcmp(name, "ROOT") == 0) ReadPemCertificates(X509_get_default_cert_file(), certificates);
        return true;
    }
    DIR *dir = opendir(folder->c_str());
    if (!dir) {
        *reason = strerror(errno);
        return false;
    }
    std::vector<std::string> names;
    while (dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string &file : names) ReadPemCertificates(*folder + "/" + file, certificates);
    return true;
}

void EnumerateCertificates(std::string *out, const std::vector<X509Pointer> &certificates)
{
    const ZelTime now = ZelTimeGetCurrentWallClockTime();
    for (const X509Pointer &certificate : certificates) {
        const ZelTime start = AsnTimeToZelTime(X509_get0_notBefore(certificate.get()));
        const ZelTime end = AsnTimeToZelTime(X509_get0_notAfter(certificate.get()));
        if (now > end || now < start) continue;
        unsigned char *der = nullptr;
        const int size = i2d_X509(certificate.get(), &der);
        if (size < 0) continue;
        *out += AppCertificateStoreBlock(der, static_cast<size_t>(size));
        OPENSSL_free(der);
    }
}

bool ReplaceFile(const std::string &path, const std::string &content)
{
    const std::string temporary = path + ".tmp." + std::to_string(getpid());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    size_t at = 0;
    bool ok = true;
    while (ok && at < content.size()) {
        const ssize_t n = write(fd, content.data() + at, content.size() - at);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) at += static_cast<size_t>(n);
    }
    // The file is rebuilt by this process only; nobody else may change what
    // every TLS connection trusts.
    ok = ok && fchmod(fd, 0644) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        errno = error ? error : EIO;
        return false;
    }
    return true;
}

}  // namespace

std::string AppCertificateStoreBlock(const unsigned char *der, size_t size)
{
    std::string block = "-----BEGIN CERTIFICATE-----\r\n";
    std::string base64(4 * ((size + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(base64.data()), der, static_cast<int>(size));
    base64.resize(written > 0 ? static_cast<size_t>(written) : 0);
    for (size_t at = 0; at < base64.size(); at += 64) block += base64.substr(at, 64) + "\r\n";
    block += "-----END CERTIFICATE-----\r\n";
    return block;
}

ZelBool AppCertificateStoreGenerate_(ZelBool baseCopied)
{
    std::string content = baseCopied ? g_baseContent : std::string();
    for (const char *name : {"ROOT", "CA"}) {
        std::vector<X509Pointer> certificates;
        std::string reason;
        if (!OpenSystemStore(name, &certificates, &reason)) {
            APP_CONFIG_LOG(ZEL_LOG_LEVEL_WARNING, "unable to open system store \"%s\": %u (%s)", name,
                           static_cast<unsigned>(errno), reason.c_str());
            continue;
        }
        EnumerateCertificates(&content, certificates);
    }
    if (!ReplaceFile(AppCertificateStoreFilePath, content)) {
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "fopen() returned error: %s! for path %s.", strerror(errno),
                       AppCertificateStoreFilePath);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void AppCertificateStoreSetSystemStoreForTest(const char *storeName, const char *folder)
{
    std::lock_guard<std::mutex> guard(g_storeMutex);
    std::optional<std::string> &slot = strcmp(storeName, "ROOT") == 0 ? g_rootFolder : g_caFolder;
    if (folder)
        slot = folder;
    else
        slot.reset();
}
