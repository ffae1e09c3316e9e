// Record list builder of the "updtconf.dat" reader: copies configuration records into nodes of its
// own, keeping the first record of each update id. Its nodes outlive it and belong to whoever takes
// the head (released with FreeUpdateConfigDataList).
#ifndef LINKLIST_H
#define LINKLIST_H

#include "updtconf.h"

// Out position of Insert when no node with the record's update id existed.
constexpr int LINKLIST_INSERTED = -1;

class CLinkList {
public:
    // An empty list.
    CLinkList();
    // Forgets the nodes without releasing them.
    ~CLinkList();
    CLinkList(const CLinkList&) = delete;
    CLinkList& operator=(const CLinkList&) = delete;

    // Appends a copy of the record (its nIndex kept, pNext null) and writes -1 to *pnPosition; when a
    // node with the same nUpdateId exists, writes that node's nIndex instead and appends nothing.
    // 1 on both; 0 for a null argument or a failed allocation (*pnPosition then -1 when given).
    int Insert(tagUPDATECONFIG_INFO* pRecord, int* pnPosition);
    // m_nNodeCount.
    int GetNodeCount();
    // The node whose nIndex equals nPosition, or null.
    tagUPDATECONFIG_INFO* GetNode(int nPosition);
    // Copies the node whose nIndex equals nPosition, in-memory fields included, into *pRecord.
    // 1 copied; 0 for a null pRecord or no such node.
    int GetNodeData(int nPosition, tagUPDATECONFIG_INFO* pRecord);
    // Releases every node and empties the list. 1; 0 when the list is empty or the count negative.
    int FreeList();
    // The first node, or null for an empty list; the nodes stay owned by the list until taken.
    tagUPDATECONFIG_INFO* GetHead();

    int m_nNodeCount;                 // number of nodes
    tagUPDATECONFIG_INFO* m_pHead;    // first node, null when empty
    tagUPDATECONFIG_INFO* m_pTail;    // last node, null when empty
};

#endif
