#pragma once

#include "Editor/PortValueBinding.h"
#include "Editor/Views/PortValuePopover.h"

#include "TKSignal.h"

#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

class CustomCheckboxToggle;
class DoubleSlider;
class PublishedImagePortView;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QToolButton;

// The row of one port: its name and, for the value types edited in place, a small editor of its
// current value (checkbox, index field or menu, string popover, number slider or field, colour
// swatch with channel sliders, and the image well of a published image port). Edits write the
// port at once, the number field on Return only. Connected inputs and outputs are read-only.
// The side panels and the groups editor embed it; the canvas paints its rows instead (see
// PaintedPortValueRow).
//
// The row follows the port's change reports (and those of the port a proxy publishes) on the
// main thread, except the number field while it is being edited.
class PortValueView : public QWidget {
    Q_OBJECT

public:
    PortValueView(TKPortPtr port, bool showPortNames, TKPortDirection portDirection, double portValueWidth,
                  QString temporaryNumberStringValue = QString(), PortValueBinding::ChangeNote changeNote = {},
                  QWidget* parent = nullptr);
    ~PortValueView() override;

    const PortValueBinding& binding() const { return m_binding; }
    const TKPortPtr& port() const { return m_binding.port(); }
    bool showPortNames() const { return m_showPortNames; }
    TKPortDirection portDirection() const { return m_portDirection; }
    double portValueWidth() const { return m_portValueWidth; }
    PortValueEditorKind editorKind() const { return m_kind; }
    bool isReadOnly() const { return m_readOnly; }

    // View state.
    bool isFocused() const { return m_isFocused; }
    const QString& temporaryNumberStringValue() const { return m_temporaryNumberStringValue; }
    bool showColorWheelPopover() const { return m_colorPopover; }
    bool showIndexPortPopover() const { return m_splitterPopover; }

    // The parts shown now (none where the editor has no such part).
    QLabel* nameView() const { return m_name; }
    // The editor's frame, W (2W for a menu) wide.
    QWidget* editorFrame() const { return m_editorFrame; }
    CustomCheckboxToggle* checkbox() const { return m_checkbox; }
    QLineEdit* textField() const { return m_textField; }
    QComboBox* menu() const { return m_menu; }
    QToolButton* splitterButton() const { return m_splitterButton; }
    QLabel* valueLabel() const { return m_valueLabel; }
    DoubleSlider* slider() const { return m_slider; }
    QWidget* swatch() const { return m_swatch; }
    PublishedImagePortView* imageWell() const { return m_imageWell; }
    PortValuePopover* stringPopover() const { return m_stringPopover; }
    PortValuePopover* colorPopover() const { return m_colorPopover; }
    PortValuePopover* splitterPopover() const { return m_splitterPopover; }

    // Reads the port again (rebuilding the editor when its kind or shape changed).
    void refresh();
    // A tap on the string's text: opens or closes its popover (writable rows only).
    void tapString();
    // A press on the swatch or the splitter button.
    void openColorPopover();
    void openSplitterPopover();

private:
    struct Shape {
        PortValueEditorKind kind = PortValueEditorKind::none;
        bool readOnly = false;
        std::vector<PortValueIndexOption> options;
        std::optional<std::pair<double, double>> range;
        bool splitterButton = false;
        bool imageWell = false;
        friend bool operator==(const Shape&, const Shape&) = default;
    };

    Shape currentShape() const;
    void build(const Shape& shape);
    void clearEditor();
    void showValues();
    void applyWidths();
    void setFocused(bool focused);
    void commitNumber();
    void observe();
    void scheduleRefresh();
    QRect globalRect(const QWidget* widget) const;

    PortValueBinding m_binding;
    bool m_showPortNames;
    TKPortDirection m_portDirection;
    double m_portValueWidth;
    bool m_isFocused = false;
    QString m_temporaryNumberStringValue;

    Shape m_shape;
    bool m_built = false;
    PortValueEditorKind m_kind = PortValueEditorKind::none;
    bool m_readOnly = false;

    QHBoxLayout* m_layout = nullptr;
    QWidget* m_content = nullptr;
    QLabel* m_name = nullptr;
    QWidget* m_editorFrame = nullptr;
    CustomCheckboxToggle* m_checkbox = nullptr;
    QPointer<QLineEdit> m_textField;
    QComboBox* m_menu = nullptr;
    QToolButton* m_splitterButton = nullptr;
    QLabel* m_valueLabel = nullptr;
    DoubleSlider* m_slider = nullptr;
    QWidget* m_swatch = nullptr;
    PublishedImagePortView* m_imageWell = nullptr;
    QPointer<PortValuePopover> m_stringPopover;
    QPointer<PortValuePopover> m_colorPopover;
    QPointer<PortValuePopover> m_splitterPopover;

    TKSignalConnection m_portObserver;
    TKSignalConnection m_publishedPortObserver;
    std::weak_ptr<TKPort> m_observedPublishedPort;
    std::shared_ptr<char> m_alive = std::make_shared<char>();
    bool m_refreshPending = false;
};
