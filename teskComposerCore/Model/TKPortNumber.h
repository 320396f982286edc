#pragma once

#include "TKPort.h"

// A 64-bit float with optional bounds.
class TKPortNumber : public TKPort {
    TK_PORT_CLASS(TKPortNumber)
public:
    using TKPort::TKPort;

    static QString portTypeIdentifier();
    static QString localizedName() { return QStringLiteral("Number"); }

    bool setValue(const TKValue& value) override;
    TKValue getValue() const override;
    bool copyValueFrom(const TKPort& source) override;
    void setUp(const TKDictionaryPtr& attributes) override;
    TKDictionaryPtr getPortInformation() const override;

    // Bounds. Writing one clamps it against the other, then applies the current value again.
    std::optional<double> min() const;
    void setMin(std::optional<double> min);
    std::optional<double> max() const;
    void setMax(std::optional<double> max);

    // Clamps to the bounds (the upper bound wins when they conflict) and stores; true when the
    // stored number changed.
    bool setDoubleValue(std::optional<double> value);

    // Reads take no lock: the number is one atomic word, written under the value lock.
    double getDoubleValue() const { return m_number.load(std::memory_order_acquire); }
    TKValue getNumberValue() const { return TKValue(getDoubleValue()); }
    double getCGFloatValue() const { return getDoubleValue(); }
    float getFloatValue() const { return static_cast<float>(getDoubleValue()); }
    // NaN gives 0, an infinity of either sign the largest integer, other values are truncated
    // toward zero and saturate at the 64-bit range.
    int64_t getIntValue() const;

private:
    bool storeDoubleValue(std::optional<double> value); // under the value lock

    std::atomic<double> m_number{0.0};
    std::optional<double> m_internalMin;
    std::optional<double> m_internalMax;
};
