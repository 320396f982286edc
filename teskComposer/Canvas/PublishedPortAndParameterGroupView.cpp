/*
 * Edits the parameter groups and the names and values of published inputs in one scrolling list.
 * The controller holds the data; this view keeps the selection, the rows and a flat list of ids
 * describing what is on screen. refresh compares that list with a fresh one, rebuilds the rows if
 * it differs and otherwise updates the names in place. Group changes asked for by the add button,
 * drags and drops pass through queue, which applies them on the next turn and then refreshes.
 * While a drag runs, refreshing is put off until it ends.
 */
#include "PublishedPortAndParameterGroupView.h"

#include "Canvas/ParameterGroupsDrop.h"
#include "Canvas/ParameterNameView.h"

#include "Editor/EditorController.h"
#include "Editor/ParameterGroup.h"
#include "Editor/ParameterPort.h"
#include "Editor/Views/PortValueView.h"

#include "PortLocalization.h"
#include "TKPatch.h"

#include <QComboBox>
#include <QDrag>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

QLabel* headline(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// A section header: the text in black on gray.
QWidget* sectionHeader(const QString& text, QWidget* parent, QWidget* trailing = nullptr)
{
    auto* header = new QWidget(parent);
    // A plain widget does not fill its background from the palette by itself; without this the
    // gray would not show.
    header->setAutoFillBackground(true);
    QPalette palette = header->palette();
    palette.setColor(QPalette::Window, Qt::gray);
    palette.setColor(QPalette::WindowText, Qt::black);
    header->setPalette(palette);
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->addWidget(headline(text, header));
    layout->addStretch(1);
    if (trailing) {
        trailing->setParent(header);
        layout->addWidget(trailing);
    }
    return header;
}

template <typename T>
std::shared_ptr<T> findByID(const std::vector<std::shared_ptr<T>>& items, const QString& id)
{
    const auto found = std::find_if(items.begin(), items.end(), [&](const auto& item) { return item->id() == id; });
    return found == items.end() ? nullptr : *found;
}

// The controller's groups as the drops see them.
class ControllerGroups : public ParameterGroupsDrop::Model {
public:
    // Objects are looked up by id at each call, so an id left over from before a change finds
    // nothing instead of a removed object. Only a reference is held, so the controller must
    // outlive the model.
    explicit ControllerGroups(EditorController& controller)
        : m_controller(controller)
    {
    }

    std::vector<QString> groupIDs() const override { return ids(m_controller.parameterGroupsArray()); }
    std::vector<QString> portIDs(const QString& groupID) const override
    {
        const auto group = findByID(m_controller.parameterGroupsArray(), groupID);
        return group ? ids(group->ports()) : std::vector<QString>();
    }
    std::vector<QString> assignableIDs() const override { return ids(m_controller.assignablePorts()); }
    void addToGroup(const QString& entryID, const QString& groupID) override
    {
        const auto entry = findByID(m_controller.assignablePorts(), entryID);
        const auto group = findByID(m_controller.parameterGroupsArray(), groupID);
        if (entry && group)
            m_controller.addPort(entry, group);
    }
    // The ids must name the whole group, because ports left out are dropped from it. With ports a,
    // b, c and the order c, x, a the result is c, a: the unknown x is skipped and b is gone.
    void setPortOrder(const QString& groupID, const std::vector<QString>& entryIDs) override
    {
        const auto group = findByID(m_controller.parameterGroupsArray(), groupID);
        if (!group)
            return;
        group->setPorts(inOrder(group->ports(), entryIDs));
        m_controller.noteEditWithoutUndo();
    }
    // The same holds for groups: one missing from the ids is taken off the controller's list.
    void setGroupOrder(const std::vector<QString>& groupIDs) override
    {
        m_controller.setParameterGroupsArray(inOrder(m_controller.parameterGroupsArray(), groupIDs));
        m_controller.noteEditWithoutUndo();
    }

private:
    template <typename T>
    static std::vector<QString> ids(const std::vector<std::shared_ptr<T>>& items)
    {
        std::vector<QString> result;
        result.reserve(items.size());
        for (const auto& item : items)
            result.push_back(item->id());
        return result;
    }
    // The items in the order of the ids (each id names the first item with it).
    template <typename T>
    static std::vector<std::shared_ptr<T>> inOrder(const std::vector<std::shared_ptr<T>>& items, const std::vector<QString>& order)
    {
        std::vector<std::shared_ptr<T>> result;
        result.reserve(order.size());
        for (const QString& id : order) {
            if (auto item = findByID(items, id))
                result.push_back(std::move(item));
        }
        return result;
    }

    EditorController& m_controller;
};

} // namespace

