// The reference host's cache of applied files: entries found by digest and kept across runs, the
// oldest evicted first within the bound, damaged entries dropped, and an interrupted run's leftovers
// (a temporary, an entry the order file does not name yet, a damaged order file) never break a run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "delta_cache.h"
#include "file_helpers.h"
#include "signed_tree.h"

namespace {

class DeltaCache : public ::testing::Test {
protected:
    // Opens the cache in the scratch folder with the bound.
    void Open(uint64_t nMax = 100)
    {
        std::string sError;
        ASSERT_TRUE(m_cache.Open(m_dir.Root(), nMax, sError)) << sError;
    }
    // Puts a file of nSize bytes made from the letter; its SHA-256.
    std::string Put(char c, size_t nSize = 40)
    {
        const std::string sBytes(nSize, c);
        EXPECT_TRUE(m_cache.Put(Sha256Hex(sBytes), sBytes)) << c;
        return Sha256Hex(sBytes);
    }
    std::string Folder() const { return m_dir.Path(DELTA_CACHE_FOLDER); }
    std::string EntryPath(const std::string& sSha) const { return Folder() + "/" + sSha; }

    CTempDir m_dir;
    CDeltaCache m_cache;
};

TEST_F(DeltaCache, finds_what_it_keeps_in_an_owner_only_folder_across_runs)
{
    Open();
    const std::string sA = Put('a');
    std::string sBytes;
    ASSERT_TRUE(m_cache.Find(sA, sBytes));
    EXPECT_EQ(std::string(40, 'a'), sBytes);
    EXPECT_FALSE(m_cache.Find(Sha256Hex("other"), sBytes));
    EXPECT_TRUE(sBytes.empty());
    EXPECT_FALSE(m_cache.Put(Sha256Hex("other"), "not its digest"));
    struct stat st;
    ASSERT_EQ(0, stat(Folder().c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    ASSERT_EQ(0, stat(EntryPath(sA).c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    CDeltaCache again;
    std::string sError;
    ASSERT_TRUE(again.Open(m_dir.Root(), 100, sError)) << sError;
    EXPECT_TRUE(again.Find(sA, sBytes));
    EXPECT_EQ(40u, again.TotalBytes());
}

TEST_F(DeltaCache, refuses_a_cache_folder_that_is_a_link_or_that_others_can_change)
{
    ASSERT_EQ(0, mkdir(m_dir.Path("elsewhere").c_str(), 0700));
    ASSERT_EQ(0, symlink(m_dir.Path("elsewhere").c_str(), Folder().c_str()));
    std::string sError;
    EXPECT_FALSE(m_cache.Open(m_dir.Root(), 100, sError));
    EXPECT_NE(std::string::npos, sError.find(Folder())) << sError;
    ASSERT_EQ(0, unlink(Folder().c_str()));
    ASSERT_EQ(0, mkdir(Folder().c_str(), 0700));
    ASSERT_EQ(0, chmod(Folder().c_str(), 0777));
    EXPECT_FALSE(m_cache.Open(m_dir.Root(), 100, sError));
    const std::string sBytes = "x";
    EXPECT_FALSE(m_cache.Put(Sha256Hex(sBytes), sBytes));  // a cache that did not open keeps nothing
}

TEST_F(DeltaCache, evicts_the_oldest_first_to_stay_within_the_bound_and_keeps_nothing_over_it)
{
    Open();
    const std::string sA = Put('a'), sB = Put('b'), sC = Put('c');
    EXPECT_EQ((std::vector<std::string>{sB, sC}), m_cache.Entries());
    EXPECT_EQ(80u, m_cache.TotalBytes());
    EXPECT_FALSE(PathExists(EntryPath(sA)));
    Put('b');  // put again: the newest now
    EXPECT_EQ((std::vector<std::string>{sC, sB}), m_cache.Entries());
    const std::string sLarge(101, 'l');
    EXPECT_FALSE(m_cache.Put(Sha256Hex(sLarge), sLarge));
    EXPECT_EQ((std::vector<std::string>{sC, sB}), m_cache.Entries());
    EXPECT_FALSE(PathExists(EntryPath(Sha256Hex(sLarge))));
    Open(50);  // a smaller bound at the next run keeps the newest that fit
    EXPECT_EQ((std::vector<std::string>{sB}), m_cache.Entries());
    const std::string sD = Put('d', 50);
    EXPECT_EQ((std::vector<std::string>{sD}), m_cache.Entries());
}

TEST_F(DeltaCache, a_damaged_entry_is_dropped_as_absent)
{
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> damage = {
        {"cut short", [](const std::string& p) { WriteBytes(p, std::string(39, 'a')); }},
        {"a link", [](const std::string& p) { unlink(p.c_str()); symlink("/etc/passwd", p.c_str()); }},
        {"gone", [](const std::string& p) { unlink(p.c_str()); }},
    };
    for (const auto& d : damage) {
        Open();
        const std::string sA = Put('a');
        d.second(EntryPath(sA));
        std::string sBytes;
        EXPECT_FALSE(m_cache.Find(sA, sBytes)) << d.first;
        EXPECT_TRUE(sBytes.empty()) << d.first;
        EXPECT_TRUE(m_cache.Entries().empty()) << d.first;
        EXPECT_FALSE(PathExists(EntryPath(sA))) << d.first;
        Open();
        EXPECT_TRUE(m_cache.Entries().empty()) << d.first;
    }
}

// An entry of its size is handed out unhashed (what is rebuilt from it is checked); one the caller
// found damaged is dropped for good.
TEST_F(DeltaCache, an_entry_found_damaged_on_use_is_dropped)
{
    Open();
    const std::string sA = Put('a');
    ASSERT_TRUE(WriteBytes(EntryPath(sA), std::string(40, 'x')));
    std::string sBytes;
    ASSERT_TRUE(m_cache.Find(sA, sBytes));
    m_cache.Drop(sA);
    EXPECT_TRUE(m_cache.Entries().empty());
    EXPECT_FALSE(PathExists(EntryPath(sA)));
    Open();
    EXPECT_FALSE(m_cache.Find(sA, sBytes));
}

// A file is kept as a hard link where it can be (the same inode, owner-only bits), as a copy from
// another file system (/dev/shm, when it is one), and only at its size.
TEST_F(DeltaCache, a_file_is_kept_as_a_link_or_a_copy_of_its_listed_size)
{
    const std::string sBytes(30, 'f'), sSha = Sha256Hex(sBytes);
    char szOther[] = "/dev/shm/update_test_XXXXXX";
    const bool bOther = mkdtemp(szOther) != nullptr;
    for (const std::string& sPath : {m_dir.Path("fetched"), std::string(szOther) + "/fetched"}) {
        if (sPath.compare(0, 9, "/dev/shm/") == 0 && !bOther)
            continue;
        Open();
        ASSERT_TRUE(WriteBytes(sPath, sBytes));
        EXPECT_EQ(0u, m_cache.PutFiles({{sSha, sPath, 31}, {sSha, sPath + ".absent", 30}}));
        ASSERT_EQ(1u, m_cache.PutFiles({{sSha, sPath, 30}})) << sPath;
        struct stat stFile, stEntry;
        ASSERT_EQ(0, stat(sPath.c_str(), &stFile));
        ASSERT_EQ(0, stat(EntryPath(sSha).c_str(), &stEntry));
        EXPECT_EQ(stFile.st_dev == stEntry.st_dev, stFile.st_ino == stEntry.st_ino) << sPath;
        EXPECT_EQ(0600u, stEntry.st_mode & 07777);
        ASSERT_EQ(0, unlink(sPath.c_str()));
        std::string sFound;
        ASSERT_TRUE(m_cache.Find(sSha, sFound));
        EXPECT_EQ(sBytes, sFound);
        EXPECT_EQ((std::vector<std::string>{sSha}), m_cache.Entries());
    }
    if (bOther)
        rmdir(szOther);
}

// A run's applied files kept together: each as PutFile would (a missing one or one of another size is
// skipped), in the given order, with the eviction rule, and one order file for the next run.
TEST_F(DeltaCache, files_kept_together_are_kept_in_order_under_the_bound)
{
    Open(100);
    std::vector<CDeltaCache::tagFILE> files;
    for (char c : {'p', 'q', 'r', 's'}) {
        const std::string sBytes(30, c), sPath = m_dir.Path(std::string("fetched-") + c);
        ASSERT_TRUE(WriteBytes(sPath, sBytes));
        files.push_back({Sha256Hex(sBytes), sPath, c == 'q' ? 31u : 30u});
    }
    files.push_back({Sha256Hex("absent"), m_dir.Path("absent"), 6});
    EXPECT_EQ(3u, m_cache.PutFiles(files));
    const std::vector<std::string> vKept = {files[0].sSha256, files[2].sSha256, files[3].sSha256};
    EXPECT_EQ(vKept, m_cache.Entries());
    files.erase(files.begin(), files.begin() + 3);  // 's' again, and the absent one
    EXPECT_EQ(1u, m_cache.PutFiles(files));         // 's' becomes the newest
    Open(60);                                       // the next run, with a smaller bound: 'p' goes
    EXPECT_EQ((std::vector<std::string>{vKept[1], vKept[2]}), m_cache.Entries());
}

TEST_F(DeltaCache, leftovers_of_an_interrupted_run_are_cleaned_or_taken_in_as_the_oldest)
{
    Open();
    const std::string sA = Put('a'), sB = Put('b');
    // A put cut before its rename, one cut between its rename and the order file, a cut order file write.
    const std::string sC(40, 'c');
    ASSERT_TRUE(WriteBytes(EntryPath(Sha256Hex(sC)) + ".Xy12ab", sC.substr(0, 10)));
    ASSERT_TRUE(WriteBytes(EntryPath(Sha256Hex(std::string(10, 'd'))), std::string(10, 'd')));
    ASSERT_TRUE(WriteBytes(Folder() + "/" + DELTA_CACHE_INDEX + ".Q9zz01", "cut"));
    Open();
    const std::string sD = Sha256Hex(std::string(10, 'd'));
    EXPECT_EQ((std::vector<std::string>{sD, sA, sB}), m_cache.Entries());
    EXPECT_FALSE(PathExists(EntryPath(Sha256Hex(sC)) + ".Xy12ab"));
    EXPECT_FALSE(PathExists(Folder() + "/" + DELTA_CACHE_INDEX + ".Q9zz01"));
    std::string sBytes;
    EXPECT_FALSE(m_cache.Find(Sha256Hex(sC), sBytes));
    // A damaged or missing order file: the entries present are taken in by name.
    for (const char* pszIndex : {"garbage\n", ""}) {
        ASSERT_TRUE(WriteBytes(Folder() + "/" + DELTA_CACHE_INDEX, pszIndex));
        Open();
        EXPECT_EQ(3u, m_cache.Entries().size()) << pszIndex;
        EXPECT_TRUE(m_cache.Find(sA, sBytes)) << pszIndex;
        unlink((Folder() + "/" + DELTA_CACHE_INDEX).c_str());
    }
}

} // namespace
