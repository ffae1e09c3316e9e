// Fixture of the publisher suites: a folder with sample engine files and a manifest (as JSON the
// tests change), published into "server" (and "install" when asked) of the same folder.
#ifndef HELPER_PUBLISH_H
#define HELPER_PUBLISH_H

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "file_helpers.h"
#include "publish.h"

class PublishFixture : public ::testing::Test {
public:
    PublishFixture();
    // Writes the manifest and publishes the server tree (and the install folder when bInstall).
    // Returns the publisher's message, "" on success.
    std::string Publish(bool bInstall = false);
    // The published file's bytes ("<missing>" when absent).
    std::string Served(const std::string& sRel) const { return ReadBytes(Server(sRel)); }
    std::string Server(const std::string& sRel) const { return m_dir.Path("server/" + sRel); }
    std::string Install(const std::string& sRel) const { return m_dir.Path("install/" + sRel); }
    // Every file below the server tree, relative path to bytes.
    FileTree ServerFiles() const;
    // Names in the fixture's root folder, sorted.
    std::vector<std::string> RootNames() const;

    CTempDir m_dir;              // engine files, manifest, outputs
    nlohmann::json m_manifest;   // the manifest the next Publish writes
};

#endif
