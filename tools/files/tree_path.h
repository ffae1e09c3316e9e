// The paths of an update tree, for the program that writes a tree and the one that fetches it: what
// a name, a folder and a path of a tree may be, and where each file of a tree lives.
#ifndef TREE_PATH_H
#define TREE_PATH_H

#include <string>

// A bare name: not empty, not "." or "..", no "/" and no control bytes.
bool IsBareName(const std::string& sName);
// A relative folder of bare names joined by single "/" ("defs", "a/b"); not empty.
bool IsTreeFolder(const std::string& sFolder);
// A relative path of a tree: a folder's rule, at most 4096 bytes ("defs/main/a.def").
bool IsTreePath(const std::string& sPath);

// Where the files of a tree live: each stream's files in its folder, the files of the connection
// stream's folder (the master and outbreak stamps, the outbreak and incremental streams) there, and
// every file in the root in the flat layout. The signed manifest is always at the root.
struct tagTREE_LAYOUT {
    bool bFlat = false;             // every file in the root
    std::string sConnectionFolder;  // the connection stream's folder

    // The path of the file sName of the stream in sFolder ("" for the root).
    std::string InFolder(const std::string& sFolder, const std::string& sName) const;
    // The path of the file sName of the connection stream's folder.
    std::string InConnection(const std::string& sName) const { return InFolder(sConnectionFolder, sName); }
};

#endif
