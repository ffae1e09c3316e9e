// The publisher's manifest: a JSON file naming the product's installed state, the streams with their
// definition files, the incremental stream and the outbreak index. Read and checked in full, with
// every source file loaded, before anything is written.
#ifndef MANIFEST_H
#define MANIFEST_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tree_path.h"
#include "vtupdate_api.h"

// A bad manifest or a missing file: the message names the field ("streams[0].files[2].from") or the file.
class CManifestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A major.minor version, each part 0 to 255.
struct tagPUB_VERSION {
    uint8_t byMajor = 0;   // major
    uint8_t byMinor = 0;   // minor
};

// One engine file put into a definition file's archive.
struct tagPUB_ENGINE_FILE {
    std::string sName;    // stored name (bare, lower case on unpacking)
    std::string sBytes;   // content, read from the stream's source folder
};

// One definition file of a stream, with its index entry.
struct tagPUB_DEF_FILE {
    std::string sName;                         // file name on the server (at most 49 characters)
    char chKind = 'd';                         // entry and header kind letter; 'j' is a version jump
    uint8_t bySubKind = 0;                     // second classification byte of the entry
    tagPUB_VERSION from;                       // lower end of the version range
    tagPUB_VERSION to = {255, 255};            // upper end (for a jump: the version jumped to)
    tagVTSYSTEMTIME stDate = {};               // date of the definitions
    tagCOMPATIBILITY_INFO compat = {};         // required compatibility record (0 = any)
    bool bRestart = false;                     // applying asks for a restart
    bool bCompress = false;                    // payload compressed by the arj program
    std::string sDeltaBase;                    // name of the earlier version its deltas start from; "" for its own
    std::vector<tagPUB_ENGINE_FILE> engine;    // the archive's files, in manifest order
};

// One stream: an ordinary configured one, or the built-in incremental stream (id 1).
struct tagPUB_STREAM {
    uint32_t nId = 0;                                        // update id
    uint32_t nType = 2;                                      // update type: 2 or 3 (1 for incremental)
    std::string sFolder;                                     // server folder, relative, no leading "/"
    bool bConnection = false;                                // connection-check stream (master stamp)
    bool bPatch = false;                                     // patch-version stream
    uint32_t nRevision = 1;                                  // revision of its type index
    std::vector<std::pair<uint32_t, uint32_t>> checks;       // (stream id, minimum revision) requirements
    std::vector<tagPUB_DEF_FILE> files;                      // its definition files, in index order
};

// Names of the stamps the publisher writes beside the connection stream's files.
constexpr char PUB_MASTER_STAMP_NAME[] = "index.bin";
constexpr char PUB_OUTBREAK_STAMP_NAME[] = "latest.bin";

// The whole manifest.
struct tagMANIFEST {
    tagPUB_VERSION productVersion;       // installed version of a seeded install folder
    tagVTSYSTEMTIME stProductDate = {};  // date of its installed definitions
    bool bProductCompat = false;         // whether the install folder gets an "enupinfo.dat"
    tagCOMPATIBILITY_INFO productCompat = {};  // its installed compatibility record
    bool bFlat = false;                  // every file in the server's root (flat layout)
    std::vector<tagPUB_STREAM> streams;  // configured streams, in configuration order
    tagPUB_STREAM incremental;           // the incremental stream (id 1, type 1)
    std::string sOutbreakBody;           // body of "latest.inx" after its "INXF"
};

// Where the manifest's files live in its server tree.
tagTREE_LAYOUT LayoutOf(const tagMANIFEST& m);
// Seconds since 1970 of a UTC date "YYYY-MM-DD HH:MM:SS" (1980 on). Throws CManifestError naming sWhere.
long long ReadUtcTime(const std::string& sText, const std::string& sWhere);
// Reads and checks the manifest at sPath; source folders are relative to the manifest's folder.
// Throws CManifestError naming the first bad field or missing file.
tagMANIFEST ReadManifest(const std::string& sPath);

#endif
