// The confinement of the fetching process: the user it runs as, the dropping of root's privileges
// for good, and the system call filter that kills it on any call a download does not need.
#ifndef SANDBOX_H
#define SANDBOX_H

#include <sys/types.h>

#include <string>

// Name of the system user the package creates for downloads; "nobody" stands in while it is absent.
constexpr char DEFAULT_FETCH_USER[] = "update-client";
// The stand-in for the default user.
constexpr char FALLBACK_FETCH_USER[] = "nobody";

// The unprivileged user downloads run as.
struct tagFETCH_USER {
    std::string sName;  // the user's name, for messages
    uid_t nUid = 0;     // its user id (never 0)
    gid_t nGid = 0;     // its primary group id, the only group it keeps
};

// Looks up sName (empty: DEFAULT_FETCH_USER when it exists, else FALLBACK_FETCH_USER) into user; false
// with the reason in sError when there is no such user or it is root.
bool LookUpFetchUser(const std::string& sName, tagFETCH_USER& user, std::string& sError);
// The command line's check of --fetch-user: "" when the user exists and is not root, else the reason.
std::string FetchUserProblem(const std::string& sName);
// Makes sFolder the working folder, then gives up root for good: no supplementary groups, user and
// group ids (real, effective, saved) of user, no new privileges, death with the parent, and the
// filter of InstallFetchFilter. False with the step that failed in sError; the process must then exit.
bool EnterSandbox(const tagFETCH_USER& user, const std::string& sFolder, std::string& sError);
// Installs the system call filter of the fetching process: what libcurl (http, https, file, its
// resolver thread) and file writes need is allowed, any other call kills the process (SIGSYS).
// False with the reason in sError.
bool InstallFetchFilter(std::string& sError);

#endif
