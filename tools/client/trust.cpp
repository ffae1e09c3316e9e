// Checks of a signed tree's manifest and of the files fetched under it.
#include "trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "log.h"
#include "runstate.h"
#include "untrusted_file.h"
#include "update_config.h"

namespace {

constexpr long long kSignatureSize = 64;  // an Ed25519 detached signature

// Fills end and returns false in one expression, so a failed check can refuse and leave with a
// single return statement.
bool Refuse(Outcome e, const std::string& sDetail, tagRUN_OUTCOME& end)
{
    end = MakeOutcome(e, sDetail);
    return false;
}

// Fetches a file of the tree's root into the download folder and reads it; false with the end of the run.
bool FetchRootFile(IFetcher& fetcher, const std::string& sDownloadFolder, const char* pszName, long long nMax,
                   Outcome eTooLong, std::string& sBytes, tagRUN_OUTCOME& end, time_t& tNotBefore)
{
    const std::string sDest = sDownloadFolder + "/" + pszName;
    tagFETCH_RESULT r = fetcher.Fetch(pszName, sDest, nMax, FetchCache::Revalidate);
    // A missing root file is judged apart from other failures: it means the tree carries no
    // signature. An overlong one takes the caller's eTooLong, since the same excess means
    // something different for the manifest and for the signature.
    if (r.eStatus == FetchStatus::Missing)
        end = MakeOutcome(Outcome::UnsignedTree, std::string(pszName) + " is missing on the server");
    else if (r.eStatus == FetchStatus::TooLong)
        end = MakeOutcome(eTooLong, std::string(pszName) + ": longer than " + std::to_string(nMax) + " bytes");
    else if (r.eStatus != FetchStatus::Ok)
        end = OutcomeOfFetch(pszName, r);
    else if (ReadUntrustedFile(sDest, static_cast<size_t>(nMax), sBytes) != ReadStatus::Ok)
        end = MakeOutcome(Outcome::Failed, "cannot read " + sDest);
    else
        return true;
    // Reached on failures only; after a success tNotBefore keeps the value the caller gave it.
    tNotBefore = r.tNotBefore;
    return false;
}

// Fetches both files of the root into c; false with the end of the run.
bool FetchRootFiles(IFetcher& fetcher, const std::string& sFolder, tagMANIFEST_CHECK& c, tagRUN_OUTCOME& end,
                    time_t& tNotBefore)
{
    // The signature is asked for only once the manifest has been read. One of 65 bytes is over the
    // limit and ends as BadSignature before any verification.
    return FetchRootFile(fetcher, sFolder, SIGNED_MANIFEST_NAME, UPDATE_SIGNED_MANIFEST_MAX_SIZE,
                         Outcome::ManifestTooLarge, c.sManifest, end, tNotBefore) &&
           FetchRootFile(fetcher, sFolder, SIGNED_SIGNATURE_NAME, kSignatureSize, Outcome::BadSignature, c.sSignature,
                         end, tNotBefore);
}

// Refuses a release below the highest seen when asked to, else records it as seen; false with the end.
bool CheckSeenRelease(const tagTRUST_FOLDERS& f, uint64_t nRelease, tagRUN_OUTCOME& end)
{
    std::string sError;
    uint64_t nSeen = 0;
    // A record that cannot be read or written costs a warning, not the run.
    if (!LoadSeenRelease(f.sStateFolder, nSeen, sError))
        LogLine(LogSeverity::Warning, "update-client: " + sError);
    // With 9 seen, release 8 is refused under bRefuseStale. Without it 8 passes, and the record
    // stays at 9 because only a higher release is saved.
    if (f.bRefuseStale && nRelease < nSeen)
        return Refuse(Outcome::StaleServer, "release " + std::to_string(nRelease) + ", seen " + std::to_string(nSeen),
                      end);
    if (nRelease > nSeen && !SaveSeenRelease(f.sStateFolder, nRelease, sError))
        LogLine(LogSeverity::Warning, "update-client: " + sError);
    return true;
}

} // namespace

