/*
 * Lets the user set a date formatter's time zone, date style, time style and custom pattern. The
 * pickers deal in tags that are positions in a list: allCases for the styles,
 * timeZoneIdentifiers() for the zones. A change by the user goes through write() to one setter,
 * and refresh() brings the controls in line with the patch, including which of them are enabled.
 * The items are built once, in the constructor, so both lists must keep their order while the
 * panel lives.
 */
#include "TKPatchDateFormatterInspectorView.h"

#include "Maker/ZRPicker.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>

using Style = TKPatchDateFormatter::TKFormattingStyleType;

namespace {

// Makes a picker with one item per style, labelled with the style's raw value. The date and the
// time style each get their own. The picker has no parent yet; it gets one when its row joins the
// panel's layout.
ZRPicker* stylePicker()
{
    auto* picker = new ZRPicker();
    std::vector<ZRMenuItemSpec> items;
    for (size_t index = 0; index < TKPatchDateFormatter::allCases.size(); ++index)
        items.push_back(ZRMenuItemSpec::regular(TKPatchDateFormatter::rawValue(TKPatchDateFormatter::allCases[index]), int64_t(index)));
    picker->setItems(std::move(items));
    return picker;
}

// Finds the style's position in allCases by a linear search. A style missing from the list would
// give allCases.size(), one past the last tag, since find() then returns the end.
int64_t styleTag(Style style)
{
    return std::find(TKPatchDateFormatter::allCases.begin(), TKPatchDateFormatter::allCases.end(), style) -
           TKPatchDateFormatter::allCases.begin();
}

// The inverse of styleTag(). With N styles the tags 0 to N - 1 give a style, while -1 and N give
// nullopt, on which the callers write nothing.
std::optional<Style> styleOfTag(qint64 tag)
{
    if (tag < 0 || size_t(tag) >= TKPatchDateFormatter::allCases.size())
        return std::nullopt;
    return TKPatchDateFormatter::allCases[size_t(tag)];
}

// Puts a title and one or two widgets side by side. A single widget follows the title; with two,
// the first goes before the title and the second after it, as with the time zone's check box and
// picker.
QHBoxLayout* row(const QString& title, QWidget* first, QWidget* second = nullptr)
{
    auto* layout = new QHBoxLayout();
    layout->setSpacing(8);
    if (second)
        layout->addWidget(first);
    layout->addWidget(new QLabel(title));
    layout->addWidget(second ? second : first);
    return layout;
}

} // namespace

const QString& TKPatchDateFormatterInspectorView::patternHelpText()
{
    // The lambda runs on the first call only; later calls return a reference to the same string.
    static const QString text = [] {
        const std::pair<const char*, const char*> lines[] = {
            {"G", "Era designator (Text)"},
            {"y", "Year (Number)"},
            {"M", "Month in year (Text and Number"},
            {"d", "Day in month (Number)"},
            {"h", "Hour in am/pm (1~12) (Number)"},
            {"H", "Hour in day (0~23) (Number)"},
            {"m", "Minute in hour (Number)"},
            {"s", "Second in minute (Number)"},
            {"S", "Millisecond (Number)"},
            {"E", "Day in week (Text)"},
            {"D", "Day in year (Number)"},
            {"F", "Day of week in month (Number)"},
            {"w", "Week in year (Number)"},
            {"W", "Week in month (Number)"},
            {"a", "AM/PM marker (Text)"},
            {"k", "Hour in day (1~24) (Number)"},
            {"K", "Hour in am/pm (0~11) (Number)"},
            {"Z", "Time zone (Text)"},
            {"'", "Escape for text"},
            {"\"", "Single quote"},
        };
        QStringList joined;
        for (const auto& [character, description] : lines)
            joined << QStringLiteral("    ") + QLatin1String(character) + QStringLiteral("       ") + QLatin1String(description);
        return joined.join(QLatin1Char('\n'));
    }();
    return text;
}

