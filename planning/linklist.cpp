// Record list builder of the configuration reader: copies records into nodes of its own, keeps the
// first record of each update id, and leaves its nodes to whoever takes the head.
#include "linklist.h"

#include <new>

CLinkList::CLinkList() : m_nNodeCount(0), m_pHead(nullptr), m_pTail(nullptr) {}

CLinkList::~CLinkList() {}

int CLinkList::Insert(tagUPDATECONFIG_INFO* pRecord, int* pnPosition)
{
    if (pRecord == nullptr || pnPosition == nullptr)
        return 0;
    for (tagUPDATECONFIG_INFO* p = m_pHead; p != nullptr; p = p->pNext) {
        if (p->nUpdateId == pRecord->nUpdateId) {
            *pnPosition = p->nIndex;
            return 1;
        }
    }
    *pnPosition = LINKLIST_INSERTED;
    tagUPDATECONFIG_INFO* pNode = new (std::nothrow) tagUPDATECONFIG_INFO(*pRecord);
    if (pNode == nullptr)
        return 0;
    pNode->pNext = nullptr;
    if (m_pTail != nullptr)
        m_pTail->pNext = pNode;
    else
        m_pHead = pNode;
    m_pTail = pNode;
    ++m_nNodeCount;
    return 1;
}

int CLinkList::GetNodeCount() { return m_nNodeCount; }

tagUPDATECONFIG_INFO* CLinkList::GetNode(int nPosition)
{
    for (tagUPDATECONFIG_INFO* p = m_pHead; p != nullptr; p = p->pNext) {
        if (p->nIndex == nPosition)
            return p;
    }
    return nullptr;
}

int CLinkList::GetNodeData(int nPosition, tagUPDATECONFIG_INFO* pRecord)
{
    tagUPDATECONFIG_INFO* pNode = pRecord != nullptr ? GetNode(nPosition) : nullptr;
    if (pNode == nullptr)
        return 0;
    *pRecord = *pNode;
    return 1;
}

int CLinkList::FreeList()
{
    if (m_nNodeCount < 0 || m_pHead == nullptr)
        return 0;
    // The list made its nodes, so it releases them itself.
    while (m_pHead != nullptr) {
        tagUPDATECONFIG_INFO* pNext = m_pHead->pNext;
        delete m_pHead;
        m_pHead = pNext;
    }
    m_pTail = nullptr;
    m_nNodeCount = 0;
    return 1;
}

tagUPDATECONFIG_INFO* CLinkList::GetHead() { return m_pHead; }
