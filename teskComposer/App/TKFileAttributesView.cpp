/*
 * Shows a dictionary as a column of row widgets and keeps the rows in step with it. Edits from the
 * rows come in through methods such as setValue() and renameKey(), which change the dictionary and
 * then call edited(). The dictionary's change signal schedules refresh() for the next event loop
 * turn; it compares keys and kinds with those last shown and either updates the rows or rebuilds
 * them. A dictionary entry gets a nested view of this same class whose callback is its parent's
 * edited(), so an edit at any depth reaches the outermost didEdit.
 */
#include "TKFileAttributesView.h"

#include "App/DialogPresenter.h"
#include "Document/ObservableDictionary.h"
#include "App/TKFileAttributesRowView.h"
#include "Files/AtomicFileWriter.h"

#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kNestedInset = 5;

// Traces beside the dialogs that tell the user: debug messages, off by default.
Q_LOGGING_CATEGORY(lcFileAttributes, "tk.document.attributes", QtInfoMsg)

// Reads a regular file whole; a FIFO, device or folder is refused before any read could block.
std::optional<QByteArray> readRegularFile(const QString& path, QString* error)
{
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before its type could
    // be checked.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    struct stat info {};
    // The type is asked of the open descriptor, not of the path, so the file checked is the file
    // read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        *error = QStringLiteral("It is not a regular file.");
        return std::nullopt;
    }
    QFile file;
    // Once open, the QFile closes the descriptor when it is destroyed, so the later returns need
    // no close of their own.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = file.errorString();
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    // readAll() has no failure result of its own: an empty array may be an empty file or an error,
    // and only error() tells them apart.
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return std::nullopt;
    }
    return bytes;
}

} // namespace

// The order is shared with valueTypeIndex() and defaultValue(), which use the same positions as
// plain numbers; a change here must be made in all three.
const QStringList TKFileAttributesView::valueTypeStrings{QStringLiteral("String"), QStringLiteral("Number"), QStringLiteral("Boolean"),
                                                         QStringLiteral("Data"), QStringLiteral("Dictionary")};

TKFileAttributesView::TKFileAttributesView(ObservableDictionary* dictionary, std::function<void()> didEdit, QWidget* parent)
    : QWidget(parent), m_dictionary(dictionary), m_didEdit(std::move(didEdit))
{
    setUp();
}

TKFileAttributesView::TKFileAttributesView(const TKDictionaryPtr& nested, std::function<void()> didEdit, QWidget* parent)
    : QWidget(parent), m_ownedDictionary(std::make_unique<ObservableDictionary>(nested)), m_didEdit(std::move(didEdit)), m_nested(true)
{
    // setUp() connects to m_dictionary and reads it, so the pointer must be set before that call.
    m_dictionary = m_ownedDictionary.get();
    setUp();
}

// Defined here because destroying the unique_ptr needs the complete ObservableDictionary, which
// the header only declares.
TKFileAttributesView::~TKFileAttributesView() = default;

void TKFileAttributesView::setUp()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_rowsWidget = new QWidget();
    m_rowsLayout = new QVBoxLayout(m_rowsWidget);
    m_rowsLayout->setContentsMargins(m_nested ? 0 : 6, m_nested ? 0 : 6, m_nested ? 0 : 6, 0);
    // This stretch stays the last item: rebuild() inserts the rows before it and stops removing
    // when it alone is left. It also keeps a few rows at the top instead of spreading them over
    // the height.
    m_rowsLayout->addStretch(1); // the end marker
    if (m_nested) {
        layout->addWidget(m_rowsWidget);
    } else {
        m_scrollArea = new QScrollArea();
        m_scrollArea->setWidgetResizable(true);
        m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        m_scrollArea->setWidget(m_rowsWidget);
        layout->addWidget(m_scrollArea, 1);
    }
    auto* buttonRow = new QHBoxLayout();
    buttonRow->setContentsMargins(kNestedInset, 0, 0, kNestedInset);
    auto* add = new QPushButton(QStringLiteral("+"));
    add->setFixedWidth(35);
    connect(add, &QPushButton::clicked, this, [this] { addEntry(); });
    buttonRow->addWidget(add);
    buttonRow->addStretch(1);
    layout->addLayout(buttonRow);

    // The signal reports later changes only, so the first rows come from the direct refresh()
    // below.
    m_connection = m_dictionary->objectWillChange.connect([this] { scheduleRefresh(); });
    refresh();
}

