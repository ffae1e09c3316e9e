// Runs a program with its standard output dropped, for benchmarks that time whole programs.
#ifndef QUIET_RUN_H
#define QUIET_RUN_H

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// Runs vArgs[0] with the arguments; its exit code (-1 when it did not exit) and, when pUsage is given,
// its resource use with that of the children it waited for.
inline int RunQuietly(const std::vector<std::string>& vArgs, struct rusage* pUsage = nullptr)
{
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& s : vArgs)
            argv.push_back(const_cast<char*>(s.c_str()));
        argv.push_back(nullptr);
        int nNull = open("/dev/null", O_WRONLY);
        dup2(nNull, 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int nStatus = 0;
    struct rusage ru {};
    if (pid < 0 || wait4(pid, &nStatus, 0, pUsage != nullptr ? pUsage : &ru) != pid || !WIFEXITED(nStatus))
        return -1;
    return WEXITSTATUS(nStatus);
}

#endif
