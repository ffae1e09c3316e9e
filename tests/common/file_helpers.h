// Helpers shared by the test suites and benchmarks: whole-file access, existence without following
// links, a scratch folder, a scoped file creation mask, running the arj program, compressible text and
// archives made by it, and virtual table slots.
#ifndef FILE_HELPERS_H
#define FILE_HELPERS_H

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

// Whole content of a file, or "<missing>" when it cannot be opened.
inline std::string ReadBytes(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary);
    if (!in)
        return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file's content with the bytes; false on failure.
inline bool WriteBytes(const std::string& sPath, const std::string& sBytes)
{
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    out << sBytes;
    out.close();
    return out.good();
}

// Replaces the file's content and gives it back its access and modification times, as an alteration
// that the changed-file check must catch by content; false on failure.
inline bool WriteBytesKeepingTime(const std::string& sPath, const std::string& sBytes)
{
    struct stat st;
    if (stat(sPath.c_str(), &st) != 0 || !WriteBytes(sPath, sBytes))
        return false;
    struct timespec aTimes[2] = {st.st_atim, st.st_mtim};
    return utimensat(AT_FDCWD, sPath.c_str(), aTimes, 0) == 0;
}

// True when anything (a dangling link too) has the path.
inline bool PathExists(const std::string& sPath)
{
    struct stat st;
    return lstat(sPath.c_str(), &st) == 0;
}

// A folder made with mkdtemp under /tmp, removed with everything in it on destruction. A folder
// that cannot be made ends the process: no test can go on without it.
class CTempDir {
public:
    CTempDir()
    {
        char szTemplate[] = "/tmp/update_test_XXXXXX";
        if (mkdtemp(szTemplate) == nullptr)
            abort();
        m_sPath = szTemplate;
    }
    ~CTempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_sPath, ec);
    }
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;
    // The folder followed by "/" and sName.
    std::string Path(const std::string& sName) const { return m_sPath + "/" + sName; }
    // The folder without a final "/".
    const std::string& Root() const { return m_sPath; }

private:
    std::string m_sPath;  // the folder, without a final "/"
};

// Sets the process's file creation mask for one scope and puts the old one back.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : m_old(umask(mask)) {}
    ~UmaskScope() { umask(m_old); }
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

private:
    mode_t m_old;  // mask in force before the scope
};

// True when the arj program is installed.
inline bool ArjAvailable()
{
    return access("/usr/bin/arj", X_OK) == 0;
}

// Runs /usr/bin/arj with the arguments inside the folder, output discarded; true on exit code 0.
inline bool RunArj(const std::string& sFolder, const std::vector<std::string>& vArgs)
{
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>("arj"));
        for (const std::string& s : vArgs)
            argv.push_back(const_cast<char*>(s.c_str()));
        argv.push_back(nullptr);
        int fd = open("/dev/null", O_RDWR);
        if (fd < 0 || chdir(sFolder.c_str()) != 0)
            _exit(127);
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        execv("/usr/bin/arj", argv.data());
        _exit(127);
    }
    int nStatus = 0;
    while (waitpid(pid, &nStatus, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
}

// Compressible text of nSize bytes, varied by nSeed.
inline std::string TextContent(size_t nSize, unsigned nSeed)
{
    static const char* const kWords[] = {"alpha ", "beta ", "gamma ", "delta\n", "scan ", "engine ", "42 "};
    std::string s;
    unsigned n = nSeed * 2654435761u + 1;
    while (s.size() < nSize) {
        n = n * 1103515245u + 12345u;
        s += kWords[(n >> 16) % 7];
    }
    s.resize(nSize);
    return s;
}

// Incompressible bytes of nSize bytes, varied by nSeed.
inline std::string NoiseContent(size_t nSize, unsigned nSeed)
{
    std::string s(nSize, '\0');
    unsigned n = nSeed * 2654435761u + 7;
    for (char& c : s) {
        n = n * 1103515245u + 12345u;
        c = static_cast<char>(n >> 24);
    }
    return s;
}

// Writes each file (name to content) into sWork and archives them with "arj a -y -e -m<method>"
// as sWork/<sArchiveName>. The archive's bytes, or "" when arj failed.
inline std::string MakeArjArchive(const std::string& sWork, const std::string& sArchiveName, int nMethod,
                                  const std::map<std::string, std::string>& files)
{
    std::vector<std::string> vArgs = {"a", "-y", "-e", "-m" + std::to_string(nMethod), sArchiveName};
    for (const auto& file : files) {
        if (!WriteBytes(sWork + "/" + file.first, file.second))
            return "";
        vArgs.push_back(file.first);
    }
    if (!RunArj(sWork, vArgs))
        return "";
    return ReadBytes(sWork + "/" + sArchiveName);
}

// Byte offset in the virtual table of a virtual member function (Itanium C++ ABI: the pointer
// holds 1 + the offset); -1 for a pointer to a non-virtual function.
template <class M>
inline long VirtualSlotOffset(M pMember)
{
    static_assert(sizeof(pMember) == 2 * sizeof(long), "Itanium member function pointer");
    long aRaw[2];
    memcpy(aRaw, &pMember, sizeof(aRaw));
    return (aRaw[0] & 1) != 0 ? aRaw[0] - 1 : -1;
}

#endif
