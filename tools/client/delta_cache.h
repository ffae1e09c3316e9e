// The reference host's cache of applied definition files, the bases of later deltas: a bounded folder
// of the state folder, one file per SHA-256, the oldest entries evicted first. An entry is used only
// when its size still checks, and only as the base of a rebuild whose result is checked; one found
// damaged is removed.
#ifndef DELTA_CACHE_H
#define DELTA_CACHE_H

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

// The cache's folder inside the install folder's state folder (mode 0700).
constexpr char DELTA_CACHE_FOLDER[] = "delta-cache";
// The cache's order file inside its folder: one "<sha256> <size>" line per entry, oldest first.
constexpr char DELTA_CACHE_INDEX[] = "index";
// The bound of the entries' total size used when none is given: 256 MiB.
constexpr uint64_t DELTA_CACHE_DEFAULT_MAX_BYTES = uint64_t(256) << 20;

// The cache of one install folder's applied files. One run uses it at a time (the install folder's
// lock is held); every step leaves the folder consistent for the next run, even when interrupted.
class CDeltaCache {
public:
    // Opens the cache in sStateFolder/delta-cache, making the folder when missing; refused with sError
    // when it is a link, not a folder, another user's or writable by others. Reads the order file,
    // and when it is missing or damaged rebuilds it from the entries present (their order then by
    // name, before any listed one); removes leftover temporaries and entries that are gone or not
    // their listed size, and evicts the oldest until the total fits nMaxBytes.
    bool Open(const std::string& sStateFolder, uint64_t nMaxBytes, std::string& sError);

    // Keeps sBytes as the newest entry, named by sSha256, which must be their SHA-256; first evicts
    // the oldest entries until it fits. The entry is written under a temporary name and renamed, so it
    // is seen whole or not at all; it is not flushed (a damaged entry only costs a later delta, as
    // whatever is rebuilt from it is checked). False, keeping nothing new, when the digest differs,
    // the bytes alone are over the bound, or a write fails.
    bool Put(const std::string& sSha256, const std::string& sBytes);

    // One file for PutFiles: a regular file the caller checked against sSha256 and leaves unchanged.
    struct tagFILE {
        std::string sSha256;  // its SHA-256, checked by the caller
        std::string sPath;    // where it is
        uint64_t nSize;       // its size in bytes
    };
    // Put for each of files in turn, from the file itself: a hard link to it where both are on one file
    // system, else a copy; a file missing or of another size is skipped. The order file is written once
    // at the end rather than after each (a stop in between leaves entries the next Open adopts). The
    // number kept, 0 when the order file could not be written.
    size_t PutFiles(const std::vector<tagFILE>& files);

    // Stores in sBytes the entry of sSha256 when it still has its listed size, read without following
    // a link; its digest is left to the caller, who checks what it rebuilds from it and calls Drop
    // when that fails. False with sBytes empty when there is none; an entry of another size is removed.
    bool Find(const std::string& sSha256, std::string& sBytes);

    // Removes the entry of sSha256, found damaged; nothing when there is none.
    void Drop(const std::string& sSha256);

    // The SHA-256 of each entry, oldest first.
    std::vector<std::string> Entries() const;
    // The entries' total size in bytes.
    uint64_t TotalBytes() const { return m_nTotal; }

    // One entry, as the order file lists it.
    struct tagENTRY {
        std::string sSha256;  // its name and digest
        uint64_t nSize;       // its size in bytes
    };

private:
    std::string EntryPath(const std::string& sSha256) const { return m_sFolder + "/" + sSha256; }
    std::string ReadIndex();
    std::set<std::string> CompleteEntries(const std::vector<std::string>& names) const;
    void Reconcile(const std::vector<std::string>& names);
    uint64_t SizeOf(const std::string& sSha256) const;
    bool Commit(const std::string& sSha256, uint64_t nSize, const std::function<bool(const std::string&)>& write);
    bool CommitFile(const tagFILE& file);
    void Remove(size_t nAt);
    void EvictFor(uint64_t nBytes);
    bool WriteIndex() const;
    size_t IndexOf(const std::string& sSha256) const;

    std::string m_sFolder;            // the cache's folder; empty until opened
    uint64_t m_nMaxBytes = 0;         // bound of the entries' total size
    std::vector<tagENTRY> m_entries;  // oldest first; each names a complete file of its size
    uint64_t m_nTotal = 0;            // sum of the entries' sizes, at most m_nMaxBytes
};

#endif
