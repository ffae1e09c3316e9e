// The export surface of update.so, read from its ELF dynamic symbol table: it defines exactly the
// symbols of the export table, bare names are undecorated, the support services carry their argument
// types in their decorated names, the exported variables are there, and the library needs only the C
// library and the loader.
#include <elf.h>
#include <string.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The defined dynamic symbols and the NEEDED entries of a shared object.
struct DynamicInfo {
    bool bValid = false;             // the file parsed as a 64-bit little-endian ELF object
    std::set<std::string> defined;   // global or weak symbols with a definition
    std::vector<std::string> needed; // DT_NEEDED names, in order
};

// Bounds-checked view of the file's bytes.
class ElfBytes {
public:
    explicit ElfBytes(std::vector<unsigned char> bytes) : m_bytes(std::move(bytes)) {}

    // A copy of the record at the offset, or false when it would run past the end.
    template <typename T>
    bool Get(uint64_t offset, T* out) const
    {
        if (offset > m_bytes.size() || m_bytes.size() - offset < sizeof(T))
            return false;
        memcpy(out, m_bytes.data() + offset, sizeof(T));
        return true;
    }
    // The NUL-terminated text at a table offset, or "" when it is out of the table or unterminated.
    std::string Text(const Elf64_Shdr& table, uint64_t offset) const
    {
        if (offset >= table.sh_size || table.sh_offset > m_bytes.size() ||
            m_bytes.size() - table.sh_offset < table.sh_size)
            return "";
        const char* base = reinterpret_cast<const char*>(m_bytes.data() + table.sh_offset);
        size_t len = strnlen(base + offset, table.sh_size - offset);
        return len == table.sh_size - offset ? "" : std::string(base + offset, len);
    }

private:
    std::vector<unsigned char> m_bytes;  // the whole file
};

bool ReadSections(const ElfBytes& elf, std::vector<Elf64_Shdr>* sections)
{
    Elf64_Ehdr eh;
    if (!elf.Get(0, &eh) || memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_shentsize != sizeof(Elf64_Shdr))
        return false;
    sections->resize(eh.e_shnum);
    for (uint16_t i = 0; i < eh.e_shnum; ++i)
        if (!elf.Get(eh.e_shoff + uint64_t(i) * sizeof(Elf64_Shdr), &(*sections)[i]))
            return false;
    return true;
}

void CollectSymbols(const ElfBytes& elf, const std::vector<Elf64_Shdr>& sections, const Elf64_Shdr& symtab,
                    DynamicInfo* info)
{
    if (symtab.sh_link >= sections.size())
        return;
    for (uint64_t off = 0; off + sizeof(Elf64_Sym) <= symtab.sh_size; off += sizeof(Elf64_Sym)) {
        Elf64_Sym sym;
        if (!elf.Get(symtab.sh_offset + off, &sym))
            return;
        int bind = ELF64_ST_BIND(sym.st_info);
        if (sym.st_shndx != SHN_UNDEF && (bind == STB_GLOBAL || bind == STB_WEAK))
            info->defined.insert(elf.Text(sections[symtab.sh_link], sym.st_name));
    }
}

void CollectNeeded(const ElfBytes& elf, const std::vector<Elf64_Shdr>& sections, const Elf64_Shdr& dynamic,
                   DynamicInfo* info)
{
    if (dynamic.sh_link >= sections.size())
        return;
    for (uint64_t off = 0; off + sizeof(Elf64_Dyn) <= dynamic.sh_size; off += sizeof(Elf64_Dyn)) {
        Elf64_Dyn dyn;
        if (!elf.Get(dynamic.sh_offset + off, &dyn) || dyn.d_tag == DT_NULL)
            return;
        if (dyn.d_tag == DT_NEEDED)
            info->needed.push_back(elf.Text(sections[dynamic.sh_link], dyn.d_un.d_val));
    }
}

