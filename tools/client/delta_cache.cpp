// The cache of applied definition files.
#include "delta_cache.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "durable_file.h"
#include "signed_tree.h"
#include "untrusted_file.h"
#include "update_config.h"

namespace {

constexpr mode_t kCacheFolderMode = 0700;      // only this user reads or changes the cache
constexpr size_t kMaxIndexSize = size_t(1) << 20;  // a longer order file is damaged: rebuilt
constexpr size_t kShaDigits = 64;
constexpr size_t kMaxSizeDigits = 20;
constexpr char kTemporarySuffix[] = ".new";  // an entry being written

// An entry's name: a SHA-256 in lower-case hexadecimal.
bool IsEntryName(const std::string& s)
{
    return s.size() == kShaDigits && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Makes the folder when missing and checks that it is this user's folder that only it can change.
bool OpenFolder(const std::string& sFolder, std::string& sError)
{
    struct stat st;
    if ((mkdir(sFolder.c_str(), kCacheFolderMode) != 0 && errno != EEXIST) || lstat(sFolder.c_str(), &st) != 0) {
        sError = "cannot make the cache folder " + sFolder + ": " + strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
        sError = sFolder + ": not a folder of this user that only it can change";
        return false;
    }
    return true;
}

// The names in the folder but "." and "..".
std::vector<std::string> ListFolder(const std::string& sFolder)
{
    std::vector<std::string> names;
    DIR* d = opendir(sFolder.c_str());
    if (d == nullptr)
        return names;
    while (const dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(d);
    return names;
}

// Makes sTemp from the regular file at sPath of nSize bytes: a hard link where both are on one file
// system (owner-only bits then, as every entry has), else a copy.
bool LinkOrCopy(const std::string& sPath, uint64_t nSize, const std::string& sTemp)
{
    if (link(sPath.c_str(), sTemp.c_str()) == 0)
        return chmod(sTemp.c_str(), UPDATE_MODE_PRIVATE) == 0;
    std::string sBytes;
    return ReadUntrustedFile(sPath, nSize, sBytes) == ReadStatus::Ok && sBytes.size() == nSize &&
           WriteNewFile(sTemp, sBytes, UPDATE_MODE_PRIVATE, FileFlush::No);
}

// One "<sha256> <size>" line of the order file.
bool ParseIndexLine(const std::string& sLine, CDeltaCache::tagENTRY& e)
{
    if (sLine.size() <= kShaDigits + 1 || sLine.size() > kShaDigits + 1 + kMaxSizeDigits || sLine[kShaDigits] != ' ')
        return false;
    e.sSha256 = sLine.substr(0, kShaDigits);
    const std::string sSize = sLine.substr(kShaDigits + 1);
    if (!IsEntryName(e.sSha256) || sSize.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    e.nSize = strtoull(sSize.c_str(), nullptr, 10);
    return errno == 0;
}

// The entries of the order file's text, oldest first; false when a line is malformed, not ended, or
// names an entry twice.
bool ParseIndex(const std::string& sText, std::vector<CDeltaCache::tagENTRY>& entries)
{
    std::set<std::string> seen;
    for (size_t nAt = 0; nAt < sText.size();) {
        size_t nEnd = sText.find('\n', nAt);
        CDeltaCache::tagENTRY e;
        if (nEnd == std::string::npos || !ParseIndexLine(sText.substr(nAt, nEnd - nAt), e) ||
            !seen.insert(e.sSha256).second)
            return false;
        entries.push_back(e);
        nAt = nEnd + 1;
    }
    return true;
}

std::string IndexText(const std::vector<CDeltaCache::tagENTRY>& entries)
{
    std::string s;
    for (const CDeltaCache::tagENTRY& e : entries)
        s += e.sSha256 + " " + std::to_string(e.nSize) + "\n";
    return s;
}

} // namespace

bool CDeltaCache::Open(const std::string& sStateFolder, uint64_t nMaxBytes, std::string& sError)
{
    m_sFolder.clear();
    m_entries.clear();
    m_nTotal = 0;
    const std::string sFolder = sStateFolder + "/" + DELTA_CACHE_FOLDER;
    if (!OpenFolder(sFolder, sError))
        return false;
    m_sFolder = sFolder;
    m_nMaxBytes = nMaxBytes;
    const std::string sBefore = ReadIndex();
    Reconcile(ListFolder(m_sFolder));
    EvictFor(0);
    if (IndexText(m_entries) != sBefore && !WriteIndex()) {
        sError = "cannot write the cache's order file in " + m_sFolder + ": " + strerror(errno);
        m_sFolder.clear();
        return false;
    }
    return true;
}

// Reads the order file into the entries and gives its text; a missing or damaged file gives no
// entries (they are rebuilt from the folder) and a text no order file has.
std::string CDeltaCache::ReadIndex()
{
    std::string sText;
    if (ReadUntrustedFile(m_sFolder + "/" + DELTA_CACHE_INDEX, kMaxIndexSize, sText) == ReadStatus::Ok &&
        ParseIndex(sText, m_entries))
        return sText;
    m_entries.clear();
    return "<rebuilt>";
}

// The complete entries in the folder (regular files named by a SHA-256); everything else but folders
// and the order file is removed: leftover temporaries, links, strays.
std::set<std::string> CDeltaCache::CompleteEntries(const std::vector<std::string>& names) const
{
    std::set<std::string> present;
    for (const std::string& sName : names) {
        struct stat st;
        const std::string sPath = m_sFolder + "/" + sName;
        if (sName == DELTA_CACHE_INDEX || lstat(sPath.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        if (IsEntryName(sName) && S_ISREG(st.st_mode))
            present.insert(sName);
        else
            unlink(sPath.c_str());
    }
    return present;
}

// Keeps the listed entries that are present with their listed size (removing the others) and puts the
// complete entries the list does not name before them, by name.
void CDeltaCache::Reconcile(const std::vector<std::string>& names)
{
    std::set<std::string> unlisted = CompleteEntries(names);
    std::vector<tagENTRY> kept;
    for (const tagENTRY& e : m_entries) {
        const bool bPresent = unlisted.erase(e.sSha256) != 0;
        if (bPresent && SizeOf(e.sSha256) == e.nSize)
            kept.push_back(e);
        else if (bPresent)
            unlink(EntryPath(e.sSha256).c_str());  // not its listed size: damaged
    }
    m_entries.clear();
    for (const std::string& sName : unlisted)
        m_entries.push_back({sName, SizeOf(sName)});
    m_entries.insert(m_entries.end(), kept.begin(), kept.end());
    for (const tagENTRY& e : m_entries)
        m_nTotal += e.nSize;
}

uint64_t CDeltaCache::SizeOf(const std::string& sSha256) const
{
    struct stat st;
    return lstat(EntryPath(sSha256).c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool CDeltaCache::Put(const std::string& sSha256, const std::string& sBytes)
{
    if (Sha256Hex(sBytes) != sSha256)
        return false;
    const bool bKept = Commit(sSha256, sBytes.size(), [&](const std::string& sTemp) {
        return WriteNewFile(sTemp, sBytes, UPDATE_MODE_PRIVATE, FileFlush::No);
    });
    return WriteIndex() && bKept;
}

size_t CDeltaCache::PutFiles(const std::vector<tagFILE>& files)
{
    size_t nKept = 0;
    for (const tagFILE& f : files)
        nKept += CommitFile(f) ? 1 : 0;
    return WriteIndex() ? nKept : 0;
}

bool CDeltaCache::CommitFile(const tagFILE& f)
{
    struct stat st;
    if (lstat(f.sPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != f.nSize)
        return false;
    return Commit(f.sSha256, f.nSize, [&](const std::string& sTemp) { return LinkOrCopy(f.sPath, f.nSize, sTemp); });
}

// Makes room for an entry of nSize bytes, has write make it under a temporary name and renames that
// to the entry. The order file is the caller's to write.
bool CDeltaCache::Commit(const std::string& sSha256, uint64_t nSize,
                         const std::function<bool(const std::string&)>& write)
{
    if (m_sFolder.empty() || !IsEntryName(sSha256) || nSize > m_nMaxBytes)
        return false;
    size_t nAt = IndexOf(sSha256);
    if (nAt != std::string::npos)
        Remove(nAt);
    EvictFor(nSize);
    const std::string sTemp = EntryPath(sSha256) + kTemporarySuffix;  // not an entry name: swept by Open
    unlink(sTemp.c_str());
    bool bKept = write(sTemp) && rename(sTemp.c_str(), EntryPath(sSha256).c_str()) == 0;
    if (bKept) {
        m_entries.push_back({sSha256, nSize});
        m_nTotal += nSize;
    } else {
        unlink(sTemp.c_str());
    }
    return bKept;
}

bool CDeltaCache::Find(const std::string& sSha256, std::string& sBytes)
{
    sBytes.clear();
    size_t nAt = IndexOf(sSha256);
    if (nAt == std::string::npos)
        return false;
    const tagENTRY& e = m_entries[nAt];
    sBytes.reserve(static_cast<size_t>(e.nSize));  // read at once into its place, never grown and copied
    if (ReadUntrustedFile(EntryPath(sSha256), e.nSize, sBytes) == ReadStatus::Ok && sBytes.size() == e.nSize)
        return true;
    sBytes.clear();
    Drop(sSha256);
    return false;
}

void CDeltaCache::Drop(const std::string& sSha256)
{
    size_t nAt = IndexOf(sSha256);
    if (nAt == std::string::npos)
        return;
    Remove(nAt);  // never used again
    WriteIndex();
}

std::vector<std::string> CDeltaCache::Entries() const
{
    std::vector<std::string> v;
    for (const tagENTRY& e : m_entries)
        v.push_back(e.sSha256);
    return v;
}

void CDeltaCache::Remove(size_t nAt)
{
    unlink(EntryPath(m_entries[nAt].sSha256).c_str());
    m_nTotal -= m_entries[nAt].nSize;
    m_entries.erase(m_entries.begin() + static_cast<long>(nAt));
}

void CDeltaCache::EvictFor(uint64_t nBytes)
{
    while (!m_entries.empty() && m_nTotal + nBytes > m_nMaxBytes)
        Remove(0);
}

// The order file is not flushed either: a damaged one is rebuilt from the entries present.
bool CDeltaCache::WriteIndex() const
{
    return ReplaceFile(m_sFolder + "/" + DELTA_CACHE_INDEX, IndexText(m_entries), UPDATE_MODE_PRIVATE, FileFlush::No);
}

size_t CDeltaCache::IndexOf(const std::string& sSha256) const
{
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].sSha256 == sSha256)
            return i;
    return std::string::npos;
}
