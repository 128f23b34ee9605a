// The current user's personal certificate store: the folder
// <roaming application data>/quorvel/certificates (XDG_CONFIG_HOME moves it,
// as for every known folder), holding PEM files (.pem, .crt: the
// certificate first, then its chain, and its private key) and PKCS#12 files
// (.p12, .pfx, without a password). Certificates come in the order of their
// file names, so a store reads the same every time; a file that cannot be
// read, or whose certificate has no private key, is left out.
//
// Thread-safe: every open reads the folder afresh and hands back its own
// objects.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace win {

// The enhanced key usages the client-certificate choice looks for.
inline constexpr const char kClientAuthenticationUsage[] = "1.3.6.1.5.5.7.3.2";
inline constexpr const char kSmartCardLogonUsage[] = "1.3.6.1.4.1.311.20.2.2";

// One certificate of the store with its private key and the rest of its chain.
class PersonalCertificate {
 public:
  PersonalCertificate(X509* certificate, EVP_PKEY* key, std::vector<X509*> chain);
  ~PersonalCertificate();
  PersonalCertificate(const PersonalCertificate&) = delete;
  PersonalCertificate& operator=(const PersonalCertificate&) = delete;

  X509* certificate() const { return certificate_; }
  EVP_PKEY* key() const { return key_; }
  const std::vector<X509*>& chain() const { return chain_; }
  std::string file;  // where it was read from

  // True when its enhanced key usage extension lists oid (dotted text).
  // A certificate without the extension lists none.
  bool HasUsage(const char* oid) const;
  // The subject as an X.500 string in reversed order, the most specific
  // part first: "CN=alice, O=Test, C=GB" (multi-valued parts joined by
  // " + ", values with separators quoted).
  std::string ReversedSubject() const;

 private:
  X509* certificate_;
  EVP_PKEY* key_;
  std::vector<X509*> chain_;
};

// The store's folder (not made).
std::string PersonalCertificateFolder();

// Every certificate of the store, in store order; empty when the folder is
// missing.
std::vector<std::shared_ptr<PersonalCertificate>> OpenPersonalCertificateStore();

}  // namespace win
