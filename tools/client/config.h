// The configuration file of the reference host: TOML, one key per long command-line option (the option's
// name without "--"), the command line over the file, and [[install]] tables for several install
// folders run one after the other. Generic over the CLI11 app: every option gets its key.
#ifndef CONFIG_H
#define CONFIG_H

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

// The file read when the command line names none.
constexpr const char* kDefaultConfigPath = "/etc/update-client.conf";

// What --config and --no-config chose.
struct tagCONFIG_CHOICE {
    std::string sPath = kDefaultConfigPath;  // the file to read
    bool bNamed = false;                     // --config named it: it must exist
    bool bNone = false;                      // --no-config: read no file
};

// One key of the file with the value to give its option.
struct tagCONFIG_VALUE {
    std::string sKey;                 // the key: the option's long name without "--"
    std::vector<std::string> values;  // the value as the command line would give it, one per array item
    long nLine = 0;                   // line of the value in the file
};

// The keys of one run, in the order they are given to the options.
struct tagCONFIG_RUN {
    std::vector<tagCONFIG_VALUE> values;  // the shared top-level keys, with one table's keys in their place
};

// A configuration file as read and checked.
struct tagCONFIG_FILE {
    std::string sPath;                         // the file ("" when none was read)
    std::vector<tagCONFIG_VALUE> shared;       // top-level keys, shared by every install folder
    std::vector<tagCONFIG_RUN> installTables;  // one per [[install]] table: its own keys only
};

// How ParseRuns ended.
enum class ConfigParse {
    Ok,         // one filled option set per run
    Help,       // --help was asked; the message is the help text
    Usage,      // the command line was not understood; the message says why
    BadConfig,  // the file was refused; the message is "FILE:LINE: KEY: what is wrong"
};

// Reads --config FILE and --no-config from argv, ignoring every other argument.
tagCONFIG_CHOICE FindConfigChoice(int argc, const char* const* argv);
// Registers --config FILE and --no-config on app, bound to choice, so that its parse accepts them.
void AddConfigOptions(CLI::App& app, tagCONFIG_CHOICE& choice);
// Reads and checks the chosen file against the options of probe (a scratch app whose variables may be
// overwritten); an absent default file or --no-config leaves file empty. False with sError naming the
// file, the line and the key of an unknown key, a wrong type or a bad value, or the syntax error.
bool LoadConfig(CLI::App& probe, const tagCONFIG_CHOICE& choice, tagCONFIG_FILE& file, std::string& sError);
// The runs of one invocation: one per [[install]] table (shared keys plus the table's), or one of the
// shared keys; when the command line names the install folder (sCmdInstall), one run of the shared keys
// plus the keys of the table that names the same folder, if any.
std::vector<tagCONFIG_RUN> RunsOf(const tagCONFIG_FILE& file, const std::string& sCmdInstall);
// Before app.parse: an option that run gives is no longer required on the command line.
void RelaxRequired(CLI::App& app, const tagCONFIG_RUN& run);
// After app.parse: gives each option the command line left out its value from run and runs its checks;
// false with sError "FILE:LINE: KEY: what is wrong" when one refuses it.
bool ApplyConfigRun(CLI::App& app, const tagCONFIG_FILE& file, const tagCONFIG_RUN& run, std::string& sError);
// Builds the app for one run and parses argv over its file values into opts.
ConfigParse ParseOneRun(CLI::App& app, int argc, const char* const* argv, const tagCONFIG_FILE& file,
                        const tagCONFIG_RUN& run, std::string& sMessage);
// The install folder argv names with -i/--install, or "" (parsed by app, whose options are a scratch set).
std::string CommandLineInstall(CLI::App& app, int argc, const char* const* argv);

// Parses the command line over the configuration into one filled T per run: add(app, t) registers the
// options of one T. Nothing is filled for a run unless every run parsed, so a bad file or command line
// stops the invocation before anything runs.
template <class T, class AddOptions>
ConfigParse ParseRuns(int argc, const char* const* argv, AddOptions add, std::vector<T>& runs, std::string& sMessage)
{
    tagCONFIG_CHOICE choice = FindConfigChoice(argc, argv);
    tagCONFIG_FILE file;
    std::string sInstall;
    {
        CLI::App probe;
        T scratch;
        add(probe, scratch);
        tagCONFIG_CHOICE unused;
        AddConfigOptions(probe, unused);
        if (!LoadConfig(probe, choice, file, sMessage))
            return ConfigParse::BadConfig;
    }
    {
        CLI::App app;
        T scratch;
        add(app, scratch);
        sInstall = CommandLineInstall(app, argc, argv);
    }
    std::vector<T> filled;
    for (const tagCONFIG_RUN& run : RunsOf(file, sInstall)) {
        CLI::App app;
        T t;
        add(app, t);
        ConfigParse e = ParseOneRun(app, argc, argv, file, run, sMessage);
        if (e != ConfigParse::Ok)
            return e;
        filled.push_back(t);
    }
    runs = std::move(filled);
    return ConfigParse::Ok;
}

#endif
