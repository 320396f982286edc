/*
 * Keeps a side column in step with the controller and two host flags. refresh() derives one of
 * three states, absent, collapsed or expanded, and creates or deletes the list and the label to
 * match. Subclasses supply hasPorts() and makeList(), and can build their list with
 * makeListColumn(). toggle() writes the visibility flag through its binding, then refreshes at
 * once.
 */
#include "PublishedPortsPanel.h"

#include "RotatedTabLabel.h"

#include "Editor/EditorController.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

// refresh() calls the pure virtuals hasPorts() and makeList(), so it must not run inside this
// constructor, before the derived class exists.
PublishedPortsPanel::PublishedPortsPanel(std::shared_ptr<EditorController> controller, EditorBinding<bool> listVisible,
                                         EditorBinding<bool> shown, Side side, Texts texts, QWidget* parent)
    : QWidget(parent)
    , m_controller(std::move(controller))
    , m_listVisible(std::move(listVisible))
    , m_shown(std::move(shown))
    , m_side(side)
    , m_texts(std::move(texts))
    , m_refresh(this, [this] { refresh(); })
{
    const Qt::Alignment edge = side == Side::leading ? Qt::AlignLeft : Qt::AlignRight;
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);

    m_header = new QWidget(this);
    auto* headerLayout = new QHBoxLayout(m_header);
    headerLayout->setContentsMargins(5, 15, 5, 0);
    m_button = new QPushButton(m_header);
    m_button->setFlat(true);
    QFont buttonFont = m_button->font();
    buttonFont.setPointSizeF(13);
    m_button->setFont(buttonFont);
    connect(m_button, &QPushButton::clicked, this, &PublishedPortsPanel::toggle);
    headerLayout->addWidget(m_button);
    m_layout->addWidget(m_header, 0, edge);

    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    m_refresh.follow(m_controller);
}

void PublishedPortsPanel::refresh()
{
    m_present = hasPorts() && m_shown();
    // An absent panel is neither expanded nor collapsed, so both branches below then remove their
    // widget.
    const bool expanded = m_present && m_listVisible();
    const bool collapsed = m_present && !expanded;

    m_header->setVisible(m_present);
    m_button->setText(expanded ? m_texts.expandedButton : m_texts.collapsedButton);
    // An existing list is kept across refreshes; only a change of state makes or deletes one.
    if (expanded && !m_list) {
        m_list = makeList();
        m_layout->addWidget(m_list, 1);
    } else if (!expanded && m_list) {
        // The QPointer turns null on delete, so the next expansion sees no list and makes a new
        // one.
        delete m_list;
    }
    if (collapsed && !m_tab) {
        m_tab = new RotatedTabLabel(m_texts.tab, m_texts.tabBottomInset, this);
        m_layout->addWidget(m_tab, 1, Qt::AlignHCenter);
    } else if (!collapsed && m_tab) {
        delete m_tab;
    }
    updateGeometry();
    update();
}

void PublishedPortsPanel::toggle()
{
    m_listVisible.write(!m_listVisible());
    refresh();
}

void PublishedPortsPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The line hugs the canvas side: a leading panel 220 wide draws it from 219.5 to 220, a
    // trailing one from 0.
    const double x = m_side == Side::leading ? width() - separatorWidth : 0;
    painter.fillRect(QRectF(x, 0, separatorWidth, height()), QColor(Qt::gray));
}

QVBoxLayout* PublishedPortsPanel::makeListColumn(QWidget* list, QScrollArea*& scrollArea)
{
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(20, 25, 0, 0);
    scrollArea = new QScrollArea(list);
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setFixedWidth(listWidth);
    scrollArea->setWidgetResizable(true);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget(scrollArea);
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    // Callers must insert rows before this stretch, at count() - 1, so that they stay packed at
    // the top.
    rows->addStretch(1);
    scrollArea->setWidget(content);
    column->addWidget(scrollArea);
    return rows;
}
