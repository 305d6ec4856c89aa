/*
 * Makes a self-signed test authority and server certificates signed by it with OpenSSL, each
 * written as a PEM certificate plus a private key. NewCert fills the common fields, AddExtension
 * adds one extension from its text form, Write saves the pair, and Load reads an authority back.
 * MakeTestServerCert therefore needs MakeTestAuthority's files on disk first. Each OpenSSL object
 * is held by a unique_ptr with its free function.
 */
#include "support/TestPki.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Giving issuer and subject lets values such as "hash" and "keyid" compute key identifiers.
  // Without a config database, values cannot refer to named sections.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for key with subject name, not yet signed.
Cert NewCert(EVP_PKEY* key, const std::string& name, long notBeforeDays, long notAfterDays) {
  Cert cert(X509_new(), X509_free);
  if (!cert) return cert;
  X509_set_version(cert.get(), X509_VERSION_3);
  BIGNUM* serial = BN_new();
  // 64 random bits with the top bit set always give a full 64-bit positive serial.
  BN_rand(serial, 64, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
  BN_free(serial);
  // Offsets are days from now: -1 and 3650 mean from yesterday to ten years ahead.
  X509_time_adj_ex(X509_getm_notBefore(cert.get()), static_cast<int>(notBeforeDays), 0, nullptr);
  X509_time_adj_ex(X509_getm_notAfter(cert.get()), static_cast<int>(notAfterDays), 0, nullptr);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  X509_set_pubkey(cert.get(), key);
  return cert;
}

bool Write(const std::string& certFile, X509* cert, const std::string& keyFile, EVP_PKEY* key) {
  FILE* c = std::fopen(certFile.c_str(), "w");
  if (!c) return false;
  const bool certOk = PEM_write_X509(c, cert) == 1;
  std::fclose(c);
  FILE* k = std::fopen(keyFile.c_str(), "w");
  if (!k) return false;
  // The key file's mode is narrowed right after creation, before the key is written into it.
  chmod(keyFile.c_str(), 0600);
  const bool keyOk = PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(k);
  // Both files must be written in full for success.
  return certOk && keyOk;
}

template <typename T, typename F>
std::unique_ptr<T, F> Load(const std::string& file, T* (*read)(FILE*, T**, pem_password_cb*, void*),
                           F free) {
  FILE* f = std::fopen(file.c_str(), "r");
  // A missing file or a parse failure gives a null pointer, still paired with its free function.
  T* value = f ? read(f, nullptr, nullptr, nullptr) : nullptr;
  if (f) std::fclose(f);
  return std::unique_ptr<T, F>(value, free);
}

}  // namespace

bool MakeTestAuthority(const std::string& dir, const std::string& file, const std::string& name,
                       TTestCert& out) {
  Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!key) return false;
  Cert cert = NewCert(key.get(), name, -1, 3650);
  if (!cert) return false;
  // Issuer equal to subject, plus signing with its own key, makes the authority self-signed.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  if (!AddExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !AddExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash") ||
      X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
    return false;
  }
  out = {dir + "/" + file + ".pem", dir + "/" + file + ".key"};
  return Write(out.certFile, cert.get(), out.keyFile, key.get());
}

bool MakeTestServerCert(const TTestCert& authority, const std::string& dir, const std::string& file,
                        const std::vector<std::string>& names, long notBeforeDays,
                        long notAfterDays, TTestCert& out) {
  auto caCert = Load(authority.certFile, PEM_read_X509, X509_free);
  auto caKey = Load(authority.keyFile, PEM_read_PrivateKey, EVP_PKEY_free);
  Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!caCert || !caKey || !key || names.empty()) return false;
  // The subject's common name is the first name, with any "IP:" prefix dropped.
  const std::string first =
      names.front().rfind("IP:", 0) == 0 ? names.front().substr(3) : names.front();
  Cert cert = NewCert(key.get(), first, notBeforeDays, notAfterDays);
  if (!cert) return false;
  X509_set_issuer_name(cert.get(), X509_get_subject_name(caCert.get()));
  std::string alt;
  for (const std::string& n : names) {
    if (!alt.empty()) alt += ",";
    // Names without "IP:" become DNS entries, so {"localhost", "IP:::1"} gives
    // "DNS:localhost,IP:::1".
    alt += n.rfind("IP:", 0) == 0 ? n : "DNS:" + n;
  }
  if (!AddExtension(cert.get(), caCert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !AddExtension(cert.get(), caCert.get(), NID_subject_alt_name, alt) ||
      !AddExtension(cert.get(), caCert.get(), NID_ext_key_usage, "serverAuth") ||
      !AddExtension(cert.get(), caCert.get(), NID_authority_key_identifier, "keyid") ||
      X509_sign(cert.get(), caKey.get(), EVP_sha256()) == 0) {
    return false;
  }
  out = {dir + "/" + file + ".pem", dir + "/" + file + ".key"};
  return Write(out.certFile, cert.get(), out.keyFile, key.get());
}
