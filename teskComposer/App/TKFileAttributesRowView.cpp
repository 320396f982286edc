/*
 * Shows one dictionary entry as a row: its key, a control chosen by the row's kind, a menu of
 * kinds and a remove button. The row keeps no copy of the value: showValue() reads it from the
 * owner's dictionary, and every edit goes to the owner under m_key. Since showing and editing use
 * the same controls, the signals and guards are chosen so that a refresh does not write back to
 * the dictionary or disturb typing.
 */
#include "TKFileAttributesRowView.h"

#include "Document/ObservableDictionary.h"
#include "Maker/ZRTextField.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleValidator>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cmath>

namespace {

constexpr int kKeyFieldWidth = 200;
constexpr int kValueFieldWidth = 190;
constexpr int kKindMenuWidth = 110;
constexpr int kRemoveButtonWidth = 35;
// Space put before the check box, which is far narrower than the value fields.
constexpr int kToggleSpace = 130;

// Shared by the validator and commitText(), so both read a number alike whatever the system's
// language: the decimal separator is a point, and "1,000" is refused.
QLocale numberLocale()
{
    QLocale locale = QLocale::c();
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return locale;
}

QFont smallFont(QFont font)
{
    font.setPointSizeF(11);
    return font;
}

} // namespace

// Writes at most four decimals and drops trailing zeros: 1.5 becomes "1.5000", then "1.5". For
// 100, "100.0000" is cut to "100." and then "100"; the point stops the loop before the integer's
// own zeros. Infinities and NaN have no decimals to trim and return early.
QString TKFileAttributesRowView::numberText(float value)
{
    if (!std::isfinite(value))
        return QString::number(static_cast<double>(value));
    QString text = QString::number(static_cast<double>(value), 'f', 4);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    // A tiny negative value rounds to this: -0.00001 gives "-0.0000", which is trimmed to "-0".
    if (text == QLatin1String("-0"))
        text = QStringLiteral("0");
    return text;
}

TKFileAttributesRowView::TKFileAttributesRowView(TKFileAttributesView* owner, const QString& key, RowKind kind, QWidget* parent)
    : QWidget(parent), m_owner(owner), m_key(key), m_kind(kind)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    m_keyField = new ZRTextField();
    m_keyField->setText(key);
    m_keyField->setAlignment(Qt::AlignLeft);
    m_keyField->setSelectAllOnMouseDown(true);
    m_keyField->setAllowSpaceKey(false);
    m_keyField->setFixedWidth(kKeyFieldWidth);
    // Sent on Return and again when the focus leaves; commitKey() ignores the repeat if the text
    // equals the key.
    connect(m_keyField, &QLineEdit::editingFinished, this, [this] { commitKey(); });
    layout->addWidget(m_keyField);
    layout->addStretch(1);

    switch (kind) {
    case RowKind::boolean:
        layout->addSpacing(kToggleSpace);
        m_toggle = new QCheckBox();
        connect(m_toggle, &QCheckBox::toggled, this, [this](bool on) { m_owner->setValue(m_key, on); });
        layout->addWidget(m_toggle);
        break;
    case RowKind::string:
    case RowKind::number:
        m_textField = new QLineEdit();
        m_textField->setFixedWidth(kValueFieldWidth);
        if (kind == RowKind::number) {
            auto* validator = new QDoubleValidator(m_textField);
            validator->setLocale(numberLocale());
            validator->setNotation(QDoubleValidator::StandardNotation);
            // The same four decimals that numberText() writes, so a shown number is also valid
            // input.
            validator->setDecimals(4);
            m_textField->setValidator(validator);
            // Leaving the field tidies the text, "1.50" to "1.5". After Return the field still has
            // the focus, so showValue() leaves the text as typed.
            connect(m_textField, &QLineEdit::editingFinished, this, [this] { showValue(); });
        }
        // textEdited is sent for the user's typing only, not for setText(), so showValue() can
        // fill the field without storing anything.
        connect(m_textField, &QLineEdit::textEdited, this, [this](const QString& text) { commitText(text); });
        layout->addWidget(m_textField);
        break;
    case RowKind::data: {
        m_byteCount = new QLabel();
        m_byteCount->setFont(smallFont(m_byteCount->font()));
        // The label's own width is ignored, so a long count cannot push the buttons out of the
        // fixed-width box.
        m_byteCount->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        m_loadButton = new QPushButton(QStringLiteral("Load..."));
        m_saveButton = new QPushButton(QStringLiteral("Save..."));
        for (QPushButton* button : {m_loadButton, m_saveButton})
            button->setFont(smallFont(button->font()));
        connect(m_loadButton, &QPushButton::clicked, this, [this] { m_owner->loadData(m_key); });
        connect(m_saveButton, &QPushButton::clicked, this, [this] { m_owner->saveData(m_key); });
        auto* box = new QWidget();
        auto* boxLayout = new QHBoxLayout(box);
        boxLayout->setContentsMargins(1, 1, 1, 1);
        boxLayout->addWidget(m_byteCount, 1);
        boxLayout->addWidget(m_loadButton);
        boxLayout->addWidget(m_saveButton);
        boxLayout->addStretch(1);
        box->setFixedWidth(kValueFieldWidth + 60);
        layout->addWidget(box);
        break;
    }
    // A dictionary entry gets no value control, only the key, the menu and the button.
    case RowKind::dictionary:
        break;
    }

    m_kindMenu = new QComboBox();
    m_kindMenu->addItems(TKFileAttributesView::valueTypeStrings);
    m_kindMenu->setFixedWidth(kKindMenuWidth);
    // activated is sent only for a user's choice; the setCurrentIndex() in showValue() therefore
    // does not convert the entry.
    connect(m_kindMenu, &QComboBox::activated, this, [this](int index) { m_owner->setValueType(m_key, index); });
    layout->addWidget(m_kindMenu);

    m_removeButton = new QPushButton(QStringLiteral("-"));
    m_removeButton->setFixedWidth(kRemoveButtonWidth);
    connect(m_removeButton, &QPushButton::clicked, this, [this] { m_owner->removeEntry(m_key); });
    layout->addWidget(m_removeButton);

    // Has to come last, as it uses the kind menu and the control built for this kind.
    showValue();
}

