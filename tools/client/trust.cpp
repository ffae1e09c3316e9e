// Checks of a signed tree's manifest and of the files fetched under it.
#include "trust.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Refuse(Outcome e, const std::string& sDetail, tagRUN_OUTCOME& end)
{
    end = tagRUN_OUTCOME();
    end.eOutcome = e;
    end.sDetail = sDetail;
    return false;
}

std::string UtcText(long long t)
{
    time_t tt = static_cast<time_t>(t);
    struct tm tmUtc;
    char sz[64];
    if (gmtime_r(&tt, &tmUtc) == nullptr || strftime(sz, sizeof sz, "%Y-%m-%d %H:%M:%S UTC", &tmUtc) == 0)
        return std::to_string(t);
    return sz;
}

} // namespace

std::string PinnedKeyFile(const std::string& sKeyOption, const std::string& sInstallFolder)
{
    if (!sKeyOption.empty())
        return sKeyOption;
    std::string sPath = sInstallFolder + "/" + PINNED_KEY_NAME;
    struct stat st;
    return lstat(sPath.c_str(), &st) == 0 ? sPath : "";
}

bool VerifyManifest(const tagMANIFEST_CHECK& c, tagSIGNED_MANIFEST& m, tagRUN_OUTCOME& end)
{
    if (!VerifyBytes(c.sManifest, c.sSignature, c.sPublicKey))
        return Refuse(Outcome::BadSignature, "", end);  // the line names the file
    std::string sField;
    if (!ParseManifest(c.sManifest, m, sField))
        return Refuse(Outcome::BadManifest, std::string(SIGNED_MANIFEST_NAME) + ": " + sField, end);
    if (m.tExpires <= static_cast<long long>(c.tNow))
        return Refuse(Outcome::Expired, std::string(SIGNED_MANIFEST_NAME) + ": expires: " + UtcText(m.tExpires), end);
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
    std::string sWhat = got.nSize != listed.nSize ? "size " + std::to_string(got.nSize) + ", listed " +
                                                        std::to_string(listed.nSize)
                                                  : "SHA-256 differs";
    return Refuse(Outcome::FileMismatch, sRelPath + ": " + sWhat, end);
}