PublishedPortAndParameterGroupView::PublishedPortAndParameterGroupView(std::shared_ptr<EditorController> controller,
                                                                       EditorBinding<int> localizationSelectionBinding,
                                                                       QWidget* parent)
    : QWidget(parent)
    , m_controller(std::move(controller))
    , m_localizationSelection(std::move(localizationSelectionBinding))
    , m_refresh(this, [this] { refresh(); })
{
    auto* layout = new QVBoxLayout(this);
    auto* title = headline(tr("teskLive UI Editor"), this);
    title->setContentsMargins(5, 5, 5, 5);
    layout->addWidget(title, 0, Qt::AlignHCenter);

    auto* pickerRow = new QHBoxLayout;
    pickerRow->addWidget(new QLabel(tr("Language"), this));
    m_languagePicker = new QComboBox(this);
    const QStringList languages = m_controller->portNameLocalizer()->languages();
    for (int i = 0; i < languages.size(); ++i)
        m_languagePicker->addItem(languages[i], i);
    m_languagePicker->setCurrentIndex(m_localizationSelection());
    // This signal comes only from a user's choice, so the setCurrentIndex calls here and in
    // refresh do not write the binding back.
    connect(m_languagePicker, &QComboBox::activated, this, [this](int index) {
        m_localizationSelection.write(m_languagePicker->itemData(index).toInt());
        refreshNames();
    });
    pickerRow->addWidget(m_languagePicker, 1);
    layout->addLayout(pickerRow);

    auto* scrollArea = new QScrollArea(this);
    scrollArea->setWidgetResizable(true);
    auto* content = new QWidget(scrollArea);
    m_rowsLayout = new QVBoxLayout(content);
    m_addGroupButton = new QPushButton(QStringLiteral("+"));
    m_addGroupButton->setFlat(true);
    connect(m_addGroupButton, &QPushButton::clicked, this, [this] {
        queue([this] { m_controller->addParameterGroup(); });
    });
    m_rowsLayout->addWidget(sectionHeader(tr("Groups"), content, m_addGroupButton));
    m_rowsLayout->addStretch(1);
    scrollArea->setWidget(content);
    layout->addWidget(scrollArea, 1);

    m_refresh.follow(m_controller);
    refresh();
}

// The port rows of a group carry its id as well, so the kind is what singles out the row with the
// group's name.
ParameterGroupRow* PublishedPortAndParameterGroupView::groupRow(const QString& groupID) const
{
    for (ParameterGroupRow* row : m_rows) {
        if (row->kind() == ParameterGroupRow::Kind::groupName && row->groupID() == groupID)
            return row;
    }
    return nullptr;
}

ParameterGroupRow* PublishedPortAndParameterGroupView::portRow(const QString& entryID) const
{
    for (ParameterGroupRow* row : m_rows) {
        if (row->kind() != ParameterGroupRow::Kind::groupName && row->entryID() == entryID)
            return row;
    }
    return nullptr;
}

// Rebuilding deletes rows, and during a drag the row that started it is still inside its event
// handler, so the call is only remembered and runDrag schedules it afterwards.
void PublishedPortAndParameterGroupView::refresh()
{
    if (m_dragging) {
        m_refreshAfterDrag = true;
        return;
    }
    m_languagePicker->setCurrentIndex(m_localizationSelection());
    if (structure() != m_structure)
        rebuild();
    else
        refreshNames();
}

// The letter tells apart the same id in different places. Leaving aside the input ports at the
// end, group g with entry p gives Gg, Pp; once p is out of the group and assignable again the list
// is Gg, Ap, which differs and causes a rebuild. Names are not part of it, so a rename keeps the
// rows.
QStringList PublishedPortAndParameterGroupView::structure() const
{
    QStringList parts;
    for (const auto& group : m_controller->parameterGroupsArray()) {
        parts << QStringLiteral("G") + group->id();
        for (const auto& entry : group->ports())
            parts << QStringLiteral("P") + entry->id();
    }
    for (const auto& entry : m_controller->assignablePorts())
        parts << QStringLiteral("A") + entry->id();
    // Which rows have a value editor.
    for (const TKPortPtr& port : m_controller->currentPatch()->inputPorts())
        parts << QStringLiteral("I") + port->id();
    return parts;
}

