/*
 * Gives the editor one shared board that reads and writes the system clipboard when a GUI
 * application is running and its own memory otherwise.
 */
#include "Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace {

// The plain text of the application's clipboard; a memory board stands in without a GUI
// application.
class ClipboardPasteboard : public Pasteboard {
public:
    std::optional<QString> string() const override
    {
        QClipboard* clipboard = board();
        if (!clipboard)
            return m_fallback.string();
        const QMimeData* data = clipboard->mimeData();
        // Content without text, such as a copied image, counts as no string instead of an empty
        // one.
        if (!data || !data->hasText())
            return std::nullopt;
        return data->text();
    }
    void clearContents() override
    {
        if (QClipboard* clipboard = board())
            clipboard->clear();
        else
            m_fallback.clearContents();
    }
    void setString(const QString& text) override
    {
        if (QClipboard* clipboard = board())
            clipboard->setText(text);
        else
            m_fallback.setString(text);
    }

private:
    // Looked up anew on each call, so the shared board moves to the clipboard once a
    // QGuiApplication exists. The cast gives null both for a plain QCoreApplication and for no
    // application.
    static QClipboard* board() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr; }

    MemoryPasteboard m_fallback;
};

} // namespace

std::shared_ptr<Pasteboard> Pasteboard::general()
{
    static const std::shared_ptr<Pasteboard> board = std::make_shared<ClipboardPasteboard>();
    return board;
}