TKPatchDateFormatterInspectorView::TKPatchDateFormatterInspectorView(const std::shared_ptr<TKPatchDateFormatter>& patch,
                                                                     QWidget* parent)
    : TKPatchInspector(patch, parent), m_timeZoneToggle(new QCheckBox()), m_timeZonePicker(new ZRPicker()),
      m_dateStylePicker(stylePicker()), m_timeStylePicker(stylePicker()), m_patternField(new QLineEdit()),
      m_helpLabel(new QLabel(patternHelpText()))
{
    std::vector<ZRMenuItemSpec> zones;
    const QStringList& identifiers = TKPatchDateFormatter::timeZoneIdentifiers();
    for (qsizetype index = 0; index < identifiers.size(); ++index)
        zones.push_back(ZRMenuItemSpec::regular(identifiers[index], index));
    m_timeZonePicker->setItems(std::move(zones));
    m_timeZonePicker->setMaxVisibleItems(20);
    m_patternField->setPlaceholderText(tr("Custom Style"));
    // Plain text keeps the runs of spaces that indent the help lines and set the letters apart;
    // rich text would collapse them.
    m_helpLabel->setTextFormat(Qt::PlainText);
    // The label's own palette can't be changed in place, so a copy is altered and set back.
    QPalette gray = m_helpLabel->palette();
    gray.setColor(QPalette::WindowText, Qt::gray);
    m_helpLabel->setPalette(gray);
    auto* divider = new QFrame();
    divider->setFrameShape(QFrame::HLine);
    auto* patternTitle = new QLabel(tr("Format Pattern"));

    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addLayout(row(tr("Custom Time Zone:"), m_timeZoneToggle, m_timeZonePicker));
    layout->addLayout(row(tr("Date Formatting Style"), m_dateStylePicker));
    layout->addLayout(row(tr("Time Formatting Style"), m_timeStylePicker));
    layout->addWidget(divider);
    layout->addWidget(patternTitle, 0, Qt::AlignHCenter);
    layout->addWidget(m_patternField);
    layout->addWidget(m_helpLabel, 0, Qt::AlignHCenter);

    connect(m_timeZoneToggle, &QCheckBox::toggled, this,
            [this](bool on) { write([on](TKPatchDateFormatter& formatter) { formatter.setTimeZoneActivityFlag(on); }); });
    connect(m_timeZonePicker, &ZRPicker::valuePicked, this, [this](qint64 tag) {
        const QStringList& identifiers = TKPatchDateFormatter::timeZoneIdentifiers();
        // Keeps the index below within the list; a tag outside it leaves the patch as it is.
        if (tag < 0 || tag >= identifiers.size())
            return;
        const QString identifier = identifiers[tag];
        write([&identifier](TKPatchDateFormatter& formatter) { formatter.setSelectedTimeZoneIdentifier(identifier); });
    });
    connect(m_dateStylePicker, &ZRPicker::valuePicked, this, [this](qint64 tag) {
        if (const std::optional<Style> style = styleOfTag(tag))
            write([style](TKPatchDateFormatter& formatter) { formatter.setDateFormattingStyleType(*style); });
    });
    connect(m_timeStylePicker, &ZRPicker::valuePicked, this, [this](qint64 tag) {
        if (const std::optional<Style> style = styleOfTag(tag))
            write([style](TKPatchDateFormatter& formatter) { formatter.setTimeFormattingStyleType(*style); });
    });
    // textEdited reports typing by the user and not QLineEdit::setText(), so filling the field
    // from code doesn't write the pattern back.
    connect(m_patternField, &QLineEdit::textEdited, this, [this](const QString& pattern) {
        write([&pattern](TKPatchDateFormatter& formatter) { formatter.setCustomFormattingStyleType(pattern); });
    });
    refreshControls();
}

void TKPatchDateFormatterInspectorView::refresh(TKPatchDateFormatter& patch)
{
    // setChecked() emits toggled only when the state changes, and the value it would report is the
    // one the patch already holds.
    m_timeZoneToggle->setChecked(patch.timeZoneActivityFlag());
    // indexOf() gives -1 for a zone that isn't in the list; the picker then gets nullopt instead
    // of a tag without an item.
    const qsizetype zone = TKPatchDateFormatter::timeZoneIdentifiers().indexOf(patch.selectedTimeZone().identifier());
    m_timeZonePicker->setValue(zone < 0 ? std::nullopt : std::optional<int64_t>(zone));
    // While the flag is off the picker still shows the stored zone, but the user can't change it.
    m_timeZonePicker->setEnabled(patch.timeZoneActivityFlag());
    m_dateStylePicker->setValue(styleTag(patch.dateFormattingStyleType()));
    m_timeStylePicker->setValue(styleTag(patch.timeFormattingStyleType()));
    // One Custom style isn't enough: with a Custom date style and another time style the field is
    // disabled, though it still shows the stored pattern.
    m_patternField->setEnabled(patch.dateFormattingStyleType() == Style::Custom && patch.timeFormattingStyleType() == Style::Custom);
    setText(m_patternField, patch.customFormattingStyleType());
}
