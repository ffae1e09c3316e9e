// Extraction rules: only binary and text entries (file types 0 and 1) are files; directories,
// labels and other types are read past. Encrypted entries, entries of multi-volume archives,
// unknown methods and names that do not fit the caller's buffer end the archive with a failure.
// An entry whose declared size does not fit the output caps (per entry, per archive, and the
// extraction folder's free space less a margin) is refused before anything is written for it.
// The output path must name nothing yet: the reader never truncates, follows or removes
// anything it did not create itself. A damaged or early-ending archive ends with 0; an entry whose
// output cannot be created, written or closed, an entry that does not match its CRC-32, and a failed
// read of the archive file refuse the archive (ARJSDK_EXTRACT_REFUSED), its partial output removed.
#include "arjsdk.h"

#include <sys/statvfs.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "arjdecode.h"
#include "arjheader.h"
#include "update_config.h"

namespace {

const int kOpenMode = -1;

bool IsFileEntry(const tagARJ_HEADER& hdr)
{
    return hdr.byFileType == ARJ_TYPE_BINARY || hdr.byFileType == ARJ_TYPE_TEXT;
}

// Entries this reader can write: not encrypted, not split across volumes, a name that fits.
bool IsExtractable(const tagARJ_HEADER& hdr)
{
    const uint8_t nRefused = ARJ_FLAG_GARBLED | ARJ_FLAG_VOLUME | ARJ_FLAG_EXTFILE;
    return (hdr.byFlags & nRefused) == 0 && hdr.nNameLen > 0 && hdr.nNameLen < ARJSDK_NAME_BUFFER_SIZE;
}

// Bytes that may still be written on the file system of the folder holding szOutputPath, the margin
// kept free. A folder that cannot be asked sets no bound here: the output cannot be created in it.
uint64_t UsableSpaceFor(const char* szOutputPath)
{
    const char* pszSlash = strrchr(szOutputPath, '/');
    std::string sFolder = pszSlash == nullptr ? "." : std::string(szOutputPath, pszSlash + 1);
    struct statvfs st;
    if (statvfs(sFolder.c_str(), &st) != 0)
        return UINT64_MAX;
    uint64_t nFree = uint64_t(st.f_bavail) * st.f_frsize;
    return nFree > UPDATE_ARJ_FREE_SPACE_MARGIN ? nFree - UPDATE_ARJ_FREE_SPACE_MARGIN : 0;
}

} // namespace

int CArjSdk::Open(int nMode, const char* szArchivePath)
{
    if (nMode != kOpenMode || szArchivePath == nullptr || m_input.IsOpen())
        return 0;
    try {
        if (m_input.Open(szArchivePath) && ReadMainHeader()) {
            m_bEnded = false;
            m_nAdmitted = 0;
            return 1;
        }
    } catch (...) {
    }
    m_input.Close();
    return 0;
}

bool CArjSdk::ReadMainHeader()
{
    auto pHdr = std::make_unique<tagARJ_HEADER>();
    return ReadArjHeader(m_input, *pHdr) == ARJ_HEADER_OK && (pHdr->byFlags & ARJ_FLAG_VOLUME) == 0;
}

int CArjSdk::Close()
{
    m_input.Close();
    m_bEnded = false;
    return 1;
}

bool CArjSdk::NextFileHeader(tagARJ_HEADER& hdr)
{
    for (;;) {
        if (ReadArjHeader(m_input, hdr) != ARJ_HEADER_OK)
            return false;
        if (IsFileEntry(hdr))
            return true;
        if (!m_input.Skip(hdr.dwCompSize))
            return false;
    }
}

int CArjSdk::WriteEntry(const tagARJ_HEADER& hdr, const char* szOutputPath)
{
    if (!m_pOutput)
        m_pOutput = std::make_unique<CArjOutput>();
    if (!m_pOutput->Create(szOutputPath))
        return ARJSDK_EXTRACT_REFUSED;
    bool bDecoded = false;
    bool bFinished = false;
    try {
        bDecoded = ArjDecodeEntry(m_input, hdr, *m_pOutput);
        bFinished = bDecoded && m_pOutput->Finish(hdr.dwOrigSize, hdr.dwFileCrc);
    } catch (...) {
        bDecoded = false;
    }
    if (bFinished)
        return 1;
    m_pOutput->Discard();
    // Damaged or early-ending data ends the archive; an entry that was decoded in full but does not
    // match its CRC-32, and any failure of the output or of reading the archive, refuse it.
    return bDecoded || m_pOutput->Failed() || m_input.ReadFailed() ? ARJSDK_EXTRACT_REFUSED : 0;
}

bool CArjSdk::AdmitOutput(uint32_t dwSize, const char* szOutputPath)
{
    if (dwSize > UPDATE_ARJ_MAX_ENTRY_SIZE || m_nAdmitted + dwSize > UPDATE_ARJ_MAX_ARCHIVE_SIZE ||
        dwSize > UsableSpaceFor(szOutputPath))
        return false;
    m_nAdmitted += dwSize;
    return true;
}

int CArjSdk::ExtractOne(const char* szOutputPath, char* szStoredName)
{
    auto pHdr = std::make_unique<tagARJ_HEADER>();
    if (!NextFileHeader(*pHdr))
        return m_input.ReadFailed() ? ARJSDK_EXTRACT_REFUSED : 0;
    if (!IsExtractable(*pHdr))
        return 0;
    if (!AdmitOutput(pHdr->dwOrigSize, szOutputPath))
        return ARJSDK_EXTRACT_REFUSED;
    int nWritten = WriteEntry(*pHdr, szOutputPath);
    if (nWritten != 1)
        return nWritten;
    memcpy(szStoredName, pHdr->szName, pHdr->nNameLen + 1);
    return 1;
}

int CArjSdk::ExtractNext(const char* szOutputPath, char* szStoredName)
{
    if (szOutputPath == nullptr || szStoredName == nullptr || !m_input.IsOpen() || m_bEnded)
        return 0;
    int nResult = 0;
    try {
        nResult = ExtractOne(szOutputPath, szStoredName);
    } catch (...) {
        nResult = 0;
    }
    m_bEnded = nResult != 1;
    return nResult;
}

extern "C" int CreateArjSdkObject(IArjSdk** ppObject)
{
    if (ppObject == nullptr)
        return 0;
    *ppObject = new (std::nothrow) CArjSdk();
    return *ppObject != nullptr ? 1 : 0;
}

extern "C" int DeleteArjSdkObject(IArjSdk* pObject)
{
    delete static_cast<CArjSdk*>(pObject);
    return 1;
}