TKValue TKFileAttributesRowView::currentValue() const
{
    return m_owner->dictionary().dictionary()->value(m_key);
}

// Refreshes the controls from the dictionary. A value that is missing or not of the row's kind
// shows as unchecked, empty, 0 or 0 bytes.
void TKFileAttributesRowView::showValue()
{
    const TKValue value = currentValue();
    m_kindMenu->setCurrentIndex(TKFileAttributesView::valueTypeIndex(value.isNone() ? std::nullopt : std::optional(value)));
    switch (m_kind) {
    case RowKind::boolean: {
        // setChecked() would otherwise send toggled, whose handler stores the value.
        const QSignalBlocker blocker(m_toggle);
        m_toggle->setChecked(value.isBoolean() && value.toBool());
        break;
    }
    case RowKind::string:
        if (!m_textField->hasFocus())
            m_textField->setText(value.isString() ? value.string() : QString());
        break;
    case RowKind::number:
        // Typing stores a value at each keystroke, so a refresh can arrive in mid-edit: on the way
        // to "1.05", the text "1.0" is stored as 1 and would be rewritten as "1".
        if (!m_textField->hasFocus())
            m_textField->setText(numberText(value.isNumber() ? value.toFloat() : 0.0F));
        break;
    case RowKind::data:
        m_byteCount->setText(QStringLiteral("%1 bytes").arg(static_cast<long long>(value.isBytes() ? value.bytes().size() : 0)));
        break;
    case RowKind::dictionary:
        break;
    }
}

void TKFileAttributesRowView::commitKey()
{
    const QString typed = m_keyField->text();
    if (typed == m_key)
        return;
    // A refused name goes back to the entry's key.
    if (!m_owner->renameKey(m_key, typed))
        m_keyField->setText(m_key);
}

void TKFileAttributesRowView::commitText(const QString& text)
{
    if (m_kind == RowKind::string) {
        m_owner->setValue(m_key, text);
        return;
    }
    bool ok = false;
    // Text that is not yet a number, such as an empty field or a lone "-", stores nothing, and the
    // entry keeps its last number.
    const float number = numberLocale().toFloat(text, &ok);
    if (ok && std::isfinite(number))
        m_owner->setValue(m_key, number);
}
