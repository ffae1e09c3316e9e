// Trust in the server's tree: with a pinned public key, "manifest.json" must carry a valid signature
// in "manifest.sig", must not have expired nor fall below the release already applied, and every
// fetched file must match its listed size and SHA-256.
#ifndef TRUST_H
#define TRUST_H

#include <time.h>

#include <cstdint>
#include <string>

#include "fetch.h"
#include "outcome.h"
#include "signed_tree.h"

// Name of the public key file a product may keep in its install folder to pin the key.
constexpr char PINNED_KEY_NAME[] = "update.pub";

// What a fetched manifest is checked with.
struct tagMANIFEST_CHECK {
    std::string sManifest;       // the bytes of "manifest.json"
    std::string sSignature;      // the bytes of "manifest.sig"
    std::string sPublicKey;      // the pinned public key (32 bytes)
    time_t tNow = 0;             // the time it must not have expired at
    uint64_t nApplied = 0;       // the highest release applied to the install folder
};

// The signed manifest a run fetches under.
struct tagTRUST {
    bool bPinned = false;          // a key is pinned: every fetched file must be listed and match
    tagSIGNED_MANIFEST manifest;   // the verified manifest, when pinned
};

// Where a run keeps its trust: the key option, the install folder (which may hold "update.pub"), the
// download folder (which receives the manifest) and the state folder (which holds the applied releases).
struct tagTRUST_FOLDERS {
    std::string sKeyOption;       // the pinned key file given; empty for "update.pub" in the install folder
    std::string sInstallFolder;   // the product's install folder
    std::string sDownloadFolder;  // where the manifest is fetched to
    std::string sStateFolder;     // where the highest applied release is recorded
    bool bRefuseStale = false;    // a release below the highest one seen is a stale server (mirrors)
};

// With a pinned key: reads it, fetches the signed manifest and its signature before anything else (asking
// caches to revalidate; once more after a bad signature, as a cache may hand an old and a new one) and
// verifies them into t, then records the highest release seen; with bRefuseStale a release below it is
// refused as StaleServer. Without one, says on standard error that the tree is not verified. False with
// the end of the run in end (and, when the server asked to wait, the time in tNotBefore).
bool EstablishTrust(const tagTRUST_FOLDERS& folders, IFetcher& fetcher, tagTRUST& t, tagRUN_OUTCOME& end,
                    time_t& tNotBefore);
// Records the applied release of a signed tree; a failure is told in the outcome's detail.
void RecordRelease(const tagTRUST_FOLDERS& folders, const tagTRUST& t, tagRUN_OUTCOME& outcome);

// The public key file the run pins: sKeyOption when given, else "update.pub" in the install folder
// when it is there; "" when neither.
std::string PinnedKeyFile(const std::string& sKeyOption, const std::string& sInstallFolder);
// Checks signature, form, expiry and release, storing the manifest in m; false with the refusal in end.
bool VerifyManifest(const tagMANIFEST_CHECK& check, tagSIGNED_MANIFEST& m, tagRUN_OUTCOME& end);
// Checks the fetched file at sDest against the listing of sRelPath; a file that does not match is
// deleted, and false is returned with the refusal in end.
bool CheckFetchedFile(const std::string& sRelPath, const std::string& sDest, const tagSIGNED_FILE& listed,
                      tagRUN_OUTCOME& end);

#endif
