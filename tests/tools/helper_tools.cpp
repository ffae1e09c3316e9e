// The whole-update fixture: a small sample update published with the real publisher.
#include "helper_tools.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "state_folder.h"

namespace {

// PublishSample swaps %LAYOUT% for the real layout before writing this to disk. The engine_files
// names must match the files PublishSample writes into "engine". PublishChanged finds the
// heuristics date as the first text after "vh1205.def" that starts with "2026-12-0, so the name
// must stay ahead of its date and the day must keep its leading zero.
const char kManifest[] = R"({
  "layout": "%LAYOUT%",
  "product": {"version": "12.05", "date": "2026-11-01 08:00:00", "compat": [5, 9, 1, 2]},
  "streams": [
    {"id": 2, "type": 2, "folder": "defs/main", "connection": true, "revision": 4, "source": "engine",
     "checks": [{"stream": 3, "min_revision": 2}],
     "files": [
       {"name": "vd1205a.def", "from": "12.00", "to": "12.09", "date": "2026-12-01 10:00:00",
        "compat": [5, 0, 0, 0], "engine_files": ["vmain.vdb"]},
       {"name": "vd1205b.def", "subkind": 1, "from": "12.05", "to": "12.05", "date": "2026-12-02 10:00:00",
        "compress": true, "engine_files": ["vscan.so"]}]},
    {"id": 3, "type": 3, "folder": "defs/heur", "revision": 2, "source": "engine",
     "files": [{"name": "vh1205.def", "kind": "h", "date": "2026-12-03 09:30:00", "engine_files": ["vheur.vdb"]}]}
  ],
  "incremental": {"revision": 1, "source": "engine",
    "files": [{"name": "iu202612_weekly.dat", "kind": "i", "date": "2026-12-04 12:00:00", "engine_files": ["vinc.vdb"]}]},
  "outbreak": {"source": "engine/outbreak.txt"}
})";

// Reads both pipes until the child closes them.
void Drain(int nOut, int nErr, tagPROGRAM_RUN& run)
{
    // Both pipes are watched together because a child blocked on a full error pipe would never
    // finish its standard output if that were read to its end first.
    struct pollfd fds[2] = {{nOut, POLLIN, 0}, {nErr, POLLIN, 0}};
    std::string* outs[2] = {&run.sStdout, &run.sStderr};
    int nOpen = 2;
    // A minute without output from either pipe, or a failing poll, also ends the loop; what was
    // read until then is kept.
    while (nOpen > 0 && poll(fds, 2, 60000) > 0) {
        for (int i = 0; i < 2; ++i) {
            // Any event counts, not only POLLIN: a closed pipe may report just POLLHUP, and the
            // read must still happen to see the end.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                outs[i]->append(buf, static_cast<size_t>(n));
            } else {
                // poll skips negative descriptors, so this slot stays quiet while the other pipe
                // is read on. RunProgram still closes the real descriptor.
                fds[i].fd = -1;
                --nOpen;
            }
        }
    }
}

} // namespace

// The exit code stays -1 when a pipe or the fork fails or a signal ends the child; 127 means that
// execv failed.
tagPROGRAM_RUN RunProgram(const std::string& sProgram, const std::vector<std::string>& vArgs)
{
    tagPROGRAM_RUN run;
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        return run;
    pid_t pid = fork();
    if (pid == 0) {
        // The pointers refer to the caller's strings, which stay alive until execv replaces the
        // process image.
        std::vector<char*> argv{const_cast<char*>(sProgram.c_str())};
        for (const std::string& s : vArgs)
            argv.push_back(const_cast<char*>(s.c_str()));
        argv.push_back(nullptr);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        execv(sProgram.c_str(), argv.data());
        // _exit leaves without running the test process's exit handlers or writing out its copied
        // stdio buffers a second time.
        _exit(127);
    }
    // The parent must drop its write ends first, or the pipes would never report their end and
    // Drain would sit out its timeout.
    close(out[1]);
    close(err[1]);
    Drain(out[0], err[0], run);
    close(out[0]);
    close(err[0]);
    int nStatus = 0;
    // Waiting comes after draining: a child with more output than a pipe holds could not exit
    // while nobody reads.
    if (pid > 0 && waitpid(pid, &nStatus, 0) == pid && WIFEXITED(nStatus))
        run.nExitCode = WEXITSTATUS(nStatus);
    return run;
}

tagPROGRAM_RUN RunOnTerminal(const std::string& sProgram, const std::vector<std::string>& vArgs)
{
    tagPROGRAM_RUN run;
    int nMaster = -1;
    // The child's three standard streams are one terminal, so error output lands in sStdout too
    // and sStderr stays empty.
    pid_t pid = forkpty(&nMaster, nullptr, nullptr, nullptr);
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>(sProgram.c_str())};
        for (const std::string& s : vArgs)
            argv.push_back(const_cast<char*>(s.c_str()));
        argv.push_back(nullptr);
        execv(sProgram.c_str(), argv.data());
        _exit(127);
    }
    char buf[4096];
    for (ssize_t n; pid > 0 && (n = read(nMaster, buf, sizeof buf)) > 0;)
        run.sStdout.append(buf, static_cast<size_t>(n));  // ends with EIO once the child is gone
    if (nMaster >= 0)
        close(nMaster);
    int nStatus = 0;
    if (pid > 0 && waitpid(pid, &nStatus, 0) == pid && WIFEXITED(nStatus))
        run.nExitCode = WEXITSTATUS(nStatus);
    return run;
}

