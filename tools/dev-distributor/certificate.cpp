/*
 * Keeps one TLS key and its self-signed certificate on disk. If both files are there it stops at
 * once; otherwise it makes a P-256 key, fills in and signs a certificate, turns both into PEM text
 * in memory and then writes the two files. The disk is not touched until the OpenSSL steps have
 * succeeded, so a failure in them leaves earlier files as they were.
 */
#include "tools/dev-distributor/certificate.h"

#include <glib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>

#include "support/glib/glib_ptr.h"
#include "webpush/openssl_handles.h"

namespace vorka::devdistributor {
namespace {

using webpush::detail::FreeWith;
using webpush::detail::PkeyPtr;
using X509Ptr = std::unique_ptr<X509, FreeWith<X509_free>>;
using X509ExtPtr = std::unique_ptr<X509_EXTENSION, FreeWith<X509_EXTENSION_free>>;
using BioPtr = std::unique_ptr<BIO, FreeWith<BIO_free>>;

// Long enough to never bother a developer; the key never leaves the machine.
constexpr long kValiditySeconds = 10L * 365 * 24 * 60 * 60;

// OpenSSL parses `value` in the syntax of its configuration files. The context names `cert` as
// issuer and subject alike, and the value "hash" reads the public key from there, so the key must
// be set on the certificate before that extension is added.
bool addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// Runs a PEM writer on a memory BIO. An empty string means failure; a successful write has at
// least the PEM header and footer.
std::string pem(const std::function<int(BIO*)>& write) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) return {};
  char* data = nullptr;
  // The BIO owns this buffer and does not end it with a null, so it is copied by length before the
  // BIO goes.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

bool writeFile(const std::string& path, const std::string& text, int mode, std::string& error) {
  glib::GErrorHolder gerror;
  if (g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                               G_FILE_SET_CONTENTS_CONSISTENT, mode, gerror.out()))
    return true;
  error = gerror.message();
  return false;
}

}  // namespace

CertificateOutcome ensureCertificate(const std::string& certPath, const std::string& keyPath,
                                     std::string& error) {
  // With just one of the files present both are made anew, since an old key would not fit a new
  // certificate.
  if (g_file_test(certPath.c_str(), G_FILE_TEST_EXISTS) &&
      g_file_test(keyPath.c_str(), G_FILE_TEST_EXISTS))
    return CertificateOutcome::Existing;

  PkeyPtr key(EVP_EC_gen("P-256"));
  X509Ptr cert(X509_new());
  if (!key || !cert) {
    error = "OpenSSL could not make a key";
    return CertificateOutcome::Failed;
  }
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) {
    error = "OpenSSL could not make a serial number";
    return CertificateOutcome::Failed;
  }
  serial[0] &= 0x7F;  // a positive serial number
  BIGNUM* serialNumber = BN_bin2bn(serial, sizeof serial, nullptr);
  // The order counts: the subject is set before it is copied as issuer, the public key before the
  // extension that hashes it, and the signature comes last because it covers the rest.
  const bool ok =
      serialNumber && BN_to_ASN1_INTEGER(serialNumber, X509_get_serialNumber(cert.get())) &&
      X509_set_version(cert.get(), X509_VERSION_3) == 1 &&
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60 * 60) &&
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds) &&
      X509_NAME_add_entry_by_txt(
          X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
          reinterpret_cast<const unsigned char*>("Vorka development push distributor (127.0.0.1)"),
          -1, -1, 0) == 1 &&
      X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get())) == 1 &&
      X509_set_pubkey(cert.get(), key.get()) == 1 &&
      // Its own trust anchor: senders add this very certificate to what they
      // trust.
      addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
      addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign") &&
      addExtension(cert.get(), NID_ext_key_usage, "serverAuth") &&
      addExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") &&
      addExtension(cert.get(), NID_subject_key_identifier, "hash") &&
      X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
  BN_free(serialNumber);
  if (!ok) {
    error = "OpenSSL could not make the certificate";
    return CertificateOutcome::Failed;
  }
  const auto keyPem = pem([&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  const auto certPem = pem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); });
  if (keyPem.empty() || certPem.empty()) {
    error = "OpenSSL could not write the certificate";
    return CertificateOutcome::Failed;
  }
  // The key first: a certificate without its key is never left behind alone.
  if (!writeFile(keyPath, keyPem, 0600, error) || !writeFile(certPath, certPem, 0644, error))
    return CertificateOutcome::Failed;
  return CertificateOutcome::Made;
}

}  // namespace vorka::devdistributor
