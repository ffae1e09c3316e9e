// Building the server and install trees from a manifest, and writing a tree into place.
#include "publish.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "arjwrite.h"
#include "deffile_writer.h"
#include "durable_file.h"
#include "index_writer.h"
#include "installed_writer.h"
#include "sign.h"
#include "signed_tree.h"
#include "tree_path.h"
#include "untrusted_file.h"
#include "update_config.h"
#include "updtconf_writer.h"

namespace {

constexpr char kSectionIni[] = "[UPDATE]\r\nTXUPD=1\r\n";
constexpr const char* kModules[] = {"arjsdk.so", "platform.so", "incupdt.so", "bkdrupdt.so"};
constexpr uint32_t kConnectionFlag = 1;     // updtconf.dat flag bit 0
constexpr uint32_t kPatchFlag = 2;          // updtconf.dat flag bit 1

uint32_t SignatureOf(uint32_t nType)
{
    return nType == 1 ? INDEX_SIGNATURE_DBDF : nType == 3 ? INDEX_SIGNATURE_DDDF : INDEX_SIGNATURE_DCDF;
}

// Largest file of a previous tree and largest product module read back; a larger one counts as absent.
constexpr size_t kMaxReadBack = UPDATE_ARJ_MAX_ARCHIVE_SIZE;

// The "scanver.cnf" a definition file delivers: the version jumped to, or the product's version
// (which the apply replaces with the installed one), dated with the file.
tagPUB_ENGINE_FILE DeliveredScanVer(const tagMANIFEST& m, const tagPUB_DEF_FILE& f)
{
    tagPUB_VERSION v = f.chKind == 'j' ? f.to : m.productVersion;
    return {"scanver.cnf", BuildScanVer(MakeVerInfo(v.byMajor, v.byMinor, f.stDate))};
}

std::string BuildPayload(const tagMANIFEST& m, const tagPUB_DEF_FILE& f, const std::string& sWork)
{
    std::vector<tagARJ_MEMBER> members;
    bool bHasScanVer = false;
    for (const tagPUB_ENGINE_FILE& e : f.engine) {
        members.push_back({e.sName, e.sBytes});
        bHasScanVer = bHasScanVer || strcasecmp(e.sName.c_str(), "scanver.cnf") == 0;
    }
    if (!bHasScanVer) {
        tagPUB_ENGINE_FILE s = DeliveredScanVer(m, f);
        members.push_back({s.sName, s.sBytes});
    }
    if (!f.bCompress)
        return BuildStoredArj("files.arj", members, f.stDate);
    std::string sArchive, sError;
    if (!BuildCompressedArj(sWork, members, f.stDate, sArchive, sError))
        throw CManifestError(f.sName + ": " + sError);
    return sArchive;
}

// The fields a definition file header and its index entry share, copied from the manifest's file.
template <class T>
T SharedFields(const tagPUB_DEF_FILE& f)
{
    T t;
    t.RequiredCompat = f.compat;
    t.chKind = f.chKind;
    t.byFromMajor = f.from.byMajor;
    t.byFromMinor = f.from.byMinor;
    t.byToMajor = f.to.byMajor;
    t.byToMinor = f.to.byMinor;
    t.stDate = f.stDate;
    return t;
}

std::string BuildDef(const tagMANIFEST& m, const tagPUB_DEF_FILE& f, const std::string& sWork)
{
    tagDEF_FILE_FIELDS d = SharedFields<tagDEF_FILE_FIELDS>(f);
    d.bRestart = f.bRestart;
    return BuildDefFile(d, BuildPayload(m, f, sWork));
}

tagINDEX_ENTRY EntryOf(const tagPUB_DEF_FILE& f)
{
    tagINDEX_ENTRY_FIELDS e = SharedFields<tagINDEX_ENTRY_FIELDS>(f);
    e.bySubKind = f.bySubKind;
    e.sFileName = f.sName;
    return MakeIndexEntry(e);
}

std::string BuildIndex(const tagPUB_STREAM& s)
{
    tagTYPE_INDEX_FIELDS x;
    x.dwSignature = SignatureOf(s.nType);
    x.nUpdateId = s.nId;
    x.nRevision = s.nRevision;
    for (const auto& c : s.checks)
        x.checks.push_back(MakeCheckEntry(c.first, c.second));
    for (const tagPUB_DEF_FILE& f : s.files)
        x.entries.push_back(EntryOf(f));
    return BuildTypeIndex(x);
}

// One stream's files in the tree, its stamp's path, and the files the stamp stands for.
struct tagSTREAM_OUT {
    std::string sStampPath;            // where its stamp goes
    std::vector<std::string> vPaths;   // its other files
};

tagSTREAM_OUT AddStream(const tagMANIFEST& m, const tagPUB_STREAM& s, const std::string& sFolder,
                        const std::string& sWork, FileTree& tree)
{
    const tagTREE_LAYOUT layout = LayoutOf(m);
    tagSTREAM_OUT out{layout.InFolder(sFolder, TypeStampName(s.nId)), {layout.InFolder(sFolder, TypeIndexName(s.nId))}};
    tree[out.vPaths[0]] = BuildIndex(s);
    for (const tagPUB_DEF_FILE& f : s.files) {
        out.vPaths.push_back(layout.InFolder(sFolder, f.sName));
        tree[out.vPaths.back()] = BuildDef(m, f, sWork);
    }
    return out;
}

std::string ReadIfThere(const std::string& sPath, bool& bThere)
{
    std::string sBytes;
    bThere = ReadUntrustedFile(sPath, kMaxReadBack, sBytes) == ReadStatus::Ok;
    return sBytes;
}

// A stamp byte derived from the files' names and bytes.
unsigned char ContentByte(const FileTree& tree, const std::vector<std::string>& vPaths)
{
    uint32_t h = 2166136261u;  // FNV-1a over names and contents
    for (const std::string& sPath : vPaths)
        for (const std::string* p : {&sPath, &tree.at(sPath)})
            for (unsigned char ch : *p)
                h = (h ^ ch) * 16777619u;
    return static_cast<unsigned char>(h ^ h >> 8 ^ h >> 16 ^ h >> 24);
}

// The stamp of files: the previous tree's stamp when none of them changed, else a byte derived from
// them that differs from the previous stamp. Sets bChanged.
std::string Stamp(const FileTree& tree, const std::vector<std::string>& vPaths, const std::string& sPrevious,
                  const std::string& sStampPath, bool bForceChange, bool& bChanged)
{
    bool bThere = false;
    std::string sOld = sPrevious.empty() ? "" : ReadIfThere(sPrevious + "/" + sStampPath, bThere);
    bool bSame = bThere && sOld.size() == 1 && !bForceChange;
    for (size_t i = 0; bSame && i < vPaths.size(); ++i) {
        bool bFile = false;
        bSame = ReadIfThere(sPrevious + "/" + vPaths[i], bFile) == tree.at(vPaths[i]) && bFile;
    }
    bChanged = !bSame;
    if (bSame)
        return sOld;
    unsigned char by = ContentByte(tree, vPaths);
    if (bThere && sOld.size() == 1 && static_cast<unsigned char>(sOld[0]) == by)
        ++by;
    return BuildStamp(by);
}

} // namespace

