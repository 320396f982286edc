#pragma once

#include "TKPort.h"

#include <QStringList>

// A non-negative integer index with optional bounds or a list of named choices (choice n stands
// for index n).
class TKPortIndex : public TKPort {
    TK_PORT_CLASS(TKPortIndex)
public:
    using TKPort::TKPort;

    static QString portTypeIdentifier();
    static QString localizedName() { return QStringLiteral("Index"); }

    bool setValue(const TKValue& value) override;
    TKValue getValue() const override;
    void setUp(const TKDictionaryPtr& attributes) override;
    TKDictionaryPtr getPortInformation() const override;

    // With choices the bounds are 0 and the number of choices minus one (-1 for an empty list);
    // else the stored bounds. Writing a bound applies the current value again.
    std::optional<int64_t> min() const;
    void setMin(std::optional<int64_t> min);
    std::optional<int64_t> max() const;
    void setMax(std::optional<int64_t> max);
    // Writing the choices does not apply the value again.
    std::optional<QStringList> inputOptions() const;
    void setInputOptions(std::optional<QStringList> options);

    // Raises a negative value to 0, then clamps to the bounds (the upper bound wins); true when
    // the stored index changed.
    bool setIndexValue(int64_t value);
    int64_t getIntValue() const;

private:
    bool storeIndexValue(int64_t value); // under the value lock
    std::optional<int64_t> minLocked() const;
    std::optional<int64_t> maxLocked() const;

    int64_t m_index = 0;
    std::optional<int64_t> m_internalMin = 0;
    std::optional<int64_t> m_internalMax;
    std::optional<QStringList> m_inputOptions;
};
