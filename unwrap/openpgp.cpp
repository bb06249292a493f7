// OpenPGP through GPGME against the user's keyring: PGP/MIME and inline signatures and
// encryption. GnuPG also decrypts S/MIME here (gpgsm), with the keys it holds.
#include <gpgme.h>

#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "unwrap/handlers.h"
#include "unwrap/pgpsignature.h"
#include "util/ascii.h"
#include "util/korvelutil.h"
#include "util/dynlib.h"

// GPGME is opened when it is first needed, not at every start (util/dynlib.h); the
// calls below go through the table.
#define KORVEL_GPGME_FUNCTIONS(X) \
  X(gpgme_check_version) \
  X(gpgme_ctx_set_engine_info) \
  X(gpgme_data_new) \
  X(gpgme_data_new_from_mem) \
  X(gpgme_data_release) \
  X(gpgme_data_release_and_get_mem) \
  X(gpgme_engine_check_version) \
  X(gpgme_free) \
  X(gpgme_get_key) \
  X(gpgme_hash_algo_name) \
  X(gpgme_key_unref) \
  X(gpgme_new) \
  X(gpgme_op_decrypt) \
  X(gpgme_op_decrypt_result) \
  X(gpgme_op_decrypt_verify) \
  X(gpgme_op_keylist_end) \
  X(gpgme_op_keylist_next) \
  X(gpgme_op_keylist_start) \
  X(gpgme_op_verify) \
  X(gpgme_op_verify_result) \
  X(gpgme_pubkey_algo_name) \
  X(gpgme_release) \
  X(gpgme_set_ctx_flag) \
  X(gpgme_set_locale) \
  X(gpgme_set_offline) \
  X(gpgme_set_protocol) \
  X(gpgme_strerror)
namespace korvel::unwrap {
namespace {
// A GPGME function newly used in this code needs its name in three places: the X list that makes
// this table, a #define below that sends the call through it, and an #undef at the end.
KORVEL_DYNAMIC_API(TGpgmeApi, KORVEL_GPGME_FUNCTIONS)
// Null when the library cannot be loaded; *why says why.
const TGpgmeApi* Gpgme(std::string* why = nullptr) {
  return LoadDynamicApi<TGpgmeApi>({"libgpgme.so.11", "libgpgme.so"}, why);
}
}  // namespace
}  // namespace korvel::unwrap
#undef gpgme_check_version  // gpgme.h's own macro; the table holds the function
// These let the code below read as ordinary GPGME calls while each goes through the loaded table.
// A macro is not expanded again inside itself, so the name after the arrow stays the table's
// member. None of them tests for a null table: InitGpgme must have succeeded before the first
// call.
#define gpgme_check_version (::korvel::unwrap::Gpgme()->gpgme_check_version)
#define gpgme_ctx_set_engine_info (::korvel::unwrap::Gpgme()->gpgme_ctx_set_engine_info)
#define gpgme_data_new (::korvel::unwrap::Gpgme()->gpgme_data_new)
#define gpgme_data_new_from_mem (::korvel::unwrap::Gpgme()->gpgme_data_new_from_mem)
#define gpgme_data_release (::korvel::unwrap::Gpgme()->gpgme_data_release)
#define gpgme_data_release_and_get_mem (::korvel::unwrap::Gpgme()->gpgme_data_release_and_get_mem)
#define gpgme_engine_check_version (::korvel::unwrap::Gpgme()->gpgme_engine_check_version)
#define gpgme_free (::korvel::unwrap::Gpgme()->gpgme_free)
#define gpgme_get_key (::korvel::unwrap::Gpgme()->gpgme_get_key)
#define gpgme_hash_algo_name (::korvel::unwrap::Gpgme()->gpgme_hash_algo_name)
#define gpgme_key_unref (::korvel::unwrap::Gpgme()->gpgme_key_unref)
#define gpgme_new (::korvel::unwrap::Gpgme()->gpgme_new)
#define gpgme_op_decrypt (::korvel::unwrap::Gpgme()->gpgme_op_decrypt)
#define gpgme_op_decrypt_result (::korvel::unwrap::Gpgme()->gpgme_op_decrypt_result)
#define gpgme_op_decrypt_verify (::korvel::unwrap::Gpgme()->gpgme_op_decrypt_verify)
#define gpgme_op_keylist_end (::korvel::unwrap::Gpgme()->gpgme_op_keylist_end)
#define gpgme_op_keylist_next (::korvel::unwrap::Gpgme()->gpgme_op_keylist_next)
#define gpgme_op_keylist_start (::korvel::unwrap::Gpgme()->gpgme_op_keylist_start)
#define gpgme_op_verify (::korvel::unwrap::Gpgme()->gpgme_op_verify)
#define gpgme_op_verify_result (::korvel::unwrap::Gpgme()->gpgme_op_verify_result)
#define gpgme_pubkey_algo_name (::korvel::unwrap::Gpgme()->gpgme_pubkey_algo_name)
#define gpgme_release (::korvel::unwrap::Gpgme()->gpgme_release)
#define gpgme_set_ctx_flag (::korvel::unwrap::Gpgme()->gpgme_set_ctx_flag)
#define gpgme_set_locale (::korvel::unwrap::Gpgme()->gpgme_set_locale)
#define gpgme_set_offline (::korvel::unwrap::Gpgme()->gpgme_set_offline)
#define gpgme_set_protocol (::korvel::unwrap::Gpgme()->gpgme_set_protocol)
#define gpgme_strerror (::korvel::unwrap::Gpgme()->gpgme_strerror)


