// Helpers of the TLS suites: a certificate authority made with openssl in a test's folder, the
// certificates it issues (good, expired, for another name), and nginx on loopback ports with a
// configuration the test writes, run in the foreground and stopped by its process id.
#ifndef TLS_SERVER_H
#define TLS_SERVER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "file_helpers.h"

// A free loopback TCP port at the time of asking, 0 when none could be had.
inline int FreeLoopbackPort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int nPort = 0;
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        nPort = ntohs(a.sin_port);
    if (s >= 0)
        close(s);
    return nPort;
}

// True once something accepts connections on the loopback port, waiting at most about five seconds.
inline bool WaitForPort(int nPort)
{
    for (int i = 0; i < 200; ++i) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(nPort));
        bool bUp = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        if (bUp)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// A test certificate authority in sFolder; each certificate is NAME.pem with its key NAME.key.
class CTestCa {
public:
    // Makes the authority's key and certificate in sFolder; Ok() tells whether openssl did.
    explicit CTestCa(const std::string& sFolder) : m_sFolder(sFolder)
    {
        m_bOk = Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=update-test-ca");
    }
    bool Ok() const { return m_bOk; }
    // The authority's certificate file.
    std::string CaFile() const { return m_sFolder + "/ca.pem"; }
    // Issues sName.pem for the subject alternative names (e.g. "IP:127.0.0.1,DNS:localhost"), valid for
    // nDays (-1: expired already); false when openssl failed.
    bool Issue(const std::string& sName, const std::string& sAltNames, int nDays)
    {
        return WriteBytes(m_sFolder + "/" + sName + ".ext", "subjectAltName=" + sAltNames + "\n") &&
               Run("openssl req -newkey rsa:2048 -nodes -keyout " + sName + ".key -out " + sName + ".csr -subj /CN=" +
                   sName) &&
               Run("openssl x509 -req -in " + sName + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -out " + sName +
                   ".pem -days " + std::to_string(nDays) + " -extfile " + sName + ".ext");
    }
    // A folder holding the authority's certificate under its hash name, for --capath.
    std::string HashedFolder()
    {
        std::string s = m_sFolder + "/hashed";
        mkdir(s.c_str(), 0755);
        Run("cp ca.pem hashed/ && openssl rehash hashed");
        return s;
    }

private:
    bool Run(const std::string& sCommand) const
    {
        return system(("cd '" + m_sFolder + "' && " + sCommand + " >/dev/null 2>&1").c_str()) == 0;
    }
    std::string m_sFolder;  // where the keys and certificates are
    bool m_bOk = false;     // the authority was made
};

// nginx in the foreground on a prefix folder with the server blocks given; stopped by its process id.
class CNginx {
public:
    CNginx() = default;
    ~CNginx() { Stop(); }
    CNginx(const CNginx&) = delete;
    CNginx& operator=(const CNginx&) = delete;

    // Writes the configuration around sServers into sPrefix and starts nginx; true once every port
    // of vPorts accepts connections.
    bool Start(const std::string& sPrefix, const std::string& sServers, const std::vector<int>& vPorts)
    {
        mkdir(sPrefix.c_str(), 0755);
        mkdir((sPrefix + "/logs").c_str(), 0755);
        const std::string sConf = "worker_processes 1;\n" + std::string(geteuid() == 0 ? "user root;\n" : "") +
                                  "error_log " + sPrefix + "/logs/error.log;\npid " + sPrefix +
                                  "/logs/nginx.pid;\nevents { worker_connections 64; }\nhttp {\naccess_log off;\n"
                                  "client_body_temp_path " + sPrefix + "/body;\nproxy_temp_path " + sPrefix +
                                  "/proxy;\nfastcgi_temp_path " + sPrefix + "/fcgi;\nuwsgi_temp_path " + sPrefix +
                                  "/uwsgi;\nscgi_temp_path " + sPrefix + "/scgi;\n" + sServers + "}\n";
        if (!WriteBytes(sPrefix + "/nginx.conf", sConf))
            return false;
        m_pid = fork();
        if (m_pid == 0) {
            execlp("nginx", "nginx", "-p", sPrefix.c_str(), "-c", (sPrefix + "/nginx.conf").c_str(), "-g",
                   "daemon off;", static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int nPort : vPorts)
            if (m_pid < 0 || !WaitForPort(nPort))
                return false;
        return true;
    }
    // Stops nginx (SIGTERM, then reaped); nothing when it does not run.
    void Stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int nStatus = 0;
            waitpid(m_pid, &nStatus, 0);
        }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;  // the nginx master process, -1 when none runs
};

#endif
