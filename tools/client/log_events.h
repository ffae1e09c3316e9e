// The reference host's events as log lines: download progress in the log format in effect, and the
// severity of each run outcome.
#ifndef LOG_EVENTS_H
#define LOG_EVENTS_H

#include <memory>

#include "fetch.h"
#include "log.h"
#include "outcome.h"

// Progress for one run: nothing when bQuiet; with the plain format, the usual bar on a terminal or plain
// lines; with the journal or JSON format, one LogLine per finished file and per retry, never a bar.
std::unique_ptr<IFetchProgress> MakeLogProgress(bool bQuiet);
// Severity of the line that reports an outcome: notice for an applied update or a repair, info for
// nothing to do and deferred, warning for busy, error for every fault.
LogSeverity SeverityOf(Outcome eOutcome);

#endif
