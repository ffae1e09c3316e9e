// Update types and "updtconf.dat".
#include "updtconf.h"

CNorvikUpdateType::CNorvikUpdateType()
    : m_bPatchVersion(0), m_bSelected(0), m_bHasIndex(0), m_bIndexValid(0), m_nUpdateId(0), m_nUpdateType(0),
      m_nDefFiles(0), m_ppDefFiles(nullptr), m_nDefFileType(0), m_nIndexFileType(0), m_bConnectionCheck(0)
{
    m_szStampName[0] = m_szIndexName[0] = m_szUrl[0] = m_szFolder[0] = '\0';
}
CNorvikUpdateType::~CNorvikUpdateType() {}
void CNorvikUpdateType::SetData(unsigned int, unsigned int, const char*, int, int) {}
unsigned int CNorvikUpdateType::GetUpdateId() { return m_nUpdateId; }
unsigned int CNorvikUpdateType::GetUpdateType() { return m_nUpdateType; }
unsigned int CNorvikUpdateType::GetIndexDatFileType() { return m_nIndexFileType; }
unsigned int CNorvikUpdateType::GetDefinitionFileType() { return m_nDefFileType; }
void CNorvikUpdateType::SetFolder(const char*) {}
void CNorvikUpdateType::SetUrl(const char*, int) {}
const char* CNorvikUpdateType::GetUrl() { return m_szUrl; }
const char* CNorvikUpdateType::GetFolder() { return m_szFolder; }
int CNorvikUpdateType::UseForConnectionCheck() { return m_bConnectionCheck; }
int CNorvikUpdateType::UseForPatchVersion() { return m_bPatchVersion; }
int CNorvikUpdateType::AddDefinitionFileNameEntry(const char*, const tagINDEX_ENTRY*, const tagVTVERINFO*) { return 0; }
unsigned int CNorvikUpdateType::GetDefinitionFileCount() { return m_nDefFiles; }
CDefFile* CNorvikUpdateType::GetDefFileObject(unsigned int) { return nullptr; }
void CNorvikUpdateType::SetCommon(const char*, unsigned int, int, int) {}
int CNorvikUpdateType::AppendDefFile(CDefFile*, const char*) { return 0; }
void CNorvikUpdateType::ReleaseDefFiles() {}
CNorvkOutbreakUpdateType::CNorvkOutbreakUpdateType() {}
CNorvkOutbreakUpdateType::~CNorvkOutbreakUpdateType() {}
void CNorvkOutbreakUpdateType::SetData(unsigned int, unsigned int, const char*, int, int) {}
int CNorvkOutbreakUpdateType::AddDefinitionFileNameEntry(const char*, const tagINDEX_ENTRY*, const tagVTVERINFO*) { return 0; }
bool UpdateFolderFits(const char*, size_t) { return false; }
unsigned char ReadUpdateConfigData(const char*, tagUPDATECONFIG_INFO**) { return 0; }
int WriteUpdateConfigData(const char*, tagUPDATECONFIG_INFO*) { return 0; }
int DeleteRecord(tagUPDATECONFIG_INFO**, int) { return 0; }
int FreeUpdateConfigDataList(tagUPDATECONFIG_INFO**) { return 0; }
int UpdConfnEncrypt(unsigned char*, int) { return 0; }
int UpdConfnDecrypt(unsigned char*, int) { return 0; }
