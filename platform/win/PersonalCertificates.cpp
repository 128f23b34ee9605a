// The personal certificate store over a folder of PEM and PKCS#12 files.
#include "win/PersonalCertificates.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <optional>

#include "win/KnownFolders.h"

namespace win {

namespace {

bool EndsWith(const std::string& text, const char* tail) {
  const size_t n = strlen(tail);
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, tail) == 0;
}

std::shared_ptr<PersonalCertificate> ReadPem(const std::string& path) {
  // Certificates and the key are read in two passes: a key may stand before
  // or after the certificates.
  X509* leaf = nullptr;
  EVP_PKEY* key = nullptr;
  std::vector<X509*> chain;
  if (BIO* bio = BIO_new_file(path.c_str(), "rb")) {
    while (X509* c = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      if (leaf == nullptr)
        leaf = c;
      else
        chain.push_back(c);
    }
    BIO_free(bio);
  }
  if (BIO* bio = BIO_new_file(path.c_str(), "rb")) {
    key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char*>(""));
    BIO_free(bio);
  }
  ERR_clear_error();
  if (leaf == nullptr || key == nullptr || X509_check_private_key(leaf, key) != 1) {
    X509_free(leaf);
    EVP_PKEY_free(key);
    for (X509* c : chain) X509_free(c);
    ERR_clear_error();
    return nullptr;
  }
  return std::make_shared<PersonalCertificate>(leaf, key, std::move(chain));
}

std::shared_ptr<PersonalCertificate> ReadPkcs12(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return nullptr;
  PKCS12* p12 = d2i_PKCS12_fp(f, nullptr);
  fclose(f);
  if (p12 == nullptr) return nullptr;
  X509* leaf = nullptr;
  EVP_PKEY* key = nullptr;
  STACK_OF(X509)* extra = nullptr;
  const int parsed = PKCS12_parse(p12, "", &key, &leaf, &extra);
  PKCS12_free(p12);
  std::vector<X509*> chain;
  if (extra != nullptr) {
    while (sk_X509_num(extra) > 0) chain.push_back(sk_X509_shift(extra));
    sk_X509_free(extra);
  }
  if (parsed != 1 || leaf == nullptr || key == nullptr) {
    X509_free(leaf);
    EVP_PKEY_free(key);
    for (X509* c : chain) X509_free(c);
    return nullptr;
  }
  return std::make_shared<PersonalCertificate>(leaf, key, std::move(chain));
}

// The X.500 key names of the reversed subject string; the rest keep
// OpenSSL's short names.
std::string KeyName(int nid) {
  switch (nid) {
    case NID_stateOrProvinceName: return "S";
    case NID_pkcs9_emailAddress: return "E";
    case NID_streetAddress: return "STREET";
    case NID_domainComponent: return "DC";
    case NID_givenName: return "G";
    case NID_serialNumber: return "SERIALNUMBER";
    default: break;
  }
  const char* sn = OBJ_nid2sn(nid);
  return sn != nullptr && nid != NID_undef ? sn : std::string();
}

std::string QuotedValue(const std::string& value) {
  const bool quote = value.empty() || value.front() == ' ' || value.back() == ' ' ||
                     value.find_first_of(",+=\"\r\n<>#;") != std::string::npos;
  if (!quote) return value;
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

PersonalCertificate::PersonalCertificate(X509* certificate, EVP_PKEY* key, std::vector<X509*> chain)
    : certificate_(certificate), key_(key), chain_(std::move(chain)) {}

PersonalCertificate::~PersonalCertificate() {
  X509_free(certificate_);
  EVP_PKEY_free(key_);
  for (X509* c : chain_) X509_free(c);
}

bool PersonalCertificate::HasUsage(const char* oid) const {
  auto* usages = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(certificate_, NID_ext_key_usage, nullptr, nullptr));
  if (usages == nullptr) return false;
  bool found = false;
  for (int i = 0; i < sk_ASN1_OBJECT_num(usages) && !found; i++) {
    char text[128];
    const int n = OBJ_obj2txt(text, sizeof(text), sk_ASN1_OBJECT_value(usages, i), 1);
    found = n > 0 && n < (int)sizeof(text) && strcmp(text, oid) == 0;
  }
  EXTENDED_KEY_USAGE_free(usages);
  return found;
}

std::string PersonalCertificate::ReversedSubject() const {
  const X509_NAME* name = X509_get_subject_name(certificate_);
  const int count = X509_NAME_entry_count(name);
  std::string out;
  // Entries of one multi-valued part share a set number; the parts are
  // written last to first.
  int lastSet = -1;
  for (int i = count - 1; i >= 0; i--) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const int set = X509_NAME_ENTRY_set(entry);
    if (!out.empty()) out += set == lastSet ? " + " : ", ";
    lastSet = set;
    const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
    std::string key = KeyName(OBJ_obj2nid(object));
    if (key.empty()) {
      char text[128];
      OBJ_obj2txt(text, sizeof(text), object, 1);
      key = std::string("OID.") + text;
    }
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    const std::string value = n >= 0 ? std::string(reinterpret_cast<char*>(utf8), (size_t)n) : std::string();
    OPENSSL_free(utf8);
    out += key + "=" + QuotedValue(value);
  }
  return out;
}

std::string PersonalCertificateFolder() {
  const std::optional<std::string> config = GetKnownFolderPath(KnownFolder::RoamingAppData);
  return config ? *config + "/quorvel/certificates" : std::string();
}

std::vector<std::shared_ptr<PersonalCertificate>> OpenPersonalCertificateStore() {
  std::vector<std::shared_ptr<PersonalCertificate>> store;
  const std::string folder = PersonalCertificateFolder();
  if (folder.empty()) return store;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return store;
  std::vector<std::string> names;
  while (const dirent* e = readdir(dir)) names.push_back(e->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    std::shared_ptr<PersonalCertificate> read;
    if (EndsWith(name, ".pem") || EndsWith(name, ".crt"))
      read = ReadPem(path);
    else if (EndsWith(name, ".p12") || EndsWith(name, ".pfx"))
      read = ReadPkcs12(path);
    if (read) {
      read->file = path;
      store.push_back(std::move(read));
    }
  }
  return store;
}

}  // namespace win
