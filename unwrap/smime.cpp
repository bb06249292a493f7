// S/MIME: signatures checked with OpenSSL's CMS against the system's trust store (or the
// roots the options name); enveloped data decrypted by GnuPG's gpgsm with the user's keys.
#include <openssl/bio.h>
#include <openssl/pem.h>  // before cms.h, which declares its PEM functions
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <utility>

#include "unwrap/handlers.h"
#include "util/ascii.h"
#include "util/korvelutil.h"
#include "util/dynlib.h"

// OpenSSL's libcrypto is opened when it is first needed, not at every start (util/dynlib.h); the
// calls below go through the table.
#define KORVEL_CRYPTO_FUNCTIONS(X) \
  X(ASN1_STRING_to_UTF8) \
  X(ASN1_TIME_to_tm) \
  X(BIO_ctrl) \
  X(BIO_new) \
  X(BIO_new_mem_buf) \
  X(BIO_s_mem) \
  X(CMS_RecipientInfo_ktri_get0_signer_id) \
  X(CMS_RecipientInfo_type) \
  X(CMS_SignerInfo_get0_algs) \
  X(CMS_SignerInfo_get0_signer_id) \
  X(CMS_get0_RecipientInfos) \
  X(CMS_get0_SignerInfos) \
  X(CMS_get0_content) \
  X(CMS_get0_type) \
  X(CMS_get1_certs) \
  X(CMS_set1_signers_certs) \
  X(CMS_signed_get_attr) \
  X(CMS_signed_get_attr_by_NID) \
  X(CMS_verify) \
  X(CRYPTO_free) \
  X(ERR_clear_error) \
  X(ERR_error_string_n) \
  X(ERR_get_error) \
  X(ERR_peek_last_error) \
  X(OBJ_nid2ln) \
  X(OBJ_obj2nid) \
  X(OPENSSL_sk_num) \
  X(OPENSSL_sk_pop_free) \
  X(OPENSSL_sk_value) \
  X(PEM_read_bio_CMS) \
  X(X509_ATTRIBUTE_get0_type) \
  X(X509_NAME_ENTRY_get_data) \
  X(X509_NAME_get_entry) \
  X(X509_NAME_get_index_by_NID) \
  X(X509_NAME_print_ex) \
  X(X509_STORE_CTX_get0_chain) \
  X(X509_STORE_CTX_get_error) \
  X(X509_STORE_CTX_init) \
  X(X509_STORE_CTX_new) \
  X(X509_STORE_CTX_set_purpose) \
  X(X509_STORE_load_file) \
  X(X509_STORE_new) \
  X(X509_STORE_set_default_paths) \
  X(X509_email_free) \
  X(X509_get0_notAfter) \
  X(X509_get0_notBefore) \
  X(X509_get0_serialNumber) \
  X(X509_get1_email) \
  X(X509_get_issuer_name) \
  X(X509_get_subject_name) \
  X(X509_verify_cert) \
  X(X509_verify_cert_error_string) \
  X(d2i_CMS_bio) \
  X(BIO_free_all) \
  X(CMS_ContentInfo_free) \
  X(X509_STORE_CTX_free) \
  X(X509_STORE_free) \
  X(X509_free)
