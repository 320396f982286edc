#pragma once

#include "TKPatch.h"

#include <atomic>
#include <deque>

class TKPortBoolean;
class TKPortGeneric;
class TKPortIndex;
class TKPortStructure;

// Keeps the latest values of "Value" in a first-in-first-out list of at most "Queue Size" values
// and outputs the list, oldest first, as an ordered structure. With continously on it takes a value
// in every frame, else only in frames in which an input changed.
class TKPatchQueue : public TKPatch {
    TK_PATCH_CLASS(TKPatchQueue)
public:
    static inline const QString ValueInputPortKey = QStringLiteral("Value");
    static inline const QString SizeInputPortKey = QStringLiteral("Queue Size");
    static inline const QString FillingInputPortKey = QStringLiteral("Filling");
    static inline const QString ResetSignalInputPortKey = QStringLiteral("Reset Signal");
    static inline const QString QueueOutputPortKey = QStringLiteral("Queue");
    // Settings key of continously.
    static inline const QString ContinouslyKey = QStringLiteral("continously");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.queue"); }
    static QString localizedName() { return QStringLiteral("Queue"); }
    static QString localizedDescription();

    // Whether the patch executes in every frame, not only when an input changed.
    bool continously() const { return m_continously.load(std::memory_order_relaxed); }
    void setContinously(bool continously);

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // Reads "continously" (a Boolean; on when absent), then the base set-up.
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override;
    TKDictionaryPtr stateDictionary() const override;

    // Always pulls the inputs; true when one changed or continously is on.
    bool needsExecution(double time, int64_t iteration, const TKFrameArguments& arguments) override;
    // Resets, appends and trims the list, then outputs a structure over a copy of it, so that a
    // structure handed out before never changes under its reader.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    std::atomic<bool> m_continously{true};
    std::deque<TKValue> m_queue; // oldest first; only executions touch it
    TKPortRef<TKPortGeneric> m_valueInputPort;
    TKPortRef<TKPortIndex> m_sizeInputPort;
    TKPortRef<TKPortBoolean> m_fillingInputPort;
    TKPortRef<TKPortBoolean> m_resetSignalInputPort;
    TKPortRef<TKPortStructure> m_queueOutputPort;
};
