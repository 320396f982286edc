/*
 * Maps a list of menu item specs onto combo box rows and keeps the picker's integer value apart
 * from the combo box's own current index. setItems() adds one row for each spec and records it in
 * m_itemOfRow, through which rows are matched to specs. A value without a matching item is kept
 * and shows nothing until setItems() brings an item with that tag. Enabled states are worked out
 * when items are set and again before the menu opens.
 */
#include "ZRPicker.h"

#include <QSignalBlocker>
#include <QStandardItemModel>

ZRMenuItemSpec ZRMenuItemSpec::regular(const QString& title, int64_t tag, const QIcon& icon,
                                       std::function<bool()> isEnabled, const QVariant& representedObject)
{
    ZRMenuItemSpec item;
    item.kind = Kind::regular;
    item.title = title;
    item.tag = tag;
    item.icon = icon;
    item.isEnabled = std::move(isEnabled);
    item.representedObject = representedObject;
    return item;
}

ZRMenuItemSpec ZRMenuItemSpec::sectionTitle(const QString& title)
{
    ZRMenuItemSpec item;
    item.kind = Kind::sectionTitle;
    item.title = title;
    return item;
}

ZRMenuItemSpec ZRMenuItemSpec::separator()
{
    ZRMenuItemSpec item;
    item.kind = Kind::separator;
    return item;
}

ZRPicker::ZRPicker(QWidget* parent) : QComboBox(parent)
{
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated() comes from the user's choice, even of the row already shown, and not from
    // setCurrentIndex(). currentIndexChanged() would miss the repeated pick.
    connect(this, &QComboBox::activated, this, [this](int row) {
        if (row < 0 || row >= static_cast<int>(m_itemOfRow.size()))
            return;
        const ZRMenuItemSpec& item = m_items[m_itemOfRow[row]];
        if (item.kind != ZRMenuItemSpec::Kind::regular)
            return;
        // Stored before the signal, so a handler that calls value() gets the new tag.
        m_value = item.tag;
        Q_EMIT valuePicked(item.tag);
    });
}

void ZRPicker::setItems(std::vector<ZRMenuItemSpec> items)
{
    // Clearing and refilling moves the current index, and listeners must not see those passing
    // states.
    const QSignalBlocker blocker(this);
    clear();
    m_items = std::move(items);
    m_itemOfRow.clear();
    auto* itemModel = qobject_cast<QStandardItemModel*>(model());
    for (int index = 0; index < static_cast<int>(m_items.size()); ++index) {
        const ZRMenuItemSpec& item = m_items[index];
        // The count before adding is the row the new entry will get; the heading code below needs
        // it to find its item.
        const int row = count();
        switch (item.kind) {
        case ZRMenuItemSpec::Kind::separator:
            // A separator takes up a row of its own, so it needs an entry in m_itemOfRow like the
            // other kinds.
            insertSeparator(row);
            break;
        case ZRMenuItemSpec::Kind::sectionTitle: {
            addItem(item.title);
            QStandardItem* heading = itemModel->item(row);
            heading->setFlags(heading->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
            QFont font = heading->font();
            font.setBold(true);
            heading->setFont(font);
            break;
        }
        case ZRMenuItemSpec::Kind::regular:
            addItem(item.icon, item.title);
            break;
        }
        m_itemOfRow.push_back(index);
    }
    updateEnabledItems();
    // Qt may select a row by itself when an empty combo box gets items, so the selection is set
    // again from m_value.
    showValue();
}

void ZRPicker::setValue(std::optional<int64_t> tag)
{
    m_value = tag;
    showValue();
}

QVariant ZRPicker::representedObject(int64_t tag) const
{
    const int row = rowOfTag(tag);
    return row < 0 ? QVariant() : m_items[m_itemOfRow[row]].representedObject;
}

void ZRPicker::setContentHuggingPriority(float priority)
{
    QSizePolicy policy = sizePolicy();
    policy.setHorizontalPolicy(priority >= 750.0f ? QSizePolicy::Fixed : QSizePolicy::Expanding);
    setSizePolicy(policy);
}

void ZRPicker::setInteractionHandlers(std::function<void()> began, std::function<void()> ended)
{
    m_began = std::move(began);
    m_ended = std::move(ended);
}

void ZRPicker::showPopup()
{
    updateEnabledItems();
    m_popupShown = true;
    if (m_began)
        m_began();
    QComboBox::showPopup();
}

void ZRPicker::hidePopup()
{
    QComboBox::hidePopup();
    // Qt can also call hidePopup() when no menu is open, for example when the widget is hidden.
    // The flag keeps m_ended from running then, and it is cleared first so that a nested call does
    // not run the handler again.
    if (m_popupShown) {
        m_popupShown = false;
        if (m_ended)
            m_ended();
    }
}

// When several regular items share a tag, the first one wins. Headings and separators are skipped
// because their tag is the default 0, which a regular item may use too.
int ZRPicker::rowOfTag(int64_t tag) const
{
    for (int row = 0; row < static_cast<int>(m_itemOfRow.size()); ++row) {
        const ZRMenuItemSpec& item = m_items[m_itemOfRow[row]];
        if (item.kind == ZRMenuItemSpec::Kind::regular && item.tag == tag)
            return row;
    }
    return -1;
}

void ZRPicker::updateEnabledItems()
{
    auto* itemModel = qobject_cast<QStandardItemModel*>(model());
    for (int row = 0; row < static_cast<int>(m_itemOfRow.size()); ++row) {
        const ZRMenuItemSpec& item = m_items[m_itemOfRow[row]];
        // Headings must be passed over here, or an empty isEnabled would switch them back on.
        if (item.kind != ZRMenuItemSpec::Kind::regular)
            continue;
        QStandardItem* entry = itemModel->item(row);
        const bool enabled = !item.isEnabled || item.isEnabled();
        const Qt::ItemFlags on = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        entry->setFlags(enabled ? entry->flags() | on : entry->flags() & ~on);
    }
}

void ZRPicker::showValue()
{
    const QSignalBlocker blocker(this);
    // No value and a tag without an item both give -1, which leaves the combo box with nothing
    // selected.
    setCurrentIndex(m_value ? rowOfTag(*m_value) : -1);
}
