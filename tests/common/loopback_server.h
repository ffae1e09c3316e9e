// Helper of the tool suites: the loopback update server (tests/tools/serve.py) run as a child process
// on a free port, with its request log.
#ifndef LOOPBACK_SERVER_H
#define LOOPBACK_SERVER_H

#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <string>
#include <vector>

// serve.py on 127.0.0.1 serving one folder; stopped (SIGTERM) and reaped by the destructor. Only the
// process it started is ever signalled.
class CLoopbackServer {
public:
    CLoopbackServer() = default;
    ~CLoopbackServer();
    CLoopbackServer(const CLoopbackServer&) = delete;
    CLoopbackServer& operator=(const CLoopbackServer&) = delete;

    // Starts the server on sRoot with serve.py's extra arguments; false when it did not come up.
    bool Start(const std::string& sRoot, const std::vector<std::string>& vArgs = {});
    // "http://127.0.0.1:<port>".
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_nPort); }
    // Request lines logged so far ("GET <path> <status>").
    std::vector<std::string> Requests() const;
    // Requests logged for one path ("/defs/a.def").
    int HitsOf(const std::string& sPath) const;

private:
    pid_t m_pid = -1;       // the server process, -1 when none runs
    int m_nPort = 0;        // its port
    std::string m_sState;   // folder of its port file and log
};

inline CLoopbackServer::~CLoopbackServer()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int nStatus = 0;
        waitpid(m_pid, &nStatus, 0);
    }
    std::error_code ec;
    if (!m_sState.empty())
        std::filesystem::remove_all(m_sState, ec);
}

inline bool CLoopbackServer::Start(const std::string& sRoot, const std::vector<std::string>& vArgs)
{
    char szState[] = "/tmp/update_server_XXXXXX";
    if (mkdtemp(szState) == nullptr)
        return false;
    m_sState = szState;
    std::vector<std::string> args = {"python3", UPDATE_SOURCE_DIR "/tests/tools/serve.py", "--root", sRoot,
                                     "--port-file", m_sState + "/port", "--log", m_sState + "/log"};
    args.insert(args.end(), vArgs.begin(), vArgs.end());
    m_pid = fork();
    if (m_pid == 0) {
        std::vector<char*> argv;
        for (std::string& s : args)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        execvp("python3", argv.data());
        _exit(127);
    }
    for (int i = 0; m_pid > 0 && i < 200; ++i) {
        std::ifstream in(m_sState + "/port");
        if (in >> m_nPort)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

inline std::vector<std::string> CLoopbackServer::Requests() const
{
    std::vector<std::string> v;
    std::ifstream in(m_sState + "/log");
    for (std::string s; std::getline(in, s);)
        v.push_back(s);
    return v;
}

inline int CLoopbackServer::HitsOf(const std::string& sPath) const
{
    int n = 0;
    for (const std::string& s : Requests())
        if (s.compare(0, 4 + sPath.size() + 1, "GET " + sPath + " ") == 0)
            ++n;
    return n;
}

#endif