namespace korvel::unwrap {
namespace {
// Turns an S/MIME part into statuses for the reader and, where there is any, the content it
// carried. UnwrapSmime parses the blob with ReadCms and goes by its content type: signed data goes
// to VerifyCms, which checks the content first, then the certificate chain, then the sender's
// address; enveloped data is described by Recipients and handed to GnuPG. OpenSSL calls go through
// the table that Crypto returns, so UnwrapSmime must find it non-null before any other function
// here runs. OpenSSL's error queue is shared state as well: it is cleared at several points so
// that a reported reason belongs to the step that failed.
KORVEL_DYNAMIC_API(TCryptoApi, KORVEL_CRYPTO_FUNCTIONS)
// Null when the library cannot be loaded; *why says why.
const TCryptoApi* Crypto(std::string* why = nullptr) {
  // Two names are given for the library, the one with the version 3 suffix first and the plain one
  // second.
  return LoadDynamicApi<TCryptoApi>({"libcrypto.so.3", "libcrypto.so"}, why);
}
}  // namespace
}  // namespace korvel::unwrap
// These macros have no parameters, so they also catch the names inside OpenSSL's own header
// macros: BIO_get_mem_data becomes BIO_ctrl, the sk_ calls become OPENSSL_sk_ ones, and
// OPENSSL_free becomes CRYPTO_free. They must come after the OpenSSL headers and the table type,
// whose declarations need the plain names. A new OpenSSL call needs an entry in the list, a macro
// here and an #undef at the end.
#define ASN1_STRING_to_UTF8 (::korvel::unwrap::Crypto()->ASN1_STRING_to_UTF8)
#define ASN1_TIME_to_tm (::korvel::unwrap::Crypto()->ASN1_TIME_to_tm)
#define BIO_ctrl (::korvel::unwrap::Crypto()->BIO_ctrl)
#define BIO_new (::korvel::unwrap::Crypto()->BIO_new)
#define BIO_new_mem_buf (::korvel::unwrap::Crypto()->BIO_new_mem_buf)
#define BIO_s_mem (::korvel::unwrap::Crypto()->BIO_s_mem)
#define CMS_RecipientInfo_ktri_get0_signer_id (::korvel::unwrap::Crypto()->CMS_RecipientInfo_ktri_get0_signer_id)
#define CMS_RecipientInfo_type (::korvel::unwrap::Crypto()->CMS_RecipientInfo_type)
#define CMS_SignerInfo_get0_algs (::korvel::unwrap::Crypto()->CMS_SignerInfo_get0_algs)
#define CMS_SignerInfo_get0_signer_id (::korvel::unwrap::Crypto()->CMS_SignerInfo_get0_signer_id)
#define CMS_get0_RecipientInfos (::korvel::unwrap::Crypto()->CMS_get0_RecipientInfos)
#define CMS_get0_SignerInfos (::korvel::unwrap::Crypto()->CMS_get0_SignerInfos)
#define CMS_get0_content (::korvel::unwrap::Crypto()->CMS_get0_content)
#define CMS_get0_type (::korvel::unwrap::Crypto()->CMS_get0_type)
#define CMS_get1_certs (::korvel::unwrap::Crypto()->CMS_get1_certs)
#define CMS_set1_signers_certs (::korvel::unwrap::Crypto()->CMS_set1_signers_certs)
#define CMS_signed_get_attr (::korvel::unwrap::Crypto()->CMS_signed_get_attr)
#define CMS_signed_get_attr_by_NID (::korvel::unwrap::Crypto()->CMS_signed_get_attr_by_NID)
#define CMS_verify (::korvel::unwrap::Crypto()->CMS_verify)
#define CRYPTO_free (::korvel::unwrap::Crypto()->CRYPTO_free)
#define ERR_clear_error (::korvel::unwrap::Crypto()->ERR_clear_error)
#define ERR_error_string_n (::korvel::unwrap::Crypto()->ERR_error_string_n)
#define ERR_get_error (::korvel::unwrap::Crypto()->ERR_get_error)
#define ERR_peek_last_error (::korvel::unwrap::Crypto()->ERR_peek_last_error)
#define OBJ_nid2ln (::korvel::unwrap::Crypto()->OBJ_nid2ln)
#define OBJ_obj2nid (::korvel::unwrap::Crypto()->OBJ_obj2nid)
#define OPENSSL_sk_num (::korvel::unwrap::Crypto()->OPENSSL_sk_num)
#define OPENSSL_sk_pop_free (::korvel::unwrap::Crypto()->OPENSSL_sk_pop_free)
#define OPENSSL_sk_value (::korvel::unwrap::Crypto()->OPENSSL_sk_value)
#define PEM_read_bio_CMS (::korvel::unwrap::Crypto()->PEM_read_bio_CMS)
#define X509_ATTRIBUTE_get0_type (::korvel::unwrap::Crypto()->X509_ATTRIBUTE_get0_type)
#define X509_NAME_ENTRY_get_data (::korvel::unwrap::Crypto()->X509_NAME_ENTRY_get_data)
#define X509_NAME_get_entry (::korvel::unwrap::Crypto()->X509_NAME_get_entry)
#define X509_NAME_get_index_by_NID (::korvel::unwrap::Crypto()->X509_NAME_get_index_by_NID)
#define X509_NAME_print_ex (::korvel::unwrap::Crypto()->X509_NAME_print_ex)
#define X509_STORE_CTX_get0_chain (::korvel::unwrap::Crypto()->X509_STORE_CTX_get0_chain)
#define X509_STORE_CTX_get_error (::korvel::unwrap::Crypto()->X509_STORE_CTX_get_error)
#define X509_STORE_CTX_init (::korvel::unwrap::Crypto()->X509_STORE_CTX_init)
#define X509_STORE_CTX_new (::korvel::unwrap::Crypto()->X509_STORE_CTX_new)
#define X509_STORE_CTX_set_purpose (::korvel::unwrap::Crypto()->X509_STORE_CTX_set_purpose)
#define X509_STORE_load_file (::korvel::unwrap::Crypto()->X509_STORE_load_file)
#define X509_STORE_new (::korvel::unwrap::Crypto()->X509_STORE_new)
#define X509_STORE_set_default_paths (::korvel::unwrap::Crypto()->X509_STORE_set_default_paths)
#define X509_email_free (::korvel::unwrap::Crypto()->X509_email_free)
#define X509_get0_notAfter (::korvel::unwrap::Crypto()->X509_get0_notAfter)
#define X509_get0_notBefore (::korvel::unwrap::Crypto()->X509_get0_notBefore)
#define X509_get0_serialNumber (::korvel::unwrap::Crypto()->X509_get0_serialNumber)
#define X509_get1_email (::korvel::unwrap::Crypto()->X509_get1_email)
#define X509_get_issuer_name (::korvel::unwrap::Crypto()->X509_get_issuer_name)
#define X509_get_subject_name (::korvel::unwrap::Crypto()->X509_get_subject_name)
#define X509_verify_cert (::korvel::unwrap::Crypto()->X509_verify_cert)
#define X509_verify_cert_error_string (::korvel::unwrap::Crypto()->X509_verify_cert_error_string)
#define d2i_CMS_bio (::korvel::unwrap::Crypto()->d2i_CMS_bio)
#define BIO_free_all (::korvel::unwrap::Crypto()->BIO_free_all)
#define CMS_ContentInfo_free (::korvel::unwrap::Crypto()->CMS_ContentInfo_free)
#define X509_STORE_CTX_free (::korvel::unwrap::Crypto()->X509_STORE_CTX_free)
#define X509_STORE_free (::korvel::unwrap::Crypto()->X509_STORE_free)
// Without parameters the name also works as a value, as in TFreeCerts, where X509_free is passed
// as a function pointer.
#define X509_free (::korvel::unwrap::Crypto()->X509_free)