DynamicInfo ReadDynamicInfo(const std::string& path)
{
    DynamicInfo info;
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ElfBytes elf(std::move(bytes));
    std::vector<Elf64_Shdr> sections;
    if (!ReadSections(elf, &sections))
        return info;
    for (const Elf64_Shdr& sh : sections) {
        if (sh.sh_type == SHT_DYNSYM)
            CollectSymbols(elf, sections, sh, &info);
        else if (sh.sh_type == SHT_DYNAMIC)
            CollectNeeded(elf, sections, sh, &info);
    }
    info.bValid = !info.defined.empty();
    return info;
}

// The start of the decorated name of a free function with this name: "_Z" + length + name.
std::string DecoratedPrefix(const std::string& name)
{
    return "_Z" + std::to_string(name.size()) + name;
}

// True when some defined symbol is a decorated form of the bare name.
bool HasDecoratedForm(const DynamicInfo& info, const std::string& name)
{
    std::string prefix = DecoratedPrefix(name);
    for (const std::string& s : info.defined)
        if (s.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

// The symbols of the export table: the first word of every line that is neither empty nor a comment.
std::set<std::string> ReadExportTable(const std::string& path)
{
    std::set<std::string> symbols;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first;
        if (words >> first && first[0] != '#')
            symbols.insert(first);
    }
    return symbols;
}

// The members of `of` missing from `in`, one per line.
std::string Missing(const std::set<std::string>& of, const std::set<std::string>& in)
{
    std::string out;
    for (const std::string& s : of)
        if (!in.count(s))
            out += "\n  " + s;
    return out;
}

class Exports : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_info = ReadDynamicInfo(UPDATE_SO_PATH); }
    static DynamicInfo s_info;  // read once from the built library
};
DynamicInfo Exports::s_info;

// Bare names the support services define: required now.
const char* const kSupportBareNames[] = {"WriteToLog", "MyLoadLibrary", "MyGetProcAddress", "MyFreeLibrary",
                                         "stricmp"};

// Bare names other units define: expected undecorated once they are defined at all.
const char* const kBareNamesWhenDefined[] = {
    "CreateVTUpdateObject", "DeleteVTUpdateObject", "VtUpdate",
    "TxUpdRollback", "TxUpdAddToBackup", "TxUpdDeleteBackup", "TxUpdCommitBackup", "TxUpdIsFeatureOFF",
    "TxUpdRemoveFromBackup", "TxUpdMarkUpdateStatus", "TxUpdUpdateRollBackDB", "TxUpdDeleteRollBackDB",
    "TxUpdCreateBkMdataObject", "TxUpdDeleteBkMdataObject", "TxUpdCreateRBMdataObject",
    "TxUpdDeleteRBMdataObject", "TxUpdSetVantrelPath",
};