void PublishedPortAndParameterGroupView::rebuild()
{
    m_structure = structure();
    // This list holds the divider and the section header as well as the rows; m_rows points to
    // some of the same widgets, so it is only cleared, never deleted through.
    qDeleteAll(m_listWidgets);
    m_listWidgets.clear();
    m_rows.clear();

    QWidget* content = m_rowsLayout->parentWidget();
    // After the groups header, before the closing stretch.
    int position = 1;
    // The position counts up with each insertion, so widgets appear in the order of the calls. A
    // group with two ports and then an empty group take places 1 to 4, the divider 5 and the
    // section header 6, and the stretch stays last.
    const auto add = [&](QWidget* widget) {
        m_rowsLayout->insertWidget(position++, widget);
        m_listWidgets << widget;
        if (auto* row = qobject_cast<ParameterGroupRow*>(widget))
            m_rows << row;
    };

    for (const auto& group : m_controller->parameterGroupsArray()) {
        auto* row = new ParameterGroupRow(ParameterGroupRow::Kind::groupName, group->id(), QString(), this, content);
        // Held weakly so that a name field does not keep a removed group alive: the name then
        // reads as empty and writes are ignored.
        std::weak_ptr<ParameterGroup> weakGroup = group;
        EditorBinding<QString> name{[weakGroup] {
                                        const auto held = weakGroup.lock();
                                        return held ? held->displayName() : QString();
                                    },
                                    [weakGroup](QString value) {
                                        const auto held = weakGroup.lock();
                                        if (!held)
                                            return;
                                        held->setDisplayName(value);
                                    }};
        auto* nameView = new ParameterNameView({[this] { return m_parameterGroupNameEditable; }, {}}, std::move(name),
                                               group->id(), m_selectedGroupID, row);
        row->contentLayout()->addWidget(nameView);
        row->setNameView(nameView);
        add(row);
        // A group announces its own changes (name, ports).
        connect(group.get(), &ParameterGroup::objectWillChange, row, [this] { m_refresh.schedule(); });
        for (const auto& entry : group->ports())
            add(makePortRow(ParameterGroupRow::Kind::groupPort, group->id(), entry));
    }

    auto* divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    add(divider);
    add(sectionHeader(tr("Published Ports"), content));
    for (const auto& entry : m_controller->assignablePorts())
        add(makePortRow(ParameterGroupRow::Kind::publishedPort, QString(), entry));
}

// Two ids are in play: the entry's own id names the row and is compared with the selection, while
// its port id finds the localized name and the value.
ParameterGroupRow* PublishedPortAndParameterGroupView::makePortRow(ParameterGroupRow::Kind kind, const QString& groupID,
                                                                   const std::shared_ptr<ParameterPort>& entry)
{
    auto* row = new ParameterGroupRow(kind, groupID, entry->id(), this, m_rowsLayout->parentWidget());
    const TKStringBinding localized = m_controller->portNameLocalizer()->localizedNameForPortID(entry->portID());
    EditorBinding<QString> name{localized.get, [set = localized.set, weakController = std::weak_ptr(m_controller)](QString value) {
                                    set(value);
                                    if (const auto controller = weakController.lock())
                                        controller->noteEditWithoutUndo();
                                }};
    auto* nameView = new ParameterNameView({[this] { return m_parameterPortNameEditable; }, {}}, std::move(name), entry->id(),
                                           m_selectedPortID, row);
    if (kind == ParameterGroupRow::Kind::publishedPort)
        nameView->setFixedWidth(100);
    row->contentLayout()->addWidget(nameView);
    row->setNameView(nameView);
    // With no matching input port in the current patch the row shows its name alone. structure
    // includes the input ports, so a rebuild adds the editor once the port is there.
    if (const TKPortPtr port = valuePort(*entry)) {
        std::weak_ptr<EditorController> weak = m_controller;
        auto* valueView = new PortValueView(port, false, TKPortDirection::input, 100, QString(), [weak] {
            if (const auto controller = weak.lock())
                controller->noteEditWithoutUndo();
        }, row);
        if (kind == ParameterGroupRow::Kind::publishedPort)
            valueView->setFixedWidth(200);
        row->contentLayout()->addWidget(valueView);
        row->setValueView(valueView);
    }
    row->contentLayout()->addStretch(1);
    return row;
}

