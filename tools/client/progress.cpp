// Progress of downloads: a bar redrawn in place on a terminal, one plain line per event otherwise.
#include <stdio.h>
#include <unistd.h>

#include "fetch.h"

namespace {

// Writes nothing.
class CQuietProgress : public IFetchProgress {
public:
    void OnProgress(const std::string&, long long, long long) override {}
    void OnDone(const std::string&, const tagFETCH_RESULT&) override {}
    void OnRetry(const std::string&, const std::string&, long) override {}
};

// Plain lines on standard error: one per retry and one per finished file.
class CLineProgress : public IFetchProgress {
public:
    void OnProgress(const std::string&, long long, long long) override {}
    void OnDone(const std::string& sName, const tagFETCH_RESULT& r) override
    {
        if (r.eStatus == FetchStatus::Ok)
            fprintf(stderr, "fetched %s (%lld bytes)\n", sName.c_str(), r.nBytes);
        else
            fprintf(stderr, "not fetched %s: %s\n", sName.c_str(), r.sDetail.c_str());
    }
    void OnRetry(const std::string& sName, const std::string& sWhy, long nWaitMs) override
    {
        fprintf(stderr, "retrying %s in %ld ms: %s\n", sName.c_str(), nWaitMs, sWhy.c_str());
    }
};

// A bar on the terminal, redrawn at most when a whole percent (or a known size) changes.
class CBarProgress : public CLineProgress {
public:
    void OnProgress(const std::string& sName, long long nDone, long long nTotal) override
    {
        int nPercent = nTotal > 0 ? static_cast<int>(nDone * 100 / nTotal) : -1;
        if (nPercent == m_nLastPercent && nDone == m_nLastDone)
            return;
        m_nLastPercent = nPercent;
        m_nLastDone = nDone;
        constexpr int kWidth = 30;
        int nFill = nPercent < 0 ? 0 : nPercent * kWidth / 100;
        fprintf(stderr, "\r%-24.24s [%.*s%*s] ", sName.c_str(), nFill, "##############################",
                kWidth - nFill, "");
        if (nPercent >= 0)
            fprintf(stderr, "%3d%%", nPercent);
        else
            fprintf(stderr, "%lld B", nDone);
    }
    void OnDone(const std::string& sName, const tagFETCH_RESULT& r) override
    {
        fprintf(stderr, "\r\033[K");
        m_nLastPercent = -2;
        CLineProgress::OnDone(sName, r);
    }

private:
    int m_nLastPercent = -2;    // percent last drawn
    long long m_nLastDone = -1; // bytes last drawn
};

} // namespace

std::unique_ptr<IFetchProgress> MakeProgress(bool bQuiet)
{
    if (bQuiet)
        return std::make_unique<CQuietProgress>();
    if (isatty(STDERR_FILENO))
        return std::make_unique<CBarProgress>();
    return std::make_unique<CLineProgress>();
}
