// The publisher's deltas: for each definition file of a new release, a delta from each version of it in
// the last few releases the tree holds, kept only when it is small enough. Earlier trees are outside
// input: a file is a base only when its size and SHA-256 match that tree's own manifest.
#ifndef PUBLISH_DELTAS_H
#define PUBLISH_DELTAS_H

#include <map>
#include <string>
#include <vector>

#include "manifest.h"
#include "signed_tree.h"

// What deltas a publish makes, from the command line.
struct tagDELTA_REQUEST {
    unsigned nReleases = 0;        // earlier releases the deltas start from; 0 for none
    unsigned nSharePercent = 50;   // a delta is kept only when smaller than this share of its file
};

// The definition files of the manifest's release (paths relative to the files' folder), each mapped to
// the path of its earlier version: its own path, or the one its "delta_base" names.
std::map<std::string, std::string> DefinitionFileBases(const tagMANIFEST& m);

// The earlier trees a delta starts from: the files' folders of the newest nReleases release folders
// below nRelease in a snapshot root, or sPlainTree itself (its one release) for a plain tree.
std::vector<std::string> EarlierTrees(const std::string& sSnapshotRoot, const std::string& sPlainTree,
                                      uint64_t nRelease, unsigned nReleases);

// Adds to tree the delta files of the manifest's definition files from the earlier trees and stores
// their listings in deltas. A tree whose manifest cannot be read adds no bases. Throws CManifestError
// when memory runs out.
void AddDeltas(const tagMANIFEST& m, const std::vector<std::string>& vEarlier, const tagDELTA_REQUEST& request,
               std::map<std::string, std::string>& tree, std::vector<tagSIGNED_DELTA>& deltas);

#endif