bool EstablishTrust(const tagTRUST_FOLDERS& f, IFetcher& fetcher, tagTRUST& t, tagRUN_OUTCOME& end,
                    time_t& tNotBefore)
{
    const std::string sKeyFile = PinnedKeyFile(f.sKeyOption, f.sInstallFolder);
    if (sKeyFile.empty()) {
        // t stays untouched here, so bPinned remains false and RecordRelease later saves nothing.
        LogLine(LogSeverity::Warning, "update-client: the server's tree is not verified: no public key is pinned");
        return true;
    }
    tagMANIFEST_CHECK c;
    std::string sError;
    // The key and the applied release are read before any fetch, so a local fault ends the run
    // without contacting the server.
    if (!ReadPublicKey(sKeyFile, c.sPublicKey, sError))
        return Refuse(Outcome::BadKey, sError, end);
    // Unlike the seen release, this one must be readable: VerifyManifest takes it as the floor for
    // the manifest's release.
    if (!LoadAppliedRelease(f.sStateFolder, f.sInstallFolder, c.nApplied, sError))
        return Refuse(Outcome::Failed, sError, end);
    if (!FetchRootFiles(fetcher, f.sDownloadFolder, c, end, tNotBefore))
        return false;
    c.tNow = time(nullptr);
    // Set before verification, so t counts only when the function returns true.
    t.bPinned = true;
    bool bVerified = VerifyManifest(c, t.manifest, end);
    // Only a bad signature earns a second try, and both files are fetched again to get a matching
    // pair. The other refusals concern bytes whose signature already held. When the second try
    // succeeds, end still holds the first refusal, so read it only after false.
    if (!bVerified && end.eOutcome == Outcome::BadSignature)
        bVerified = FetchRootFiles(fetcher, f.sDownloadFolder, c, end, tNotBefore) && VerifyManifest(c, t.manifest, end);
    return bVerified && CheckSeenRelease(f, t.manifest.nRelease, end);
}

void RecordRelease(const tagTRUST_FOLDERS& f, const tagTRUST& t, tagRUN_OUTCOME& outcome)
{
    std::string sError;
    // The outcome stays Applied even when saving fails; only its detail grows, joined by "; " to
    // text already there.
    if (outcome.eOutcome == Outcome::Applied && t.bPinned &&
        !SaveAppliedRelease(f.sStateFolder, f.sInstallFolder, t.manifest.nRelease, sError))
        outcome.sDetail += (outcome.sDetail.empty() ? "" : "; ") + sError;
}

std::string PinnedKeyFile(const std::string& sKeyOption, const std::string& sInstallFolder)
{
    if (!sKeyOption.empty())
        return sKeyOption;
    std::string sPath = sInstallFolder + "/" + PINNED_KEY_NAME;
    struct stat st;
    // lstat looks at the entry itself, so a dangling link still counts as a pinned key instead of
    // turning verification off.
    return lstat(sPath.c_str(), &st) == 0 ? sPath : "";
}

bool VerifyManifest(const tagMANIFEST_CHECK& c, tagSIGNED_MANIFEST& m, tagRUN_OUTCOME& end)
{
    // The signature covers the raw bytes and is checked first, so the parser sees only bytes the
    // key's holder signed.
    if (!VerifyBytes(c.sManifest, c.sSignature, c.sPublicKey))
        return Refuse(Outcome::BadSignature, "", end);  // the line names the file
    std::string sField;
    if (!ParseManifest(c.sManifest, m, sField))
        return Refuse(Outcome::BadManifest, std::string(SIGNED_MANIFEST_NAME) + ": " + sField, end);
    // The expiry second itself is too late: with tExpires 1000, a tNow of 999 passes and 1000 is
    // refused.
    if (m.tExpires <= static_cast<long long>(c.tNow))
        return Refuse(Outcome::Expired, std::string(SIGNED_MANIFEST_NAME) + ": expires: " + UtcText(m.tExpires), end);
    // An equal release passes, so the applied one can be fetched again: with 7 applied, 7 is
    // accepted and 6 refused.
    if (m.nRelease < c.nApplied)
        return Refuse(Outcome::OlderRelease, std::string(SIGNED_MANIFEST_NAME) + ": release: " +
                                                 std::to_string(m.nRelease) + ", applied already: " +
                                                 std::to_string(c.nApplied), end);
    return true;
}

bool CheckFetchedFile(const std::string& sRelPath, const std::string& sDest, const tagSIGNED_FILE& listed,
                      tagRUN_OUTCOME& end)
{
    tagSIGNED_FILE got;
    if (DigestFile(sDest, got) && got.nSize == listed.nSize && got.sSha256 == listed.sSha256)
        return true;
    unlink(sDest.c_str());
    // The size is named first, as in "size 480, listed 500"; the digest is blamed only when the
    // sizes agree.
    std::string sWhat = got.nSize != listed.nSize ? "size " + std::to_string(got.nSize) + ", listed " +
                                                        std::to_string(listed.nSize)
                                                  : "SHA-256 differs";
    return Refuse(Outcome::FileMismatch, sRelPath + ": " + sWhat, end);
}
