#pragma once

#include <QObject>
#include <QPointer>

class Document;

// The observable handle on a document that its editor's views share: it announces a change
// whenever the document's file changes (and once when it is made). Holds the document weakly.
// Main thread.
class DocumentWrapper : public QObject {
    Q_OBJECT

public:
    explicit DocumentWrapper(Document* document, QObject* parent = nullptr);

    Document* document() const { return m_document.data(); }

Q_SIGNALS:
    void objectWillChange();

private:
    QPointer<Document> m_document;
};
