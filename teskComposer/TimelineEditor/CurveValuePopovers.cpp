#include "CurveValuePopovers.h"

#include "Patches/Timeline/TimeValue.h"
#include "TKNumberText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

double curveTypedNumber(QStringView text)
{
    const std::optional<double> number = TKParseDouble(text);
    return number && std::isfinite(*number) ? *number : 0.0;
}

// ---- Read-out

CurveDragReadout::CurveDragReadout(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    m_label = new QLabel(this);
    m_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_label);
    hide();
}

void CurveDragReadout::show(QPointF pointer, double radius, QPointF modelPoint)
{
    m_label->setText(QStringLiteral("T: %1\nV: %2").arg(TKFormatFixed(modelPoint.x(), 4), TKFormatFixed(modelPoint.y(), 4)));
    adjustSize();
    const double offset = 25.0 + radius;
    move(QPointF(pointer.x() + offset, pointer.y() + offset - height() / 2.0).toPoint());
    QWidget::show();
    raise();
}

QString CurveDragReadout::text() const { return m_label->text(); }

// ---- Manual input

namespace {

QString curveModeName(CurveValueInput::Mode mode)
{
    return mode == CurveValueInput::Mode::relative ? QStringLiteral("relative") : QStringLiteral("absolute");
}

} // namespace

CurveValueInput::CurveValueInput(TimelinesPtr store, TimeValuePtr point, TimeValuePtr anchor, QWidget* parent)
    : QWidget(parent, Qt::Popup), m_store(std::move(store)), m_point(std::move(point)), m_anchor(std::move(anchor))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);

    if (m_anchor) {
        m_modeButton = new QPushButton(this);
        connect(m_modeButton, &QPushButton::clicked, this, &CurveValueInput::toggleModeList);
        layout->addWidget(m_modeButton, 0, Qt::AlignHCenter);
        m_modeList = new QWidget(this);
        auto* list = new QVBoxLayout(m_modeList);
        list->setContentsMargins(0, 0, 0, 0);
        m_relativeButton = new QPushButton(QStringLiteral("relative"), m_modeList);
        m_absoluteButton = new QPushButton(QStringLiteral("absolute"), m_modeList);
        list->addWidget(m_relativeButton);
        list->addWidget(m_absoluteButton);
        connect(m_relativeButton, &QPushButton::clicked, this, [this] {
            setMode(Mode::relative);
            toggleModeList();
        });
        connect(m_absoluteButton, &QPushButton::clicked, this, [this] {
            setMode(Mode::absolute);
            toggleModeList();
        });
        m_modeList->hide();
        layout->addWidget(m_modeList);
    }

    m_fields = new QWidget(this);
    auto* fields = new QVBoxLayout(m_fields);
    fields->setContentsMargins(0, 0, 0, 0);
    const auto row = [&](const QString& label, const QString& placeholder) {
        auto* line = new QHBoxLayout;
        line->addWidget(new QLabel(label, m_fields));
        auto* field = new QLineEdit(m_fields);
        field->setPlaceholderText(placeholder);
        line->addWidget(field);
        fields->addLayout(line);
        return field;
    };
    m_time = row(QStringLiteral("Time: "), QStringLiteral("Enter Time"));
    m_value = row(QStringLiteral("Value: "), QStringLiteral("Enter Value"));
    layout->addWidget(m_fields);
    for (QLineEdit* field : {m_time, m_value}) {
        connect(field, &QLineEdit::textEdited, this, [this, field](const QString& text) {
            m_typingField = field;
            write(field == m_time, text);
        });
        connect(field, &QLineEdit::editingFinished, this, [this, field] {
            if (m_typingField == field)
                m_typingField = nullptr;
        });
        connect(field, &QLineEdit::returnPressed, this, &QWidget::close);
    }
    updateModeTitle();
    showNumbers(true);
}

void CurveValueInput::setMode(Mode mode)
{
    m_mode = mode;
    m_typingField = nullptr;
    updateModeTitle();
    showNumbers(true); // the fields show other numbers now
}

void CurveValueInput::toggleModeList()
{
    m_modeListShown = !m_modeListShown;
    if (m_modeList) {
        m_modeList->setVisible(m_modeListShown);
        m_fields->setVisible(!m_modeListShown);
    }
    updateModeTitle();
}

void CurveValueInput::updateModeTitle()
{
    if (m_modeButton)
        m_modeButton->setText((m_modeListShown ? QStringLiteral("▼ ") : QStringLiteral("▶ ")) + curveModeName(m_mode));
}

void CurveValueInput::refresh() { showNumbers(false); }

void CurveValueInput::showNumbers(bool all)
{
    if (!m_point)
        return;
    const bool absolute = m_mode == Mode::absolute && m_anchor;
    const double time = m_point->time() + (absolute ? m_anchor->time() : 0.0);
    const double value = m_point->value() + (absolute ? m_anchor->value() : 0.0);
    for (auto [field, number] : {std::pair{m_time, time}, std::pair{m_value, value}}) {
        if (all || (!field->hasFocus() && field != m_typingField))
            field->setText(TKFormatFixed(number, 4));
    }
}

void CurveValueInput::write(bool time, const QString& text)
{
    if (!m_point)
        return;
    const double number = curveTypedNumber(text);
    {
        const Timelines::EditScope scope(m_store);
        const bool absolute = m_mode == Mode::absolute && m_anchor;
        if (time)
            m_point->setTime(number - (absolute ? m_anchor->time() : 0.0));
        else
            m_point->setValue(number - (absolute ? m_anchor->value() : 0.0));
    }
    if (m_edited)
        m_edited();
}
