#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class TKPatch;

// The controller of a patch inspector moved into a window of its own: the window keeps its own
// title whatever the document is called. It is added to the document's window controllers and
// closes with the document. Main thread.
class PatchInspectorWindowController : public QObject {
    Q_OBJECT

public:
    // Takes the window.
    PatchInspectorWindowController(QWidget* window, const QString& title, const std::shared_ptr<TKPatch>& patch);
    ~PatchInspectorWindowController() override;

    QWidget* window() const { return m_window.data(); }
    const QString& customTitle() const { return m_customTitle; }
    // Retitles the window too.
    void setCustomTitle(const QString& title);
    std::shared_ptr<TKPatch> representedObject() const { return m_representedObject.lock(); }

    // The custom title; the document's display name plays no part.
    QString windowTitleForDocumentDisplayName(const QString& displayName) const;

public Q_SLOTS:
    void close();

private:
    QPointer<QWidget> m_window;
    QString m_customTitle;
    std::weak_ptr<TKPatch> m_representedObject;
};
