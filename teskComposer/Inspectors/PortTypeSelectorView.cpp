/*
 * Offers nine port types in a picker and reports the chosen one by its identifier. The position in
 * portClasses() is also the picker tag, so the menu, the lookup by identifier and the emitted
 * signal all depend on that one order.
 */
#include "PortTypeSelectorView.h"

#include "Maker/ZRPicker.h"
#include "TKPortBoolean.h"
#include "TKPortColor.h"
#include "TKPortData.h"
#include "TKPortGeneric.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"
#include "TKPortString.h"
#include "TKPortStructure.h"

#include <QFormLayout>

namespace {

// Stores the functions, not their results, so the localized name is looked up when the picker is
// filled.
template <typename Port>
constexpr PortTypeSelectorView::PortClass entry()
{
    return {&Port::localizedName, &Port::portTypeIdentifier};
}

} // namespace

const std::array<PortTypeSelectorView::PortClass, 9>& PortTypeSelectorView::portClasses()
{
    static const std::array<PortClass, 9> classes = {
        entry<TKPortGeneric>(), entry<TKPortBoolean>(), entry<TKPortIndex>(),     entry<TKPortNumber>(), entry<TKPortColor>(),
        entry<TKPortString>(),  entry<TKPortImage>(),   entry<TKPortStructure>(), entry<TKPortData>(),
    };
    return classes;
}

// An identifier not in the table gives 0, the generic port, the same result as the generic port's
// own identifier.
int64_t PortTypeSelectorView::indexOfPortType(const QString& portTypeIdentifier)
{
    const std::array<PortClass, 9>& classes = portClasses();
    for (size_t index = 0; index < classes.size(); ++index) {
        if (classes[index].portTypeIdentifier() == portTypeIdentifier)
            return int64_t(index);
    }
    return 0;
}

PortTypeSelectorView::PortTypeSelectorView(QWidget* parent) : QWidget(parent), m_picker(new ZRPicker())
{
    std::vector<ZRMenuItemSpec> items;
    const std::array<PortClass, 9>& classes = portClasses();
    for (size_t index = 0; index < classes.size(); ++index)
        items.push_back(ZRMenuItemSpec::regular(classes[index].localizedName(), int64_t(index)));
    m_picker->setItems(std::move(items));
    m_picker->setFixedWidth(150);

    auto* layout = new QFormLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addRow(tr("Type"), m_picker);

    connect(m_picker, &ZRPicker::valuePicked, this, [this](qint64 tag) {
        // Tags outside 0 to 8 emit nothing; the sign is tested before the cast to an unsigned
        // index.
        if (tag >= 0 && size_t(tag) < portClasses().size())
            Q_EMIT portTypeChosen(portClasses()[size_t(tag)].portTypeIdentifier());
    });
    // Starts on the generic port, the entry that setPortType() also selects for an unknown
    // identifier.
    m_picker->setValue(0);
}

void PortTypeSelectorView::setPortType(const QString& portTypeIdentifier)
{
    m_picker->setValue(indexOfPortType(portTypeIdentifier));
}
