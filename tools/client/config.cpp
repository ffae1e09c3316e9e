// Reading the configuration file with toml++ and handing its values to the CLI11 options.
#include "config.h"

#include <sstream>
#include <sys/stat.h>

#include <toml++/toml.h>

namespace {

// The TOML type an option takes.
enum class Want { Boolean, Integer, Number, Text };

// Keys that name an option of the app but cannot be set from a file.
bool FileMayNotSet(const std::string& sKey)
{
    return sKey == "help" || sKey == "config" || sKey == "no-config";
}

std::string Where(const std::string& sPath, const toml::source_region& src)
{
    return sPath + ":" + std::to_string(src.begin.line) + ": ";
}

Want WantOf(const CLI::Option& opt)
{
    if (opt.get_expected_max() == 0)
        return Want::Boolean;  // a flag takes no value on the command line
    std::string sType = opt.get_type_name();
    if (sType.rfind("INT", 0) == 0 || sType.rfind("UINT", 0) == 0)
        return Want::Integer;
    if (sType.rfind("FLOAT", 0) == 0)
        return Want::Number;
    return Want::Text;
}

const char* NameOf(Want e)
{
    switch (e) {
    case Want::Boolean: return "a boolean (true or false)";
    case Want::Integer: return "an integer";
    case Want::Number: return "a number";
    case Want::Text: return "a string";
    }
    return "a value";
}

// True when the option takes one value each time it is given and may be given again (--server): its key
// takes one value or an array of them.
bool OnePerUse(const CLI::Option& opt)
{
    return opt.get_items_expected_max() == 1 && opt.get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll;
}

// True when the option takes several values (a repeatable option): its key takes an array.
bool Repeatable(const CLI::Option& opt) { return opt.get_items_expected_max() > 1 || OnePerUse(opt); }

// The scalar as the command line would spell it, or false when its type is not the one wanted.
bool ScalarText(const toml::node& node, Want eWant, std::string& sText)
{
    std::ostringstream os;
    os.precision(17);  // every digit a double holds, as written
    if (eWant == Want::Boolean && node.is_boolean())
        sText = *node.value<bool>() ? "true" : "false";
    else if ((eWant == Want::Integer || eWant == Want::Number) && node.is_integer())
        sText = std::to_string(*node.value<int64_t>());
    else if (eWant == Want::Number && node.is_floating_point())
        sText = (os << *node.value<double>(), os.str());
    else if (eWant == Want::Text && node.is_string())
        sText = *node.value<std::string>();
    else
        return false;
    return true;
}

// The values of one key, checked against its option's type; false with sError.
bool ValuesOf(const std::string& sPath, const std::string& sKey, const toml::node& node, const CLI::Option& opt,
              std::vector<std::string>& values, std::string& sError)
{
    Want eWant = WantOf(opt);
    const toml::array* pArray = node.as_array();
    std::string sText;
    if (pArray == nullptr && (!Repeatable(opt) || OnePerUse(opt)) && ScalarText(node, eWant, sText)) {
        values.push_back(sText);
        return true;
    }
    if (pArray != nullptr && Repeatable(opt)) {
        for (const toml::node& item : *pArray) {
            if (!ScalarText(item, eWant, sText)) {
                sError = Where(sPath, item.source()) + sKey + ": each item must be " + NameOf(eWant);
                return false;
            }
            values.push_back(sText);
        }
        return true;
    }
    sError = Where(sPath, node.source()) + sKey + ": must be " + (Repeatable(opt) ? "an array of items each " : "") +
             NameOf(eWant);
    return false;
}

// The CLI11 message without its leading "--key: ".
std::string Reason(const CLI::Error& e, const std::string& sKey)
{
    std::string s = e.what();
    std::string sPrefix = "--" + sKey + ": ";
    if (s.rfind(sPrefix, 0) == 0)
        s.erase(0, sPrefix.size());
    return s;
}

// Gives opt the values and runs its conversion and checks; false with sError.
bool Feed(CLI::Option& opt, const std::string& sPath, const tagCONFIG_VALUE& v, std::string& sError)
{
    try {
        opt.add_result(v.values);
        opt.run_callback();
        return true;
    } catch (const CLI::Error& e) {
        sError = sPath + ":" + std::to_string(v.nLine) + ": " + v.sKey + ": " + Reason(e, v.sKey);
        return false;
    }
}

// Checks one key against the probe's options and feeds it to the probe; false with sError.
bool ReadKey(CLI::App& probe, const std::string& sPath, const std::string& sKey, const toml::node& node,
             std::vector<tagCONFIG_VALUE>& out, std::string& sError)
{
    CLI::Option* pOpt = sKey.empty() ? nullptr : probe.get_option_no_throw("--" + sKey);
    if (pOpt == nullptr || FileMayNotSet(sKey)) {
        sError = Where(sPath, node.source()) + sKey + ": unknown key";
        return false;
    }
    tagCONFIG_VALUE v;
    v.sKey = sKey;
    v.nLine = static_cast<long>(node.source().begin.line);
    if (!ValuesOf(sPath, sKey, node, *pOpt, v.values, sError))
        return false;
    pOpt->clear();
    if (!Feed(*pOpt, sPath, v, sError))
        return false;
    out.push_back(v);
    return true;
}

// Reads the keys of one table (top level or one [[install]] table).
bool ReadTable(CLI::App& probe, const std::string& sPath, const toml::table& table,
               std::vector<tagCONFIG_VALUE>& out, std::string& sError)
{
    for (const auto& [key, node] : table) {
        if (!ReadKey(probe, sPath, std::string(key.str()), node, out, sError))
            return false;
    }
    return true;
}

// Reads the [[install]] tables; each is a table with its own install key.
bool ReadInstallTables(CLI::App& probe, const std::string& sPath, const toml::array& tables,
                       tagCONFIG_FILE& file, std::string& sError)
{
    for (const toml::node& node : tables) {
        const toml::table* pTable = node.as_table();
        if (pTable == nullptr) {
            sError = Where(sPath, node.source()) + "install: each item of an install array must be a table";
            return false;
        }
        if (!pTable->contains("install")) {
            sError = Where(sPath, node.source()) + "install: this [[install]] table names no install folder";
            return false;
        }
        tagCONFIG_RUN run;
        if (!ReadTable(probe, sPath, *pTable, run.values, sError))
            return false;
        file.installTables.push_back(run);
    }
    return true;
}

bool IsTableArray(const toml::node& node) { return node.is_array_of_tables() && !node.as_array()->empty(); }

// Reads the whole document: top-level keys, and "install" either a string or [[install]] tables.
bool ReadDocument(CLI::App& probe, const toml::table& doc, tagCONFIG_FILE& file, std::string& sError)
{
    for (const auto& [key, node] : doc) {
        if (key.str() == "install" && IsTableArray(node)) {
            if (!ReadInstallTables(probe, file.sPath, *node.as_array(), file, sError))
                return false;
        } else if (!ReadKey(probe, file.sPath, std::string(key.str()), node, file.shared, sError)) {
            return false;
        }
    }
    return true;
}

bool FileExists(const std::string& sPath)
{
    struct stat st;
    return stat(sPath.c_str(), &st) == 0;
}

// The values of base with each key of over in place of the same key.
std::vector<tagCONFIG_VALUE> Merge(const std::vector<tagCONFIG_VALUE>& base, const std::vector<tagCONFIG_VALUE>& over)
{
    std::vector<tagCONFIG_VALUE> out;
    for (const tagCONFIG_VALUE& v : base) {
        bool bReplaced = false;
        for (const tagCONFIG_VALUE& o : over)
            bReplaced = bReplaced || o.sKey == v.sKey;
        if (!bReplaced)
            out.push_back(v);
    }
    out.insert(out.end(), over.begin(), over.end());
    return out;
}

// The install folder a table names, or "".
std::string InstallOf(const tagCONFIG_RUN& run)
{
    for (const tagCONFIG_VALUE& v : run.values)
        if (v.sKey == "install" && !v.values.empty())
            return v.values.front();
    return "";
}

} // namespace

