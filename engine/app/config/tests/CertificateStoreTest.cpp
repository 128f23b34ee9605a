#include "AppCertificateStore.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "ConfigTestSupport.h"
#include "TestFiles.h"
#include "ZelTime.h"

namespace {

struct Issued {
    EVP_PKEY *key = nullptr;
    X509 *certificate = nullptr;
    ~Issued()
    {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
};

// A certificate valid from now + from to now + to seconds, signed by issuer
// (self-signed when null); a CA when ca is set.
std::unique_ptr<Issued> Make(const char *name, long from, long to, const Issued *issuer, bool ca)
{
    auto made = std::make_unique<Issued>();
    made->key = EVP_EC_gen("P-256");
    X509 *x = X509_new();
    made->certificate = x;
    X509_set_version(x, 2);
    static long serial = 1;
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
    X509_gmtime_adj(X509_getm_notBefore(x), from);
    X509_gmtime_adj(X509_getm_notAfter(x), to);
    X509_NAME *subject = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(name), -1, -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer->certificate) : subject);
    X509_set_pubkey(x, made->key);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer ? issuer->certificate : x, x, nullptr, nullptr, 0);
    X509_EXTENSION *extension =
        X509V3_EXT_conf_nid(nullptr, &context, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
    X509_add_ext(x, extension, -1);
    X509_EXTENSION_free(extension);
    X509_sign(x, issuer ? issuer->key : made->key, EVP_sha256());
    return made;
}

void WritePem(const std::string &path, std::initializer_list<const Issued *> certificates)
{
    BIO *bio = BIO_new_file(path.c_str(), "w");
    for (const Issued *c : certificates) PEM_write_bio_X509(bio, c->certificate);
    BIO_free(bio);
}

std::string Slurp(const std::string &path)
{
    return quorveltest::ReadFileText(path);
}

int RunQuiet(const std::string &command) { return system((command + " >/dev/null 2>&1").c_str()); }

class CertificateStoreTest : public ConfigFolders
{
  protected:
    void TearDown() override
    {
        AppCertificateStoreSetSystemStoreForTest("ROOT", nullptr);
        AppCertificateStoreSetSystemStoreForTest("CA", nullptr);
        ZelTimeSetWallClockHook(nullptr, nullptr);
        ConfigFolders::TearDown();
    }
};