FileTree BuildServerTree(const tagMANIFEST& m, const std::string& sPrevious, const std::string& sWork)
{
    FileTree tree;
    const tagTREE_LAYOUT layout = LayoutOf(m);
    std::vector<tagSTREAM_OUT> outs;
    for (const tagPUB_STREAM& s : m.streams)
        outs.push_back(AddStream(m, s, s.sFolder, sWork, tree));
    outs.push_back(AddStream(m, m.incremental, layout.sConnectionFolder, sWork, tree));
    outs.push_back({layout.InConnection(PUB_OUTBREAK_STAMP_NAME), {layout.InConnection(DEF_INX_NAME)}});
    tree[layout.InConnection(DEF_INX_NAME)] = BuildLatestInx(m.sOutbreakBody);
    bool bAnyChanged = false;
    std::vector<std::string> vStamps;
    for (const tagSTREAM_OUT& o : outs) {
        bool bChanged = false;
        tree[o.sStampPath] = Stamp(tree, o.vPaths, sPrevious, o.sStampPath, false, bChanged);
        bAnyChanged = bAnyChanged || bChanged;
        vStamps.push_back(o.sStampPath);
    }
    bool bMasterChanged = false;
    const std::string sMaster = layout.InConnection(PUB_MASTER_STAMP_NAME);
    tree[sMaster] = Stamp(tree, vStamps, sPrevious, sMaster, bAnyChanged, bMasterChanged);
    return tree;
}

