#pragma once

#include "DeferredRefresh.h"
#include "Editor/Views/EditorBinding.h"
#include "RotatedTabLabel.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class EditorController;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// A collapsible column beside the canvas listing published ports: present only while the patch
// being edited has ports of its kind and the master switch is on; expanded it shows its toggle
// button and the list, collapsed the button and a rotated label. A 0.5 gray line runs the full
// height on the canvas side. The two flags belong to the host and are read through bindings.
class PublishedPortsPanel : public QWidget {
    Q_OBJECT

public:
    // The side of the canvas the panel stands at.
    enum class Side { leading, trailing };
    struct Texts {
        QString expandedButton;
        QString collapsedButton;
        QString tab;
        int tabBottomInset = 0;
    };

    static constexpr double separatorWidth = 0.5;
    static constexpr int listWidth = 200;

    // Lays out a list widget: a listWidth-wide vertical scroll area, inset 20 on the left and 25
    // at the top. Rows go into the returned layout, before its closing stretch.
    static QVBoxLayout* makeListColumn(QWidget* list, QScrollArea*& scrollArea);

    // Reads the controller and the flags again (done by itself on the turn after each change).
    void refresh();

    // Whether anything is shown.
    bool isPresent() const { return m_present; }
    QPushButton* toggleButton() const { return m_button; }
    // The list while expanded, the label while collapsed; none otherwise.
    QWidget* list() const { return m_list; }
    RotatedTabLabel* tab() const { return m_tab; }

protected:
    PublishedPortsPanel(std::shared_ptr<EditorController> controller, EditorBinding<bool> listVisible,
                        EditorBinding<bool> shown, Side side, Texts texts, QWidget* parent);

    // Whether the patch being edited has ports this panel lists.
    virtual bool hasPorts() const = 0;
    // A new list, made each time the list comes on screen.
    virtual QWidget* makeList() = 0;

    void paintEvent(QPaintEvent* event) override;

    const std::shared_ptr<EditorController>& controller() const { return m_controller; }

private:
    void toggle();

    std::shared_ptr<EditorController> m_controller;
    EditorBinding<bool> m_listVisible;
    EditorBinding<bool> m_shown;
    Side m_side;
    Texts m_texts;
    DeferredRefresh m_refresh;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_header = nullptr;
    QPushButton* m_button = nullptr;
    QPointer<QWidget> m_list;
    QPointer<RotatedTabLabel> m_tab;
    bool m_present = false;
};
