// Record list builder of the configuration reader.
#include "linklist.h"

CLinkList::CLinkList() : m_nNodeCount(0), m_pHead(nullptr), m_pTail(nullptr) {}
CLinkList::~CLinkList() {}
int CLinkList::Insert(tagUPDATECONFIG_INFO*, int*) { return 0; }
int CLinkList::GetNodeCount() { return m_nNodeCount; }
tagUPDATECONFIG_INFO* CLinkList::GetNode(int) { return nullptr; }
int CLinkList::GetNodeData(int, tagUPDATECONFIG_INFO*) { return 0; }
int CLinkList::FreeList() { return 0; }
tagUPDATECONFIG_INFO* CLinkList::GetHead() { return m_pHead; }