namespace korvel::unwrap {

namespace {

// The load is tested on every call, so a missing library ends in an exception here and not in a
// null table used by the macros. GPGME wants gpgme_check_version called before its other
// functions, and once per process is enough. setlocale with a null name only reads the current
// locale.
void InitGpgme() {
  if (std::string why; !Gpgme(&why)) throw std::runtime_error("GPGME cannot be loaded: " + why);
  static std::once_flag once;
  std::call_once(once, [] {
    gpgme_check_version(nullptr);
    gpgme_set_locale(nullptr, LC_CTYPE, std::setlocale(LC_CTYPE, nullptr));
  });
}

// Owns one GPGME context, set up for OpenPGP or CMS. Make it before any TData: this constructor
// loads the library, while TData goes straight to the table. The constructor throws only while
// there is no context yet, so a throw, after which no destructor runs, leaves nothing to release.
class TContext {
 public:
  TContext(gpgme_protocol_t protocol, const TUnwrapOptions& options) {
    InitGpgme();
    const char* tool = protocol == GPGME_PROTOCOL_CMS ? "gpgsm" : "gpg";
    if (const gpgme_error_t e = gpgme_engine_check_version(protocol))
      throw std::runtime_error(std::string(tool) + " is not available: " + gpgme_strerror(e));
    if (const gpgme_error_t e = gpgme_new(&ctx_))
      throw std::runtime_error(std::string("GPGME: ") + gpgme_strerror(e));
    gpgme_set_protocol(ctx_, protocol);
    // An empty GnupgHome leaves GnuPG to find its own home. The null file name keeps the default
    // program, so only the home is changed.
    if (!options.GnupgHome.empty())
      gpgme_ctx_set_engine_info(ctx_, protocol, nullptr, options.GnupgHome.c_str());
    // Nothing from the network: no key servers, CRLs or OCSP.
    gpgme_set_offline(ctx_, 1);
    gpgme_set_ctx_flag(ctx_, "auto-key-retrieve", "0");
  }
  ~TContext() { gpgme_release(ctx_); }
  TContext(const TContext&) = delete;
  TContext& operator=(const TContext&) = delete;
  gpgme_ctx_t get() const { return ctx_; }

 private:
  gpgme_ctx_t ctx_ = nullptr;
};

// Owns one GPGME data buffer, either empty for output or filled from bytes.
class TData {
 public:
  TData() { Check(gpgme_data_new(&data_)); }
  explicit TData(const std::string& bytes) {
    // The last argument, 1, makes GPGME copy the bytes, so the string may go away before the
    // buffer does.
    Check(gpgme_data_new_from_mem(&data_, bytes.data(), bytes.size(), 1));
  }
  ~TData() {
    if (data_) gpgme_data_release(data_);
  }
  TData(const TData&) = delete;
  TData& operator=(const TData&) = delete;
  gpgme_data_t get() const { return data_; }
  // Ends the buffer and returns what was written to it. The length comes from GPGME, so NUL bytes
  // inside the data are kept, and a null pointer gives an empty string. data_ is cleared because
  // the buffer is already released: the destructor must not release it again, and get() is of no
  // use afterwards. The memory itself goes back through gpgme_free, the partner of the call that
  // handed it out.
  std::string Take() {
    std::size_t n = 0;
    char* bytes = gpgme_data_release_and_get_mem(data_, &n);
    data_ = nullptr;
    std::string text(bytes ? bytes : "", bytes ? n : 0);
    gpgme_free(bytes);
    return text;
  }

