// The configuration reader's record list: copies, the first record of an id kept, lookups by file
// position, and nodes that outlive the list.
#include <gtest/gtest.h>

#include <vector>

#include "linklist.h"
#include "updtconf_writer.h"

namespace {

// A record of the id at the file position.
tagUPDATECONFIG_INFO At(uint32_t nUpdateId, int nIndex)
{
    tagUPDATECONFIG_INFO record = MakeUpdateConfigRecord(nUpdateId, 2, "f" + std::to_string(nIndex), 0);
    record.nIndex = nIndex;
    record.pNext = &record;  // the copy must not keep it
    return record;
}

TEST(LinkList, insert_copies_and_keeps_the_first_record_of_an_id)
{
    CLinkList list;
    tagUPDATECONFIG_INFO a = At(5, 0), b = At(5, 1), c = At(6, 2);
    int nPosition = 99;
    ASSERT_EQ(1, list.Insert(&a, &nPosition));
    EXPECT_EQ(LINKLIST_INSERTED, nPosition);
    ASSERT_EQ(1, list.Insert(&b, &nPosition));
    EXPECT_EQ(0, nPosition) << "position of the record already listed";
    ASSERT_EQ(1, list.Insert(&c, &nPosition));
    EXPECT_EQ(LINKLIST_INSERTED, nPosition);
    EXPECT_EQ(2, list.GetNodeCount());
    a.szFolder[0] = 'x';
    tagUPDATECONFIG_INFO* pHead = list.GetHead();
    ASSERT_NE(&a, pHead);
    EXPECT_STREQ("f0", pHead->szFolder);
    ASSERT_EQ(list.GetNode(2), pHead->pNext);
    EXPECT_EQ(nullptr, pHead->pNext->pNext);
    EXPECT_EQ(list.m_pTail, pHead->pNext);
    EXPECT_EQ(0, list.Insert(nullptr, &nPosition));
    EXPECT_EQ(0, list.Insert(&c, nullptr));
    EXPECT_EQ(1, list.FreeList());
}

TEST(LinkList, lookups_go_by_file_position)
{
    CLinkList list;
    int nPosition = 0;
    for (tagUPDATECONFIG_INFO r : {At(1, 0), At(2, 3), At(3, 4)})
        ASSERT_EQ(1, list.Insert(&r, &nPosition));
    EXPECT_EQ(nullptr, list.GetNode(1));
    ASSERT_NE(nullptr, list.GetNode(3));
    EXPECT_EQ(2u, list.GetNode(3)->nUpdateId);
    tagUPDATECONFIG_INFO copy;
    ASSERT_EQ(1, list.GetNodeData(4, &copy));
    EXPECT_EQ(3u, copy.nUpdateId);
    EXPECT_EQ(4, copy.nIndex);
    EXPECT_EQ(nullptr, copy.pNext) << "in-memory fields are copied too";
    EXPECT_EQ(0, list.GetNodeData(1, &copy));
    EXPECT_EQ(0, list.GetNodeData(0, nullptr));
    EXPECT_EQ(1, list.FreeList());
    EXPECT_EQ(0, list.GetNodeCount());
    EXPECT_EQ(0, list.FreeList()) << "empty list";
}

TEST(LinkList, nodes_outlive_the_list_for_whoever_takes_the_head)
{
    tagUPDATECONFIG_INFO* pHead = nullptr;
    {
        CLinkList list;
        int nPosition = 0;
        tagUPDATECONFIG_INFO r = At(8, 0);
        ASSERT_EQ(1, list.Insert(&r, &nPosition));
        pHead = list.GetHead();
    }
    ASSERT_NE(nullptr, pHead);
    EXPECT_EQ(8u, pHead->nUpdateId);
    EXPECT_EQ(1, FreeUpdateConfigDataList(&pHead));
}

} // namespace
