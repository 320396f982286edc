#include "DocumentWrapper.h"

#include "Document/Document.h"

DocumentWrapper::DocumentWrapper(Document* document, QObject* parent) : QObject(parent), m_document(document)
{
    if (document)
        connect(document, &Document::fileURLChanged, this, &DocumentWrapper::objectWillChange);
    // The first value goes out at once, as with an initial subscription (to listeners connected
    // in the meantime when the event loop next runs).
    QMetaObject::invokeMethod(this, &DocumentWrapper::objectWillChange, Qt::QueuedConnection);
}
