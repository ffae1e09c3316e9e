// The scanner-engine stand-in ("engine-standin" of the build's tools folder) run as a child of a test and
// talked to through a pipe on its standard output, and the engine semaphore of a folder as the tests
// look at it. Shared by the hand-off and apply suites.
#ifndef ENGINE_STANDIN_H
#define ENGINE_STANDIN_H

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// The engine stand-in started on one install folder; stopped (SIGTERM) and reaped by Stop or the
// destructor, which also closes the pipe. Only the process it started is ever signalled.
class EngineStandin {
public:
    EngineStandin() = default;
    ~EngineStandin();
    EngineStandin(const EngineStandin&) = delete;
    EngineStandin& operator=(const EngineStandin&) = delete;

    // Starts the stand-in on pszInstall and waits for its "ready" line. False when it could not start.
    bool Start(const std::string& install);
    // Waits until the stand-in blocks on semaphore 0 of its set. False when it never does.
    bool WaitUntilWaiting() const;
    // Reads the next line of its output into line (without the line feed). False on end or hang.
    bool ReadLine(std::string& line);
    // Stops it with SIGTERM and reaps it; returns its exit status, or -1 when it did not exit normally
    // or was not running. Output it wrote before stopping can still be read.
    int Stop();

private:
    pid_t m_pid = -1;        // the child, -1 when none runs
    int m_fdOut = -1;        // read end of the pipe on its standard output
    std::string m_pending;   // output read but not yet returned as a line
    std::string m_install;   // install folder it owns the semaphore of
};

// Id of the existing engine semaphore set of a folder (ftok with project 81), or -1 when none exists.
inline int EngineSetOf(const std::string& install);

// Path of the stand-in program.
#ifndef ENGINE_STANDIN_PATH
#define ENGINE_STANDIN_PATH UPDATE_BINARY_DIR "/tools/engine-standin"
#endif

extern char** environ;

namespace engine_standin_detail {

constexpr int kProjectId = 81;            // project identifier of the engine semaphore
constexpr int kLineWaitMs = 30000;        // guard against a hung child, not a timing check
constexpr int kWaiterPolls = 30000;       // polls of the waiter count, 1 ms apart

// Spawns argv with its standard output on the write end of a new pipe; the read end goes to fdOut.
inline pid_t SpawnWithPipe(char* const argv[], int& fdOut) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (pid < 0) close(fds[0]);
    else fdOut = fds[0];
    return pid;
}

}  // namespace engine_standin_detail

inline EngineStandin::~EngineStandin() {
    Stop();
    if (m_fdOut >= 0) close(m_fdOut);
}

inline bool EngineStandin::Start(const std::string& install) {
    std::string exe = ENGINE_STANDIN_PATH;
    char* argv[] = {exe.data(), const_cast<char*>(install.c_str()), nullptr};
    m_install = install;
    m_pid = engine_standin_detail::SpawnWithPipe(argv, m_fdOut);
    std::string line;
    return m_pid > 0 && ReadLine(line) && line == "ready";
}

inline bool EngineStandin::WaitUntilWaiting() const {
    int id = EngineSetOf(m_install);
    for (int i = 0; id >= 0 && i < engine_standin_detail::kWaiterPolls; ++i) {
        if (semctl(id, 0, GETNCNT) >= 1) return true;
        usleep(1000);
    }
    return false;
}

inline bool EngineStandin::ReadLine(std::string& line) {
    for (;;) {
        size_t nl = m_pending.find('\n');
        if (nl != std::string::npos) {
            line = m_pending.substr(0, nl);
            m_pending.erase(0, nl + 1);
            return true;
        }
        struct pollfd p = {m_fdOut, POLLIN, 0};
        if (m_fdOut < 0 || poll(&p, 1, engine_standin_detail::kLineWaitMs) <= 0) return false;
        char buf[256];
        ssize_t n = read(m_fdOut, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        m_pending.append(buf, static_cast<size_t>(n));
    }
}

inline int EngineStandin::Stop() {
    int status = 0;
    int result = -1;
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        if (waitpid(m_pid, &status, 0) == m_pid && WIFEXITED(status)) result = WEXITSTATUS(status);
        m_pid = -1;
    }
    return result;
}

inline int EngineSetOf(const std::string& install) {
    key_t key = ftok(install.c_str(), engine_standin_detail::kProjectId);
    if (key == static_cast<key_t>(-1)) return -1;
    return semget(key, 1, 0);
}

#endif
