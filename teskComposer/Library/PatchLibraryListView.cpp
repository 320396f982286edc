/*
 * Builds a column of search field, list and legend, and keeps the list in step with the search
 * text. A text change runs refilter(), which gets the matching names from PatchLibraryFilter,
 * turns them into items and hands them to the model; the list then draws its rows through the
 * delegate. Mouse button events on the list's viewport pass through eventFilter() first: those on
 * a row's information button stop there and may open the description popover, while the others go
 * on to the list for selection and dragging.
 */
#include "PatchLibraryListView.h"

#include "App/ScrollViewCleaner.h"
#include "Editor/EditorColors.h"
#include "Editor/PatchLibraryFilter.h"
#include "Library/PatchDescriptionPopover.h"
#include "Library/PatchLibraryModel.h"
#include "Library/PatchListItemView.h"
#include "Library/SearchView.h"

#include <QHBoxLayout>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// One chip of the legend: the text, one line in the system font at 9 points, on the mode's colour.
class LegendChip : public QWidget {
public:
    static constexpr int horizontalPadding = 5;
    static constexpr int verticalPadding = 2;
    static constexpr qreal cornerRadius = 2.0;

    LegendChip(TKPlugInExecutionMode mode, const QString& text, QWidget* parent)
        : QWidget(parent)
        , m_colorName(EditorColors::executionModeColorName(mode))
        , m_text(text)
    {
        QFont chipFont = font();
        chipFont.setPointSizeF(9.0);
        setFont(chipFont);
        setAccessibleName(text);
        // Fixed in both directions, so the layout gives the chip exactly its sizeHint() and the
        // stretches at both ends of the legend take the spare width.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QString text() const { return m_text; }

    QSize sizeHint() const override
    {
        // Measures with the widget's own font, which the constructor has already set to the chip's
        // size. A text 40 wide in a font 12 high gives a chip of 50 x 16.
        const QFontMetrics metrics = fontMetrics();
        return {metrics.horizontalAdvance(m_text) + 2 * horizontalPadding, metrics.height() + 2 * verticalPadding};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath chip;
        chip.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
        painter.fillPath(chip, EditorColors::color(m_colorName));
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, m_text);
    }

private:
    EditorColors::Name m_colorName;
    QString m_text;
};

} // namespace

PatchLibraryListView::PatchLibraryListView(const TKPatchLibrary& patchProvider, qreal cellHeight, const QString& searchString,
                                           QWidget* parent)
    : QWidget(parent)
    , m_patchProvider(&patchProvider)
{
    m_searchView = new SearchView(this);
    // Set before searchStringChanged is connected, so the initial text cannot reach refilter()
    // while m_model is still null. The call at the end of the constructor does the first fill.
    m_searchView->setSearchString(searchString);

    m_model = new PatchLibraryModel(this);
    m_itemView = new PatchListItemView(cellHeight, this);
    m_listView = new QListView(this);
    m_listView->setModel(m_model);
    m_listView->setItemDelegate(m_itemView);
    // Lets the list measure one row and reuse the result, which holds because the delegate gives
    // every row the same height.
    m_listView->setUniformItemSizes(true);
    m_listView->setFrameShape(QFrame::NoFrame);
    m_listView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_listView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_listView->setDragEnabled(true);
    m_listView->setDragDropMode(QAbstractItemView::DragOnly);
    m_listView->setDefaultDropAction(Qt::CopyAction);
    m_listView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Clicking a row therefore leaves the keyboard focus where it is, for instance in the search
    // field.
    m_listView->setFocusPolicy(Qt::NoFocus);
    // A scroll area receives its mouse events on the viewport, so a filter on the list itself
    // would not see the presses on rows.
    m_listView->viewport()->installEventFilter(this);
    ScrollViewCleaner::clean(m_listView);

    m_legend = new QWidget(this);
    auto* legendLayout = new QHBoxLayout(m_legend);
    legendLayout->setContentsMargins(spacing, 0, spacing, spacing);
    legendLayout->setSpacing(spacing);
    legendLayout->addStretch();
    legendLayout->addWidget(legendFor(TKPlugInExecutionMode::kTKPlugInExecutionModeProvider, QStringLiteral("Provider"), m_legend));
    legendLayout->addWidget(legendFor(TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor, QStringLiteral("Processor"), m_legend));
    legendLayout->addWidget(legendFor(TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer, QStringLiteral("Renderer"), m_legend));
    legendLayout->addStretch();

    auto* searchRow = new QHBoxLayout();
    searchRow->setContentsMargins(spacing, 0, spacing, 0);
    searchRow->addWidget(m_searchView);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, spacing, 0, 0);
    layout->setSpacing(spacing);
    layout->addLayout(searchRow);
    layout->addWidget(m_listView, 1);
    layout->addWidget(m_legend);

    connect(m_searchView, &SearchView::searchStringChanged, this, &PatchLibraryListView::refilter);
    refilter();
}

QString PatchLibraryListView::searchString() const
{
    return m_searchView->searchString();
}

void PatchLibraryListView::setSearchString(const QString& searchString)
{
    // Takes effect through the field's change signal, so the list is already refiltered when this
    // returns. Setting the text it already has emits nothing and leaves the rows alone.
    m_searchView->setSearchString(searchString);
}

QStringList PatchLibraryListView::foundPatchNames() const
{
    return PatchLibraryFilter::foundPatchNames(*m_patchProvider, searchString());
}

QWidget* PatchLibraryListView::legendFor(TKPlugInExecutionMode executionMode, const QString& text, QWidget* parent)
{
    return new LegendChip(executionMode, text, parent);
}

void PatchLibraryListView::refilter()
{
    // Replaces all rows in one model reset, so a selection in the list does not survive a change
    // of the search text.
    m_model->setItems(PatchLibraryFilter::listItems(*m_patchProvider, foundPatchNames()));
}

bool PatchLibraryListView::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // The casts to QMouseEvent below rely on this test letting only button events through.
    if (watched != m_listView->viewport() ||
        (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick))
        return QWidget::eventFilter(watched, event);
    // A press on a row's information button is the button's: it neither selects nor drags the row.
    const QPoint position = static_cast<QMouseEvent*>(event)->position().toPoint();
    // The event position, indexAt() and visualRect() all use viewport coordinates, so nothing
    // needs mapping, even when the list is scrolled.
    const QModelIndex index = m_listView->indexAt(position);
    if (!index.isValid() || !PatchListItemView::hasInformationButton(index) ||
        !PatchListItemView::informationButtonRect(m_listView->visualRect(index)).contains(position))
        return QWidget::eventFilter(watched, event);
    // Only a left press opens the popover, but presses of other buttons, releases and double
    // clicks on the button are swallowed too. Otherwise the list would get a release or double
    // click without the press that began it.
    if (type == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        showDescription(index);
    return true;
}

void PatchLibraryListView::showDescription(const QModelIndex& index)
{
    // At most one popover exists at a time. The QPointer turns null if the popover has already
    // been destroyed, and deleting null does nothing.
    delete m_popover.data();
    m_popover = new PatchDescriptionPopover(index.data(PatchLibraryModel::PatchDescriptionRole).toString(), this);
    // The button's rectangle is in viewport coordinates, so the viewport is passed along as the
    // widget it refers to.
    m_popover->showBelow(m_listView->viewport(), PatchListItemView::informationButtonRect(m_listView->visualRect(index)));
}
