#pragma once

// The debug messages of logging categories while alive. The categories' debug messages are
// switched on for the scope (or left as the default rules have them, off, to check that nothing
// is traced unasked); messages of other categories go on to the handler that was installed.

#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>

#include <cstdio>

namespace tktest {

class TKLogCategoryCapture {
public:
    enum class Rules { enable, keepDefault };

    explicit TKLogCategoryCapture(QStringList categories, Rules rules = Rules::enable) : m_categories(std::move(categories))
    {
        {
            QMutexLocker lock(&mutex());
            current() = this;
        }
        QStringList lines;
        if (rules == Rules::enable) {
            for (const QString& category : m_categories)
                lines << category + QStringLiteral(".debug=true");
        }
        QLoggingCategory::setFilterRules(lines.join(QLatin1Char('\n')));
        m_previous = qInstallMessageHandler(&TKLogCategoryCapture::handle);
    }
    ~TKLogCategoryCapture()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
        QMutexLocker lock(&mutex());
        current() = nullptr;
    }
    TKLogCategoryCapture(const TKLogCategoryCapture&) = delete;
    TKLogCategoryCapture& operator=(const TKLogCategoryCapture&) = delete;

    QStringList lines() const
    {
        QMutexLocker lock(&mutex());
        return m_lines;
    }
    QString text() const { return lines().join(QLatin1Char('\n')); }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        QtMessageHandler previous = nullptr;
        {
            QMutexLocker lock(&mutex());
            TKLogCategoryCapture* capture = current();
            if (capture && type == QtDebugMsg && capture->m_categories.contains(QLatin1String(context.category))) {
                capture->m_lines << message;
                return;
            }
            previous = capture ? capture->m_previous : nullptr;
        }
        if (previous)
            previous(type, context, message);
        else
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }
    static QMutex& mutex()
    {
        static QMutex instance;
        return instance;
    }
    static TKLogCategoryCapture*& current()
    {
        static TKLogCategoryCapture* instance = nullptr;
        return instance;
    }

    const QStringList m_categories;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace tktest