void AddConfigOptions(CLI::App& app, tagCONFIG_CHOICE& choice)
{
    CLI::Option* pConfig = app.add_option("--config", choice.sPath,
                                          std::string("configuration file (default: ") + kDefaultConfigPath + ")");
    CLI::Option* pNone = app.add_flag("--no-config", choice.bNone, "read no configuration file");
    pConfig->excludes(pNone);
}

tagCONFIG_CHOICE FindConfigChoice(int argc, const char* const* argv)
{
    tagCONFIG_CHOICE choice;
    CLI::App app;
    app.allow_extras();
    app.set_help_flag();
    AddConfigOptions(app, choice);
    try {
        app.parse(argc, argv);
    } catch (const CLI::Error&) {
        return choice;  // the full parse says what is wrong
    }
    choice.bNamed = app.get_option("--config")->count() > 0;
    return choice;
}

bool LoadConfig(CLI::App& probe, const tagCONFIG_CHOICE& choice, tagCONFIG_FILE& file, std::string& sError)
{
    file = tagCONFIG_FILE();
    if (choice.bNone || (!choice.bNamed && !FileExists(choice.sPath)))
        return true;
    file.sPath = choice.sPath;
    try {
        toml::table doc = toml::parse_file(choice.sPath);
        return ReadDocument(probe, doc, file, sError);
    } catch (const toml::parse_error& e) {
        sError = Where(choice.sPath, e.source()) + std::string(e.description());
        if (e.source().begin.line == 0)
            sError = choice.sPath + ": " + std::string(e.description());
        return false;
    }
}