std::optional<TKFileAttributesView::RowKind> TKFileAttributesView::rowKind(const TKValue& value)
{
    switch (value.kind()) {
    case TKValue::Kind::Double: {
        // A real is shown rounded to the 32-bit float the number field edits.
        const double v = value.toDouble();
        // The range is checked before any narrowing: 0.1 gets a number row, while 1e39, above the
        // float maximum of about 3.4e38, gets none, and neither do infinities and NaN.
        if (std::isfinite(v) && std::abs(v) <= static_cast<double>(std::numeric_limits<float>::max()))
            return RowKind::number;
        return std::nullopt;
    }
    case TKValue::Kind::Float:
        return RowKind::number;
    case TKValue::Kind::Integer:
        return value.isFloat() ? std::optional(RowKind::number) : std::nullopt;
    case TKValue::Kind::Boolean: return RowKind::boolean;
    case TKValue::Kind::String: return RowKind::string;
    case TKValue::Kind::Bytes: return RowKind::data;
    case TKValue::Kind::Dictionary: return RowKind::dictionary;
    default: return std::nullopt;
    }
}

// Looks at the kind alone, unlike rowKind(): a real of 1e39 has index 1 although it gets no row.
int TKFileAttributesView::valueTypeIndex(const std::optional<TKValue>& value)
{
    if (!value)
        return 0;
    switch (value->kind()) {
    case TKValue::Kind::Boolean: return 2;
    case TKValue::Kind::Double:
    case TKValue::Kind::Float:
    case TKValue::Kind::Integer: return 1;
    case TKValue::Kind::Bytes: return 3;
    case TKValue::Kind::Dictionary: return 4;
    default: return 0;
    }
}

TKValue TKFileAttributesView::defaultValue(int valueTypeIndex)
{
    switch (valueTypeIndex) {
    case 1: return int64_t(0);
    case 2: return false;
    case 3: return QByteArray();
    // A new dictionary starts with one entry, so its nested editor has a row to show at once.
    case 4: return TKDictionary::make({{QString::fromLatin1(newAttributeKey), QStringLiteral("-")}});
    default: return QStringLiteral("-");
    }
}

void TKFileAttributesView::edited()
{
    if (m_didEdit)
        m_didEdit();
}

void TKFileAttributesView::setValueType(const QString& key, int index)
{
    const TKValue current = m_dictionary->dictionary()->value(key);
    // Choosing the kind an entry already has must not reset it: picking Number for 3.5 returns
    // here, and 3.5 is not replaced by 0.
    if (index < 0 || index >= valueTypeStrings.size() || valueTypeIndex(current.isNone() ? std::nullopt : std::optional(current)) == index)
        return;
    m_dictionary->setValue(key, defaultValue(index));
    edited();
}

bool TKFileAttributesView::renameKey(const QString& from, const QString& to)
{
    if (to.isEmpty() || !m_dictionary->renameKey(from, to))
        return false;
    edited();
    return true;
}

void TKFileAttributesView::setValue(const QString& key, const TKValue& value)
{
    const TKValue current = m_dictionary->dictionary()->value(key);
    // The kinds are compared as well, so a value of another kind is stored even where isEqual()
    // would call the two equal.
    if (current.kind() == value.kind() && current.isEqual(value))
        return;
    m_dictionary->setValue(key, value);
    edited();
}

void TKFileAttributesView::removeEntry(const QString& key)
{
    if (!m_dictionary->dictionary()->contains(key))
        return;
    m_dictionary->removeValue(key);
    edited();
}

// Tries the plain name first, then numbered ones from 2: with "newAttribute" and "newAttribute#2"
// taken, the loop runs twice and ends with "newAttribute#3".
QString TKFileAttributesView::addEntry()
{
    const QString base = QString::fromLatin1(newAttributeKey);
    QString key = base;
    for (int n = 2; m_dictionary->dictionary()->contains(key); ++n)
        key = base + QLatin1Char('#') + QString::number(n);
    m_dictionary->setValue(key, QString());
    edited();
    // Refreshing at once lets the caller find the new row under the returned key. A refresh
    // scheduled by the change itself may still follow; with the same keys and kinds it only shows
    // the values again.
    refresh();
    if (m_scrollArea) {
        // The scroll bar's range grows only when the layout has taken in the new row, so the
        // scrolling waits a turn. Nested views have no scroll area and skip this.
        QTimer::singleShot(0, this, [this] {
            if (QScrollBar* bar = m_scrollArea->verticalScrollBar())
                bar->setValue(bar->maximum());
        });
    }
    return key;
}

