// The archive reader object of "arjsdk.so": opens one ARJ archive and writes its file entries
// one at a time, each checked against its CRC-32 and original size.
#ifndef ARJSDK_H
#define ARJSDK_H

#include <memory>

#include "arjinput.h"
#include "arjoutput.h"
#include "arjsdk_api.h"

struct tagARJ_HEADER;

class CArjSdk final : public IArjSdk {
public:
    CArjSdk() = default;
    ~CArjSdk() = default;

    // Opens szArchivePath (nMode must be -1) and checks its main header; single-volume only.
    int Open(int nMode, const char* szArchivePath) override;
    // Writes the next file entry to szOutputPath and its stored name into szStoredName:
    // 1 on success; 0 at the end of the archive or on damaged data, leaving no output file;
    // ARJSDK_EXTRACT_REFUSED, leaving no output file, for an entry that does not fit the output
    // caps, whose output fails or whose CRC-32 does not match, or after a failed read of the archive.
    int ExtractNext(const char* szOutputPath, char* szStoredName) override;
    // Not used; always 0.
    int Reserved() override { return 0; }
    // Closes the archive; always 1.
    int Close() override;

private:
    // Reads and checks the main header; false for damage or a multi-volume archive.
    bool ReadMainHeader();
    // Reads headers up to the next file entry, reading past directories and other non-file
    // entries; false at the end of the archive or on damage.
    bool NextFileHeader(tagARJ_HEADER& hdr);
    // Decodes the entry of hdr into szOutputPath: 1; 0 (no file left) for damaged or early-ending
    // data; ARJSDK_EXTRACT_REFUSED (no file left) for a failed output, a CRC-32 mismatch or a read error.
    int WriteEntry(const tagARJ_HEADER& hdr, const char* szOutputPath);
    // Counts dwSize bytes of output towards the archive's cap when they fit the entry cap, the rest
    // of the archive's cap and the usable space of szOutputPath's folder; false, counting nothing, else.
    bool AdmitOutput(uint32_t dwSize, const char* szOutputPath);
    // The ExtractNext steps, which may throw on allocation failure: ExtractNext's result.
    int ExtractOne(const char* szOutputPath, char* szStoredName);

    CArjInput m_input;     // the open archive, positioned at the next header
    std::unique_ptr<CArjOutput> m_pOutput; // output buffer, made at the first entry and reused
    bool m_bEnded = false; // set at the end of the archive or after a failure: nothing more follows
    uint64_t m_nAdmitted = 0; // declared bytes of the entries admitted since Open
};

#endif
