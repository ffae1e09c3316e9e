// Fixture of the whole-update suites: the demo-like manifest published by update-publish into a
// server tree and a fresh install folder, and update-client run as a child process against it.
#ifndef HELPER_TOOLS_H
#define HELPER_TOOLS_H

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "file_helpers.h"

// What one run of a program printed and how it ended.
struct tagPROGRAM_RUN {
    int nExitCode = -1;     // exit code, -1 when it did not exit normally
    std::string sStdout;    // standard output
    std::string sStderr;    // standard error
};

// Runs the program with the arguments and waits for it.
tagPROGRAM_RUN RunProgram(const std::string& sProgram, const std::vector<std::string>& vArgs);

// Runs the program with a terminal as its standard input, output and error; what the terminal showed.
tagPROGRAM_RUN RunOnTerminal(const std::string& sProgram, const std::vector<std::string>& vArgs);

class ToolsFixture : public ::testing::Test {
public:
    // Publishes the sample manifest (flat layout when bFlat) into "server" and seeds "install"; vExtra
    // are further update-publish arguments.
    void PublishSample(bool bFlat = false, const std::vector<std::string>& vExtra = {});
    // Publishes the sample manifest as it now stands into "server" again, with the extra arguments.
    tagPROGRAM_RUN Republish(const std::vector<std::string>& vExtra);
    // Runs update-client with --install, --download, --state, --quiet and the extra arguments.
    tagPROGRAM_RUN Client(const std::vector<std::string>& vArgs);
    // The key pair of signed trees in "keys": made by MakeKeys with update-publish keygen.
    std::string SecretKey() const { return m_dir.Path("keys/secret.key"); }
    std::string PublicKey() const { return m_dir.Path("keys/public.pub"); }
    void MakeKeys();
    // Signing arguments of update-publish for release nRelease, published 2026-12-01, valid to 2099.
    std::vector<std::string> Signing(int nRelease) const;
    // The heuristic engine file changed, its definition file dated a day later per release, and the
    // sample published into Server() again as signed release nRelease.
    void PublishChanged(int nRelease);
    // The install folder's regular files (top level), name to bytes.
    std::map<std::string, std::string> InstalledFiles() const;

    std::string Server() const { return m_dir.Path("server"); }
    std::string Install() const { return m_dir.Path("install"); }
    std::string Download() const { return m_dir.Path("download"); }
    // The state folder the runs pass with --state, so that no test writes the default one.
    std::string State() const { return m_dir.Path("state"); }
    // The install folder's own folder in State(), where its state files are.
    std::string InstallState() const;

    CTempDir m_dir;  // sample engine files, manifest, server tree, install, download and state folders
};

#endif
