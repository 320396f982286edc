/*
 * Paints a bound name with its reference and swaps it for a proxied line edit during an edit. The
 * name is not stored here: text() asks the binding each time, and m_newValue buffers the typed
 * text until commit writes it back. beginEdit, commit and cancel check m_editProcessGoing first,
 * and commit finishes through cancel, so the field is taken down in one place. Outside an edit,
 * paint reuses the measured and elided runs kept in m_painted.
 */
#include "EditableLabel.h"

#include "Document/Document.h"
#include "Document/DocumentWrapper.h"
#include "Editor/EditorColors.h"
#include "Editor/Views/PaintDetail.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGraphicsProxyWidget>
#include <QGraphicsSceneMouseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>

#include <algorithm>

namespace {

constexpr double referencePointSize = 11;

// The field of one edit: Escape is its own key, so it reaches the label instead of a dialog.
class LabelField : public QLineEdit {
public:
    std::function<void()> escaped;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // Once the callback is cleared, Escape goes to QLineEdit like any other key.
        if (event->key() == Qt::Key_Escape && escaped) {
            escaped();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
};

} // namespace

EditableLabel::EditableLabel(Binding text, QString originalTitle, std::function<void()> onEditEnd,
                             QGraphicsItem* parent)
    : QGraphicsObject(parent)
    , m_text(std::move(text))
    , m_originalTitle(std::move(originalTitle))
    , m_onEditEnd(std::move(onEditEnd))
{
}

EditableLabel::~EditableLabel() = default;

void EditableLabel::setDocumentWrapper(DocumentWrapper* wrapper)
{
    m_documentWrapper = wrapper;
}

void EditableLabel::setOriginalTitle(const QString& originalTitle)
{
    m_originalTitle = originalTitle;
    update();
}

void EditableLabel::setSize(const QSizeF& size)
{
    if (size == m_size)
        return;
    // Must precede the new size, because boundingRect is computed from m_size.
    prepareGeometryChange();
    m_size = size;
    if (m_proxy)
        m_proxy->setGeometry(boundingRect());
}

QString EditableLabel::text() const
{
    return m_text.get ? m_text.get() : QString();
}

QString EditableLabel::referenceRun() const
{
    if (text() == m_originalTitle)
        return {};
    // A name "Kick" with the original title "Sampler" gives " (Sampler)"; the leading space
    // separates the two runs.
    return QCoreApplication::translate("EditableLabel", " (%1)").arg(m_originalTitle);
}

QFont EditableLabel::nameFont() const
{
    QFont font;
    font.setBold(true);
    return font;
}

QFont EditableLabel::referenceFont() const
{
    QFont font;
    font.setPointSizeF(referencePointSize);
    return font;
}

double EditableLabel::preferredWidth() const
{
    return QFontMetricsF(nameFont()).horizontalAdvance(text())
         + QFontMetricsF(referenceFont()).horizontalAdvance(referenceRun());
}

QLineEdit* EditableLabel::field() const
{
    return m_proxy ? qobject_cast<QLineEdit*>(m_proxy->widget()) : nullptr;
}

// Reloading on both changes gives the field its starting text on the way in and drops the typed
// text on the way out.
void EditableLabel::setEditProcessGoing(bool going)
{
    m_editProcessGoing = going;
    m_newValue = text();
    update();
}

void EditableLabel::beginEdit()
{
    if (m_editProcessGoing)
        return;
    // Comes before the field is filled, because it loads m_newValue with the current name.
    setEditProcessGoing(true);
    auto* field = new LabelField;
    field->setText(m_newValue);
    // textEdited reports the user's typing but not setText, so text set from code does not reach
    // the buffer.
    connect(field, &QLineEdit::textEdited, this, [this](const QString& value) { m_newValue = value; });
    connect(field, &QLineEdit::returnPressed, this, &EditableLabel::commit);
    field->escaped = [this] { cancel(); };
    auto* proxy = new QGraphicsProxyWidget(this);
    proxy->setWidget(field);
    proxy->setGeometry(boundingRect());
    m_proxy = proxy;
    // The proxy takes the focus within the scene, and the field takes it within the proxy.
    proxy->setFocus();
    field->setFocus();
    field->selectAll();
}

// The order matters: the buffer is stored before cancel, which reloads it from the binding, and
// m_onEditEnd runs last, when the label has already left edit mode.
void EditableLabel::commit()
{
    if (!m_editProcessGoing)
        return;
    if (m_text.set)
        m_text.set(m_newValue);
    if (m_documentWrapper)
        Q_EMIT m_documentWrapper->objectWillChange();
    cancel();
    if (m_onEditEnd)
        m_onEditEnd();
}

void EditableLabel::cancel()
{
    if (!m_editProcessGoing)
        return;
    if (QGraphicsProxyWidget* proxy = m_proxy) {
        // From here field() answers null, and a new edit can create its own proxy while the old
        // one still waits for deletion.
        m_proxy = nullptr;
        if (auto* field = static_cast<LabelField*>(proxy->widget()))
            field->escaped = nullptr;
        // Dropped once the field's signal has returned.
        proxy->hide();
        proxy->deleteLater();
    }
    setEditProcessGoing(false);
}

QRectF EditableLabel::boundingRect() const
{
    return QRectF(QPointF(0, 0), m_size);
}

void EditableLabel::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    if (m_editProcessGoing || !PaintDetail::drawsText(*painter, nameFont()))
        return;
    const QRectF area = boundingRect();
    const QString name = text();
    const QString reference = referenceRun();
    // Measuring and eliding shape the text: done again only when the text or the room changes.
    if (name != m_painted.name || reference != m_painted.reference || area.width() != m_painted.width) {
        // The cached width starts at -1, which matches no real width, so the first paint measures.
        const QFontMetricsF nameMetrics(nameFont());
        const QFontMetricsF referenceMetrics(referenceFont());
        m_painted.name = name;
        m_painted.reference = reference;
        m_painted.width = area.width();
        // The name has first claim on the room. In a width of 100, a name of 70 and a reference of
        // 50 give a total of 100, leaving 30 for the elided reference. A name of 120 is cut to 100
        // and leaves the reference nothing.
        m_painted.nameWidth = std::min(nameMetrics.horizontalAdvance(name), area.width());
        // The two runs stay on one line, centred; what does not fit is elided.
        m_painted.total = std::min(area.width(), m_painted.nameWidth + referenceMetrics.horizontalAdvance(reference));
        m_painted.elidedName = nameMetrics.elidedText(name, Qt::ElideRight, m_painted.nameWidth);
        const double referenceWidth = m_painted.total - m_painted.nameWidth;
        m_painted.elidedReference = reference.isEmpty() || referenceWidth <= 0
                                        ? QString()
                                        : referenceMetrics.elidedText(reference, Qt::ElideRight, referenceWidth);
    }
    const double nameWidth = m_painted.nameWidth;
    // Half of the unused room goes to the left: runs totalling 60 in a width of 100 start at 20.
    const double left = area.left() + (area.width() - m_painted.total) * 0.5;
    // Read at each paint rather than cached, so the text follows a change of appearance at the
    // next repaint.
    painter->setPen(EditorColors::currentAppearance() == EditorColors::Appearance::dark ? Qt::white : Qt::black);
    painter->setFont(nameFont());
    painter->drawText(QRectF(left, area.top(), nameWidth, area.height()),
                      Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, m_painted.elidedName);
    const double referenceWidth = m_painted.total - nameWidth;
    if (reference.isEmpty() || referenceWidth <= 0)
        return;
    painter->setFont(referenceFont());
    painter->drawText(QRectF(left + nameWidth, area.top(), referenceWidth, area.height()),
                      Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, m_painted.elidedReference);
}

void EditableLabel::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QGraphicsObject::mousePressEvent(event);
        return;
    }
    event->accept();
}

void EditableLabel::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QGraphicsObject::mouseDoubleClickEvent(event);
        return;
    }
    // During an edit this has no effect, as beginEdit returns at once.
    beginEdit();
    event->accept();
}