// Decorated names of the support services: the argument types are part of the interface.
const char* const kSupportDecoratedNames[] = {
    "_ZN9CVTLoggerC1EPKcS1_S1_", "_ZN9CVTLoggerC1EPKc", "_ZN9CVTLogger15SetLogVariablesEPKcS1_S1_",
    "_ZN9CVTLogger10WriteToLogEjPKcz",
    "_Z26IniGetPrivateProfileStringPKcS0_S0_PciS0_", "_Z28IniWritePrivateProfileStringPKcS0_S0_S0_",
    "_ZN8CVTCrc32C1Ev", "_ZN8CVTCrc32D1Ev", "_ZN8CVTCrc3218GenerateCrc32TableEv",
    "_ZN8CVTCrc3212GetBuffCrc32EPKhiPj", "_ZN8CVTCrc3214GetBuffCrc32ExEPKhiPj",
    "_ZN8CVTCrc3214GetStringCrc32EPKcPj", "_ZN8CVTCrc3217GetFileCrc32fopenEPKcPj",
    "_ZN8CVTCrc3216GetFileCrc32openEPKcPj", "_Z23CalculateCheckSumOfFileilPj",
    "_ZN4CMd5C1Ev", "_ZN4CMd512CalculateMD5EPKhmPh", "_ZN4CMd512CalculateMD5EPKcPh",
    "_ZN4CMd511ValidateMD5EPKhmS1_Pi", "_ZN4CMd511ValidateMD5EPKcPKhPi", "_ZN4CMd57InitMD5EP14tagCONTEXT_MD5",
    "_ZN4CMd59UpdateMD5EP14tagCONTEXT_MD5PKhm", "_ZN4CMd58FinalMD5EP14tagCONTEXT_MD5",
    "_ZN4CMd512TransformMD5EPmS0_", "_Z6GetMD5PKcPh", "_Z12StringifyMD5PKhPcj",
    "_Z13EncryptBufferPKhPhjh", "_Z13DecryptBufferPKhPhjh", "_Z15EncryptBufferExPKhPhjS0_j",
    "_Z15DecryptBufferExPKhPhjS0_j",
    "_Z10DeleteFilePKc", "_Z14SafeDeleteFilePKc", "_Z8MoveFilePKcS0_", "_Z8CopyFilePKcS0_i",
    "_Z8CopyFilePKcS0_", "_Z10RenameFilePKc", "_Z19CreateDirectoryTreePKc", "_Z8mycommiti",
    "_Z26RemoveDirectoryRecursivelyPc", "_Z13GetFileLengthPKc", "_Z11GetFileSizePKc", "_Z11GetFileTypePKc",
    "_Z13VtGetFileTypePKc", "_Z23GetFileLastModifiedTimePKcP2tm", "_Z12VtGetAppPathPc", "_Z6strlwrPc",
    "_Z14SystemTimeToTmPK15tagVTSYSTEMTIMEP2tm",
    "_Z13VTLoadLibraryPKc", "_Z16VTGetProcAddressPvPKc", "_Z13VTFreeLibraryPv",
};

// Exported variables (not decorated: they live in the global namespace).
const char* const kSupportVariables[] = {"g_dwCurrentTraceLevel__", "g_szAppName__", "g_szLogFileName__",
                                         "g_uchPadding"};

TEST_F(Exports, library_parses)
{
    ASSERT_TRUE(s_info.bValid) << UPDATE_SO_PATH;
}

TEST_F(Exports, defines_exactly_the_export_table)
{
    std::set<std::string> table = ReadExportTable(UPDATE_EXPORTS_TABLE);
    ASSERT_FALSE(table.empty()) << UPDATE_EXPORTS_TABLE;
    EXPECT_EQ("", Missing(s_info.defined, table)) << "defined by update.so, not in the table";
    EXPECT_EQ("", Missing(table, s_info.defined)) << "in the table, not defined by update.so";
}

TEST_F(Exports, support_bare_names_are_undecorated)
{
    for (const char* name : kSupportBareNames) {
        EXPECT_EQ(1u, s_info.defined.count(name)) << name;
        EXPECT_FALSE(HasDecoratedForm(s_info, name)) << name << " also exported decorated";
    }
}

TEST_F(Exports, other_bare_names_are_undecorated_once_defined)
{
    std::string missing;
    for (const char* name : kBareNamesWhenDefined) {
        EXPECT_FALSE(HasDecoratedForm(s_info, name)) << name << " is exported decorated";
        if (!s_info.defined.count(name))
            missing += std::string(" ") + name;
    }
    if (!missing.empty())
        std::cout << "[ INFO     ] not defined yet:" << missing << "\n";
}

TEST_F(Exports, support_services_carry_their_argument_types)
{
    for (const char* name : kSupportDecoratedNames)
        EXPECT_EQ(1u, s_info.defined.count(name)) << name;
    for (const char* name : kSupportVariables)
        EXPECT_EQ(1u, s_info.defined.count(name)) << name;
}

TEST_F(Exports, needs_only_the_c_library_and_the_loader)
{
#ifdef UPDATE_SANITIZE_BUILD
    GTEST_SKIP() << "a sanitizer build links the sanitizer runtimes";
#else
    ASSERT_FALSE(s_info.needed.empty());
    for (const std::string& lib : s_info.needed)
        EXPECT_TRUE(lib == "libc.so.6" || lib.rfind("ld-linux", 0) == 0) << lib;
#endif
}

} // namespace
