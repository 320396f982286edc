#include "TextContentSize.h"

#include <QAbstractTextDocumentLayout>
#include <QDebug>
#include <QLoggingCategory>
#include <QTextDocument>
#include <QTextEdit>

namespace {

Q_LOGGING_CATEGORY(lcTextContentSize, "tk.canvas.text", QtInfoMsg)

} // namespace

QSizeF textContentSize(const QTextEdit* view)
{
    QTextDocument* document = view ? view->document() : nullptr;
    QAbstractTextDocumentLayout* layout = document ? document->documentLayout() : nullptr;
    if (!layout) {
        QString description;
        QDebug(&description).nospace() << view;
        qCDebug(lcTextContentSize, "%s has no layout manager and can not calculate its contentsize.",
                qUtf8Printable(description));
        return QSizeF(0, 0);
    }
    // Lay the text out for the width the view gives it (as the view does at its next layout),
    // then measure what it used.
    if (view->lineWrapMode() == QTextEdit::WidgetWidth
        && document->textWidth() != view->viewport()->width())
        document->setTextWidth(view->viewport()->width());
    return layout->documentSize();
}
