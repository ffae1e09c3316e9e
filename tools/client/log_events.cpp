// Download progress and outcomes as log lines.
#include "log_events.h"

namespace {

// One LogLine per finished file and per retry; no drawing.
class CLogProgress : public IFetchProgress {
public:
    // Stays empty so that byte counts arriving during a transfer add no lines to the log.
    void OnProgress(const std::string&, long long, long long) override {}
    void OnDone(const std::string& sName, const tagFETCH_RESULT& r) override
    {
        // Any status other than Ok is logged as a warning with the result's detail, since one
        // missing file does not by itself decide the run's outcome.
        if (r.eStatus == FetchStatus::Ok)
            LogLine(LogSeverity::Info, "fetched " + sName + " (" + std::to_string(r.nBytes) + " bytes)");
        else
            LogLine(LogSeverity::Warning, "not fetched " + sName + ": " + r.sDetail);
    }
    void OnRetry(const std::string& sName, const std::string& sWhy, long nWaitMs) override
    {
        LogLine(LogSeverity::Warning, "retrying " + sName + " in " + std::to_string(nWaitMs) + " ms: " + sWhy);
    }
};

} // namespace

std::unique_ptr<IFetchProgress> MakeLogProgress(bool bQuiet)
{
    // The format is read once, here, so SetLogFormat has to come first. Quiet wins over the
    // format: a quiet JSON run gets no CLogProgress, hence no retry lines from it either.
    if (bQuiet || CurrentLogFormat() == LogFormat::Plain)
        return MakeProgress(bQuiet);
    return std::make_unique<CLogProgress>();
}

LogSeverity SeverityOf(Outcome eOutcome)
{
    switch (eOutcome) {
    case Outcome::Applied:
    case Outcome::Repaired: return LogSeverity::Notice;
    case Outcome::NothingToDo:
    case Outcome::Deferred: return LogSeverity::Info;
    case Outcome::Busy: return LogSeverity::Warning;
    // Catches every outcome not listed above, so one added to the enum later counts as an error
    // until it gets its own case.
    default: return LogSeverity::Error;
    }
}
