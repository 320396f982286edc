/*
 * Shows import errors as a red headline with a total above a tree of categories and their
 * messages. The constructor builds the widgets once, then fill() writes the total and the rows
 * from m_errors. setErrors() replaces the stored dictionary and runs the same fill(), so the total
 * and the tree describe the same errors.
 */
#include "ImportErrorView.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

QLabel* redLabel(const QString& text, bool headline, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(headline);
    if (!headline)
        font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: red;"));
    return label;
}

} // namespace

ImportErrorView::ImportErrorView(ImportErrorDictionary errors, QWidget* parent) : QWidget(parent), m_errors(std::move(errors))
{
    auto* layout = new QVBoxLayout(this);
    auto* header = new QHBoxLayout();
    header->addWidget(redLabel(tr("Conversion Errors"), true, this));
    m_totalLabel = redLabel(QString(), false, this);
    header->addWidget(m_totalLabel);
    header->addStretch(1);
    layout->addLayout(header);

    m_tree = new QTreeWidget(this);
    m_tree->setHeaderHidden(true);
    m_tree->setRootIsDecorated(false);
    m_tree->setSelectionMode(QAbstractItemView::NoSelection);
    m_tree->setIconSize(QSize(16, 16));
    // Needs m_totalLabel and m_tree, so it runs only after both have been created.
    fill();
    layout->addWidget(m_tree, 1);
    setMinimumSize(300, 300);
}

void ImportErrorView::setErrors(ImportErrorDictionary errors)
{
    m_errors = std::move(errors);
    fill();
}

void ImportErrorView::fill()
{
    m_totalLabel->setText(totalText(ImportErrorList::totalCount(m_errors)));
    // Deletes the rows of the previous fill; without it a second setErrors() would append its
    // sections below the old ones.
    m_tree->clear();
    const QIcon caution = style()->standardIcon(QStyle::SP_MessageBoxWarning);
    QFont sectionFont = m_tree->font();
    sectionFont.setBold(true);
    for (const auto& [category, messages] : ImportErrorList::sections(m_errors)) {
        auto* section = new QTreeWidgetItem(m_tree, QStringList{category});
        section->setIcon(0, caution);
        section->setFont(0, sectionFont);
        section->setFlags(Qt::ItemIsEnabled);
        for (const QString& message : messages) {
            auto* row = new QTreeWidgetItem(section, QStringList{QStringLiteral("- ") + message});
            row->setFlags(Qt::ItemIsEnabled);
        }
        // Root decoration is off, so a section has no arrow to open it with and starts open. The
        // item is already in the tree here, which setExpanded() needs to take effect.
        section->setExpanded(true);
    }
}

QString ImportErrorView::totalText(qsizetype total)
{
    return tr("(%1 total)").arg(total);
}
