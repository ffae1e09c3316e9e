// The publisher fixture: two ordinary streams (one compressed payload), the incremental stream and
// the outbreak index.
#include "helper_publish.h"

#include <algorithm>
#include <filesystem>

namespace {

const char kManifest[] = R"({
  "product": {"version": "12.05", "date": "2026-11-01 08:00:00", "compat": [5, 9, 1, 2]},
  "streams": [
    {"id": 2, "type": 2, "folder": "defs/main", "connection": true, "revision": 4, "source": "engine/main",
     "checks": [{"stream": 3, "min_revision": 2}],
     "files": [
       {"name": "vd1205a.def", "kind": "d", "from": "12.00", "to": "12.09", "date": "2026-12-01 10:00:00",
        "compat": [5, 0, 0, 0], "engine_files": ["vmain.vdb", "vmain2.vdb"]},
       {"name": "vj1210.def", "kind": "j", "subkind": 7, "from": "12.05", "to": "12.10",
        "date": "2026-12-02 10:00:05", "restart": true, "compress": true, "engine_files": ["vscan.so"]}]},
    {"id": 3, "type": 3, "folder": "defs/heur", "revision": 2, "source": "engine/heur",
     "files": [{"name": "vh1205.def", "kind": "h", "date": "2026-12-03 09:30:00", "engine_files": ["vheur.vdb"]}]}
  ],
  "incremental": {"revision": 1, "source": "engine/incr",
    "files": [{"name": "iu202612_weekly.dat", "kind": "i", "date": "2026-12-04 12:00:00",
               "engine_files": ["vinc.vdb"]}]},
  "outbreak": {"source": "engine/outbreak.txt"}
})";

} // namespace

PublishFixture::PublishFixture() : m_manifest(nlohmann::json::parse(kManifest))
{
    for (const char* psz : {"engine", "engine/main", "engine/heur", "engine/incr"})
        EXPECT_EQ(0, mkdir(m_dir.Path(psz).c_str(), 0755));
    EXPECT_TRUE(WriteBytes(m_dir.Path("engine/main/vmain.vdb"), "main signatures one\n"));
    EXPECT_TRUE(WriteBytes(m_dir.Path("engine/main/vmain2.vdb"), std::string(5000, 'm')));
    EXPECT_TRUE(WriteBytes(m_dir.Path("engine/main/vscan.so"), "engine module 12.10\n"));
    EXPECT_TRUE(WriteBytes(m_dir.Path("engine/heur/vheur.vdb"), "heuristic rules\n"));
    EXPECT_TRUE(WriteBytes(m_dir.Path("engine/incr/vinc.vdb"), "incremental signatures\n"));
    EXPECT_TRUE(WriteBytes(m_dir.Path("engine/outbreak.txt"), "no outbreak\n"));
}

std::string PublishFixture::Publish(bool bInstall)
{
    EXPECT_TRUE(WriteBytes(m_dir.Path("manifest.json"), m_manifest.dump(2)));
    tagPUBLISH_REQUEST r;
    r.sManifest = m_dir.Path("manifest.json");
    r.sServerFolder = m_dir.Path("server");
    r.sWorkFolder = m_dir.Root();
    if (bInstall) {
        r.sInstallFolder = m_dir.Path("install");
        r.sModulesFolder = UPDATE_MODULE_DIR;
    }
    return ::Publish(r);
}

FileTree PublishFixture::ServerFiles() const
{
    FileTree tree;
    std::error_code ec;
    std::string sRoot = m_dir.Path("server");
    for (auto it = std::filesystem::recursive_directory_iterator(sRoot, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file())
            tree[it->path().string().substr(sRoot.size() + 1)] = ReadBytes(it->path().string());
    return tree;
}

std::vector<std::string> PublishFixture::RootNames() const
{
    std::vector<std::string> v;
    for (const auto& e : std::filesystem::directory_iterator(m_dir.Root()))
        v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}
