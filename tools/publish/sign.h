// Signing a server tree: adds "manifest.json" (every file with its size and SHA-256, the release,
// the publish and expiry times) and "manifest.sig" (its detached Ed25519 signature) at the root.
#ifndef SIGN_H
#define SIGN_H

#include <string>
#include <vector>

#include "publish.h"

// Adds the signed manifest and its signature to the tree. sPreviousTree is the tree published before
// (empty when none); its release must be below signing.nRelease. The manifest lists the deltas given
// (their files already in the tree). Throws CManifestError naming the option or file at fault.
void SignServerTree(FileTree& tree, const std::string& sPreviousTree, const tagSIGNING& signing,
                    const std::vector<tagSIGNED_DELTA>& deltas = {});

#endif
