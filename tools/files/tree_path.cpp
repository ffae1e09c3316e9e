// The rule for tree paths and the layout of a tree.
#include "tree_path.h"

namespace {

constexpr size_t kMaxTreePath = 4096;  // longer paths are refused, never cut

} // namespace

bool IsBareName(const std::string& s)
{
    if (s.empty() || s == "." || s == "..")
        return false;
    for (unsigned char ch : s)
        if (ch == '/' || ch < 0x20 || ch == 0x7F)
            return false;
    return true;
}

bool IsTreeFolder(const std::string& s)
{
    if (s.empty())
        return false;
    for (size_t nFrom = 0, nTo; nFrom <= s.size(); nFrom = nTo + 1) {
        nTo = s.find('/', nFrom);
        if (nTo == std::string::npos)
            nTo = s.size();
        if (!IsBareName(s.substr(nFrom, nTo - nFrom)))
            return false;
    }
    return true;
}

bool IsTreePath(const std::string& s) { return s.size() <= kMaxTreePath && IsTreeFolder(s); }

std::string tagTREE_LAYOUT::InFolder(const std::string& sFolder, const std::string& sName) const
{
    return bFlat || sFolder.empty() ? sName : sFolder + "/" + sName;
}
