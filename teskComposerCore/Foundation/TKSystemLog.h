#pragma once

#include <QString>

#include <functional>

// The system log: one entry per call, through syslog(3) with the identity "teskComposer" and the
// priority notice (journald keeps it). The message is the entry's text as it stands: it is never
// read as a format.
void TKSystemLog(const QString& message);

// Tests replace where entries go. Passing an empty function restores the system log.
using TKSystemLogSink = std::function<void(const QString& message)>;
void TKSetSystemLogSink(TKSystemLogSink sink);
