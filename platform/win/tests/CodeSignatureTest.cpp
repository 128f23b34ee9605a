#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "win/CodeSignature.h"

namespace {

// Certificates and signatures made with the openssl command in a private
// folder that goes with the fixture.
class CodeSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/codesig-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_TRUE(MakeCa("ca"));
    ASSERT_TRUE(MakeCa("otherca"));
    WriteFile("lib.so", "\x7f" "ELF the library's bytes");
  }
  void TearDown() override {
    if (!dir_.empty()) Run("rm -rf '" + dir_ + "'");
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  static bool Run(const std::string& command) {
    std::string quiet = command + " >/dev/null 2>&1";
    return system(quiet.c_str()) == 0;
  }

  bool MakeCa(const std::string& name) {
    return Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj '/CN=" + name +
               " root' -keyout " + Path(name + ".key") + " -out " + Path(name + ".pem") +
               " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  }

  // A signing certificate <name>.pem/.key issued by `issuer` for `usage`.
  bool MakeSigner(const std::string& name, const std::string& issuer, const std::string& commonName,
                  const std::string& usage = "codeSigning") {
    std::ofstream(Path(name + ".ext")) << "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                       << "extendedKeyUsage=" << usage << "\n";
    return Run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj '/O=Test/CN=" +
               commonName + "' -keyout " + Path(name + ".key") + " -out " + Path(name + ".csr")) &&
           Run("openssl x509 -req -days 30 -in " + Path(name + ".csr") + " -CA " + Path(issuer + ".pem") +
               " -CAkey " + Path(issuer + ".key") + " -CAcreateserial -extfile " + Path(name + ".ext") +
               " -out " + Path(name + ".pem"));
  }

  bool Sign(const std::string& file, const std::string& signer) {
    return Run("openssl cms -sign -binary -outform DER -in " + Path(file) + " -signer " + Path(signer + ".pem") +
               " -inkey " + Path(signer + ".key") + " -out " + Path(file + ".sig"));
  }

  void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::vector<std::uint8_t> ReadFile(const std::string& name) {
    return quorveltest::ReadFileBytes(Path(name));
  }

  bool Verify(const std::string& file, const std::string& publisher, std::string& diagnostics,
              const std::string& trusted = "ca.pem") {
    return win::VerifyDetachedSignature(ReadFile(file), ReadFile(file + ".sig"), Path(trusted), publisher,
                                        diagnostics);
  }

  std::string dir_;
};

TEST_F(CodeSignature, AcceptsTheTrustedPublishersCodeSignature) {
  ASSERT_TRUE(MakeSigner("signer", "ca", "Quorvel Co"));
  ASSERT_TRUE(Sign("lib.so", "signer"));
  std::string diagnostics;
  EXPECT_TRUE(Verify("lib.so", "Quorvel Co", diagnostics));
  EXPECT_EQ(diagnostics, "Certificate matches\n");
}

TEST_F(CodeSignature, RefusesEachFailedStepWithItsLine) {
  ASSERT_TRUE(MakeSigner("signer", "ca", "Quorvel Co"));
  ASSERT_TRUE(MakeSigner("stranger", "otherca", "Quorvel Co"));
  ASSERT_TRUE(MakeSigner("lower", "ca", "quorvel co"));
  ASSERT_TRUE(MakeSigner("mailer", "ca", "Quorvel Co", "emailProtection"));
  struct Case {
    const char* what;
    std::string signer;
    std::string bytesAfterSigning;  // empty: left as signed
    const char* lastLine;
  } cases[] = {
      {"another CA", "stranger", "", "No certificate found in the binary\n"},
      {"changed after signing", "signer", "\x7f" "ELF the library's bytez", "No certificate found in the binary\n"},
      {"name differs in case only", "lower", "", "Signer is quorvel co\nCertificate does not match\n"},
      {"no code-signing usage", "mailer", "", "Signer may not sign code\nCertificate does not match\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("lib.so", "\x7f" "ELF the library's bytes");
    ASSERT_TRUE(Sign("lib.so", c.signer));
    if (!c.bytesAfterSigning.empty()) WriteFile("lib.so", c.bytesAfterSigning);
    std::string diagnostics;
    EXPECT_FALSE(Verify("lib.so", "Quorvel Co", diagnostics));
    ASSERT_GE(diagnostics.size(), std::string(c.lastLine).size()) << diagnostics;
    EXPECT_EQ(diagnostics.substr(diagnostics.size() - std::string(c.lastLine).size()), c.lastLine) << diagnostics;
  }
}

TEST_F(CodeSignature, RefusesUnreadableSignaturesAndTrust) {
  ASSERT_TRUE(MakeSigner("signer", "ca", "Quorvel Co"));
  ASSERT_TRUE(Sign("lib.so", "signer"));
  std::vector<std::uint8_t> content = ReadFile("lib.so");
  std::vector<std::uint8_t> signature = ReadFile("lib.so.sig");
  std::vector<std::uint8_t> trailing = signature;
  trailing.push_back(0);
  std::vector<std::uint8_t> cut(signature.begin(), signature.begin() + signature.size() / 2);
  for (const auto& bad : {std::vector<std::uint8_t>{}, cut, trailing, content}) {
    std::string diagnostics;
    EXPECT_FALSE(win::VerifyDetachedSignature(content, bad, Path("ca.pem"), "Quorvel Co", diagnostics));
    EXPECT_NE(diagnostics.find("No certificate found in the binary\n"), std::string::npos) << diagnostics;
  }
  std::string diagnostics;
  EXPECT_FALSE(win::VerifyDetachedSignature(content, signature, Path("missing.pem"), "Quorvel Co", diagnostics));
  EXPECT_EQ(diagnostics.rfind("Trusted certificates not read: path=" + Path("missing.pem"), 0), 0u) << diagnostics;
}

TEST_F(CodeSignature, ReadsTheWholeDescriptorWhereverItsPositionIs) {
  ASSERT_TRUE(MakeSigner("signer", "ca", "Quorvel Co"));
  ASSERT_TRUE(Sign("lib.so", "signer"));
  int fd = open(Path("lib.so").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, 5, SEEK_SET), 5);
  std::string diagnostics;
  EXPECT_TRUE(win::VerifyDetachedSignature(fd, Path("lib.so.sig"), Path("ca.pem"), "Quorvel Co", diagnostics))
      << diagnostics;
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 5);
  diagnostics.clear();
  EXPECT_FALSE(win::VerifyDetachedSignature(fd, Path("none.sig"), Path("ca.pem"), "Quorvel Co", diagnostics));
  EXPECT_EQ(diagnostics, "Signature not read: path=" + Path("none.sig") + "\nNo certificate found in the binary\n");
  close(fd);
}

}  // namespace