std::shared_ptr<TKPort> PublishedPortAndParameterGroupView::valuePort(const ParameterPort& entry) const
{
    const auto& ports = m_controller->currentPatch()->inputPorts();
    const auto found = std::find_if(ports.begin(), ports.end(), [&](const TKPortPtr& port) { return port->id() == entry.portID(); });
    return found == ports.end() ? nullptr : *found;
}

void PublishedPortAndParameterGroupView::refreshNames()
{
    for (ParameterGroupRow* row : m_rows) {
        if (ParameterNameView* nameView = row->nameView())
            nameView->refresh(row->kind() == ParameterGroupRow::Kind::groupName ? m_selectedGroupID : m_selectedPortID);
    }
}

// Ends name editing for every row of the kind but keeps the selected id; the other kind's editing
// state is not touched.
void PublishedPortAndParameterGroupView::rowClicked(ParameterGroupRow::Kind kind)
{
    if (kind == ParameterGroupRow::Kind::groupName)
        m_parameterGroupNameEditable = false;
    else
        m_parameterPortNameEditable = false;
    refreshNames();
}

// The flag is shared by all rows of a kind, so the id is what points to the one row meant. Both
// are set before the names are refreshed, which would otherwise work from a half-changed state.
void PublishedPortAndParameterGroupView::rowDoubleClicked(ParameterGroupRow::Kind kind, const QString& id)
{
    if (kind == ParameterGroupRow::Kind::groupName) {
        m_selectedGroupID = id;
        m_parameterGroupNameEditable = true;
    } else {
        m_selectedPortID = id;
        m_parameterPortNameEditable = true;
    }
    refreshNames();
}

// A row that asks for a change may still be in its event handler, and the refresh may delete that
// row, so both wait for the next turn. With the view as the timer's context, a waiting change is
// dropped if the view is deleted.
void PublishedPortAndParameterGroupView::queue(std::function<void()> change)
{
    QTimer::singleShot(0, this, [this, change = std::move(change)] {
        change();
        refresh();
    });
}

void PublishedPortAndParameterGroupView::queueDrop(const QByteArray& payload, const QString& groupID, const QString& entryID)
{
    // Decoded before queueing: a payload that cannot be decoded queues nothing, and the lambda
    // carries its own copies of the text and ids.
    const std::optional<QString> text = ParameterGroupsDrop::decodePayload(payload);
    if (!text)
        return;
    queue([this, text = *text, groupID, entryID] { resolveDrop(text, groupID, entryID); });
}

// The ids are resolved when the turn comes, so a group or entry gone by then is left alone; a
// found entry implies that its group was found. If that turn falls within the drag, the refresh
// after the removal is held back by m_dragging.
void PublishedPortAndParameterGroupView::queueDragStartRemoval(const QString& groupID, const QString& entryID)
{
    queue([this, groupID, entryID] {
        const auto group = findByID(m_controller->parameterGroupsArray(), groupID);
        const auto entry = group ? findByID(group->ports(), entryID) : nullptr;
        if (entry)
            m_controller->removePort(entry, group);
    });
}

// Takes ownership of the data in either case: a call during a running drag deletes it, otherwise
// the drag object owns it. exec returns only when the drag is over, so m_dragging covers its whole
// length.
void PublishedPortAndParameterGroupView::runDrag(QMimeData* data)
{
    if (m_dragging) {
        delete data;
        return;
    }
    m_dragging = true;
    // The drag object may be deleted while exec runs; the guarded pointer is then null and
    // deleteLater is skipped.
    const QPointer<QDrag> drag = new QDrag(this);
    drag->setMimeData(data);
    drag->exec(Qt::MoveAction);
    m_dragging = false;
    if (drag)
        drag->deleteLater();
    // The row that started the drag is still running its event handler.
    if (std::exchange(m_refreshAfterDrag, false))
        m_refresh.schedule();
}

void PublishedPortAndParameterGroupView::queueRemoveGroup(const QString& groupID)
{
    queue([this, groupID] {
        const auto group = findByID(m_controller->parameterGroupsArray(), groupID);
        if (group)
            m_controller->removeParameterGroup(group);
    });
}

// Runs from queue, so the model sees the controller as it is on that turn; it is made for this one
// drop and goes when the call returns.
void PublishedPortAndParameterGroupView::resolveDrop(const QString& text, const QString& groupID, const QString& entryID)
{
    ControllerGroups model(*m_controller);
    ParameterGroupsDrop::resolve(model, text, groupID, entryID);
}