std::vector<tagCONFIG_RUN> RunsOf(const tagCONFIG_FILE& file, const std::string& sCmdInstall)
{
    std::vector<tagCONFIG_RUN> runs;
    for (const tagCONFIG_RUN& table : file.installTables) {
        if (sCmdInstall.empty())
            runs.push_back({Merge(file.shared, table.values)});
        else if (InstallOf(table) == sCmdInstall)
            return {{Merge(file.shared, table.values)}};
    }
    if (runs.empty())
        runs.push_back({file.shared});
    return runs;
}

void RelaxRequired(CLI::App& app, const tagCONFIG_RUN& run)
{
    for (const tagCONFIG_VALUE& v : run.values)
        if (CLI::Option* pOpt = app.get_option_no_throw("--" + v.sKey))
            pOpt->required(false);
}

bool ApplyConfigRun(CLI::App& app, const tagCONFIG_FILE& file, const tagCONFIG_RUN& run, std::string& sError)
{
    for (const tagCONFIG_VALUE& v : run.values) {
        CLI::Option* pOpt = app.get_option_no_throw("--" + v.sKey);
        if (pOpt == nullptr) {
            sError = file.sPath + ":" + std::to_string(v.nLine) + ": " + v.sKey + ": unknown key";
            return false;
        }
        if (pOpt->count() == 0 && !Feed(*pOpt, file.sPath, v, sError))
            return false;
    }
    return true;
}

ConfigParse ParseOneRun(CLI::App& app, int argc, const char* const* argv, const tagCONFIG_FILE& file,
                        const tagCONFIG_RUN& run, std::string& sMessage)
{
    tagCONFIG_CHOICE unused;
    AddConfigOptions(app, unused);
    RelaxRequired(app, run);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        sMessage = app.help();
        return ConfigParse::Help;
    } catch (const CLI::ParseError& e) {
        sMessage = e.what();
        return ConfigParse::Usage;
    }
    return ApplyConfigRun(app, file, run, sMessage) ? ConfigParse::Ok : ConfigParse::BadConfig;
}

std::string CommandLineInstall(CLI::App& app, int argc, const char* const* argv)
{
    tagCONFIG_CHOICE unused;
    AddConfigOptions(app, unused);
    app.allow_extras();
    for (CLI::Option* pOpt : app.get_options())
        pOpt->required(false);
    CLI::Option* pInstall = app.get_option_no_throw("--install");
    try {
        app.parse(argc, argv);
    } catch (const CLI::Error&) {
        return "";
    }
    return pInstall != nullptr && pInstall->count() > 0 ? pInstall->as<std::string>() : "";
}
