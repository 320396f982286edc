#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>
#include <optional>
#include <source_location>

// Hears every message of the library, on the application's thread.
class ZRAccountLogReceiver {
public:
    virtual ~ZRAccountLogReceiver() = default;
    virtual void receivedWithLogMessage(const QString& message) = 0;
};

// The library's one logger: standard output on the calling thread, and every registered
// receiver through one queued call per message on the application's thread.
//
// Rule for the whole library: no token, secret, password, authorization code, verifier or URL with
// a query goes into a log line, a notification or an error text; an account is named by its class
// and UUID.
class ZRAccountLog {
public:
    // A receiver added twice hears each message twice; one removal drops every entry of it.
    static void addReceiver(const std::shared_ptr<ZRAccountLogReceiver>& receiver);
    static void removeReceiver(const ZRAccountLogReceiver* receiver);
    static void printReceivers();

    // One item prints as itself (a string with `location` gains " function file:line"); several,
    // or none, print as one bracketed list of their debug forms. `debug` quotes strings on the
    // console only. Separator and terminator default to a space and a line feed; the separator
    // never shows, since one value is printed.
    static void log(const QVariantList& items, const std::optional<QString>& separator,
        const std::optional<QString>& terminator, bool debug, bool location, const QString& file,
        const QString& function, int line, bool isCritical);

    // The library's own call: one text, with the caller's place.
    static void log(const QString& text, bool location = false,
        const std::source_location& where = std::source_location::current());

    // The items as one list, debug and location on.
    static void debugLog(const QVariantList& items, const std::optional<QString>& separator = std::nullopt,
        const std::optional<QString>& terminator = std::nullopt);

    // "Current Call Stack:" and the caller's frames, one per line after a tab.
    static void logCallStack();
    // The text logCallStack logs for the given stack lines: the first and the last are left out.
    static QString callStackText(const QStringList& lines);
};
