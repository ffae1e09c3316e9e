// Manifest reading: every field is checked for its type and range, and named when it is wrong.
#include "manifest.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "vtupdate_api.h"
#include "format_date.h"
#include "index_writer.h"
#include "signed_tree.h"
#include "untrusted_file.h"
#include "update_config.h"

namespace {

using Json = nlohmann::json;

constexpr size_t kMaxNameLength = 49;     // the index entry's name field keeps 49 characters
constexpr size_t kMaxFolderLength = 255;  // the update type keeps 255 characters of a folder
constexpr size_t kMaxManifestSize = 16 << 20;                   // a manifest is a page of JSON
constexpr size_t kMaxSourceFileSize = UPDATE_ARJ_MAX_ENTRY_SIZE;  // an engine file is one archive entry
constexpr size_t kMaxEntries = 256;       // entries a type index may hold

[[noreturn]] void Fail(const std::string& sWhere, const std::string& sWhat)
{
    throw CManifestError(sWhere + ": " + sWhat);
}

// Refuses any member of the object not named in the list, so that a misspelt field is not ignored.
void OnlyFields(const Json& j, const std::string& sWhere, std::initializer_list<const char*> known)
{
    if (!j.is_object())
        Fail(sWhere, "expected an object");
    for (auto it = j.begin(); it != j.end(); ++it) {
        bool bKnown = false;
        for (const char* p : known)
            bKnown = bKnown || it.key() == p;
        if (!bKnown)
            Fail(sWhere + "." + it.key(), "unknown field");
    }
}

const Json* Member(const Json& j, const char* pszKey) { return j.contains(pszKey) ? &j.at(pszKey) : nullptr; }

const Json& Required(const Json& j, const std::string& sWhere, const char* pszKey)
{
    if (!j.contains(pszKey))
        Fail(sWhere + "." + pszKey, "missing");
    return j.at(pszKey);
}

uint32_t ReadUnsigned(const Json& j, const std::string& sWhere, uint32_t nMin, uint32_t nMax)
{
    if (!j.is_number_integer() || j.get<long long>() < nMin || j.get<long long>() > nMax)
        Fail(sWhere, "expected a whole number from " + std::to_string(nMin) + " to " + std::to_string(nMax));
    return j.get<uint32_t>();
}

std::string ReadText(const Json& j, const std::string& sWhere)
{
    if (!j.is_string())
        Fail(sWhere, "expected a text");
    return j.get<std::string>();
}

bool ReadFlag(const Json& j, const std::string& sWhere, const char* pszKey)
{
    const Json* p = Member(j, pszKey);
    if (p != nullptr && !p->is_boolean())
        Fail(sWhere + "." + pszKey, "expected true or false");
    return p != nullptr && p->get<bool>();
}

tagPUB_VERSION ReadVersion(const Json& j, const std::string& sWhere)
{
    std::string s = ReadText(j, sWhere);
    unsigned nMajor = 0, nMinor = 0;
    char chEnd = 0;
    if (sscanf(s.c_str(), "%u.%u%c", &nMajor, &nMinor, &chEnd) != 2 || nMajor > 255 || nMinor > 255)
        Fail(sWhere, "expected \"major.minor\" with each part from 0 to 255, not \"" + s + "\"");
    return {static_cast<uint8_t>(nMajor), static_cast<uint8_t>(nMinor)};
}

bool IsValidDate(const struct tm& t)
{
    return t.tm_year >= 1980 && t.tm_year <= 2107 && t.tm_mon >= 1 && t.tm_mon <= 12 && t.tm_mday >= 1 &&
           t.tm_mday <= 31 && t.tm_hour >= 0 && t.tm_hour <= 23 && t.tm_min >= 0 && t.tm_min <= 59 &&
           t.tm_sec >= 0 && t.tm_sec <= 59;
}

// The written fields (full year, month from 1) as a UTC calendar time in tUtc; false when a field is out
// of range or the day is not in its month ("2024-02-31" would otherwise become a day in March).
bool ResolveDate(const struct tm& tWritten, struct tm& tUtc)
{
    if (!IsValidDate(tWritten))
        return false;
    struct tm t = tWritten;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    time_t n = timegm(&t);
    return gmtime_r(&n, &tUtc) != nullptr && tUtc.tm_year + 1900 == tWritten.tm_year &&
           tUtc.tm_mon + 1 == tWritten.tm_mon && tUtc.tm_mday == tWritten.tm_mday &&
           tUtc.tm_hour == tWritten.tm_hour && tUtc.tm_min == tWritten.tm_min && tUtc.tm_sec == tWritten.tm_sec;
}

// "YYYY-MM-DD HH:MM:SS", with the day of the week filled in.
tagVTSYSTEMTIME ReadDate(const Json& j, const std::string& sWhere)
{
    std::string s = ReadText(j, sWhere);
    struct tm t = {};
    struct tm tDay;
    char chEnd = 0;
    if (sscanf(s.c_str(), "%d-%d-%d %d:%d:%d%c", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
               &t.tm_sec, &chEnd) != 6 || !ResolveDate(t, tDay))
        Fail(sWhere, "expected a date \"YYYY-MM-DD HH:MM:SS\" from 1980 on, not \"" + s + "\"");
    tagVTSYSTEMTIME st = {};
    st.wYear = static_cast<uint16_t>(t.tm_year);
    st.wMonth = static_cast<uint16_t>(t.tm_mon);
    st.wDay = static_cast<uint16_t>(t.tm_mday);
    st.wHour = static_cast<uint16_t>(t.tm_hour);
    st.wMinute = static_cast<uint16_t>(t.tm_min);
    st.wSecond = static_cast<uint16_t>(t.tm_sec);
    st.wDayOfWeek = static_cast<uint16_t>(tDay.tm_wday);
    return st;
}

tagCOMPATIBILITY_INFO ReadCompat(const Json& j, const std::string& sWhere)
{
    if (!j.is_array() || j.size() != 4)
        Fail(sWhere, "expected four numbers [key1, key2, key3, key4]");
    tagCOMPATIBILITY_INFO c = {};
    c.wCompatKey1 = static_cast<uint16_t>(ReadUnsigned(j[0], sWhere + "[0]", 0, 65535));
    c.wCompatKey2 = static_cast<uint16_t>(ReadUnsigned(j[1], sWhere + "[1]", 0, 65535));
    c.byCompatKey3 = static_cast<uint8_t>(ReadUnsigned(j[2], sWhere + "[2]", 0, 255));
    c.byCompatKey4 = static_cast<uint8_t>(ReadUnsigned(j[3], sWhere + "[3]", 0, 255));
    return c;
}

// The whole file at sPath, at most nMax bytes. Throws CManifestError naming the file.
std::string ReadSourceFile(const std::string& sPath, size_t nMax = kMaxSourceFileSize)
{
    std::string s;
    switch (ReadUntrustedFile(sPath, nMax, s)) {
    case ReadStatus::Ok:
        return s;
    case ReadStatus::TooLarge:
        throw CManifestError(sPath + ": larger than " + std::to_string(nMax) + " bytes");
    case ReadStatus::Failed:
        throw CManifestError(sPath + ": read error: " + strerror(errno));
    default:
        throw CManifestError(sPath + ": missing or not a readable file");
    }
}

// Where one stream's files come from.
struct tagSOURCE {
    std::string sFolder;   // the stream's source folder, with a final "/"
};

// A name the arj program takes as the file of that name: not a switch ("-"), not a list file ("!"),
// no wildcard ("*", "?").
bool IsPlainArjName(const std::string& s)
{
    return !s.empty() && s[0] != '-' && s[0] != '!' && s.find_first_of("*?") == std::string::npos;
}

tagPUB_ENGINE_FILE ReadEngineFile(const Json& j, const std::string& sWhere, const tagSOURCE& src)
{
    std::string sName = ReadText(j, sWhere);
    if (!IsBareName(sName) || !IsPlainArjName(sName))
        Fail(sWhere, "expected a bare file name, not starting with \"-\" or \"!\" and without \"*\" or \"?\", not \"" +
                         sName + "\"");
    return {sName, ReadSourceFile(src.sFolder + sName)};
}

void ReadEngineFiles(const Json& j, const std::string& sWhere, const tagSOURCE& src, tagPUB_DEF_FILE& f)
{
    if (!j.is_array() || j.empty())
        Fail(sWhere, "expected a list of at least one engine file");
    std::set<std::string> seen;
    for (size_t i = 0; i < j.size(); ++i) {
        f.engine.push_back(ReadEngineFile(j[i], sWhere + "[" + std::to_string(i) + "]", src));
        if (!seen.insert(f.engine.back().sName).second)
            Fail(sWhere + "[" + std::to_string(i) + "]", "named twice");
    }
}

char ReadKind(const Json& j, const std::string& sWhere)
{
    std::string s = ReadText(j, sWhere);
    if (s.size() != 1 || s[0] < 'a' || s[0] > 'z')
        Fail(sWhere, "expected one lower-case letter");
    return s[0];
}

// The optional members of a definition file: kind, sub-kind, range, compatibility and flags.
void ReadDefOptions(const Json& j, const std::string& sWhere, tagPUB_DEF_FILE& f)
{
    if (const Json* p = Member(j, "kind"))
        f.chKind = ReadKind(*p, sWhere + ".kind");
    if (const Json* p = Member(j, "subkind"))
        f.bySubKind = static_cast<uint8_t>(ReadUnsigned(*p, sWhere + ".subkind", 0, 255));
    if (const Json* p = Member(j, "from"))
        f.from = ReadVersion(*p, sWhere + ".from");
    if (const Json* p = Member(j, "to"))
        f.to = ReadVersion(*p, sWhere + ".to");
    if (const Json* p = Member(j, "compat"))
        f.compat = ReadCompat(*p, sWhere + ".compat");
    f.bRestart = ReadFlag(j, sWhere, "restart");
    f.bCompress = ReadFlag(j, sWhere, "compress");
    if (const Json* p = Member(j, "delta_base"))
        f.sDeltaBase = ReadText(*p, sWhere + ".delta_base");
    if (!f.sDeltaBase.empty() && (!IsBareName(f.sDeltaBase) || f.sDeltaBase.size() > kMaxNameLength))
        Fail(sWhere + ".delta_base", "expected a bare file name of at most 49 characters");
}

tagPUB_DEF_FILE ReadDefFile(const Json& j, const std::string& sWhere, const tagSOURCE& src)
{
    OnlyFields(j, sWhere, {"name", "kind", "subkind", "from", "to", "date", "compat", "restart", "compress",
                           "delta_base", "engine_files"});
    tagPUB_DEF_FILE f;
    f.sName = ReadText(Required(j, sWhere, "name"), sWhere + ".name");
    if (!IsBareName(f.sName) || f.sName.size() > kMaxNameLength)
        Fail(sWhere + ".name", "expected a bare file name of at most 49 characters");
    ReadDefOptions(j, sWhere, f);
    f.stDate = ReadDate(Required(j, sWhere, "date"), sWhere + ".date");
    ReadEngineFiles(Required(j, sWhere, "engine_files"), sWhere + ".engine_files", src, f);
    return f;
}

tagSOURCE ReadSource(const Json& j, const std::string& sWhere, const std::string& sBase)
{
    std::string s = ReadText(Required(j, sWhere, "source"), sWhere + ".source");
    std::string sFolder = !s.empty() && s[0] == '/' ? s : sBase + s;
    struct stat st;
    if (stat(sFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw CManifestError(sFolder + ": the source folder of " + sWhere + " is missing");
    return {sFolder.back() == '/' ? sFolder : sFolder + "/"};
}

void ReadFiles(const Json& j, const std::string& sWhere, const tagSOURCE& src, size_t nMin, tagPUB_STREAM& s)
{
    if (!j.is_array() || j.size() < nMin || j.size() > kMaxEntries)
        Fail(sWhere, "expected a list of " + std::to_string(nMin) + " to 256 definition files");
    for (size_t i = 0; i < j.size(); ++i)
        s.files.push_back(ReadDefFile(j[i], sWhere + "[" + std::to_string(i) + "]", src));
}

void ReadChecks(const Json& j, const std::string& sWhere, tagPUB_STREAM& s)
{
    if (!j.is_array())
        Fail(sWhere, "expected a list");
    for (size_t i = 0; i < j.size(); ++i) {
        std::string sAt = sWhere + "[" + std::to_string(i) + "]";
        OnlyFields(j[i], sAt, {"stream", "min_revision"});
        uint32_t nId = ReadUnsigned(Required(j[i], sAt, "stream"), sAt + ".stream", 1, UINT32_MAX);
        uint32_t nMin = ReadUnsigned(Required(j[i], sAt, "min_revision"), sAt + ".min_revision", 0, UINT32_MAX);
        s.checks.emplace_back(nId, nMin);
    }
}

// A relative folder of plain parts ("defs", "a/b") that an update type can keep.
bool IsRelativeFolder(const std::string& s) { return s.size() <= kMaxFolderLength && IsTreeFolder(s); }

tagPUB_STREAM ReadStream(const Json& j, const std::string& sWhere, const std::string& sBase)
{
    OnlyFields(j, sWhere, {"id", "type", "folder", "connection", "patch", "revision", "source", "checks", "files"});
    tagPUB_STREAM s;
    s.nId = ReadUnsigned(Required(j, sWhere, "id"), sWhere + ".id", 2, UINT32_MAX);
    s.nType = ReadUnsigned(Required(j, sWhere, "type"), sWhere + ".type", 2, 3);
    s.sFolder = ReadText(Required(j, sWhere, "folder"), sWhere + ".folder");
    if (!IsRelativeFolder(s.sFolder))
        Fail(sWhere + ".folder", "expected a relative folder of plain names, at most 255 characters");
    s.bConnection = ReadFlag(j, sWhere, "connection");
    s.bPatch = ReadFlag(j, sWhere, "patch");
    if (const Json* p = Member(j, "revision"))
        s.nRevision = ReadUnsigned(*p, sWhere + ".revision", 0, UINT32_MAX);
    if (const Json* p = Member(j, "checks"))
        ReadChecks(*p, sWhere + ".checks", s);
    tagSOURCE src = ReadSource(j, sWhere, sBase);
    ReadFiles(Required(j, sWhere, "files"), sWhere + ".files", src, 1, s);
    return s;
}

void ReadIncremental(const Json& j, const std::string& sBase, tagMANIFEST& m)
{
    OnlyFields(j, "incremental", {"revision", "source", "files"});
    m.incremental.nId = 1;
    m.incremental.nType = 1;
    if (const Json* p = Member(j, "revision"))
        m.incremental.nRevision = ReadUnsigned(*p, "incremental.revision", 0, UINT32_MAX);
    tagSOURCE src = ReadSource(j, "incremental", sBase);
    ReadFiles(Required(j, "incremental", "files"), "incremental.files", src, 0, m.incremental);
    static const std::regex kName("iu[0-9]{6}(_weekly|_monthly)?\\.dat");
    for (size_t i = 0; i < m.incremental.files.size(); ++i)
        if (!std::regex_match(m.incremental.files[i].sName, kName))
            Fail("incremental.files[" + std::to_string(i) + "].name",
                 "expected iuYYYYMM.dat, iuYYYYMM_weekly.dat or iuYYYYMM_monthly.dat");
}

void ReadProduct(const Json& j, tagMANIFEST& m)
{
    OnlyFields(j, "product", {"version", "date", "compat"});
    m.productVersion = ReadVersion(Required(j, "product", "version"), "product.version");
    if (m.productVersion.byMajor == 0 && m.productVersion.byMinor == 0)
        Fail("product.version", "0.00 is not a valid installed version");
    m.stProductDate = ReadDate(Required(j, "product", "date"), "product.date");
    if (const Json* p = Member(j, "compat")) {
        m.productCompat = ReadCompat(*p, "product.compat");
        m.bProductCompat = true;
    }
}

// Exactly one connection stream, unique ids and folders, unique file names in each server folder.
void CheckStreams(const tagMANIFEST& m)
{
    if (m.streams.empty())
        Fail("streams", "expected at least one stream");
    size_t nConnections = 0;
    std::set<uint32_t> ids;
    for (size_t i = 0; i < m.streams.size(); ++i) {
        nConnections += m.streams[i].bConnection ? 1 : 0;
        if (!ids.insert(m.streams[i].nId).second)
            Fail("streams[" + std::to_string(i) + "].id", "used by an earlier stream");
    }
    if (nConnections != 1)
        Fail("streams", "exactly one stream must have \"connection\": true");
}

// The paths of the files the publisher makes itself: each stream's index and stamp, the connection
// folder's master stamp and outbreak files, and the signed tree's manifest and signature at the root.
std::set<std::string> GeneratedPaths(const tagMANIFEST& m, const tagTREE_LAYOUT& layout)
{
    std::set<std::string> paths = {layout.InConnection(PUB_MASTER_STAMP_NAME),
                                   layout.InConnection(PUB_OUTBREAK_STAMP_NAME), layout.InConnection(DEF_INX_NAME),
                                   SIGNED_MANIFEST_NAME, SIGNED_SIGNATURE_NAME};
    for (const tagPUB_STREAM& s : m.streams)
        paths.insert({layout.InFolder(s.sFolder, TypeIndexName(s.nId)), layout.InFolder(s.sFolder, TypeStampName(s.nId))});
    const uint32_t nIncremental = m.incremental.nId;
    paths.insert({layout.InConnection(TypeIndexName(nIncremental)), layout.InConnection(TypeStampName(nIncremental))});
    return paths;
}

// Refuses two definition files at one path, and a definition file at the path of a generated file,
// which would silently replace it.
void CheckUniqueNames(const tagMANIFEST& m)
{
    const tagTREE_LAYOUT layout = LayoutOf(m);
    const std::set<std::string> generated = GeneratedPaths(m, layout);
    std::set<std::string> paths;
    auto add = [&](const tagPUB_STREAM& s, const std::string& sFolder, const std::string& sWhere) {
        for (size_t i = 0; i < s.files.size(); ++i) {
            const std::string sPath = layout.InFolder(sFolder, s.files[i].sName);
            const std::string sField = sWhere + ".files[" + std::to_string(i) + "].name";
            if (generated.count(sPath) != 0)
                Fail(sField, "the publisher writes a file of that name there itself");
            if (!paths.insert(sPath).second)
                Fail(sField, "a file of that name is already published there");
        }
    };
    for (size_t i = 0; i < m.streams.size(); ++i)
        add(m.streams[i], m.streams[i].sFolder, "streams[" + std::to_string(i) + "]");
    add(m.incremental, layout.sConnectionFolder, "incremental");
}

// Refuses a member given twice in one object while the manifest is parsed (a plain parse keeps the
// last one silently), naming the member's path as the other errors do ("streams[0].files[1].name").
class CDuplicateMemberGuard {
public:
    bool operator()(int, Json::parse_event_t e, Json& j)
    {
        if (e == Json::parse_event_t::object_start || e == Json::parse_event_t::array_start)
            m_stack.push_back({e == Json::parse_event_t::array_start, 0, "", {}});
        else if (e == Json::parse_event_t::key && !m_stack.back().keys.insert(m_stack.back().sKey = j).second)
            Fail(Path(), "given twice");
        else if (e == Json::parse_event_t::object_end || e == Json::parse_event_t::array_end)
            m_stack.pop_back();
        if (e == Json::parse_event_t::value || e == Json::parse_event_t::object_end ||
            e == Json::parse_event_t::array_end)
            Advance();
        return true;
    }

private:
    // One object or array being parsed.
    struct tagLEVEL {
        bool bArray;                 // an array: its elements are counted, not named
        size_t nIndex;               // the array's element being parsed
        std::string sKey;            // the object's member being parsed
        std::set<std::string> keys;  // the object's members so far
    };

    void Advance()
    {
        if (!m_stack.empty() && m_stack.back().bArray)
            ++m_stack.back().nIndex;
    }
    std::string Path() const
    {
        std::string s;
        for (const tagLEVEL& l : m_stack)
            s += l.bArray ? "[" + std::to_string(l.nIndex) + "]" : (s.empty() ? "" : ".") + l.sKey;
        return s;
    }

    std::vector<tagLEVEL> m_stack;  // the open objects and arrays, outermost first
};

Json ParseFile(const std::string& sPath)
{
    std::string sBytes;
    if (ReadUntrustedFile(sPath, kMaxManifestSize, sBytes) != ReadStatus::Ok)
        throw CManifestError(sPath + ": cannot open the manifest");
    try {
        return Json::parse(sBytes, CDuplicateMemberGuard());
    } catch (const Json::parse_error& e) {
        throw CManifestError(sPath + ": not valid JSON: " + e.what());
    }
}

bool ReadLayout(const Json& j)
{
    std::string s = ReadText(j, "layout");
    if (s != "flat" && s != "folders")
        Fail("layout", "expected \"folders\" or \"flat\"");
    return s == "flat";
}

void ReadStreams(const Json& j, const std::string& sBase, tagMANIFEST& m)
{
    if (!j.is_array())
        Fail("streams", "expected a list");
    for (size_t i = 0; i < j.size(); ++i)
        m.streams.push_back(ReadStream(j[i], "streams[" + std::to_string(i) + "]", sBase));
    CheckStreams(m);
}

std::string ReadOutbreak(const Json& j, const std::string& sBase)
{
    OnlyFields(j, "outbreak", {"source"});
    std::string s = ReadText(Required(j, "outbreak", "source"), "outbreak.source");
    return ReadSourceFile(!s.empty() && s[0] == '/' ? s : sBase + s);
}

} // namespace

tagMANIFEST ReadManifest(const std::string& sPath)
{
    Json j = ParseFile(sPath);
    OnlyFields(j, "manifest", {"layout", "product", "streams", "incremental", "outbreak"});
    size_t nSlash = sPath.rfind('/');
    std::string sBase = nSlash == std::string::npos ? "" : sPath.substr(0, nSlash + 1);
    tagMANIFEST m;
    if (const Json* p = Member(j, "layout"))
        m.bFlat = ReadLayout(*p);
    ReadProduct(Required(j, "manifest", "product"), m);
    ReadStreams(Required(j, "manifest", "streams"), sBase, m);
    m.incremental.nId = 1;
    m.incremental.nType = 1;
    if (const Json* p = Member(j, "incremental"))
        ReadIncremental(*p, sBase, m);
    if (const Json* p = Member(j, "outbreak"))
        m.sOutbreakBody = ReadOutbreak(*p, sBase);
    CheckUniqueNames(m);
    return m;
}

tagTREE_LAYOUT LayoutOf(const tagMANIFEST& m)
{
    tagTREE_LAYOUT layout{m.bFlat, ""};
    for (const tagPUB_STREAM& s : m.streams)
        if (s.bConnection)
            layout.sConnectionFolder = s.sFolder;
    return layout;
}

long long ReadUtcTime(const std::string& sText, const std::string& sWhere)
{
    struct tm t = CalendarOf(ReadDate(Json(sText), sWhere));
    return static_cast<long long>(timegm(&t));
}
