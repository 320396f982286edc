#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Diagnostics.
//
// TKPrintLine writes one plain line to standard output (the reader's and port generation's
// messages). TKLogError / TKLogVerbose / TKLogDebug are the levelled log of the lower layers,
// written to standard error; verbose and debug lines appear only when TK_LOG_LEVEL asks for them
// ("verbose" or "debug").
void TKPrintLine(const QString& line);

enum class TKLogLevel { Error, Verbose, Debug };
void TKLog(TKLogLevel level, const QString& message);
inline void TKLogError(const QString& message) { TKLog(TKLogLevel::Error, message); }
inline void TKLogVerbose(const QString& message) { TKLog(TKLogLevel::Verbose, message); }
inline void TKLogDebug(const QString& message) { TKLog(TKLogLevel::Debug, message); }

// Tests capture printed lines and log messages. Passing an empty function restores the default.
using TKPrintSink = std::function<void(const QString& line)>;
void TKSetPrintSink(TKPrintSink sink);
using TKLogSink = std::function<void(TKLogLevel level, const QString& message)>;
void TKSetLogSink(TKLogSink sink);

// Captures every printed line while alive (for tests).
class TKPrintCapture {
public:
    TKPrintCapture();
    ~TKPrintCapture();
    TKPrintCapture(const TKPrintCapture&) = delete;
    TKPrintCapture& operator=(const TKPrintCapture&) = delete;
    QStringList lines() const;

private:
    struct State;
    State* m_state;
};
