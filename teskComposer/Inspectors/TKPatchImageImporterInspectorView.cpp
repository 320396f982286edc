/*
 * Edits an image importer's colour correction, download mode, cache use and cache size limit. A
 * check box writes its flag when toggled; the size field is parsed by cacheSizeOfText() on each
 * edit and the number written straight away. refresh() loads all four controls from the patch. The
 * size field is enabled only while the cache is in use, which both the cache's slot and refresh()
 * see to.
 */
#include "TKPatchImageImporterInspectorView.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <charconv>

// Reads the text as a decimal number with an optional plus sign. Both "12" and "+12" give 12; text
// that isn't a number from end to end, such as "12a", " 12" or "+-5", gives 0, so the caller can't
// tell it from a typed 0.
uint64_t TKPatchImageImporterInspectorView::cacheSizeOfText(const QString& text)
{
    QByteArray digits = text.toLatin1();
    if (text.size() != digits.size() || digits.isEmpty())
        return 0;
    if (digits.startsWith('+'))
        digits.remove(0, 1);
    else if (digits.startsWith('-')) {
        // "-0" reads as zero; any other negative number is refused, which gives zero too.
        return 0;
    }
    // A lone "+" leaves nothing after its sign is removed, so the empty test must come before
    // front().
    if (digits.isEmpty() || digits.front() < '0' || digits.front() > '9')
        return 0;
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.constData(), digits.constData() + digits.size(), value, 10);
    // from_chars() stops at the first character that isn't a digit: "12a" yields 12 but leaves end
    // short of the text. A number above 18446744073709551615 doesn't fit and sets the error.
    if (error != std::errc() || end != digits.constData() + digits.size())
        return 0;
    return value;
}

TKPatchImageImporterInspectorView::TKPatchImageImporterInspectorView(const std::shared_ptr<TKPatchImageImporter>& patch, QWidget* parent)
    : TKPatchInspector(patch, parent),
      m_colorCorrection(new QCheckBox()),
      m_synchronousDownload(new QCheckBox()),
      m_useCache(new QCheckBox()),
      m_maxCacheSize(new QLineEdit())
{
    m_maxCacheSize->setPlaceholderText(tr("Max Cache Size"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    // Adds a label and its control as one row, with a line beneath it if divider is set. The last
    // row goes without.
    const auto addRow = [&](const QString& label, QWidget* control, bool divider) {
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        row->addWidget(new QLabel(label));
        row->addWidget(control);
        layout->addLayout(row);
        if (divider) {
            auto* line = new QFrame();
            line->setFrameShape(QFrame::HLine);
            layout->addWidget(line);
        }
    };
    addRow(tr("Color Correction"), m_colorCorrection, true);
    addRow(tr("Synchronous Download"), m_synchronousDownload, true);
    addRow(tr("Use Cache"), m_useCache, true);
    addRow(tr("Max Cache Size"), m_maxCacheSize, false);

    connect(m_colorCorrection, &QCheckBox::toggled, this, [this](bool on) {
        write([on](TKPatchImageImporter& importer) { importer.setColorCorrection(on); });
    });
    connect(m_synchronousDownload, &QCheckBox::toggled, this, [this](bool on) {
        write([on](TKPatchImageImporter& importer) { importer.setSynchronousDownload(on); });
    });
    connect(m_useCache, &QCheckBox::toggled, this, [this](bool on) {
        // Done here as well as in refresh(), so the field follows the check box at once.
        m_maxCacheSize->setEnabled(on);
        write([on](TKPatchImageImporter& importer) { importer.setUseCache(on); });
    });
    // Text that doesn't parse writes 0 and doesn't keep the previous size, so emptying the field
    // sets the limit to 0.
    connect(m_maxCacheSize, &QLineEdit::textEdited, this, [this](const QString& text) {
        write([size = cacheSizeOfText(text)](TKPatchImageImporter& importer) { importer.setMaxCacheSize(size); });
    });
    refreshControls();
}

void TKPatchImageImporterInspectorView::refresh(TKPatchImageImporter& patch)
{
    m_colorCorrection->setChecked(patch.colorCorrection());
    m_synchronousDownload->setChecked(patch.synchronousDownload());
    m_useCache->setChecked(patch.useCache());
    m_maxCacheSize->setEnabled(patch.useCache());
    // Plain decimal digits, which cacheSizeOfText() reads back to the same number.
    setText(m_maxCacheSize, QString::number(patch.maxCacheSize()));
}
