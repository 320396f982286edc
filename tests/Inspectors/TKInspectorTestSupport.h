#pragma once

// Shared set-up of the inspector tests: the application tests' QApplication, a patch class with
// settings and a small panel over it written on the inspector base as every panel is.

#include "App/TKAppTestSupport.h"
#include "Definitions/PatchDefinitionRegistry.h"
#include "Inspectors/TKPatchInspectorView.h"
#include "Maker/ZRTextView.h"
#include "TKComposerCore.h"
#include "TKCompositionConstants.h"
#include "TKPatch.h"
#include "TKTestPrinters.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <atomic>
#include <functional>
#include <thread>

namespace tkinspectortest {

using tkapptest::processUntil;

// The application of the test program (settings kept apart from the user's) and the core's registry.
inline void ensureApplication()
{
    tkapptest::ensureApplication();
    TKComposerCore::shared();
}

// Shows the widget in a window of its own and gives that window the keyboard focus.
inline bool showActive(QWidget& window)
{
    window.show();
    QApplication::setActiveWindow(&window);
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

// A processor with two settings that its frames read: a title and a gain, written to "Out".
// The settings are plain fields, as in the patch classes: only the graph lock keeps a frame's read
// and an inspector's write apart.
class TKPatchTestSettings : public TKPatch {
    TK_PATCH_CLASS(TKPatchTestSettings)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("test.inspector.settings"); }
    static QString localizedName() { return QStringLiteral("Settings"); }

    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{QStringLiteral("Out")}; }
    TKDictionaryPtr outputPortAttributes(const QString&) const override
    {
        return TKDictionary::make({{TKCompositionConstants::TKPortAttributeTypeKey, TKCompositionConstants::TKPortTypeNumber}});
    }

    const QString& title() const { return m_title; }
    void setTitle(const QString& title)
    {
        m_title = title;
        notifyChanged(TKPatchProperty::other);
    }
    bool isOn() const { return m_on; }
    void setOn(bool on)
    {
        m_on = on;
        notifyChanged(TKPatchProperty::other);
    }
    double gain() const { return m_gain; }
    void setGain(double gain)
    {
        m_gain = gain;
        notifyChanged(TKPatchProperty::other);
    }

    bool execute(double, int64_t, const TKFrameArguments&) override
    {
        setValueForOutputKey(m_on ? m_gain + m_title.size() : 0.0, QStringLiteral("Out"));
        return true;
    }

private:
    QString m_title;
    bool m_on = false;
    double m_gain = 0.0;
};

// The panel over it: a field and a code view for the title (the view colours its first word) and
// a toggle, each writing at once.
class TKTestSettingsInspectorView : public TKPatchInspector<TKPatchTestSettings> {
public:
    explicit TKTestSettingsInspectorView(const std::shared_ptr<TKPatchTestSettings>& patch, QWidget* parent = nullptr)
        : TKPatchInspector(patch, parent), title(new QLineEdit()), code(new ZRTextView()), on(new QCheckBox(QStringLiteral("On")))
    {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(title);
        layout->addWidget(code);
        layout->addWidget(on);
        // textChanged and toggled fire for programmatic changes too: only blocked signals keep a
        // refresh from coming back here.
        connect(title, &QLineEdit::textChanged, this, [this](const QString& text) {
            ++handlerCalls;
            writes += write([&text](TKPatchTestSettings& settings) { settings.setTitle(text); });
        });
        connect(code, &ZRTextView::textEdited, this, [this](const QString& text) {
            ++handlerCalls;
            writes += write([&text](TKPatchTestSettings& settings) { settings.setTitle(text); });
        });
        connect(on, &QCheckBox::toggled, this, [this](bool checked) {
            ++handlerCalls;
            writes += write([checked](TKPatchTestSettings& settings) { settings.setOn(checked); });
        });
        refreshControls();
    }

    // Writes through the base, for the tests of the lock.
    bool writeGain(double gain)
    {
        return write([gain](TKPatchTestSettings& settings) { settings.setGain(gain); });
    }
    bool writeWith(const std::function<void(TKPatchTestSettings&)>& edit) { return write(edit); }

    QLineEdit* title;
    ZRTextView* code;
    QCheckBox* on;
    int refreshes = 0;
    int handlerCalls = 0;
    int writes = 0;
    std::atomic<std::thread::id> refreshThread{};

protected:
    void refresh(TKPatchTestSettings& patch) override
    {
        ++refreshes;
        refreshThread = std::this_thread::get_id();
        setText(title, patch.title());
        const qsizetype firstWord = patch.title().indexOf(QLatin1Char(' '));
        setAttributedText(code, {patch.title(), {{0, firstWord < 0 ? patch.title().size() : firstWord, QColor(Qt::blue), std::nullopt}}});
        on->setChecked(patch.isOn());
    }
};

// The panel of the patch as its record's factory makes it; none when the factory made another.
template <typename View>
std::unique_ptr<View> inspectorFor(const TKPatchPtr& patch)
{
    const std::optional<PatchDefinition> definition = PatchDefinitionRegistry::definitionFor(patch.get());
    if (!definition || !definition->patchInspectorView)
        return nullptr;
    QWidget* widget = definition->patchInspectorView(patch, nullptr);
    auto* view = qobject_cast<View*>(widget);
    if (!view)
        delete widget;
    return std::unique_ptr<View>(view);
}

} // namespace tkinspectortest
