// Fixture of the snapshot tree suites: keys, the sample published as snapshot releases, and checks
// that a snapshot tree's root verifies and names a whole release folder.
#ifndef HELPER_SNAPSHOTS_H
#define HELPER_SNAPSHOTS_H

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "helper_tools.h"
#include "signed_tree.h"
#include "snapshot.h"

class SnapshotFixture : public ToolsFixture {
public:

    // update-publish arguments of a snapshot release.
    std::vector<std::string> Snapshot(int nRelease, const std::vector<std::string>& vExtra = {}) const
    {
        std::vector<std::string> v = {"--snapshots", "--key", SecretKey(), "--release", std::to_string(nRelease),
                                      "--published", "2026-12-01 00:00:00", "--expires", "2099-01-01 00:00:00"};
        v.insert(v.end(), vExtra.begin(), vExtra.end());
        return v;
    }
    // Keys made and the sample published as snapshot release 1 into Server().
    void PublishFirst()
    {
        MakeKeys();
        PublishSample(false, Snapshot(1));
    }
    // The heuristic engine file changed for release nRelease (its definition file dated a day later).
    void ChangeHeuristics(int nRelease)
    {
        ASSERT_TRUE(WriteBytes(m_dir.Path("engine/vheur.vdb"), "heuristic rules, release " + std::to_string(nRelease) + "\n"));
        std::string sManifest = ReadBytes(m_dir.Path("manifest.json"));
        size_t nAt = sManifest.find("\"2026-12-", sManifest.find("vh1205.def"));
        ASSERT_NE(std::string::npos, nAt);
        sManifest.replace(nAt + 9, 2, std::to_string(10 + nRelease));
        ASSERT_TRUE(WriteBytes(m_dir.Path("manifest.json"), sManifest));
    }
    // The heuristics changed and the sample published as snapshot release nRelease.
    void PublishNext(int nRelease, const std::vector<std::string>& vExtra = {})
    {
        ChangeHeuristics(nRelease);
        tagPROGRAM_RUN r = Republish(Snapshot(nRelease, vExtra));
        ASSERT_EQ(0, r.nExitCode) << r.sStderr;
    }
    // Every regular file below sRoot, relative path to bytes.
    static std::map<std::string, std::string> TreeFiles(const std::string& sRoot)
    {
        std::map<std::string, std::string> files;
        std::error_code ec;
        for (const auto& e : std::filesystem::recursive_directory_iterator(sRoot, ec))
            if (e.is_regular_file())
                files[std::filesystem::relative(e.path(), sRoot).string()] = ReadBytes(e.path().string());
        return files;
    }
    // The names in sRoot's "releases" folder.
    static std::vector<std::string> Releases(const std::string& sRoot)
    {
        std::vector<std::string> v;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(sRoot + "/releases", ec))
            v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }
    // The manifest the root of sRoot holds.
    static tagSIGNED_MANIFEST RootManifest(const std::string& sRoot)
    {
        tagSIGNED_MANIFEST m;
        std::string sField;
        ParseManifest(ReadBytes(sRoot + "/manifest.json"), m, sField);
        return m;
    }
    // Success when sRoot's root pair verifies with the public key, names release nRelease, equals that
    // release folder's copies, and every file it lists is there with its size and SHA-256.
    ::testing::AssertionResult Consistent(const std::string& sRoot, uint64_t nRelease) const
    {
        std::string sKey, sError, sField;
        const std::string sBytes = ReadBytes(sRoot + "/manifest.json"), sSig = ReadBytes(sRoot + "/manifest.sig");
        tagSIGNED_MANIFEST m;
        if (!ReadPublicKey(PublicKey(), sKey, sError) || !VerifyBytes(sBytes, sSig, sKey))
            return ::testing::AssertionFailure() << sRoot << ": the root pair does not verify";
        if (!ParseManifest(sBytes, m, sField) || m.nRelease != nRelease || m.sRoot != SnapshotFolder(nRelease))
            return ::testing::AssertionFailure() << sRoot << ": the root names " << m.sRoot;
        const std::string sFolder = sRoot + "/" + m.sRoot;
        if (ReadBytes(sFolder + "/manifest.json") != sBytes || ReadBytes(sFolder + "/manifest.sig") != sSig)
            return ::testing::AssertionFailure() << sFolder << ": its manifest copies differ from the root's";
        for (const auto& f : m.files) {
            tagSIGNED_FILE got;
            if (!DigestFile(sFolder + "/" + f.first, got) || got.nSize != f.second.nSize || got.sSha256 != f.second.sSha256)
                return ::testing::AssertionFailure() << sFolder << "/" << f.first << ": missing or changed";
        }
        return ::testing::AssertionSuccess();
    }
    // Runs work in a child process that leaves with _exit(0) when the hook it is given sees eStop;
    // true when the child ended that way.
    static bool StopAt(SnapshotStep eStop, const std::function<void(const SnapshotHook&)>& work)
    {
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            work([eStop](SnapshotStep e) {
                if (e == eStop)
                    _exit(0);
            });
            _exit(3);  // the step was never reached
        }
        int nStatus = 0;
        return pid > 0 && waitpid(pid, &nStatus, 0) == pid && WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
    }
};

#endif
