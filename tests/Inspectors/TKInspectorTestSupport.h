#pragma once

// Shared set-up of the inspector tests: the application tests' QApplication, a patch class with
// settings and a small panel over it written on the inspector base as every panel is.

#include "App/TKAppTestSupport.h"
#include "Definitions/PatchDefinitionRegistry.h"
#include "Inspectors/TKPatchInspectorView.h"
#include "Maker/ZRPicker.h"
#include "Maker/ZRTextView.h"
#include "TKComposerCore.h"
#include "TKCompositionConstants.h"
#include "TKComposition.h"
#include "TKPatch.h"
#include "TKTestPrinters.h"
#include "TKView.h"
#include "TKViewDelegateProtocol.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <atomic>
#include <functional>
#include <memory>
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

// A new patch of the class with its ports.
template <typename Patch>
std::shared_ptr<Patch> makePatch()
{
    auto patch = std::make_shared<Patch>();
    patch->generatePorts();
    return patch;
}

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

// The first patch of the class inside the container.
template <typename Patch>
std::shared_ptr<Patch> subnodeOf(const TKPatch& container)
{
    for (const TKPatchPtr& patch : container.subnodes()) {
        if (auto typed = std::dynamic_pointer_cast<Patch>(patch))
            return typed;
    }
    return nullptr;
}

inline QStringList itemTexts(const ZRPicker& picker)
{
    QStringList texts;
    for (int row = 0; row < picker.count(); ++row)
        texts << picker.itemText(row);
    return texts;
}

// Opens the picker's menu, moves to the item with the text and takes it with the Return key, as a
// user does (the key reaches items a long menu shows only after scrolling); then lets the panel's
// refresh run.
inline void pick(ZRPicker& picker, const QString& text)
{
    const int row = picker.findText(text);
    ASSERT_GE(row, 0) << qPrintable(text);
    picker.showPopup();
    QAbstractItemView* list = picker.view();
    ASSERT_TRUE(processUntil([&] { return list->isVisible(); }));
    list->setCurrentIndex(list->model()->index(row, 0));
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(processUntil([&] { return !list->isVisible(); }));
    QCoreApplication::processEvents();
}

// Replaces the field's text by typing, as a user who selects all and types does.
inline void retype(QLineEdit& field, const QString& text)
{
    field.setFocus();
    field.selectAll();
    QTest::keyClick(&field, Qt::Key_Backspace);
    if (!text.isEmpty())
        QTest::keyClicks(&field, text);
}

inline QStringList inputKeys(const TKPatch& patch)
{
    QStringList keys;
    for (const TKPortPtr& port : patch.inputPorts())
        keys << port->key();
    return keys;
}

inline TKPortPtr outputPortOf(const TKPatch& patch, const QString& key)
{
    const auto found = patch.outputPortsByKey().find(key);
    return found == patch.outputPortsByKey().end() ? nullptr : found->second;
}

inline QStringList outputKeys(const TKPatch& patch)
{
    QStringList keys;
    for (const TKPortPtr& port : patch.outputPorts())
        keys << port->key();
    return keys;
}

// Counts the frames a view renders, for the tests that edit while a composition plays.
class FrameCounter : public TKViewDelegateProtocol {
public:
    void willRenderComposition(double) override {}
    void didRenderComposition(double, bool successful) override
    {
        if (successful)
            frames.fetch_add(1);
    }
    bool meshRenderMode() const override { return false; }
    bool antiAliasedRenderMode() const override { return false; }
    bool fpsDisplayMode() const override { return false; }

    std::atomic<int> frames{0};
};

// A composition whose root holds the patches, each given its ports.
inline std::shared_ptr<TKComposition> compositionOf(const std::vector<TKPatchPtr>& patches)
{
    const auto composition = TKComposition::make();
    for (const TKPatchPtr& patch : patches) {
        patch->generatePorts();
        if (!composition->rootPatch()->addSubnode(patch))
            return nullptr;
    }
    return composition;
}

// Shows the view small, plays the composition in it and waits for its first two frames.
inline ::testing::AssertionResult startPlaying(TKView& view, const std::shared_ptr<TKComposition>& composition,
                                               const std::shared_ptr<FrameCounter>& counter)
{
    view.resize(64, 48);
    view.show();
    if (!processUntil([&] { return view.isExposed(); }))
        return ::testing::AssertionFailure() << "the view was never exposed";
    view.setTkViewDelegate(counter);
    if (!view.loadComposition(composition))
        return ::testing::AssertionFailure() << "the composition did not load";
    if (!processUntil([&] { return counter->frames.load() >= 2; }))
        return ::testing::AssertionFailure() << "the composition rendered no frames";
    return ::testing::AssertionSuccess();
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

} // namespace tkinspectortest
