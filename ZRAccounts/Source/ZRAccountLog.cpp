/*
 * Turns a message into text and delivers it twice, first to standard output and then to the
 * registered receivers. The short log overload, debugLog and logCallStack all end in the long log
 * overload, which picks the value, renders it through printedForm and passes it to writeToConsole
 * and sendToReceivers. The receiver list is shared between threads, so one mutex guards it; the
 * lock is held while the list is read or changed, not while a receiver runs.
 */
#include "ZRAccountLog.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>

#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

// Kept for the whole process: the library may log while the statics go at exit.
std::mutex& receiversMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

// Callers hold receiversMutex for as long as they use the returned reference.
std::vector<std::shared_ptr<ZRAccountLogReceiver>>& receiverList()
{
    static auto* receivers = new std::vector<std::shared_ptr<ZRAccountLogReceiver>>;
    return *receivers;
}

// Escapes quotes, backslashes and control characters so the text stays on one line with its ends
// visible: a tab between a and b comes out as "a\tb".
QString quoted(const QString& text)
{
    QString result = QStringLiteral("\"");
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"': result += QStringLiteral("\\\""); break;
        case '\\': result += QStringLiteral("\\\\"); break;
        case '\n': result += QStringLiteral("\\n"); break;
        case '\r': result += QStringLiteral("\\r"); break;
        case '\t': result += QStringLiteral("\\t"); break;
        case 0: result += QStringLiteral("\\0"); break;
        default: result += c;
        }
    }
    return result + QLatin1Char('"');
}

QString printedForm(const QVariant& value, bool debug);

QString listForm(const QVariantList& items)
{
    QStringList parts;
    for (const QVariant& item : items)
        parts.append(printedForm(item, true));
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Only a string that stands alone depends on debug; listForm always asks for the debug form, so
// strings inside a list are quoted in both outputs: x prints as x, but a list of x and 1 prints as
// ["x", 1].
QString printedForm(const QVariant& value, bool debug)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return debug ? quoted(value.toString()) : value.toString();
    case QMetaType::QVariantList:
        return listForm(value.toList());
    case QMetaType::QStringList: {
        QVariantList items;
        for (const QString& text : value.toStringList())
            items.append(text);
        return listForm(items);
    }
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
        // An invalid variant is caught first because it has no type name for the last line to fall
        // back on.
        if (!value.isValid())
            return QStringLiteral("nil");
        if (value.canConvert<QString>())
            return value.toString();
        // A value with no text form, such as a map, shows only its type name, not its content.
        return QString::fromLatin1(value.typeName());
    }
}

void writeToConsole(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    // The length is passed explicitly, so a null character inside the text does not cut it short.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void sendToReceivers(const QString& message)
{
    std::vector<std::shared_ptr<ZRAccountLogReceiver>> receivers;
    {
        const std::lock_guard lock(receiversMutex());
        // Receivers are called from a copy, outside the lock: the mutex is not recursive, so one
        // that logs or removes itself while being called directly would otherwise deadlock.
        receivers = receiverList();
    }
    QCoreApplication* application = QCoreApplication::instance();
    for (const auto& receiver : receivers) {
        // The queued call holds its own reference, so a receiver removed in the meantime stays
        // alive and may still hear this message.
        if (application)
            QMetaObject::invokeMethod(application, [receiver, message] { receiver->receivedWithLogMessage(message); }, Qt::QueuedConnection);
        else
            receiver->receivedWithLogMessage(message); // no application thread to hand it to
    }
}

} // namespace

void ZRAccountLog::addReceiver(const std::shared_ptr<ZRAccountLogReceiver>& receiver)
{
    if (!receiver)
        return;
    const std::lock_guard lock(receiversMutex());
    receiverList().push_back(receiver);
}

void ZRAccountLog::removeReceiver(const ZRAccountLogReceiver* receiver)
{
    const std::lock_guard lock(receiversMutex());
    // Matches by address; null matches nothing, since addReceiver takes no null entry.
    std::erase_if(receiverList(), [&](const auto& entry) { return entry.get() == receiver; });
}

void ZRAccountLog::printReceivers()
{
    QStringList names;
    {
        const std::lock_guard lock(receiversMutex());
        for (const auto& receiver : receiverList())
            names.append(QStringLiteral("ZRAccountLogReceiver(0x%1)").arg(quintptr(receiver.get()), 0, 16));
    }
    writeToConsole(QLatin1Char('[') + names.join(QStringLiteral(", ")) + QStringLiteral("]\n"));
}

void ZRAccountLog::log(const QVariantList& items, const std::optional<QString>& separator,
    const std::optional<QString>& terminator, bool debug, bool location, const QString& file,
    const QString& function, int line, bool isCritical)
{
    Q_UNUSED(separator);
    Q_UNUSED(isCritical);
    QVariant value;
    // Only a lone string gets its place appended, as in "text function file:12"; other values keep
    // their form whatever location says.
    if (location && items.size() == 1 && items.front().typeId() == QMetaType::QString)
        value = items.front().toString() + QLatin1Char(' ') + function + QLatin1Char(' ') + file + QLatin1Char(':') + QString::number(line);
    else if (items.size() == 1)
        value = items.front();
    else
        value = items;
    const QString end = terminator.value_or(QStringLiteral("\n"));
    writeToConsole(printedForm(value, debug) + end);
    // Rendered again without debug, so receivers get a lone string unquoted even when the console
    // shows it quoted.
    sendToReceivers(printedForm(value, false) + end);
}

void ZRAccountLog::log(const QString& text, bool location, const std::source_location& where)
{
    log({text}, std::nullopt, std::nullopt, false, location, QFileInfo(QString::fromUtf8(where.file_name())).fileName(),
        QString::fromUtf8(where.function_name()), int(where.line()), false);
}

void ZRAccountLog::debugLog(const QVariantList& items, const std::optional<QString>& separator, const std::optional<QString>& terminator)
{
    const std::source_location here = std::source_location::current();
    // Wrapping the items in one variant makes a single value of them, so even one item prints
    // inside brackets.
    log({QVariant(items)}, separator, terminator, true, true, QFileInfo(QString::fromUtf8(here.file_name())).fileName(),
        QStringLiteral("debugLog(_:separator:terminator:)"), int(here.line()), false);
}

QString ZRAccountLog::callStackText(const QStringList& lines)
{
    QString text = QStringLiteral("Current Call Stack:");
    // The bound i + 1 < size drops the last line without subtracting from a size that may be 0.
    // Five lines give those at 1, 2 and 3; two or fewer give the heading alone.
    for (qsizetype i = 1; i + 1 < lines.size(); ++i)
        text += QStringLiteral("\n\t") + lines[i];
    return text;
}

void ZRAccountLog::logCallStack()
{
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    QStringList lines;
    if (char** symbols = ::backtrace_symbols(frames, count)) {
        for (int i = 0; i < count; ++i)
            lines.append(QString::fromLocal8Bit(symbols[i]));
        // backtrace_symbols returns one allocated block holding the strings too, so a single free
        // releases everything, and only after the strings were copied.
        std::free(symbols);
    }
    const std::source_location here = std::source_location::current();
    log({callStackText(lines)}, std::nullopt, std::nullopt, false, false,
        QFileInfo(QString::fromUtf8(here.file_name())).fileName(), QStringLiteral("logCallStack()"), int(here.line()), false);
}
