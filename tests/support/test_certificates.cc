/*
 * Makes short-lived X.509 certificates with OpenSSL: a self-signed root, then server certificates
 * signed with its key. The constructor builds the root and writes its certificate and key as PEM;
 * issue() repeats the steps with a fresh key, taking the issuer name and the signature from the
 * root kept in Impl. A key or extension that cannot be made, or a file that cannot be written,
 * ends in std::runtime_error.
 */
#include "test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace tavlio::testing {
namespace {

EVP_PKEY* newKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key)
    throw std::runtime_error("cannot make a key");
  return key;
}

// The context names both certificates because some values are computed from them: "hash" digests
// the subject's public key, so cert must already have its key. X509_add_ext stores a copy, which
// is why ext is freed here.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext)
    throw std::runtime_error("bad extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* newCertificate(const std::string& commonName, EVP_PKEY* key, long serial) {
  X509* cert = X509_new();
  // X.509 versions count from 0, so 2 means v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  return cert;
}

// Writes the certificate when cert is given, otherwise the key, unencrypted; the unused argument
// may be null.
void writePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f)
    throw std::runtime_error("cannot write " + path);
  bool ok = cert ? PEM_write_X509(f, cert) : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0,
                                                                   nullptr, nullptr);
  std::fclose(f);
  if (!ok)
    throw std::runtime_error("cannot write " + path);
}

}  // namespace

struct TestCertificateAuthority::Impl {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  // Mutable because issue() is const yet gives each certificate its own serial; the root took 1.
  mutable long serial = 2;
};

TestCertificateAuthority::TestCertificateAuthority(const std::string& folder,
                                                   const std::string& name)
    : impl_(new Impl), folder_(folder) {
  impl_->key = newKey();
  impl_->cert = newCertificate(name, impl_->key, 1);
  X509_set_issuer_name(impl_->cert, X509_get_subject_name(impl_->cert));
  addExtension(impl_->cert, impl_->cert, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(impl_->cert, impl_->cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(impl_->cert, impl_->cert, NID_subject_key_identifier, "hash");
  // The signature covers the names and extensions, so it comes after them.
  X509_sign(impl_->cert, impl_->key, EVP_sha256());
  files_ = {folder + "/" + name + ".pem", folder + "/" + name + ".key"};
  writePem(files_.certificate, impl_->cert, nullptr);
  writePem(files_.key, nullptr, impl_->key);
}

TestCertificateAuthority::~TestCertificateAuthority() {
  X509_free(impl_->cert);
  EVP_PKEY_free(impl_->key);
  delete impl_;
}

PemFiles TestCertificateAuthority::issue(const std::string& name,
                                         const std::vector<std::string>& altNames) const {
  EVP_PKEY* key = newKey();
  X509* cert = newCertificate(name, key, impl_->serial++);
  X509_set_issuer_name(cert, X509_get_subject_name(impl_->cert));
  addExtension(cert, impl_->cert, NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert, impl_->cert, NID_ext_key_usage, "serverAuth");
  std::string san;
  for (const auto& n : altNames)
    san += (san.empty() ? "" : ",") + n;
  if (!san.empty())
    addExtension(cert, impl_->cert, NID_subject_alt_name, san);
  X509_sign(cert, impl_->key, EVP_sha256());
  PemFiles files{folder_ + "/" + name + ".pem", folder_ + "/" + name + ".key"};
  writePem(files.certificate, cert, nullptr);
  writePem(files.key, nullptr, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  return files;
}

}  // namespace tavlio::testing
