// update-publish: writes an update server tree (and, on request, a fresh install folder) from a
// manifest and the engine files it names. One line on failure, naming the bad field or file.
#include <stdio.h>

#include <CLI/CLI.hpp>

#include "publish.h"

int main(int argc, char** argv)
{
    CLI::App app{"update-publish: writes an update server tree from a manifest"};
    tagPUBLISH_REQUEST r;
    app.add_option("-m,--manifest", r.sManifest, "the JSON manifest")->required();
    app.add_option("-o,--out", r.sServerFolder, "the server tree to write (replaced as a whole)")->required();
    auto* pInstall = app.add_option("--install", r.sInstallFolder, "also seed this fresh install folder (must not exist)");
    app.add_option("--modules", r.sModulesFolder, "folder of arjsdk.so, platform.so, incupdt.so, bkdrupdt.so")
        ->needs(pInstall);
    app.add_option("--work", r.sWorkFolder, "scratch folder for the arj program");
    CLI11_PARSE(app, argc, argv);
    if (!r.sInstallFolder.empty() && r.sModulesFolder.empty()) {
        fprintf(stderr, "update-publish: --install needs --modules\n");
        return 2;
    }
    std::string sError = Publish(r);
    if (!sError.empty()) {
        fprintf(stderr, "update-publish: %s\n", sError.c_str());
        return 1;
    }
    printf("published %s%s%s\n", r.sServerFolder.c_str(), r.sInstallFolder.empty() ? "" : " and seeded ",
           r.sInstallFolder.c_str());
    return 0;
}