 private:
  static void Check(gpgme_error_t e) {
    if (e) throw std::runtime_error(std::string("GPGME: ") + gpgme_strerror(e));
  }
  gpgme_data_t data_ = nullptr;
};

std::string Strerror(gpgme_error_t e) { return gpgme_strerror(e); }

std::string UtcTime(unsigned long seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

// The key's user ids; the one of From's address when there is one.
struct TKeyNames {
  // The user id to show: the first one, unless a later one has From's address.
  std::string Signer;
  // All user ids, joined by "; ".
  std::string All;
  bool FromMatches = false;
};

// Looks the key up in the keyring (the 0 asks for the public key) and walks its user ids. Signer
// starts as the first id and is replaced by the first whose address matches From: with two ids and
// a match on the second, Signer is the second and All lists both. A null fingerprint or a key that
// is not found gives empty names and FromMatches false, which callers take as "no name known".
TKeyNames KeyNames(gpgme_ctx_t ctx, const char* fpr, const TUnwrapOptions& options) {
  TKeyNames names;
  if (!fpr) return names;
  gpgme_key_t key = nullptr;
  if (gpgme_get_key(ctx, fpr, &key, 0) != 0 || !key) return names;
  for (gpgme_user_id_t uid = key->uids; uid; uid = uid->next) {
    if (!uid->uid) continue;
    if (!names.All.empty()) names.All += "; ";
    names.All += uid->uid;
    if (names.Signer.empty()) names.Signer = uid->uid;
    if (!names.FromMatches && uid->email && SameAddress(uid->email, options.FromText)) {
      names.Signer = uid->uid;
      names.FromMatches = true;
    }
  }
  gpgme_key_unref(key);
  return names;
}

std::string ValidityName(gpgme_validity_t v) {
  switch (v) {
    case GPGME_VALIDITY_NEVER: return "never";
    case GPGME_VALIDITY_MARGINAL: return "marginal";
    case GPGME_VALIDITY_FULL: return "full";
    case GPGME_VALIDITY_ULTIMATE: return "ultimate";
    // Also covers GPGME's "undefined", which says no more to a reader than "unknown".
    default: return "unknown";
  }
}

// The lines every verdict's details begin with.
std::string SignatureDetail(const std::string& fpr, const TKeyNames& names,
                            unsigned long timestamp, gpgme_pubkey_algo_t pubkeyAlgo,
                            gpgme_hash_algo_t hashAlgo, gpgme_validity_t validity,
                            const TUnwrapOptions& options) {
  std::string detail = "Key: " + fpr + "\n";
  if (!names.All.empty()) detail += "User ids: " + names.All + "\n";
  // A time of 0 means none is known; printed, it would read as a date in 1970.
  if (timestamp) detail += "Signed at: " + UtcTime(timestamp) + "\n";
  const char* pubkey = gpgme_pubkey_algo_name(pubkeyAlgo);
  const char* hash = gpgme_hash_algo_name(hashAlgo);
  // A signature that does not hold may come back without its algorithms.
  if (pubkey && hash) detail += std::string("Algorithm: ") + pubkey + " with " + hash + "\n";
  detail += "Key validity: " + ValidityName(validity) + "; checked against the keyring of " +
            (options.GnupgHome.empty() ? std::string("this user") : options.GnupgHome) + ".\n";
  detail += kNoRevocation;
  return detail;
}

// Shared by gpg's own verdict and by the shortcut in VerifyPgp that does without gpg, so both word
// a missing key alike.
TPartStatus UnknownKeyStatus(TCarrier carrier, const std::string& fpr,
                             const std::string& detail) {
  return MakeStatus(carrier, "unknown-key", "key " + fpr,
                    "The key " + fpr + " is not in the keyring.\n" + detail);
}

// Turns one signature as gpg reports it into a status. The tests form a chain and the first that
// matches gives the verdict, so their order matters: damage, missing key and expiry come before
// trust, and trust before the sender's address. "valid" is what is left when nothing matched. For
// example, a good signature by a marginally valid key, without VALID in its summary, stops at
// "untrusted" even when the address matches From.
TPartStatus SignatureStatus(gpgme_ctx_t ctx, gpgme_signature_t sig, TCarrier carrier,
                            const TUnwrapOptions& options) {
  const std::string fpr = sig->fpr ? sig->fpr : "";
  const TKeyNames names = KeyNames(ctx, sig->fpr, options);
  const std::string detail = SignatureDetail(fpr, names, sig->timestamp, sig->pubkey_algo,
                                             sig->hash_algo, sig->validity, options);
  const std::string signer = names.Signer.empty() ? "key " + fpr : names.Signer;
  auto verdict = [&](const char* status, std::string lead) {
    return MakeStatus(carrier, status, signer, lead + detail);
  };
  // The code says what went wrong with the check; the summary holds bits that may add to it. Both
  // are read below, since either may carry the reason.
  const gpgme_err_code_t code = gpgme_err_code(sig->status);
  const gpgme_sigsum_t sum = sig->summary;
  // A bad-signature code is enough by itself. A red summary counts only when there is no error
  // code and the key is not revoked, so that other causes of red fall through to a test with a
  // more exact message.
  if (code == GPG_ERR_BAD_SIGNATURE || (sum & GPGME_SIGSUM_RED && code == GPG_ERR_NO_ERROR &&
                                        !(sum & GPGME_SIGSUM_KEY_REVOKED)))
    return verdict("invalid", "The content was changed after it was signed.\n");
  if (code == GPG_ERR_NO_PUBKEY || (sum & GPGME_SIGSUM_KEY_MISSING))
    return UnknownKeyStatus(carrier, fpr, detail);
  if (code == GPG_ERR_KEY_EXPIRED || code == GPG_ERR_SIG_EXPIRED ||
      code == GPG_ERR_CERT_EXPIRED ||
      (sum & (GPGME_SIGSUM_KEY_EXPIRED | GPGME_SIGSUM_SIG_EXPIRED)))
    return verdict("expired", "The key or the signature has expired.\n");
  if (code != GPG_ERR_NO_ERROR)
    return verdict("error", "The signature could not be checked: " + Strerror(sig->status) + ".\n");
  if (sum & GPGME_SIGSUM_KEY_REVOKED)
    return verdict("untrusted", "The key is marked revoked in the keyring.\n");
  // The VALID bit or a validity of at least full is enough. GPGME's validities are ordered, so
  // marginal, never and unknown all lie below full.
  if (!(sum & GPGME_SIGSUM_VALID) && sig->validity < GPGME_VALIDITY_FULL)
    return verdict("untrusted", "The key is not certified as its owner's.\n");
  // Reached only when the signature holds and the key is accepted. A good signature by somebody
  // other than the sender in From must still not read as "valid".
  if (!names.FromMatches)
    return verdict("signer-mismatch", "No user id of the key has the sender's address (" +
                                          ExtractMailAddress(options.FromText) + ").\n");
  return verdict("valid", "");
}

// Reads the signatures of the last verify or decrypt-verify run on ctx. The result belongs to the
// context, so ctx must still be alive. The vector holds no status or one: with several signatures
// the loop stops after the first, and its details say so. That is why VerifyWithGpg can take the
// front and drop nothing.
std::vector<TPartStatus> Signatures(gpgme_ctx_t ctx, TCarrier carrier,
                                    const TUnwrapOptions& options) {
  std::vector<TPartStatus> out;
  gpgme_verify_result_t result = gpgme_op_verify_result(ctx);
  if (!result) return out;
  for (gpgme_signature_t sig = result->signatures; sig; sig = sig->next) {
    out.push_back(SignatureStatus(ctx, sig, carrier, options));
    if (result->signatures->next) {
      // Several signers: the first is shown, the count is said.
      out.back().Detail = "Several signatures; the first is described.\n" + out.back().Detail;
      break;
    }
  }
  return out;
}

// Looks in the order of the option, a non-empty GNUPGHOME, then .gnupg under HOME. Here the result
// only finds the keyring's files and serves as a cache key; TContext is given the option alone and
// leaves the other cases to GnuPG.
std::string GnupgHomeOf(const TUnwrapOptions& options) {
  if (!options.GnupgHome.empty()) return options.GnupgHome;
  if (const char* home = std::getenv("GNUPGHOME"); home && *home) return home;
  const char* user = std::getenv("HOME");
  return std::string(user ? user : "") + "/.gnupg";
}

// What the keyring's files look like now: a change means keys may have come or gone.
std::string KeyringStamp(const std::string& home) {
  // Each file that exists adds its size and modification time: 2048 bytes changed at 100 s and 7
  // ns add "2048:100.7;". A missing file adds nothing, so a file that appears or goes away changes
  // the stamp too. With no files at all the stamp is empty, which still compares as a value.
  std::string stamp;
  for (const char* name :
       {"/pubring.kbx", "/pubring.gpg", "/public-keys.d/pubring.db", "/trustdb.gpg"}) {
    struct stat st {};
    if (::stat((home + name).c_str(), &st) != 0) continue;
    stamp += std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
             std::to_string(st.st_mtim.tv_nsec) + ";";
  }
  return stamp;
}

// Whether a key with this fingerprint or key id may be in the keyring. The keyring is
// listed once (one gpg run) and again only when its files change, so that mail signed by
// strangers (most signed mail in an archive) costs no gpg run per message.
bool KeyringMayHold(const TPgpSignatureFacts& facts, const TUnwrapOptions& options) {
  // One listing per GnuPG home, valid as long as its stamp equals that of the files.
  struct TListing {
    std::string Stamp;
    std::unordered_set<std::string> Keys;  // fingerprints and key ids, upper case
  };
  static std::mutex mutex;
  static std::unordered_map<std::string, TListing> listings;
  const std::string home = GnupgHomeOf(options);
  // Taken before the listing starts. Should the keyring change while gpg lists it, the stored
  // stamp is the older one and the next call lists again.
  const std::string stamp = KeyringStamp(home);
  // Held while gpg runs, so that threads asking at the same time wait for one listing instead of
  // each starting their own.
  std::lock_guard lock(mutex);
  auto found = listings.find(home);
  if (found == listings.end() || found->second.Stamp != stamp) {
    TListing listing;
    listing.Stamp = stamp;
    TContext ctx(GPGME_PROTOCOL_OpenPGP, options);
    // true is the answer whenever the listing fails, because it only costs a gpg run, while a
    // wrong false would report a key as missing. The failed listing is not stored, so the next
    // call tries again.
    if (gpgme_op_keylist_start(ctx.get(), nullptr, 0) != 0) return true;
    gpgme_key_t key = nullptr;
    gpgme_error_t e = 0;
    while ((e = gpgme_op_keylist_next(ctx.get(), &key)) == 0) {
      // The primary key is the first in this list. The others are needed as well, since a
      // signature is often made by a subkey and names that one.
      for (gpgme_subkey_t sub = key->subkeys; sub; sub = sub->next) {
        if (sub->fpr) listing.Keys.insert(UpperAscii(sub->fpr));
        if (sub->keyid) listing.Keys.insert(UpperAscii(sub->keyid));
      }
      gpgme_key_unref(key);
    }
    // Ended before e is judged: the loop stops on any error, and only GPG_ERR_EOF means that the
    // list is complete.
    gpgme_op_keylist_end(ctx.get());
    if (gpgme_err_code(e) != GPG_ERR_EOF) return true;  // not sure: let gpg decide
    found = listings.insert_or_assign(home, std::move(listing)).first;
  }
  const auto& keys = found->second.Keys;
  // Either name is enough, as a signature may give a full fingerprint or just a key id. Both are
  // compared as they stand, so they must be in upper case like the set.
  return keys.count(facts.Issuer) || keys.count(facts.KeyId);
}

// GPGME numbers the elliptic-curve algorithms its own way.
gpgme_pubkey_algo_t GpgmeAlgo(int openpgp) {
  switch (openpgp) {
    // Only these two are mapped. The rest are cast, as the numbers agree: RSA is 1 in both.
    case 19: return GPGME_PK_ECDSA;
    case 22: return GPGME_PK_EDDSA;
    default: return static_cast<gpgme_pubkey_algo_t>(openpgp);
  }
}

// Verdicts gpg gave on this run, by everything they depend on, bytes for bytes: the same
// signed message met again (a mailbox holding copies of it, a message opened twice) costs
// no second gpg run, each of which takes a dozen milliseconds.
class TVerdictMemo {
 public:
  // 1 MiB. The key holds the signed text itself, so this limits the size of message that is
  // remembered.
  static constexpr std::size_t kMaxKey = 1 << 20;     // larger texts are not kept
  static constexpr std::size_t kMaxBytes = 16 << 20;  // all keys together

  // Joins all inputs of the check into one string. The stamp is among them, so a changed keyring
  // leads to a new key and old verdicts are simply not found any more. FromText is there because
  // the same signature can be "valid" for one sender and "signer-mismatch" for another.
  static std::string Key(const std::string& signature, const std::string* signedText,
                         bool wantsPlain, TCarrier carrier, const TUnwrapOptions& options) {
    const std::string home = GnupgHomeOf(options);
    const std::string stamp = KeyringStamp(home);
    std::string key;
    for (const std::string_view piece :
         {std::string_view(home), std::string_view(stamp),
          std::string_view(options.FromText), std::string_view(signature),
          signedText ? std::string_view(*signedText) : std::string_view()}) {
      // The length before each piece keeps neighbours from running together: "ab" and "c" give
      // "2:ab1:c", "a" and "bc" give "1:a2:bc".
      key += std::to_string(piece.size());
      key += ':';
      key += piece;
    }
    key += static_cast<char>(carrier.Kind);
    key += static_cast<char>(carrier.Protocol);
    key += wantsPlain ? 'p' : '-';
    // Tells a detached signature over an empty text from a clear-signed one: both add "0:" above.
    key += signedText ? 'd' : '-';
    return key;
  }

  // Copies the verdict out under the lock, since another thread may empty the map right after.
  // plain may be null, as it is for detached signatures; a false leaves both outputs untouched.
  bool Find(const std::string& key, TPartStatus& status, std::string* plain) {
    std::lock_guard lock(mutex_);
    const auto found = verdicts_.find(key);
    if (found == verdicts_.end()) return false;
    status = found->second.Status;
    if (plain) *plain = found->second.Plain;
    return true;
  }

  void Keep(std::string key, const TPartStatus& status, const std::string* plain) {
    if (key.size() > kMaxKey) return;
    std::lock_guard lock(mutex_);
    if (bytes_ + key.size() > kMaxBytes) {
      // Everything goes at once, with no record of which entries are old. A lost verdict costs no
      // more than another gpg run.
      verdicts_.clear();
      bytes_ = 0;
    }
    bytes_ += key.size() + (plain ? plain->size() : 0);
    verdicts_.insert_or_assign(std::move(key), TVerdict{status, plain ? *plain : ""});
  }

 private:
  struct TVerdict {
    TPartStatus Status;
    std::string Plain;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, TVerdict> verdicts_;
  std::size_t bytes_ = 0;
};

// gpg's own verdict on signature over signedText (detached), or on a clear-signed text
// whose checked text goes to plain.
TPartStatus VerifyWithGpg(const std::string& signature, const std::string* signedText,
                          std::string* plain, TCarrier carrier, const TUnwrapOptions& options) {
  TContext ctx(GPGME_PROTOCOL_OpenPGP, options);
  TData sig(signature);
  std::unique_ptr<TData> text = signedText ? std::make_unique<TData>(*signedText) : nullptr;
  TData out;
  // With a signed text, GPGME checks sig against it; without one, sig holds the text as well and
  // GPGME writes it to out.
  const gpgme_error_t e = gpgme_op_verify(ctx.get(), sig.get(), text ? text->get() : nullptr,
                                          plain ? out.get() : nullptr);
  // Taken whether or not the call succeeded, so after a failure plain may be empty. UnwrapOpenPgp
  // tests for that.
  if (plain) *plain = out.Take();
  // The statuses decide, not e: a signature that was read has its own code. e serves only to
  // explain why there is none.
  std::vector<TPartStatus> statuses = Signatures(ctx.get(), carrier, options);
  if (statuses.empty())
    return MakeStatus(carrier, "error", "",
                      "No signature could be read: " +
                          (e ? Strerror(e) : std::string("the data holds none")) + ".\n" +
                          std::string(kNoRevocation));
  return std::move(statuses.front());
}

// Verifies signature over signedText (detached), or a clear-signed text whose checked
// text goes to plain.
TPartStatus VerifyPgp(const std::string& signature, const std::string* signedText,
                      std::string* plain, TCarrier carrier, const TUnwrapOptions& options) {
  // Bytes with no OpenPGP data in them (a text part where the signature should be): gpg
  // finds nothing to read, and need not be started to say so.
  if (signedText && !plain &&
      (signature.empty() || !(static_cast<unsigned char>(signature[0]) & 0x80)) &&
      signature.find("-----BEGIN PGP") == std::string::npos) {
    // Binary OpenPGP data starts with a byte whose top bit is set, and armoured data has a BEGIN
    // PGP line. Text starting with "H" (0x48) and no such line has neither and ends up here. The
    // library must still be loaded, since Strerror calls into it.
    InitGpgme();
    return MakeStatus(carrier, "error", "",
                      "No signature could be read: " +
                          Strerror(gpgme_err_make(GPG_ERR_SOURCE_GPGME, GPG_ERR_NO_DATA)) +
                          ".\n" + std::string(kNoRevocation));
  }
  // A detached signature whose key is not here gets the verdict gpg would give, without it.
  if (TPgpSignatureFacts facts;
      signedText && !plain && ReadPgpSignature(signature, facts) &&
      !KeyringMayHold(facts, options)) {
    // Only detached signatures come here: a clear-signed text needs gpg in any case, to get the
    // text out of it. The same holds when the signature cannot be parsed or the keyring's listing
    // is in doubt. No key means no names, so the empty TKeyNames leaves out the line of user ids.
    InitGpgme();
    return UnknownKeyStatus(
        carrier, facts.Issuer,
        SignatureDetail(facts.Issuer, {}, facts.Created,
                        GpgmeAlgo(facts.PubkeyAlgo),
                        static_cast<gpgme_hash_algo_t>(facts.HashAlgo),
                        GPGME_VALIDITY_UNKNOWN, options));
  }
  // One memo for all threads; it locks itself on each call. No lock is held while gpg runs, so two
  // threads with the same new message may both start it and then store the verdict one after the
  // other.
  static TVerdictMemo memo;
  std::string key = TVerdictMemo::Key(signature, signedText, plain != nullptr, carrier, options);
  TPartStatus status;
  if (memo.Find(key, status, plain)) return status;
  status = VerifyWithGpg(signature, signedText, plain, carrier, options);
  // Not reached when VerifyWithGpg throws, for instance because gpg is not available, so such a
  // failure is not remembered. A returned "error" status is kept like any other.
  memo.Keep(std::move(key), status, plain);
  return status;
}

// The armoured block from the line begin to the line end, with what stands before and
// after it; false when the block is not whole.
bool CutArmour(const std::string& text, std::string_view begin, std::string_view end,
               std::string& before, std::string& block, std::string& after) {
  // The outputs are written only once both lines are found, so after a false they are as they
  // were. The first block alone is cut out; a second one stays in after.
  const std::size_t from = text.find(begin);
  if (from == std::string::npos) return false;
  std::size_t to = text.find(end, from);
  if (to == std::string::npos) return false;
  // The block takes in the rest of its end line with the line break. An end line that closes the
  // text has no break, and then after is empty.
  to = text.find('\n', to);
  to = to == std::string::npos ? text.size() : to + 1;
  before = text.substr(0, from);
  block = text.substr(from, to - from);
  after = text.substr(to);
  return true;
}

bool Blank(std::string_view text) { return TrimView(text).empty(); }

// A text part carried out of an inline block, in the carrier's charset.
std::unique_ptr<TMimePart> TextPart(std::string text, const TMimePart& carrier) {
  std::string header = "Content-Type: text/plain";
  if (!carrier.DeclaredCharsetName.empty())
    header += "; charset=\"" + carrier.DeclaredCharsetName + "\"";
  // 8bit, because text is already decoded: its bytes must pass through as they are. The empty line
  // ends the header.
  header += "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
  return ParseCarried(header + text, carrier);
}

// Inline text: what stood around the block is carried as it was, outside any status;
// the block's text carries the statuses alone.
void CarryInline(TUnwrapOutcome& out, const TMimePart& carrier, const std::string& before,
                 std::string inner, std::vector<TPartStatus> statuses,
                 const std::string& after) {
  // The order of the pushes is the order of the text. Surroundings of nothing but white space give
  // no part of their own.
  if (!Blank(before)) out.Carried.push_back(TextPart(before, carrier));
  auto part = TextPart(std::move(inner), carrier);
  part->Unwrapped = std::make_unique<TUnwrapState>();
  part->Unwrapped->Statuses = std::move(statuses);
  out.Carried.push_back(std::move(part));
  if (!Blank(after)) out.Carried.push_back(TextPart(after, carrier));
}

// Lists the recipients by key id, with the first user id of those found in the keyring: two
// recipients, the second one known, give "key A1, key B2 (name)". A null result or an empty list
// gives "an unnamed recipient", so the caller's sentence still reads.
std::string RecipientsText(gpgme_ctx_t ctx, gpgme_decrypt_result_t result) {
  std::string text;
  for (gpgme_recipient_t r = result ? result->recipients : nullptr; r; r = r->next) {
    if (!text.empty()) text += ", ";
    text += "key ";
    text += r->keyid ? r->keyid : "?";
    gpgme_key_t key = nullptr;
    if (r->keyid && gpgme_get_key(ctx, r->keyid, &key, 0) == 0 && key) {
      if (key->uids && key->uids->uid) text += std::string(" (") + key->uids->uid + ")";
      gpgme_key_unref(key);
    }
  }
  return text.empty() ? "an unnamed recipient" : text;
}

}  // namespace

// Decrypts blob with the user's keys through gpg or gpgsm. A refusal or failure comes back as Done
// false with a Reason; a missing library or program is thrown by TContext. With decryption turned
// off it returns before any context is made, so no program is started.
TDecrypted DecryptWithGnupg(const std::string& blob, bool smime, const TUnwrapOptions& options) {
  TDecrypted result;
  if (!options.Decrypt) {
    result.Reason = "decryption is turned off";
    return result;
  }
  TContext ctx(smime ? GPGME_PROTOCOL_CMS : GPGME_PROTOCOL_OpenPGP, options);
  TData cipher(blob);
  TData plain;
  const gpgme_error_t e = smime ? gpgme_op_decrypt(ctx.get(), cipher.get(), plain.get())
                                : gpgme_op_decrypt_verify(ctx.get(), cipher.get(), plain.get());
  // Read before e is looked at: whom the data is encrypted for is worth telling above all when it
  // could not be decrypted.
  result.Recipients = RecipientsText(ctx.get(), gpgme_op_decrypt_result(ctx.get()));
  if (e) {
    const gpgme_err_code_t code = gpgme_err_code(e);
    result.NoKey = code == GPG_ERR_NO_SECKEY;
    result.Reason = Strerror(e);
    // Whatever was already written to plain is dropped here with its buffer, so callers never get
    // part of a text.
    return result;
  }
  result.Done = true;
  result.Plain = plain.Take();
  if (!smime)
    result.Signatures = Signatures(
        ctx.get(), {TCarrierKind::SignedOpaque, TCarrierProtocol::OpenPgp}, options);
  return result;
}

// Handles each kind of OpenPGP carrier. In the outcome, Statuses holds verdicts on the part
// itself, Carried the parts that came out of it, and UsedUp the indexes of subparts that have
// served their purpose. Each early return for broken input leaves UsedUp and Carried empty and
// explains itself in a status.
TUnwrapOutcome UnwrapOpenPgp(TMimePart& part, TCarrier carrier, const TUnwrapOptions& options) {
  TUnwrapOutcome out;
  switch (carrier.Kind) {
    case TCarrierKind::SignedMultipart: {
      TMimePart* content = part.SubPart(0);
      TMimePart* signature = part.SubPart(1);
      if (!content || !signature) {
        out.Statuses.push_back(
            MakeStatus(carrier, "error", "", "the signed part lacks its content or signature"));
        return out;
      }
      // The signature has done its work once checked; the content, index 0, stays.
      out.UsedUp.push_back(1);
      // The header and line ends of the content count as signed, so the bytes come from the part
      // as sent and not from its decoded body.
      const std::string data = SignedBytes(*content);
      out.Statuses.push_back(VerifyPgp(BodyBytes(*signature), &data, nullptr, carrier, options));
      return out;
    }
    case TCarrierKind::SignedInline: {
      std::string before, block, after;
      if (!CutArmour(BodyBytes(part), "-----BEGIN PGP SIGNED MESSAGE-----",
                     "-----END PGP SIGNATURE-----", before, block, after)) {
        out.Statuses.push_back(
            MakeStatus(carrier, "error", "", "the signed block has no end: shown unchecked"));
        return out;
      }
      std::string plain;
      TPartStatus status = VerifyPgp(block, nullptr, &plain, carrier, options);
      if (plain.empty()) {
        // Nothing came out: the text is shown as it stands, with the verdict.
        out.Statuses.push_back(std::move(status));
        return out;
      }
      // The status goes to the carried text alone, so nothing is added to out.Statuses.
      CarryInline(out, part, before, std::move(plain), {std::move(status)}, after);
      return out;
    }
    case TCarrierKind::EncryptedMultipart:
    case TCarrierKind::EncryptedInline: {
      // Both kinds differ only in where the ciphertext comes from and where the result goes; the
      // decryption between is the same.
      const bool inlined = carrier.Kind == TCarrierKind::EncryptedInline;
      std::string before, block, after;
      if (inlined) {
        if (!CutArmour(BodyBytes(part), "-----BEGIN PGP MESSAGE-----", "-----END PGP MESSAGE-----",
                       before, block, after)) {
          out.Statuses.push_back(
              MakeStatus(carrier, "error", "", "the encrypted block has no end"));
          return out;
        }
      } else {
        // In PGP/MIME, subpart 0 holds just the version, and subpart 1 the ciphertext.
        TMimePart* cipher = part.SubPart(1);
        if (!cipher) {
          out.Statuses.push_back(
              MakeStatus(carrier, "error", "", "the encrypted part lacks its ciphertext"));
          return out;
        }
        block = BodyBytes(*cipher);
      }
      TDecrypted decrypted = DecryptWithGnupg(block, /*smime=*/false, options);
      if (!decrypted.Done) {
        out.Statuses.push_back(MakeStatus(
            carrier, decrypted.NoKey ? "no-key" : "error", "",
            decrypted.NoKey
                ? "Encrypted for " + decrypted.Recipients + "; no key available here."
                : "Encrypted for " + decrypted.Recipients + "; not decrypted: " +
                      decrypted.Reason));
        return out;
      }
      // The decryption comes first, then what was found about a signature inside. A message that
      // was only encrypted ends with this one status.
      std::vector<TPartStatus> statuses{MakeStatus(
          carrier, "decrypted", "", "Encrypted for " + decrypted.Recipients + "; decrypted.")};
      for (TPartStatus& s : decrypted.Signatures) statuses.push_back(std::move(s));
      if (inlined) {
        CarryInline(out, part, before, std::move(decrypted.Plain), std::move(statuses), after);
      } else {
        // Both subparts are replaced by what was inside. The plain text is a MIME entity with its
        // own header, so it is parsed as it is, while inline text gets a header from TextPart.
        out.UsedUp = {0, 1};
        out.Carried.push_back(ParseCarried(std::move(decrypted.Plain), part));
        out.Statuses = std::move(statuses);
      }
      return out;
    }
    default:
      // Other kinds give an empty outcome.
      break;
  }
  return out;
}

}  // namespace korvel::unwrap

#undef gpgme_check_version
#undef gpgme_ctx_set_engine_info
#undef gpgme_data_new
#undef gpgme_data_new_from_mem
#undef gpgme_data_release
#undef gpgme_data_release_and_get_mem
#undef gpgme_engine_check_version
#undef gpgme_free
#undef gpgme_get_key
#undef gpgme_hash_algo_name
#undef gpgme_key_unref
#undef gpgme_new
#undef gpgme_op_decrypt
#undef gpgme_op_decrypt_result
#undef gpgme_op_decrypt_verify
#undef gpgme_op_keylist_end
#undef gpgme_op_keylist_next
#undef gpgme_op_keylist_start
#undef gpgme_op_verify
#undef gpgme_op_verify_result
#undef gpgme_pubkey_algo_name
#undef gpgme_release
#undef gpgme_set_ctx_flag
#undef gpgme_set_locale
#undef gpgme_set_offline
#undef gpgme_set_protocol
#undef gpgme_strerror
#undef KORVEL_GPGME_FUNCTIONS
