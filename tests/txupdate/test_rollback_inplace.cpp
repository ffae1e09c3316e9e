// Putting a restored file in place when the one-step rename fails: the target is deleted first, and a
// target that can be neither deleted nor moved aside is overwritten where it stands and verified; and a
// rollback record that cannot be deleted. unlink is interposed here so that the deletion of one path can
// be counted and refused.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "helper_tx2.h"
#include "helper_txfixture.h"
#include "md5lib.h"
#include "rollback.h"
#include "update_config.h"

using namespace tx2;

namespace {

std::string g_strGuarded;     // unlink of this path is counted and, when g_bRefuse is set, refused
bool g_bRefuse = false;       // refuse unlink of g_strGuarded with EPERM
int g_nGuardedUnlinks = 0;    // unlink calls on g_strGuarded

} // namespace

extern "C" int unlink(const char* pszPath) noexcept
{
    if (!g_strGuarded.empty() && g_strGuarded == pszPath) {
        ++g_nGuardedUnlinks;
        if (g_bRefuse) {
            errno = EPERM;
            return -1;
        }
    }
    return static_cast<int>(syscall(SYS_unlink, pszPath));
}

namespace {

class PutInPlaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_strTarget = m_install.File("virus.dat");
        m_strTemp = m_install.File("vtupd00ABCD.tmp");
        WriteFile(m_strTarget, "installed by the update");
        WriteFile(m_strTemp, "restored from the backup");
        tagTXUPD_FILE_COPY_DATA_RECORDLIST* pNode = nullptr;
        ASSERT_TRUE(m_rollback.AddFileToList(m_strTarget.c_str(), m_strTemp.c_str(), &pNode));
        ASSERT_TRUE(GetMD5(m_strTemp.c_str(), pNode->byDigest));
        g_strGuarded = m_strTarget;
        g_nGuardedUnlinks = 0;
    }
    void TearDown() override
    {
        g_strGuarded.clear();
        g_bRefuse = false;
    }

    InstallFolder m_install;
    CRollback m_rollback;
    std::string m_strTarget; // the installed file
    std::string m_strTemp;   // its verified temporary copy
};

TEST_F(PutInPlaceTest, copy_replaces_target_in_one_step)
{
    ASSERT_TRUE(m_rollback.RenameTempFiles());
    EXPECT_EQ("restored from the backup", ReadFile(m_strTarget));
    EXPECT_FALSE(Exists(m_strTemp));
    EXPECT_EQ(0, g_nGuardedUnlinks) << "the target is never deleted ahead of the rename";
    EXPECT_EQ(static_cast<int>(UPDATE_MODE_FILE), ModeOf(m_strTarget));
}

TEST_F(PutInPlaceTest, failed_rename_deletes_target_first)
{
    TxScopedFault fault(TxFault::Rename, 0, 1);
    ASSERT_TRUE(m_rollback.RenameTempFiles());
    EXPECT_EQ(1, fault.Failed());
    EXPECT_EQ(1, g_nGuardedUnlinks);
    EXPECT_EQ("restored from the backup", ReadFile(m_strTarget));
    EXPECT_FALSE(Exists(m_strTemp));
}

// Five waits of 0.5 s, then the copy is written over the target and checked by its digest.
TEST_F(PutInPlaceTest, target_neither_deleted_nor_moved_is_overwritten_and_verified)
{
    g_bRefuse = true;
    {
        TxScopedFault fault(TxFault::Rename, 0, -1);
        ASSERT_TRUE(m_rollback.RenameTempFiles());
    }
    EXPECT_EQ("restored from the backup", ReadFile(m_strTarget));
    EXPECT_EQ(static_cast<int>(UPDATE_MODE_FILE), ModeOf(m_strTarget));
    EXPECT_TRUE(Exists(m_strTemp)) << "the copy stays until the temporary files are cleaned";
    m_rollback.CleanTempFiles();
    EXPECT_FALSE(Exists(m_strTemp));
    EXPECT_FALSE(Exists(m_strTarget + ".1vt"));
}

// The old record cannot be deleted: the rollback fails with 128 instead of reusing it (status 1), and the
// next start carries the rollback out.
TEST(RollbackRecordTest, undeletable_rollback_record_leaves_rollback_due)
{
    InstallFolder install;
    ScratchFolder source;
    CTxUpdMgr mgr;
    ASSERT_EQ(1, mgr.InitTxUpdate(install.Path().c_str()));
    UpdatePlan plan = StandardPlan();
    PutFiles(install.Path(), plan.oldFiles);
    ASSERT_TRUE(RunUpdate(mgr, plan, source.Path(), nullptr));
    g_strGuarded = install.File("txbkup/rbmdata.dat");
    g_bRefuse = true;
    unsigned int dwError = 0;
    EXPECT_FALSE(TxUpdRollback(TXUPD_ROLLBACK_DO, nullptr, &dwError));
    EXPECT_EQ(static_cast<unsigned int>(TXUPD_ERR_RBMDATA_REBUILD), dwError);
    g_bRefuse = false;
    g_strGuarded.clear();
    EXPECT_EQ(plan.oldFiles, ReadFiles(install.Path(), plan.newFiles));
    EXPECT_EQ(1, RollbackStatus());
    ASSERT_TRUE(NextStart(mgr));
    EXPECT_EQ(0, RollbackStatus());
    EXPECT_EQ(1, RollbackCount());
    EXPECT_EQ(plan.oldFiles, ReadFiles(install.Path(), plan.newFiles));
}

} // namespace