namespace korvel::unwrap {

namespace {

// Deleters that call the library at run time: its functions are not constants here.
#define KORVEL_FREER(Name, T, call) \
  struct Name {                      \
    void operator()(T* p) const { call; } \
  };
// unique_ptr calls a deleter only for a non-null pointer. TFreeCerts releases each certificate as
// well as the stack, which fits CMS_get1_certs, as that hands out references of its own.
KORVEL_FREER(TFreeBio, BIO, BIO_free_all(p))
KORVEL_FREER(TFreeCms, CMS_ContentInfo, CMS_ContentInfo_free(p))
KORVEL_FREER(TFreeStore, X509_STORE, X509_STORE_free(p))
KORVEL_FREER(TFreeStoreCtx, X509_STORE_CTX, X509_STORE_CTX_free(p))
KORVEL_FREER(TFreeCerts, STACK_OF(X509), sk_X509_pop_free(p, X509_free))
KORVEL_FREER(TFreeEmails, STACK_OF(OPENSSL_STRING), X509_email_free(p))
#undef KORVEL_FREER
using TBio = std::unique_ptr<BIO, TFreeBio>;
using TCms = std::unique_ptr<CMS_ContentInfo, TFreeCms>;
using TStore = std::unique_ptr<X509_STORE, TFreeStore>;
using TStoreCtx = std::unique_ptr<X509_STORE_CTX, TFreeStoreCtx>;
using TCerts = std::unique_ptr<STACK_OF(X509), TFreeCerts>;
using TEmails = std::unique_ptr<STACK_OF(OPENSSL_STRING), TFreeEmails>;

// OpenSSL's queued reasons, oldest first, and the queue emptied.
std::string OpenSslErrors() {
  std::string text;
  // ERR_get_error removes what it returns, and 0 means the queue is empty. Anything that needs the
  // raw code must therefore peek at it before this function is called.
  while (const unsigned long code = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(code, line, sizeof line);
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text.empty() ? "no reason given" : text;
}

// The data still belongs to the BIO, so it is copied out before the BIO can be freed.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

std::string NameText(const X509_NAME* name) {
  if (!name) return {};
  TBio bio(BIO_new(BIO_s_mem()));
  // Clearing the ESC_MSB flag keeps letters outside ASCII as readable UTF-8 instead of backslash
  // escapes.
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
  return BioText(bio.get());
}

// As the OpenPGP details give it: "2026-12-18 06:00:00 UTC".
std::string TimeText(const ASN1_TIME* time) {
  std::tm tm{};
  // The null test has to come first: given a null time, ASN1_TIME_to_tm fills in the current time,
  // which would then pass for a date from the message.
  if (!time || ASN1_TIME_to_tm(time, &tm) != 1) return "?";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

std::string HexText(const unsigned char* bytes, int length) {
  // A negative length counts as zero; cast to size_t unclamped, it would become a huge size.
  return UpperHex(std::string_view(reinterpret_cast<const char*>(bytes),
                                   static_cast<std::size_t>(std::max(length, 0))));
}

std::string SerialText(const ASN1_INTEGER* serial) {
  if (!serial) return {};
  // The serial is shown as the hex of its bytes, not as a decimal number: 01 A3 gives "01A3".
  return HexText(serial->data, serial->length);
}

// "serial S of issuer I", or "key id K": who a signature or a recipient names.
std::string IdText(const ASN1_OCTET_STRING* keyId, const X509_NAME* issuer,
                   const ASN1_INTEGER* serial) {
  // A CMS identifier is either a key id or an issuer with a serial, so a null keyId means the
  // other two apply. Callers set all three pointers to null before asking OpenSSL for them.
  if (keyId) return "key id " + HexText(keyId->data, keyId->length);
  return "serial " + SerialText(serial) + " of issuer " + NameText(issuer);
}

std::string CommonName(const X509_NAME* name) {
  // Starting at -1 searches from the first entry, so a name with several common names yields the
  // first.
  const int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (at < 0) return {};
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
  unsigned char* utf8 = nullptr;
  // The buffer is allocated by OpenSSL and must go back through OPENSSL_free. On a negative result
  // there is none to free, hence the early return.
  const int n = ASN1_STRING_to_UTF8(&utf8, value);
  if (n < 0) return {};
  std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
  OPENSSL_free(utf8);
  return text;
}

// Tries DER first, then PEM. When both fail the result is null and the reasons stay queued, which
// is what the callers then report through OpenSslErrors.
TCms ReadCms(const std::string& blob) {
  TBio in(BIO_new_mem_buf(blob.data(), static_cast<int>(blob.size())));
  TCms cms(d2i_CMS_bio(in.get(), nullptr));
  if (!cms) {
    // Some senders put the PEM form in the body.
    TBio pem(BIO_new_mem_buf(blob.data(), static_cast<int>(blob.size())));
    // The PEM attempt has a BIO of its own because the DER attempt may already have consumed bytes
    // from the first.
    cms.reset(PEM_read_bio_CMS(pem.get(), nullptr, nullptr, nullptr));
  }
  return cms;
}

// A file named in the options replaces the system's roots; the two are not combined. A file that
// cannot be loaded throws instead of giving a status, and neither VerifyCms nor UnwrapSmime
// catches it.
TStore TrustStore(const TUnwrapOptions& options) {
  TStore store(X509_STORE_new());
  if (!options.TrustedCertsFile.empty()) {
    if (X509_STORE_load_file(store.get(), options.TrustedCertsFile.c_str()) != 1)
      throw std::runtime_error("cannot read the trusted certificates in " +
                               options.TrustedCertsFile);
  } else {
    X509_STORE_set_default_paths(store.get());
  }
  // Loading may leave errors queued that do not matter; they would otherwise show up in the reason
  // for a later failure.
  ERR_clear_error();
  return store;
}

// The verdict on a signed-data; content, when asked for, gets what it wraps (also when
// the signature does not hold, so that the content can still be shown).
TPartStatus VerifyCms(CMS_ContentInfo* cms, const std::string* detached, std::string* content,
                   TCarrier carrier, const TUnwrapOptions& options) {
  auto verdict = [&](const char* status, std::string signer, std::string detail) {
    return MakeStatus(carrier, status, std::move(signer), std::move(detail));
  };
  // The calls below expect signed-data, and in the multipart case the type has not been looked at
  // before this point.
  if (OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed)
    return verdict("error", "", "the signature is no CMS signed-data");
  if (content && !detached) {
    // The result is the address of the content pointer, so both levels are tested: the inner one
    // is null when the message carries no content. The data belongs to cms and is copied.
    ASN1_OCTET_STRING** inner = CMS_get0_content(cms);
    if (inner && *inner) content->assign(reinterpret_cast<const char*>((*inner)->data),
                                         static_cast<std::size_t>((*inner)->length));
  }
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
  if (!signers || sk_CMS_SignerInfo_num(signers) == 0)
    return verdict("error", "", "the signed-data names no signer");
  // The certificate, chain and address described below are those of this signer.
  CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, 0);
  std::string detail;
  if (sk_CMS_SignerInfo_num(signers) > 1)
    detail += std::to_string(sk_CMS_SignerInfo_num(signers)) +
              " signers; the first is described.\n";

  // The certificates the message brings; the signer's is among them or unknown here.
  TCerts certs(CMS_get1_certs(cms));
  // Ties each signer to its certificate among those in the message. Without this step,
  // CMS_SignerInfo_get0_algs below would give a null cert and the result would be unknown-key.
  CMS_set1_signers_certs(cms, nullptr, 0);
  ERR_clear_error();
  X509* cert = nullptr;
  X509_ALGOR* digest = nullptr;
  X509_ALGOR* algorithm = nullptr;
  // cert, digest and algorithm are borrowed from the CMS structure: they must not be freed, and
  // cms has to outlive their use.
  CMS_SignerInfo_get0_algs(si, nullptr, &cert, &digest, &algorithm);
  if (digest) detail += std::string("Digest: ") + OBJ_nid2ln(OBJ_obj2nid(digest->algorithm)) + "\n";
  if (algorithm)
    detail += std::string("Signature algorithm: ") +
              OBJ_nid2ln(OBJ_obj2nid(algorithm->algorithm)) + "\n";
  // The time is the signer's own claim and is only shown. It does not affect the verdict, since
  // the chain is checked at the present time.
  const int timeAt = CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1);
  if (timeAt >= 0) {
    X509_ATTRIBUTE* attribute = CMS_signed_get_attr(si, timeAt);
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
    // Both types can be read through the utctime member, because each is an ASN1_STRING that
    // records its own type, and ASN1_TIME_to_tm goes by that.
    if (value && (value->type == V_ASN1_UTCTIME || value->type == V_ASN1_GENERALIZEDTIME))
      detail += "Signed at: " + TimeText(value->value.utctime) + "\n";
  }
  // Without a certificate there is no key to check with, so this returns before the content is
  // compared: unknown-key says nothing about whether the content was changed.
  if (!cert) {
    ASN1_OCTET_STRING* keyId = nullptr;
    X509_NAME* issuer = nullptr;
    ASN1_INTEGER* serial = nullptr;
    CMS_SignerInfo_get0_signer_id(si, &keyId, &issuer, &serial);
    return verdict("unknown-key", "",
                   detail + "The signer's certificate (" + IdText(keyId, issuer, serial) +
                       ") is not in the message.\n" + std::string(kNoRevocation));
  }
  const std::string subject = NameText(X509_get_subject_name(cert));
  detail += "Subject: " + subject + "\nIssuer: " + NameText(X509_get_issuer_name(cert)) +
            "\nSerial: " + SerialText(X509_get0_serialNumber(cert)) +
            "\nValid: " + TimeText(X509_get0_notBefore(cert)) + " to " +
            TimeText(X509_get0_notAfter(cert)) + "\n";
  std::string signer;
  bool fromMatches = false;
  {
    // The stack is null when the certificate holds no address, which the loop condition allows
    // for.
    TEmails emails(X509_get1_email(cert));
    for (int i = 0; emails && i < sk_OPENSSL_STRING_num(emails.get()); ++i) {
      const std::string address = sk_OPENSSL_STRING_value(emails.get(), i);
      if (signer.empty()) signer = address;
      if (SameAddress(address, options.FromText)) {
        signer = address;
        fromMatches = true;
      }
    }
  }
  // Without an address the common name is shown, and failing that the whole subject, so the status
  // still names someone. fromMatches stays false in both cases.
  if (signer.empty()) signer = CommonName(X509_get_subject_name(cert));
  if (signer.empty()) signer = subject;

  // Is the content the one signed? The chain is judged on its own below.
  {
    // Left null for opaque data, which tells CMS_verify to use the content inside the message.
    TBio data;
    if (detached)
      data.reset(BIO_new_mem_buf(detached->data(), static_cast<int>(detached->size())));
    TBio out(BIO_new(BIO_s_mem()));
    // The store may be null only because CMS_NO_SIGNER_CERT_VERIFY leaves the chain out. This
    // keeps changed content apart from an untrusted certificate, which gets its own verdict below.
    // CMS_BINARY asks for the bytes to be taken as they are, without line-end translation.
    if (CMS_verify(cms, nullptr, nullptr, data.get(), out.get(),
                   CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1) {
      // Must come before OpenSslErrors, which empties the queue; after it the code would be 0 and
      // no failure would count as changed content.
      const unsigned long code = ERR_peek_last_error();
      const std::string reason = OpenSslErrors();
      // Reason numbers are unique only within one library, so the library is compared too.
      // Failures with any other last error become "error", not "invalid".
      const bool changed = ERR_GET_LIB(code) == ERR_LIB_CMS &&
                           (ERR_GET_REASON(code) == CMS_R_VERIFICATION_FAILURE ||
                            ERR_GET_REASON(code) == CMS_R_CONTENT_VERIFY_ERROR);
      if (changed)
        return verdict("invalid", signer,
                       "The content was changed after it was signed.\n" + detail +
                           std::string(kNoRevocation));
      return verdict("error", signer, "The signature could not be checked: " + reason +
                                          "\n" + detail + std::string(kNoRevocation));
    }
  }

  // Declared before ctx so that it is destroyed after it: the context uses the store, cert and
  // certs without owning them.
  TStore store = TrustStore(options);
  TStoreCtx ctx(X509_STORE_CTX_new());
  // The message's own certificates go in as untrusted ones: they can fill the gap between signer
  // and root but cannot serve as a root themselves.
  if (X509_STORE_CTX_init(ctx.get(), store.get(), cert, certs.get()) != 1)
    return verdict("error", signer, "cannot check the certificate: " + OpenSslErrors());
  // Has to follow the init call, which resets the context. It makes the check also ask whether the
  // certificate may be used for signing mail.
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SMIME_SIGN);
  // Compared with 1 because the call can also return a negative value, which would pass as true in
  // a plain test.
  const bool trusted = X509_verify_cert(ctx.get()) == 1;
  const int chainError = X509_STORE_CTX_get_error(ctx.get());
  ERR_clear_error();
  // The chain is borrowed from ctx, and runs from the signer's certificate upwards. It is listed
  // for failed checks too, as far as it was built, to show where it stopped.
  if (STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get())) {
    detail += "Chain:";
    for (int i = 0; i < sk_X509_num(chain); ++i)
      detail += "\n  " + NameText(X509_get_subject_name(sk_X509_value(chain, i)));
    detail += "\n";
  }
  detail += "Checked at the present time against ";
  detail += options.TrustedCertsFile.empty() ? "the system's trust store.\n"
                                             : "the trusted certificates given.\n";
  detail += kNoRevocation;
  if (!trusted) {
    const std::string why = X509_verify_cert_error_string(chainError);
    // The error may concern any certificate in the chain, so an expired intermediate also gives
    // "expired".
    if (chainError == X509_V_ERR_CERT_HAS_EXPIRED || chainError == X509_V_ERR_CERT_NOT_YET_VALID)
      return verdict("expired", signer, "The certificate is not valid now: " + why + ".\n" + detail);
    return verdict("untrusted", signer, "The certificate is not trusted: " + why + ".\n" + detail);
  }
  // Reached only with unchanged content and a trusted chain, so a mismatch hides no worse finding;
  // an untrusted certificate for another address is reported as untrusted.
  if (!fromMatches)
    return verdict("signer-mismatch", signer,
                   "The certificate is not for the sender's address (" +
                       ExtractMailAddress(options.FromText) + ").\n" + detail);
  return verdict("valid", signer, detail);
}

std::string Recipients(CMS_ContentInfo* cms) {
  std::string text;
  STACK_OF(CMS_RecipientInfo)* infos = CMS_get0_RecipientInfos(cms);
  for (int i = 0; infos && i < sk_CMS_RecipientInfo_num(infos); ++i) {
    CMS_RecipientInfo* ri = sk_CMS_RecipientInfo_value(infos, i);
    // Only key transport recipients are named, as the id call below works for that kind alone. A
    // message with just other kinds, such as a password, gives "an unnamed recipient".
    if (CMS_RecipientInfo_type(ri) != CMS_RECIPINFO_TRANS) continue;
    ASN1_OCTET_STRING* keyId = nullptr;
    X509_NAME* issuer = nullptr;
    ASN1_INTEGER* serial = nullptr;
    if (CMS_RecipientInfo_ktri_get0_signer_id(ri, &keyId, &issuer, &serial) != 1) continue;
    if (!text.empty()) text += ", ";
    text += "the certificate with " + IdText(keyId, issuer, serial);
  }
  // Recipients that could not be read may have queued errors; the list is only for display, so
  // they are dropped.
  ERR_clear_error();
  return text.empty() ? "an unnamed recipient" : text;
}

}  // namespace

