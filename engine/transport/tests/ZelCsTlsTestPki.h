// Test certificates made with the openssl command, handed out in a private
// temporary folder: a CA, leaf certificates with the names a test asks for,
// keys (optionally pass-phrase protected) and chains. The openssl runs are
// made once per build (TestFileCache.h): a certificate's recipe is its
// name, subject, extensions, pass phrase and its issuer's certificate and
// key, so the same requests in the same order give the same set. Nothing
// in the private folder is kept after the object goes.
#ifndef ZEL_CS_TLS_TEST_PKI_H
#define ZEL_CS_TLS_TEST_PKI_H

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "TestFileCache.h"

namespace zeltlstest {

class TestPki
{
public:
    TestPki()
    {
        char pattern[] = "/tmp/zel-tls-pki-XXXXXX";
        const char *made = mkdtemp(pattern);
        dir_ = made != nullptr ? made : "";
    }
    ~TestPki()
    {
        std::error_code ec;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ec);
    }
    TestPki(const TestPki &) = delete;
    TestPki &operator=(const TestPki &) = delete;

    bool ok() const { return !dir_.empty(); }
    std::string Path(const std::string &name) const { return dir_ + "/" + name; }

    // A self-signed CA: <name>.pem, <name>.key.
    bool MakeCa(const std::string &name, const std::string &subject = "/CN=Zel Test CA")
    {
        const std::string recipe = "ca\n" + name + "\n" + subject + "\n";
        return quorveltest::filecache::Provide(
            recipe,
            [&](const std::string &into) {
                const std::string stem = into + "/" + name;
                return Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj '" +
                           subject + "' -keyout " + stem + ".key -out " + stem + ".pem" +
                           " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
            },
            dir_);
    }

    // A certificate signed by issuer: <name>.pem, <name>.key. san is an
    // openssl subjectAltName value ("DNS:a,IP:127.0.0.1") or empty; ca
    // makes an intermediate CA. password protects the key when not empty.
    bool MakeLeaf(const std::string &name, const std::string &issuer, const std::string &subject,
                  const std::string &san, bool ca = false, const std::string &password = "")
    {
        std::string ext = Path(name + ".ext");
        {
            std::ofstream out(ext);
            out << (ca ? "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                       : "basicConstraints=CA:FALSE\n");
            if (!san.empty())
                out << "subjectAltName=" << san << "\n";
        }
        std::string key = password.empty() ? "-nodes" : "-passout pass:" + password;
        using quorveltest::filecache::ReadAll;
        const std::string recipe = "leaf\n" + name + "\n" + subject + "\n" + ReadAll(ext) + "\n" + key + "\n" +
                                   ReadAll(Path(issuer + ".pem")) + "\n" + ReadAll(Path(issuer + ".key")) + "\n";
        return quorveltest::filecache::Provide(
            recipe,
            [&](const std::string &into) {
                const std::string stem = into + "/" + name;
                return Run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 " + key + " -subj '" +
                           subject + "' -keyout " + stem + ".key -out " + stem + ".csr") &&
                       Run("openssl x509 -req -days 30 -in " + stem + ".csr -CA " + Path(issuer + ".pem") +
                           " -CAkey " + Path(issuer + ".key") + " -CAcreateserial -extfile " + ext + " -out " +
                           stem + ".pem");
            },
            dir_);
    }

    // Concatenates PEM files into name.
    bool Concatenate(const std::string &name, std::initializer_list<std::string> parts)
    {
        std::ofstream out(Path(name));
        for (const std::string &part : parts)
        {
            std::ifstream in(Path(part));
            if (!in)
                return false;
            out << in.rdbuf();
        }
        return (bool)out;
    }

    // The certificate of <name>.pem (the caller frees it).
    X509 *Load(const std::string &name) const
    {
        FILE *f = fopen(Path(name + ".pem").c_str(), "r");
        if (f == nullptr)
            return nullptr;
        X509 *x = PEM_read_X509(f, nullptr, nullptr, nullptr);
        fclose(f);
        return x;
    }

    static bool Run(const std::string &command)
    {
        std::string quiet = command + " >/dev/null 2>&1";
        return system(quiet.c_str()) == 0;
    }

private:
    std::string dir_;
};

}  // namespace zeltlstest

#endif  // ZEL_CS_TLS_TEST_PKI_H
