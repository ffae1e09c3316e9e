// update-publish: writes an update server tree (and, on request, a fresh install folder) from a
// manifest and the engine files it names, signed when given a secret key; "keygen" writes a key pair.
// One line on failure, naming the bad field or file. The secret key is never printed.
#include <exception>
#include <stdio.h>
#include <time.h>

#include <CLI/CLI.hpp>

#include "publish.h"
#include "signed_tree.h"

namespace {

constexpr long long kDefaultValiditySec = 30LL * 24 * 3600;  // expiry when --expires is not given
constexpr int kExitFailed = 1;                               // a bad manifest, file or key
constexpr int kExitUsage = 2;                                // a command line that cannot run

// The command line of one invocation, before the times are read.
struct tagPUBLISH_COMMAND {
    tagPUBLISH_REQUEST request;   // what to publish
    std::string sPublished;       // --published, "" for now
    std::string sExpires;         // --expires, "" for the publish time plus the default validity
    std::string sSecretOut;       // keygen: the secret key file to create
    std::string sPublicOut;       // keygen: the public key file to create
};

void AddPublishOptions(CLI::App& app, tagPUBLISH_COMMAND& c)
{
    tagPUBLISH_REQUEST& r = c.request;
    app.add_option("-m,--manifest", r.sManifest, "the JSON manifest");
    app.add_option("-o,--out", r.sServerFolder, "the server tree to write (replaced as a whole)");
    auto* pInstall = app.add_option("--install", r.sInstallFolder, "also seed this fresh install folder (must not exist)");
    app.add_option("--modules", r.sModulesFolder, "folder of arjsdk.so, platform.so, incupdt.so, bkdrupdt.so")
        ->needs(pInstall);
    app.add_option("--work", r.sWorkFolder, "scratch folder for the arj program");
    auto* pKey = app.add_option("--key", r.signing.sSecretKeyFile, "secret key file: sign the tree");
    app.add_option("--release", r.signing.nRelease, "release number of the signed tree, above the last one")
        ->needs(pKey);
    app.add_option("--published", c.sPublished, "publish time \"YYYY-MM-DD HH:MM:SS\" (UTC, default now)")
        ->needs(pKey);
    app.add_option("--expires", c.sExpires, "expiry time \"YYYY-MM-DD HH:MM:SS\" (UTC, default 30 days on)")
        ->needs(pKey);
    auto* pSnapshots = app.add_flag("--snapshots", r.bSnapshots,
                                    "write a snapshot tree: the release in releases/<release>, the root manifest moved to it");
    app.add_option("--keep", r.nKeep, "snapshot tree: release folders kept (default 3)")
        ->check(CLI::Range(1u, 1000000u))->needs(pSnapshots);
    app.add_option("--deltas", r.deltas.nReleases,
                   "signed trees: deltas of each definition file from its versions in the last K releases at -o")
        ->check(CLI::Range(0u, 1000u));
    app.add_option("--delta-share", r.deltas.nSharePercent,
                   "keep a delta only when smaller than this percentage of its file (default 50)")
        ->check(CLI::Range(1u, 100u));
}

int Fail(const std::string& sError)
{
    fprintf(stderr, "update-publish: %s\n", sError.c_str());
    return kExitFailed;
}

int Usage(const char* pszWhat)
{
    fprintf(stderr, "update-publish: %s\n", pszWhat);
    return kExitUsage;
}

// Reads the publish and expiry times into the request; "" or the message naming the option.
std::string ReadTimes(tagPUBLISH_COMMAND& c)
{
    tagSIGNING& s = c.request.signing;
    try {
        s.tPublished = c.sPublished.empty() ? static_cast<long long>(time(nullptr)) : ReadUtcTime(c.sPublished, "--published");
        s.tExpires = c.sExpires.empty() ? s.tPublished + kDefaultValiditySec : ReadUtcTime(c.sExpires, "--expires");
    } catch (const CManifestError& e) {
        return e.what();
    }
    return "";
}

int RunPublish(tagPUBLISH_COMMAND& c)
{
    const tagPUBLISH_REQUEST& r = c.request;
    if (r.sManifest.empty() || r.sServerFolder.empty())
        return Usage("--manifest and --out are required");
    if (!r.sInstallFolder.empty() && r.sModulesFolder.empty())
        return Usage("--install needs --modules");
    if (!r.signing.sSecretKeyFile.empty() && r.signing.nRelease == 0)
        return Usage("--key needs --release");
    if (r.bSnapshots && r.signing.sSecretKeyFile.empty())
        return Usage("--snapshots needs --key: a snapshot tree is always signed");
    if (r.deltas.nReleases > 0 && r.signing.sSecretKeyFile.empty())
        return Usage("--deltas needs --key: deltas are listed in the signed manifest");
    std::string sError = r.signing.sSecretKeyFile.empty() ? "" : ReadTimes(c);
    if (sError.empty())
        sError = Publish(r);
    if (!sError.empty())
        return Fail(sError);
    printf("published %s%s%s%s%s\n", r.sServerFolder.c_str(), r.signing.sSecretKeyFile.empty() ? "" : " (signed)",
           r.bSnapshots ? (" as " + SnapshotFolder(static_cast<uint64_t>(r.signing.nRelease))).c_str() : "",
           r.sInstallFolder.empty() ? "" : " and seeded ", r.sInstallFolder.c_str());
    return 0;
}

int RunKeygen(const tagPUBLISH_COMMAND& c)
{
    std::string sError;
    if (!GenerateKeyFiles(c.sSecretOut, c.sPublicOut, sError))
        return Fail(sError);
    printf("wrote the secret key file %s and the public key file %s\n", c.sSecretOut.c_str(), c.sPublicOut.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"update-publish: writes an update server tree from a manifest"};
    tagPUBLISH_COMMAND c;
    AddPublishOptions(app, c);
    CLI::App* pKeygen = app.add_subcommand("keygen", "write a new Ed25519 key pair for signing trees");
    pKeygen->add_option("--secret", c.sSecretOut, "secret key file to create (owner-only, never replaced)")->required();
    pKeygen->add_option("--public", c.sPublicOut, "public key file to create")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kExitUsage;
    }
    try {
        return pKeygen->parsed() ? RunKeygen(c) : RunPublish(c);
    } catch (const std::exception& e) {
        return Fail(std::string("unexpected error: ") + e.what());
    }
}
