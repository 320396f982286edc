/*
 * Edits a multiplexer patch through two controls, a port type selector and a picker of input
 * counts. The constructor fills the picker and ties each control's signal to a write() that calls
 * the matching setter; refresh() goes the other way, from the patch to the controls. countItems()
 * and offeredCount() share the same two bounds, so a count that refresh() selects has an item in
 * the list.
 */
#include "TKMultiplexerInspectorView.h"

#include "Maker/ZRPicker.h"
#include "PortTypeSelectorView.h"

#include <QFormLayout>
#include <QVBoxLayout>

std::vector<ZRMenuItemSpec> TKMultiplexerInspectorView::countItems()
{
    std::vector<ZRMenuItemSpec> items;
    for (int64_t count = kFirstOfferedCount; count <= kLastOfferedCount; ++count)
        items.push_back(ZRMenuItemSpec::regular(QString::number(count), count));
    return items;
}

std::optional<int64_t> TKMultiplexerInspectorView::offeredCount(int64_t count)
{
    // Both bounds are inclusive: 2 and 126 come back unchanged, while 1 and 127 give nullopt, so
    // refresh() doesn't hand the picker a tag that no item has.
    return count >= kFirstOfferedCount && count <= kLastOfferedCount ? std::optional<int64_t>(count) : std::nullopt;
}

TKMultiplexerInspectorView::TKMultiplexerInspectorView(const std::shared_ptr<TKPatchMultiplexer>& patch, QWidget* parent)
    : TKPatchInspector(patch, parent), m_typeSelector(new PortTypeSelectorView()), m_inputCountPicker(new ZRPicker())
{
    m_inputCountPicker->setItems(countItems());
    m_inputCountPicker->setMaxVisibleItems(20);
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(m_typeSelector);
    auto* form = new QFormLayout();
    form->addRow(tr("Input Count"), m_inputCountPicker);
    layout->addLayout(form);

    connect(m_typeSelector, &PortTypeSelectorView::portTypeChosen, this, [this](const QString& type) {
        write([&type](TKPatchMultiplexer& multiplexer) { multiplexer.setMultiplexerPortType(type); });
    });
    connect(m_inputCountPicker, &ZRPicker::valuePicked, this,
            [this](qint64 count) { write([count](TKPatchMultiplexer& multiplexer) { multiplexer.setInputCount(count); }); });
    refreshControls();
}

void TKMultiplexerInspectorView::refresh(TKPatchMultiplexer& patch)
{
    m_typeSelector->setPortType(patch.multiplexerPortType());
    m_inputCountPicker->setValue(offeredCount(patch.inputCount()));
}