TUnwrapOutcome UnwrapSmime(TMimePart& part, TCarrier carrier, const TUnwrapOptions& options) {
  TUnwrapOutcome out;
  // This test comes first because each OpenSSL macro dereferences Crypto() without checking it,
  // ERR_clear_error just below included.
  if (std::string why; !Crypto(&why)) {
    out.Statuses.push_back(MakeStatus(carrier, "error", "", "OpenSSL cannot be loaded: " + why));
    return out;
  }
  // Drops errors left by earlier OpenSSL use on this thread, so that a parse failure reports its
  // own reasons.
  ERR_clear_error();
  if (carrier.Kind == TCarrierKind::SignedMultipart) {
    TMimePart* content = part.SubPart(0);
    TMimePart* signature = part.SubPart(1);
    if (!content || !signature) {
      out.Statuses.push_back(
          MakeStatus(carrier, "error", "", "the signed part lacks its content or signature"));
      return out;
    }
    const std::string blob = BodyBytes(*signature);
    // Index 1 is the signature part. It is marked before parsing, so it counts as used up even
    // when the signature cannot be read.
    out.UsedUp.push_back(1);
    TCms cms = ReadCms(blob);
    if (!cms) {
      out.Statuses.push_back(MakeStatus(carrier, "error", "",
                                        "the signature could not be read: " + OpenSslErrors()));
      return out;
    }
    // The signature covers the whole MIME entity, headers included, not the decoded body, so this
    // does not use BodyBytes as the signature part does.
    const std::string data = SignedBytes(*content);
    // Passing the data makes this a detached check. No content is asked for and nothing is added
    // to Carried, since the signed part is already in the message tree.
    out.Statuses.push_back(VerifyCms(cms.get(), &data, nullptr, carrier, options));
    return out;
  }

  // Opaque: the blob itself says whether it is signed or encrypted.
  const std::string blob = BodyBytes(part);
  TCms cms = ReadCms(blob);
  if (!cms) {
    out.Statuses.push_back(MakeStatus(carrier, "error", "",
                                      "the S/MIME data could not be read: " + OpenSslErrors()));
    return out;
  }
  // The blob's own type decides from here on; the Kind of the carrier passed in is replaced in
  // both branches and only its Protocol is kept.
  const int type = OBJ_obj2nid(CMS_get0_type(cms.get()));
  if (type == NID_pkcs7_signed) {
    const TCarrier signedCarrier{TCarrierKind::SignedOpaque, carrier.Protocol};
    std::string content;
    out.Statuses.push_back(VerifyCms(cms.get(), nullptr, &content, signedCarrier, options));
    // Depends on the content, not on the verdict: an invalid or unknown signature still has its
    // content shown, next to the status that says so.
    if (!content.empty()) out.Carried.push_back(ParseCarried(std::move(content), part));
    return out;
  }
  const TCarrier encrypted{TCarrierKind::EncryptedOpaque, carrier.Protocol};
  if (type != NID_pkcs7_enveloped && type != NID_id_smime_ct_authEnvelopedData) {
    out.Statuses.push_back(MakeStatus(encrypted, "error", "",
                                      std::string("S/MIME data of an unread kind: ") +
                                          OBJ_nid2ln(type)));
    return out;
  }
  // Taken from the envelope, which is readable without a key, so that both the failure and the
  // success message can name the recipients.
  const std::string recipients = Recipients(cms.get());
  // Receives the blob as it came, not a re-encoded form of cms; OpenSSL only reads the envelope
  // here and decrypts nothing.
  TDecrypted decrypted = DecryptWithGnupg(blob, /*smime=*/true, options);
  if (!decrypted.Done) {
    // A missing key is set apart from other failures: it gives "no-key" without a reason, while
    // the rest give "error" with the one reported.
    const bool noKey = decrypted.NoKey;
    out.Statuses.push_back(MakeStatus(
        encrypted, noKey ? "no-key" : "error", "",
        noKey ? "Encrypted for " + recipients + "; no key available here."
              : "Encrypted for " + recipients + "; not decrypted: " + decrypted.Reason));
    return out;
  }
  out.Statuses.push_back(MakeStatus(encrypted, "decrypted", "",
                                    "Encrypted for " + recipients + "; decrypted with gpgsm."));
  // The plain text is parsed as a part in its own right; a signature inside it has no status from
  // this call.
  out.Carried.push_back(ParseCarried(std::move(decrypted.Plain), part));
  return out;
}

}  // namespace korvel::unwrap

