#pragma once

#include "TKPatch.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

class TKPortString;

// The String Printer: composes a text from a format in which every "%@" is a placeholder, each
// filled from a string input of its own ("String 1", "String 2", ...). Nothing else in the format
// is special, and nothing in the inserted texts is interpreted. The first kMaximumComponentCount
// placeholders get inputs; any past them stay in the result as written, and error() says so.
class TKPatchStringFormat : public TKPatch {
    TK_PATCH_CLASS(TKPatchStringFormat)
public:
    static inline const QString ResultOutputPortKey = QStringLiteral("Result");
    // Settings key of formatString.
    static inline const QString FormatSettingsKey = QStringLiteral("format");
    static inline const QString DefaultFormat = QStringLiteral("%@ and %@");
    static inline const QString Placeholder = QStringLiteral("%@");
    // The most placeholders that get inputs (as many as the routing patches' ports).
    static constexpr int64_t kMaximumComponentCount = 1024;

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.stringformat"); }
    static QString localizedName() { return QStringLiteral("String Printer"); }
    static QString localizedDescription() { return QString(); }

    // "String " followed by the component's number, counted from 1.
    static QString StringInputPortKeyForComponent(int64_t component);

    TKPatchStringFormat();

    // The format. Every assignment, also of an equal text, generates the ports again (under the
    // graph lock): inputs that stay keep their values and connections, the others go. The patch
    // executes at its next render.
    const QString& formatString() const { return m_formatString; }
    void setFormatString(const QString& format);
    // The number of placeholders, as of the last listing of the inputs.
    int64_t componentCount() const { return m_componentCount.load(std::memory_order_relaxed); }
    // Why placeholders of the format get no input, or none.
    std::optional<QString> error() const;

    // One string input per placeholder, in order.
    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // Reads "format" (reporting a missing one), then the base set-up, which finds the inputs that
    // the format made.
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override;
    TKDictionaryPtr stateDictionary() const override;

    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    struct ParsedFormat {
        QStringList parts;
        QStringList inputKeys;
        std::optional<QString> error;
    };
    static ParsedFormat parseFormat(const QString& format);
    void takeFormat(const QString& format, ParsedFormat parsed);

    QString m_formatString = DefaultFormat;
    // The format cut at its placeholders (one part more than inputs) and the input keys.
    QStringList m_formatParts;
    QStringList m_inputKeys;
    mutable std::mutex m_errorLock;
    std::optional<QString> m_error;
    mutable std::atomic<int64_t> m_componentCount{0};
    std::vector<TKPortRef<TKPortString>> m_stringInputPorts; // by component, from 0
    TKPortRef<TKPortString> m_resultOutputPort;
};