FileTree BuildInstallTree(const tagMANIFEST& m, const std::string& sModules)
{
    FileTree tree;
    tree["scanver.cnf"] = BuildScanVer(MakeVerInfo(m.productVersion.byMajor, m.productVersion.byMinor, m.stProductDate));
    if (m.bProductCompat)
        tree["enupinfo.dat"] = BuildEnupInfo(m.productCompat);
    std::vector<tagUPDATECONFIG_INFO> records;
    for (const tagPUB_STREAM& s : m.streams)
        records.push_back(MakeUpdateConfigRecord(s.nId, s.nType, s.sFolder,
                                                 (s.bConnection ? kConnectionFlag : 0) | (s.bPatch ? kPatchFlag : 0)));
    tree["updtconf.dat"] = BuildUpdateConfig(records);
    tree["section.ini"] = kSectionIni;
    for (const char* pszModule : kModules) {
        bool bThere = false;
        tree[pszModule] = ReadIfThere(sModules + "/" + pszModule, bThere);
        if (!bThere)
            throw CManifestError(sModules + "/" + pszModule + ": missing product module");
    }
    return tree;
}

namespace {

bool EndsWith(const std::string& s, const char* pszTail)
{
    size_t n = strlen(pszTail);
    return s.size() >= n && s.compare(s.size() - n, n, pszTail) == 0;
}

// Makes the folders of a relative path below sRoot.
bool MakeParents(const std::string& sRoot, const std::string& sRel, mode_t nMode)
{
    for (size_t n = sRel.find('/'); n != std::string::npos; n = sRel.find('/', n + 1)) {
        std::string sFolder = sRoot + "/" + sRel.substr(0, n);
        if (mkdir(sFolder.c_str(), nMode) != 0 && errno != EEXIST)
            return false;
        if (chmod(sFolder.c_str(), nMode) != 0)
            return false;
    }
    return true;
}

std::string ParentOf(const std::string& sPath)
{
    size_t n = sPath.find_last_not_of('/');
    n = n == std::string::npos ? std::string::npos : sPath.rfind('/', n);
    return n == std::string::npos ? "." : n == 0 ? "/" : sPath.substr(0, n);
}

std::string WriteAllFiles(const FileTree& tree, const std::string& sStage, const tagTREE_MODES& modes)
{
    if (chmod(sStage.c_str(), modes.nFolder) != 0)
        return sStage + ": " + strerror(errno);
    for (const auto& f : tree) {
        mode_t nMode = EndsWith(f.first, ".so") ? modes.nModule : modes.nFile;
        if (!MakeParents(sStage, f.first, modes.nFolder) || !WriteNewFile(sStage + "/" + f.first, f.second, nMode))
            return sStage + "/" + f.first + ": cannot write: " + strerror(errno);
    }
    return "";
}

// Puts the staged folder in the target's place: exchanged with an existing target (whose old content
// then goes with the staging folder) or renamed to a missing one.
std::string SwapIntoPlace(const std::string& sStage, const std::string& sTarget, bool bReplace)
{
    struct stat st;
    bool bExists = lstat(sTarget.c_str(), &st) == 0;
    if (bExists && (!bReplace || !S_ISDIR(st.st_mode)))
        return sTarget + ": already exists";
    if (bExists && renameat2(AT_FDCWD, sStage.c_str(), AT_FDCWD, sTarget.c_str(), RENAME_EXCHANGE) != 0)
        return sTarget + ": cannot be replaced: " + strerror(errno);
    if (!bExists && rename(sStage.c_str(), sTarget.c_str()) != 0)
        return sTarget + ": cannot be put in place: " + strerror(errno);
    if (!SyncFolder(ParentOf(sTarget)))
        return ParentOf(sTarget) + ": cannot be flushed: " + strerror(errno);
    return "";
}

} // namespace

std::string WriteTreeInPlace(const FileTree& tree, const std::string& sTarget, bool bReplace,
                             const tagTREE_MODES& modes)
{
    std::string sTrimmed = sTarget;
    while (sTrimmed.size() > 1 && sTrimmed.back() == '/')
        sTrimmed.pop_back();
    std::string sStage = sTrimmed + ".publish-XXXXXX";
    if (mkdtemp(sStage.data()) == nullptr)
        return ParentOf(sTrimmed) + ": cannot make a folder beside " + sTrimmed + ": " + strerror(errno);
    std::string sError = WriteAllFiles(tree, sStage, modes);
    if (sError.empty())
        sError = SwapIntoPlace(sStage, sTrimmed, bReplace);
    std::error_code ec;
    std::filesystem::remove_all(sStage, ec);  // the failed stage, or the replaced old tree
    return sError;
}