TEST_F(CertificateStoreTest, WritesTheBaseAndOnlyTheValidStoreCertificates)
{
    const std::string base = folder_ + "/base/";
    const std::string out = folder_ + "/out/";
    const std::string root = folder_ + "/root";
    mkdir(base.c_str(), 0700);
    mkdir(root.c_str(), 0700);
    auto baseOne = Make("base one", -3600, 86400, nullptr, true);
    auto baseTwo = Make("base two", -3600, 86400, nullptr, true);
    WritePem(base + "ca-certificates-base.crt", {baseOne.get(), baseTwo.get()});
    auto valid = Make("valid CA", -3600, 86400, nullptr, true);
    auto expired = Make("expired CA", -7200, -3600, nullptr, true);
    auto future = Make("future CA", 3600, 86400, nullptr, true);
    WritePem(root + "/1.pem", {valid.get(), expired.get()});
    WritePem(root + "/2.pem", {future.get()});
    AppCertificateStoreSetSystemStoreForTest("ROOT", root.c_str());
    AppCertificateStoreSetSystemStoreForTest("CA", (folder_ + "/no-such-store").c_str());

    // A link at the file's name is replaced, not followed.
    mkdir(out.c_str(), 0700);
    const std::string victim = folder_ + "/victim";
    std::ofstream(victim) << "untouched";
    ASSERT_EQ(symlink(victim.c_str(), (out + "ca-certificates.crt").c_str()), 0);

    ASSERT_TRUE(AppCertificateStoreInitialize((folder_ + "/log/").c_str(), out.c_str(), base.c_str()));
    const std::string file = out + "ca-certificates.crt";
    EXPECT_STREQ(AppCertificateStoreFilePath, file.c_str());
    EXPECT_EQ(Slurp(victim), "untouched");
    struct stat st {};
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 022, 0u);

    const std::string content = Slurp(file);
    EXPECT_EQ(content.rfind(Slurp(base + "ca-certificates-base.crt"), 0), 0u);
    EXPECT_NE(content.find("-----END CERTIFICATE-----\r\n"), std::string::npos);
    // storeutl counts every certificate of the file: two base, one valid.
    FILE *pipe = popen(("openssl storeutl -noout -certs " + file + " 2>&1").c_str(), "r");
    std::string listing;
    char buffer[256];
    while (pipe && fgets(buffer, sizeof buffer, pipe)) listing += buffer;
    if (pipe) pclose(pipe);
    EXPECT_NE(listing.find("Total found: 3"), std::string::npos) << listing;

    auto goodLeaf = Make("leaf", -60, 3600, valid.get(), false);
    auto badLeaf = Make("leaf", -60, 3600, expired.get(), false);
    auto futureLeaf = Make("leaf", -60, 3600, future.get(), false);
    WritePem(folder_ + "/good.pem", {goodLeaf.get()});
    WritePem(folder_ + "/bad.pem", {badLeaf.get()});
    WritePem(folder_ + "/future.pem", {futureLeaf.get()});
    EXPECT_EQ(RunQuiet("openssl verify -CAfile " + file + " " + folder_ + "/good.pem"), 0);
    EXPECT_NE(RunQuiet("openssl verify -CAfile " + file + " " + folder_ + "/bad.pem"), 0);
    EXPECT_NE(RunQuiet("openssl verify -CAfile " + file + " " + folder_ + "/future.pem"), 0);

    // Without a base file the file is rebuilt from the stores alone.
    ASSERT_TRUE(AppCertificateStoreInitialize((folder_ + "/log/").c_str(), out.c_str(), (folder_ + "/none/").c_str()));
    size_t blocks = 0;
    const std::string again = Slurp(file);
    for (size_t at = again.find("BEGIN"); at != std::string::npos; at = again.find("BEGIN", at + 1)) ++blocks;
    EXPECT_EQ(blocks, 1u);
}

TEST_F(CertificateStoreTest, ValidityEndsAtItsLastSecond)
{
    auto certificate = Make("edge", -3600, 3600, nullptr, true);
    const std::string root = folder_ + "/root";
    mkdir(root.c_str(), 0700);
    WritePem(root + "/edge.pem", {certificate.get()});
    AppCertificateStoreSetSystemStoreForTest("ROOT", root.c_str());
    struct tm parts {};
    ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notAfter(certificate->certificate), &parts), 1);
    static ZelTime now;
    const ZelTime end = static_cast<ZelTime>(timegm(&parts)) * 1000000000LL;
    ZelTimeSetWallClockHook([](void *) { return now; }, nullptr);
    const std::string out = folder_ + "/out/";
    const struct {
        ZelTime at;
        size_t blocks;
    } cases[] = {{end, 1}, {end + 1000000000LL, 0}, {end - 7200 * 1000000000LL - 1000000000LL, 0}};
    for (const auto &c : cases) {
        now = c.at;
        ASSERT_TRUE(AppCertificateStoreInitialize(folder_.c_str(), out.c_str(), (folder_ + "/none/").c_str()));
        const std::string content = Slurp(out + "ca-certificates.crt");
        EXPECT_EQ(content.empty() ? 0u : 1u, c.blocks) << c.at;
    }
}

TEST_F(CertificateStoreTest, BlocksBreakBase64Every64Characters)
{
    std::vector<unsigned char> der(49, 0xAB);
    std::string line;
    for (int i = 0; i < 16; ++i) line += "q6ur";
    const std::string begin = "-----BEGIN CERTIFICATE-----\r\n";
    const std::string end = "-----END CERTIFICATE-----\r\n";
    EXPECT_EQ(AppCertificateStoreBlock(der.data(), 48), begin + line + "\r\n" + end);
    EXPECT_EQ(AppCertificateStoreBlock(der.data(), 49), begin + line + "\r\nqw==\r\n" + end);
    EXPECT_EQ(AppCertificateStoreBlock(der.data(), 0), begin + end);
}

}  // namespace