// Works once per test, since mkdir fails on folders that exist. Keys named in vExtra must have
// been made before. A failed ASSERT returns from this method only, not from the calling test.
void ToolsFixture::PublishSample(bool bFlat, const std::vector<std::string>& vExtra)
{
    // A client started as root fetches as an unprivileged user, who must be able to read the server.
    ASSERT_EQ(0, chmod(m_dir.Root().c_str(), 0755));
    ASSERT_EQ(0, mkdir(m_dir.Path("engine").c_str(), 0755));
    ASSERT_EQ(0, mkdir(Download().c_str(), 0755));
    const std::map<std::string, std::string> files = {
        {"vmain.vdb", "main signatures\n"}, {"vscan.so", std::string(20000, 's')},
        {"vheur.vdb", "heuristic rules\n"}, {"vinc.vdb", "incremental signatures\n"},
        {"outbreak.txt", "no outbreak\n"}};
    for (const auto& f : files)
        ASSERT_TRUE(WriteBytes(m_dir.Path("engine/" + f.first), f.second));
    std::string sManifest = kManifest;
    sManifest.replace(sManifest.find("%LAYOUT%"), 8, bFlat ? "flat" : "folders");
    ASSERT_TRUE(WriteBytes(m_dir.Path("manifest.json"), sManifest));
    std::vector<std::string> args = {"--install", Install(), "--modules", UPDATE_MODULE_DIR};
    args.insert(args.end(), vExtra.begin(), vExtra.end());
    tagPROGRAM_RUN r = Republish(args);
    ASSERT_EQ(0, r.nExitCode) << r.sStderr;
}

// The manifest is read from disk on each call, so edits a test made to it take effect. The result
// is returned unchecked, which lets a caller expect a refusal.
tagPROGRAM_RUN ToolsFixture::Republish(const std::vector<std::string>& vExtra)
{
    std::vector<std::string> args = {"-m", m_dir.Path("manifest.json"), "-o", Server()};
    args.insert(args.end(), vExtra.begin(), vExtra.end());
    return RunProgram(UPDATE_PUBLISH_PATH, args);
}

// The short backoff and two retries keep runs against a failing server brief.
tagPROGRAM_RUN ToolsFixture::Client(const std::vector<std::string>& vArgs)
{
    std::vector<std::string> args = {"--install", Install(), "--download", Download(), "--state", State(),
                                     "--quiet", "--backoff-ms", "10", "--retries", "2"};
    args.insert(args.end(), vArgs.begin(), vArgs.end());
    return RunProgram(UPDATE_CLIENT_PATH, args);
}

std::string ToolsFixture::InstallState() const
{
    std::string sError;
    return StateFolderOf(State(), Install(), sError);
}

std::map<std::string, std::string> ToolsFixture::InstalledFiles() const
{
    std::map<std::string, std::string> files;
    DIR* d = opendir(Install().c_str());
    // A folder that cannot be opened gives an empty map.
    for (struct dirent* e = d ? readdir(d) : nullptr; e != nullptr; e = readdir(d)) {
        std::string sPath = Install() + "/" + e->d_name;
        struct stat st;
        // lstat does not follow links, so a symbolic link is left out even when it points to a
        // regular file; "." and ".." drop out as folders.
        if (lstat(sPath.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            files[e->d_name] = ReadBytes(sPath);
    }
    if (d)
        closedir(d);
    return files;
}

// Must run before any publishing that uses Signing, and once only, as the second mkdir would fail.
void ToolsFixture::MakeKeys()
{
    ASSERT_EQ(0, mkdir(m_dir.Path("keys").c_str(), 0700));
    tagPROGRAM_RUN r = RunProgram(UPDATE_PUBLISH_PATH, {"keygen", "--secret", SecretKey(), "--public", PublicKey()});
    ASSERT_EQ(0, r.nExitCode) << r.sStderr;
}

std::vector<std::string> ToolsFixture::Signing(int nRelease) const
{
    return {"--key", SecretKey(), "--release", std::to_string(nRelease), "--published", "2026-12-01 00:00:00",
            "--expires", "2099-01-01 00:00:00"};
}

// Needs PublishSample and MakeKeys first. nRelease may be 0 to 6, because only the last digit of
// the day is rewritten.
void ToolsFixture::PublishChanged(int nRelease)
{
    ASSERT_TRUE(WriteBytes(m_dir.Path("engine/vheur.vdb"), "heuristic rules, release " + std::to_string(nRelease) + "\n"));
    std::string sManifest = ReadBytes(m_dir.Path("manifest.json"));
    // If the name is missing, the inner find gives npos and so does the outer one, so the
    // assertion below covers both. Were the heuristics day 10 or later, the search would run on to
    // the incremental file's date.
    size_t nAt = sManifest.find("\"2026-12-0", sManifest.find("vh1205.def"));
    ASSERT_NE(std::string::npos, nAt);
    // Offset 10 skips the quote, "2026-12-" and the zero, and so hits the day's last digit.
    // Release 1 turns 2026-12-03 into 2026-12-04, release 2 into 2026-12-05; the digit comes from
    // nRelease, not from the date now in the file.
    sManifest[nAt + 10] = static_cast<char>('3' + nRelease);
    ASSERT_TRUE(WriteBytes(m_dir.Path("manifest.json"), sManifest));
    tagPROGRAM_RUN r = Republish(Signing(nRelease));
    ASSERT_EQ(0, r.nExitCode) << r.sStderr;
}