void TKFileAttributesView::loadData(const QString& key)
{
    const std::optional<QString> path = DialogPresenter::shared().chooseFileToOpen(window(), QStringLiteral("Choose a file to as data"));
    if (!path || path->isEmpty())
        return;
    QString error;
    const std::optional<QByteArray> bytes = readRegularFile(*path, &error);
    if (!bytes) {
        qCDebug(lcFileAttributes, "loading file didn't work out");
        DialogPresenter::shared().showError(window(), QStringLiteral("The file “%1” could not be loaded.").arg(*path), error);
        return;
    }
    // Going through setValue() means that loading the bytes the entry already holds does not count
    // as an edit.
    setValue(key, *bytes);
}

void TKFileAttributesView::saveData(const QString& key)
{
    const std::optional<QString> path = DialogPresenter::shared().chooseFileToSave(window(), QStringLiteral("Where to save the data?"));
    if (!path || path->isEmpty())
        return;
    // The value is read after the dialog has closed, so the file gets the entry's latest bytes; if
    // it no longer holds bytes, nothing is written.
    const TKValue value = m_dictionary->dictionary()->value(key);
    if (!value.isBytes())
        return;
    if (const files::WriteResult written = files::writeAtomically(*path, value.bytes()); !written) {
        qCDebug(lcFileAttributes, "saving file didn't work out");
        DialogPresenter::shared().showError(window(), QStringLiteral("The data could not be saved to “%1”.").arg(*path), written.error);
    }
}

// Null when the key has no row, be it absent, of a kind that is not shown, or added since the last
// refresh.
TKFileAttributesRowView* TKFileAttributesView::row(const QString& key) const
{
    for (TKFileAttributesRowView* row : m_rows) {
        if (row->key() == key)
            return row;
    }
    return nullptr;
}

std::vector<TKFileAttributesView::RowSignature> TKFileAttributesView::signature()
{
    std::vector<RowSignature> rows;
    const TKDictionaryPtr& values = m_dictionary->dictionary();
    for (const QString& key : m_dictionary->keys()) {
        if (const std::optional<RowKind> kind = rowKind(values->value(key)))
            rows.push_back({key, *kind});
    }
    return rows;
}

void TKFileAttributesView::scheduleRefresh()
{
    // Changes are announced before they are made: the rows follow on the next turn.
    if (m_refreshScheduled)
        return;
    // Several changes in one turn share a single refresh.
    m_refreshScheduled = true;
    QTimer::singleShot(0, this, [this] { refresh(); });
}

void TKFileAttributesView::refresh()
{
    // Cleared first, so that a change announced during the refresh can schedule another one.
    m_refreshScheduled = false;
    std::vector<RowSignature> rows = signature();
    // Same keys, kinds and order: the row widgets stay, and with them the focus and the text being
    // typed.
    if (rows == m_signature && rows.size() == m_rows.size()) {
        for (TKFileAttributesRowView* row : m_rows)
            row->showValue();
        return;
    }
    rebuild(rows);
    m_signature = std::move(rows);
}

void TKFileAttributesView::rebuild(const std::vector<RowSignature>& rows)
{
    // The old rows go after this turn: a field losing its focus may still report to its row.
    while (m_rowsLayout->count() > 1) {
        QLayoutItem* item = m_rowsLayout->takeAt(0);
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        // Deletes the layout item only; its widget was left to deleteLater() above.
        delete item;
    }
    // The old widgets live on until their deferred deletion, but rows(), row() and nestedViews()
    // must not hand them out any more.
    m_rows.clear();
    m_nestedViews.clear();
    // Counts layout positions, not entries, since a dictionary takes two: for a string, a
    // dictionary and a number the rows go to 0, 1 and 3, and the nested box to 2.
    int place = 0;
    for (const RowSignature& signature : rows) {
        auto* row = new TKFileAttributesRowView(this, signature.key, signature.kind);
        m_rows.push_back(row);
        m_rowsLayout->insertWidget(place++, row);
        if (signature.kind != RowKind::dictionary)
            continue;
        // The nested editor over the dictionary object itself, behind a divider.
        auto* box = new QWidget();
        auto* boxLayout = new QHBoxLayout(box);
        boxLayout->setContentsMargins(3, 0, 0, 0);
        auto* divider = new QFrame();
        divider->setFrameShape(QFrame::VLine);
        divider->setStyleSheet(QStringLiteral("color: gray"));
        boxLayout->addWidget(divider);
        boxLayout->addSpacing(kNestedInset);
        auto* nested = new TKFileAttributesView(m_dictionary->dictionary()->value(signature.key).dictionary(), [this] { edited(); });
        boxLayout->addWidget(nested, 1);
        m_nestedViews.push_back(nested);
        m_rowsLayout->insertWidget(place++, box);
    }
}