#undef ASN1_STRING_to_UTF8
#undef ASN1_TIME_to_tm
#undef BIO_ctrl
#undef BIO_new
#undef BIO_new_mem_buf
#undef BIO_s_mem
#undef CMS_RecipientInfo_ktri_get0_signer_id
#undef CMS_RecipientInfo_type
#undef CMS_SignerInfo_get0_algs
#undef CMS_SignerInfo_get0_signer_id
#undef CMS_get0_RecipientInfos
#undef CMS_get0_SignerInfos
#undef CMS_get0_content
#undef CMS_get0_type
#undef CMS_get1_certs
#undef CMS_set1_signers_certs
#undef CMS_signed_get_attr
#undef CMS_signed_get_attr_by_NID
#undef CMS_verify
#undef CRYPTO_free
#undef ERR_clear_error
#undef ERR_error_string_n
#undef ERR_get_error
#undef ERR_peek_last_error
#undef OBJ_nid2ln
#undef OBJ_obj2nid
#undef OPENSSL_sk_num
#undef OPENSSL_sk_pop_free
#undef OPENSSL_sk_value
#undef PEM_read_bio_CMS
#undef X509_ATTRIBUTE_get0_type
#undef X509_NAME_ENTRY_get_data
#undef X509_NAME_get_entry
#undef X509_NAME_get_index_by_NID
#undef X509_NAME_print_ex
#undef X509_STORE_CTX_get0_chain
#undef X509_STORE_CTX_get_error
#undef X509_STORE_CTX_init
#undef X509_STORE_CTX_new
#undef X509_STORE_CTX_set_purpose
#undef X509_STORE_load_file
#undef X509_STORE_new
#undef X509_STORE_set_default_paths
#undef X509_email_free
#undef X509_get0_notAfter
#undef X509_get0_notBefore
#undef X509_get0_serialNumber
#undef X509_get1_email
#undef X509_get_issuer_name
#undef X509_get_subject_name
#undef X509_verify_cert
#undef X509_verify_cert_error_string
#undef d2i_CMS_bio
#undef BIO_free_all
#undef CMS_ContentInfo_free
#undef X509_STORE_CTX_free
#undef X509_STORE_free
#undef X509_free
#undef KORVEL_CRYPTO_FUNCTIONS
