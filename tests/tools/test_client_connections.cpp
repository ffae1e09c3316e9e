// update-client against nginx on loopback that logs each request with the serial of the connection it
// came on: a whole run keeps its connections alive over HTTP/1.1 (one at --parallel 1, one per
// transfer at once otherwise), over TLS speaks HTTP/2 where the server offers it, and installs the same
// files with the same outcome whatever the number of transfers at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "helper_tools.h"
#include "tls_server.h"

namespace {

// The two servers of the suite.
enum Port { kPlain, kTls, kPortCount };

// One logged request.
struct tagLOGGED {
    std::string sConnection;  // nginx's connection serial
    std::string sProtocol;    // the request's protocol, "HTTP/1.1" or "HTTP/2.0"
};

class ClientConnections : public ToolsFixture {
protected:
    void SetUp() override
    {
        PublishSample();
        CTestCa ca(m_dir.Path(""));
        ASSERT_TRUE(ca.Ok() && ca.Issue("good", "IP:127.0.0.1,DNS:localhost", 2)) << "openssl made no certificate";
        m_sCa = ca.CaFile();
        for (int& n : m_aPorts)
            n = FreeLoopbackPort();
        ASSERT_TRUE(m_nginx.Start(m_dir.Path("nginx"), Servers(), std::vector<int>(m_aPorts, m_aPorts + kPortCount)));
    }
    std::string Log(Port e) const { return m_dir.Path("nginx/logs/" + std::to_string(e) + ".log"); }
    std::string Server(Port e, const std::string& sListen) const
    {
        return "server { listen 127.0.0.1:" + std::to_string(m_aPorts[e]) + sListen + "; root " +
               ToolsFixture::Server() + "; access_log " + Log(e) + " serials; }\n";
    }
    std::string Servers() const
    {
        const std::string sTls = " ssl http2; ssl_certificate " + m_dir.Path("good.pem") + "; ssl_certificate_key " +
                                 m_dir.Path("good.key");
        return "log_format serials '$connection $server_protocol $request_uri';\n" + Server(kPlain, "") +
               Server(kTls, sTls);
    }
    std::string Url(Port e) const
    {
        return std::string(e == kTls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_aPorts[e]);
    }
    // The requests the server of e logged, once nginx has written them out.
    std::vector<tagLOGGED> Logged(Port e)
    {
        m_nginx.Stop();  // flushes and closes the logs
        std::ifstream in(Log(e));
        std::vector<tagLOGGED> v;
        for (std::string sLine; std::getline(in, sLine);) {
            std::istringstream words(sLine);
            tagLOGGED l;
            words >> l.sConnection >> l.sProtocol;
            v.push_back(l);
        }
        return v;
    }

    std::string m_sCa;          // the test authority's certificate
    int m_aPorts[kPortCount];   // loopback port of each server
    CNginx m_nginx;             // the servers
};

// How many connections the requests came on.
size_t ConnectionsOf(const std::vector<tagLOGGED>& v)
{
    std::set<std::string> s;
    for (const tagLOGGED& l : v)
        s.insert(l.sConnection);
    return s.size();
}

// Connections a run over HTTP/1.1 may open: one for single fetches and one per transfer at once.
struct tagPARALLEL_CASE {
    const char* pszParallel;  // --parallel
    size_t nMaxConnections;   // most connections the requests may come on
};

const tagPARALLEL_CASE kParallelCases[] = {{"1", 2}, {"4", 5}, {"8", 9}};

// Each count from the same seeded install: the requests' connections, the outcome and what was installed.
TEST_F(ClientConnections, a_whole_run_over_http_keeps_its_connections_and_installs_alike_at_any_count)
{
    namespace fs = std::filesystem;
    fs::copy(Install(), m_dir.Path("seeded"), fs::copy_options::recursive);
    std::string sFirstOutcome;
    std::map<std::string, std::string> first;
    for (const tagPARALLEL_CASE& c : kParallelCases) {
        SCOPED_TRACE(std::string("--parallel ") + c.pszParallel);
        m_nginx.Stop();
        fs::remove_all(Install());
        fs::remove_all(State());
        fs::remove(Log(kPlain));
        fs::copy(m_dir.Path("seeded"), Install(), fs::copy_options::recursive);
        ASSERT_TRUE(m_nginx.Start(m_dir.Path("nginx"), Servers(), std::vector<int>(m_aPorts, m_aPorts + kPortCount)));
        tagPROGRAM_RUN r = Client({"--server", Url(kPlain), "--parallel", c.pszParallel});
        ASSERT_EQ(0, r.nExitCode) << r.sStdout << r.sStderr;
        std::vector<tagLOGGED> v = Logged(kPlain);
        ASSERT_GE(v.size(), 6u) << "an index, its lists and the files of three streams";
        EXPECT_LE(ConnectionsOf(v), c.nMaxConnections) << v.size() << " requests on " << ConnectionsOf(v);
        for (const tagLOGGED& l : v)
            EXPECT_EQ("HTTP/1.1", l.sProtocol);
        if (sFirstOutcome.empty()) {
            sFirstOutcome = r.sStdout;
            first = InstalledFiles();
        }
        EXPECT_EQ(sFirstOutcome, r.sStdout);
        EXPECT_EQ(first, InstalledFiles());
    }
}

TEST_F(ClientConnections, a_run_over_tls_speaks_http2_on_one_connection_where_offered)
{
    tagPROGRAM_RUN r = Client({"--server", Url(kTls), "--cacert", m_sCa});
    ASSERT_EQ(0, r.nExitCode) << r.sStdout << r.sStderr;
    std::vector<tagLOGGED> v = Logged(kTls);
    ASSERT_GE(v.size(), 6u);
    EXPECT_LE(ConnectionsOf(v), 2u) << v.size() << " requests on " << ConnectionsOf(v);
    for (const tagLOGGED& l : v)
        EXPECT_EQ("HTTP/2.0", l.sProtocol);
}

} // namespace
