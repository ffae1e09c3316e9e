// Running a shell command from a test: its exit status and what it wrote, and finding a program.
#ifndef SERVICE_SHELL_H
#define SERVICE_SHELL_H

#include <stdio.h>
#include <sys/wait.h>

#include <string>

// Runs sCommand with /bin/sh, standard error joined to standard output; returns its exit status (-1
// when it could not run or was killed) and leaves what it printed in sOutput.
inline int RunShell(const std::string& sCommand, std::string& sOutput)
{
    sOutput.clear();
    FILE* p = popen((sCommand + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return -1;
    char sz[4096];
    size_t n;
    while ((n = fread(sz, 1, sizeof sz, p)) > 0)
        sOutput.append(sz, n);
    int nStatus = pclose(p);
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

// True when the program is on the PATH.
inline bool HaveProgram(const std::string& sName)
{
    std::string sOut;
    return RunShell("command -v " + sName, sOut) == 0;
}

// Single-quotes s for the shell.
inline std::string Quote(const std::string& s)
{
    std::string sOut = "'";
    for (char ch : s)
        sOut += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return sOut + "'";
}

#endif
