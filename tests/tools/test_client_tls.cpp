// update-client over https against nginx on loopback with certificates of a test authority: the
// authority given by option, folder or environment; each refused certificate with its own line;
// a protocol below TLS 1.2; redirects that leave https; and a proxy given by option.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include "helper_tools.h"
#include "tls_server.h"

namespace {

// The TLS servers of the suite, each on its own loopback port.
enum Port { kGood, kExpired, kWrongName, kToHttp, kToExpired, kPlain, kPortCount };

// The variables naming certificate authorities, which the machine running the tests may set.
const char* const kCaVariables[] = {"CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR"};

class ClientTls : public ToolsFixture {
protected:
    void SetUp() override
    {
        for (const char* p : kCaVariables)
            unsetenv(p);
        PublishSample();
        CTestCa ca(m_dir.Path(""));
        m_bReady = ca.Ok() && ca.Issue("good", "IP:127.0.0.1,DNS:localhost", 2) &&
                   ca.Issue("expired", "IP:127.0.0.1,DNS:localhost", -1) && ca.Issue("wrong", "DNS:wrong.example", 2);
        ASSERT_TRUE(m_bReady) << "openssl could not make the test certificates";
        m_sCa = ca.CaFile();
        m_sHashed = ca.HashedFolder();
        for (int& n : m_aPorts)
            n = FreeLoopbackPort();
        ASSERT_TRUE(m_nginx.Start(m_dir.Path("nginx"), Servers(), std::vector<int>(m_aPorts, m_aPorts + kPortCount)));
    }
    std::string Tls(Port e, const std::string& sCert, const std::string& sBody) const
    {
        return "server { listen 127.0.0.1:" + std::to_string(m_aPorts[e]) + " ssl; ssl_certificate " +
               m_dir.Path(sCert + ".pem") + "; ssl_certificate_key " + m_dir.Path(sCert + ".key") + "; root " +
               Server() + ";" + sBody + " }\n";
    }
    std::string Servers() const
    {
        return Tls(kGood, "good", "") + Tls(kExpired, "expired", "") + Tls(kWrongName, "wrong", "") +
               Tls(kToHttp, "good", " location /defs/ { return 302 " + Url(kPlain, "http") + "$request_uri; }") +
               Tls(kToExpired, "good", " location /defs/ { return 302 " + Url(kExpired) + "$request_uri; }") +
               "server { listen 127.0.0.1:" + std::to_string(m_aPorts[kPlain]) + "; root " + Server() + "; }\n";
    }
    std::string Url(Port e, const char* pszScheme = "https") const
    {
        return std::string(pszScheme) + "://127.0.0.1:" + std::to_string(m_aPorts[e]);
    }

    bool m_bReady = false;      // the certificates were made
    std::string m_sCa;          // the test authority's certificate
    std::string m_sHashed;      // a folder with it under its hash name
    int m_aPorts[kPortCount];   // loopback port of each server
    CNginx m_nginx;             // the servers
};

// A server, the client's arguments beside --server, and the line that ends the run.
struct tagTLS_CASE {
    Port eServer;                   // which server
    std::vector<std::string> vArgs; // CA options ("CA" stands for the test authority's file)
    int nExitCode;                  // exit code
    std::string sLine;              // part of the line ("PORT_EXPIRED" stands for that server's URL)
};

TEST_F(ClientTls, each_refused_certificate_says_why)
{
    const tagTLS_CASE kCases[] = {
        {kGood, {}, 1, "the server's certificate is not issued by a trusted authority"},
        {kExpired, {"--cacert", "CA"}, 1, "the server's certificate has expired"},
        {kWrongName, {"--cacert", "CA"}, 1, "the server's certificate does not name 127.0.0.1"},
        {kToHttp, {"--cacert", "CA"}, 1, "refusing the redirect to http://127.0.0.1:"},  // ": it leaves https"
        {kToExpired, {"--cacert", "CA"}, 1, "has expired (redirected to PORT_EXPIRED/defs/main/index.bin)"},
        {kGood, {"--cacert", "CA"}, 0, "update applied"},  // so nothing came through the refused redirect
    };
    for (const tagTLS_CASE& c : kCases) {
        std::vector<std::string> args = {"--server", Url(c.eServer)};
        for (const std::string& s : c.vArgs)
            args.push_back(s == "CA" ? m_sCa : s);
        std::string sLine = c.sLine;
        size_t nAt = sLine.find("PORT_EXPIRED");
        if (nAt != std::string::npos)
            sLine.replace(nAt, 12, Url(kExpired));
        tagPROGRAM_RUN r = Client(args);
        EXPECT_EQ(c.nExitCode, r.nExitCode) << c.sLine << ": " << r.sStdout << r.sStderr;
        EXPECT_NE(std::string::npos, r.sStdout.find(sLine)) << sLine << ": " << r.sStdout;
    }
}

TEST_F(ClientTls, a_private_authority_is_taken_from_a_folder_or_the_environment)
{
    EXPECT_EQ(0, Client({"--server", Url(kGood), "--capath", m_sHashed}).nExitCode);
    for (const char* pszVariable : kCaVariables) {
        setenv(pszVariable, strcmp(pszVariable, "SSL_CERT_DIR") == 0 ? m_sHashed.c_str() : m_sCa.c_str(), 1);
        tagPROGRAM_RUN r = Client({"--server", Url(kGood)});
        unsetenv(pszVariable);
        EXPECT_EQ(4, r.nExitCode) << pszVariable << ": " << r.sStdout << r.sStderr;
    }
    setenv("CURL_CA_BUNDLE", "/nonexistent/ca.pem", 1);  // an option overrides the environment
    tagPROGRAM_RUN r = Client({"--server", Url(kGood), "--cacert", m_sCa});
    unsetenv("CURL_CA_BUNDLE");
    EXPECT_EQ(4, r.nExitCode) << r.sStdout << r.sStderr;
}

TEST_F(ClientTls, a_proxy_given_by_option_carries_the_requests)
{
    tagPROGRAM_RUN r = Client({"--server", "http://update.invalid", "--proxy", Url(kPlain, "http")});
    EXPECT_EQ(0, r.nExitCode) << r.sStdout << r.sStderr;
}

TEST_F(ClientTls, a_server_offering_only_an_old_protocol_is_refused)
{
    const int nPort = FreeLoopbackPort();
    CNginx old;
    const std::string sServer = "server { listen 127.0.0.1:" + std::to_string(nPort) +
                                " ssl; ssl_protocols TLSv1; ssl_ciphers DEFAULT:@SECLEVEL=0; ssl_certificate " +
                                m_dir.Path("good.pem") + "; ssl_certificate_key " + m_dir.Path("good.key") +
                                "; root " + Server() + "; }\n";
    if (!old.Start(m_dir.Path("nginx-old"), sServer, {nPort}))
        GTEST_SKIP() << "the installed nginx and openssl cannot serve TLS 1.0";
    tagPROGRAM_RUN r = Client({"--server", "https://127.0.0.1:" + std::to_string(nPort), "--cacert", m_sCa});
    EXPECT_EQ(1, r.nExitCode) << r.sStdout << r.sStderr;
    EXPECT_NE(std::string::npos, r.sStdout.find("the server's TLS protocol is too old")) << r.sStdout;
}

} // namespace