namespace {

const tagTREE_MODES kServedModes = {SERVED_FOLDER_MODE, SERVED_FILE_MODE, SERVED_FILE_MODE};

// Writes the release's tree into a staging folder inside "releases" and renames it into place.
std::string WriteRelease(const tagSNAPSHOT_ROOT& root, const FileTree& tree, uint64_t n, const SnapshotHook& hook)
{
    std::string sStage;
    std::string sError = MakeStagingFolder(root, sStage);
    if (!sError.empty())
        return sError;
    sError = WriteAllFiles(tree, sStage, kServedModes);
    if (sError.empty() && hook)
        hook(SnapshotStep::ReleaseStaged);
    if (sError.empty())
        sError = PutReleaseInPlace(root, sStage, n);
    std::error_code ec;
    if (!sError.empty())
        std::filesystem::remove_all(sStage, ec);
    else if (hook)
        hook(SnapshotStep::ReleaseInPlace);
    return sError;
}

// A snapshot publish: the release folder written once, then the root manifest moved to it, then the
// releases beyond the newest nKeep removed. The tree published before is the release the root names.
std::string PublishSnapshot(const tagPUBLISH_REQUEST& r, const tagMANIFEST& m, const std::string& sWork,
                            const SnapshotHook& hook)
{
    tagSNAPSHOT_ROOT root;
    std::string sError = OpenSnapshotRoot(r.sServerFolder, root);
    if (!sError.empty())
        return sError;
    FileTree tree = BuildServerTree(m, root.CurrentFolder(), sWork);
    tagSIGNING signing = r.signing;
    signing.bSnapshot = true;
    const uint64_t n = static_cast<uint64_t>(signing.nRelease);
    std::vector<tagSIGNED_DELTA> deltas;
    AddDeltas(m, EarlierTrees(root.sRoot, "", n, r.deltas.nReleases), r.deltas, tree, deltas);
    SignServerTree(tree, root.CurrentFolder(), signing, deltas);
    sError = WriteRelease(root, tree, n, hook);
    if (sError.empty())
        sError = ReplaceRootManifest(root, n, tree[SIGNED_MANIFEST_NAME], tree[SIGNED_SIGNATURE_NAME], hook);
    return sError.empty() ? PruneReleases(root, r.nKeep) : sError;
}

std::string PublishPlain(const tagPUBLISH_REQUEST& r, const tagMANIFEST& m, const std::string& sWork)
{
    FileTree server = BuildServerTree(m, r.sServerFolder, sWork);
    std::vector<tagSIGNED_DELTA> deltas;
    if (r.deltas.nReleases > 0)  // a plain tree holds one release: the tree at -o itself
        AddDeltas(m, EarlierTrees("", r.sServerFolder, 0, 1), r.deltas, server, deltas);
    if (!r.signing.sSecretKeyFile.empty())
        SignServerTree(server, r.sServerFolder, r.signing, deltas);
    return WriteTreeInPlace(server, r.sServerFolder, true, kServedModes);
}

} // namespace

std::string Publish(const tagPUBLISH_REQUEST& r, const SnapshotHook& hook)
{
    struct stat st;
    if (!r.sInstallFolder.empty() && lstat(r.sInstallFolder.c_str(), &st) == 0)
        return r.sInstallFolder + ": already exists";  // refused before the server tree is touched
    try {
        tagMANIFEST m = ReadManifest(r.sManifest);
        std::string sWork = r.sWorkFolder.empty() ? std::filesystem::temp_directory_path().string() : r.sWorkFolder;
        FileTree install;
        if (!r.sInstallFolder.empty())
            install = BuildInstallTree(m, r.sModulesFolder);
        std::string sError = r.bSnapshots ? PublishSnapshot(r, m, sWork, hook) : PublishPlain(r, m, sWork);
        if (sError.empty() && !r.sInstallFolder.empty())
            sError = WriteTreeInPlace(install, r.sInstallFolder, false,
                                      {UPDATE_MODE_FOLDER, UPDATE_MODE_FILE, UPDATE_MODE_EXECUTABLE});
        return sError;
    } catch (const CManifestError& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("cannot publish: ") + e.what();
    }
}
