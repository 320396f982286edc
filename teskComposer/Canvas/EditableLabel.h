#pragma once

#include <QFont>
#include <QGraphicsObject>
#include <QPointer>
#include <QSizeF>

#include <functional>

class DocumentWrapper;
class QGraphicsProxyWidget;
class QLineEdit;

// A name that renames in place: painted as the name in bold, followed by the reference name in
// parentheses at 11 points when the two differ. A double click opens a text field for that edit
// only, starting from the name current at that moment; Return stores the field's text as it
// stands (an empty name included), Escape abandons it, and focus changes leave the field open.
// Names are drawn as plain text. Main thread.
class EditableLabel : public QGraphicsObject {
    Q_OBJECT

public:
    struct Binding {
        std::function<QString()> get;
        std::function<void(const QString&)> set;
    };

    EditableLabel(Binding text, QString originalTitle, std::function<void()> onEditEnd = {},
                  QGraphicsItem* parent = nullptr);
    ~EditableLabel() override;

    // Told after every committed edit.
    void setDocumentWrapper(DocumentWrapper* wrapper);
    void setOriginalTitle(const QString& originalTitle);
    // The area the label paints in and the field takes.
    void setSize(const QSizeF& size);

    QString text() const;
    const QString& originalTitle() const { return m_originalTitle; }
    // The second run: " (reference)" when the name differs from the reference, else empty.
    QString referenceRun() const;
    QFont nameFont() const;
    QFont referenceFont() const;
    // The width both runs take on one line.
    double preferredWidth() const;

    bool isEditing() const { return m_editProcessGoing; }
    // The edit buffer: the field's text while editing, else the name.
    const QString& newValue() const { return m_newValue; }
    QLineEdit* field() const;

    void beginEdit();
    void commit();
    void cancel();

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
    // Takes the press, so the scene hands it the double click that follows.
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;

private:
    // Every change of the mode reloads the buffer from the name.
    void setEditProcessGoing(bool going);

    Binding m_text;
    QString m_originalTitle;
    std::function<void()> m_onEditEnd;
    QPointer<DocumentWrapper> m_documentWrapper;
    QSizeF m_size{100, 20};
    QString m_newValue;
    bool m_editProcessGoing = false;
    QPointer<QGraphicsProxyWidget> m_proxy;
    // What the last paint measured and elided, for the text and width it was made for.
    struct PaintedRuns {
        QString name;
        QString reference;
        double width = -1;
        double nameWidth = 0;
        double total = 0;
        QString elidedName;
        QString elidedReference;
    };
    PaintedRuns m_painted;
};
