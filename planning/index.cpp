// Type index reader and stamp checks.
#include "index.h"

CVtIndexFile::CVtIndexFile() : m_hFile(-1) { m_szPath[0] = '\0'; }
CVtIndexFile::~CVtIndexFile() {}
int CVtIndexFile::OpenIndexFileEx(const char*) { return 0; }
int CVtIndexFile::OpenIndexFile(const char*, unsigned int) { return 0; }
int CVtIndexFile::CloseIndexFile() { return 0; }
int CVtIndexFile::ReadHeader(tagINDEX_HEADER*) { return 0; }
int CVtIndexFile::ReadIndexInfo(tagINDEX_INFO*) { return 0; }
unsigned int CVtIndexFile::GetNoOfChecks() { return 0; }
int CVtIndexFile::SetCheckAtEntryStart(int) { return 0; }
int CVtIndexFile::GetCheckEntry(int, tagINDEX_CHECK_ENTRY*) { return 0; }
int CVtIndexFile::GetCount() { return 0; }
int CVtIndexFile::SetAtEntryStart(int) { return 0; }
int CVtIndexFile::GetEntry(int, tagINDEX_ENTRY*) { return 0; }
unsigned int CVtIndexFile::CalculateChecksum() { return 0; }
int CVtIndexFile::ValidateChecksum() { return 0; }
int CVtIndexFile::CreateIndexFile(const char*) { return 0; }
int CVtIndexFile::AddEntry(const char*, unsigned char, int) { return 0; }
int CVtIndexFile::DeleteEntry(int) { return 0; }
int CompareIndexFile(const char*, const char*, int*) { return 0; }
int IsThisIndexBinFileEx(const char*) { return 0; }
int IsThisIndexDatFileEx(const char*, unsigned int) { return 0; }
uint32_t IndexSignatureOfFileType(unsigned int) { return 0; }
int IsSafeIndexEntryName(const tagINDEX_ENTRY*) { return 0; }
