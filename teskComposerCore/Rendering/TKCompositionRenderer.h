#pragma once

#include "TKValue.h"

#include <QString>
#include <QStringList>

#include <optional>

// Access to the published ports of a playing composition, offered alike by the view and by its
// renderer.
class TKCompositionRenderer {
public:
    virtual ~TKCompositionRenderer() = default;

    virtual TKDictionaryPtr attributes() const = 0;
    virtual QStringList inputKeys() const = 0;
    virtual QStringList outputKeys() const = 0;
    virtual bool setValueForInputKey(const TKValue& value, const QString& key) = 0;
    virtual TKValue valueForInputKey(const QString& key) const = 0;
    virtual TKValue valueForOutputKey(const QString& key) const = 0;
    virtual TKValue valueForOutputKeyOfType(const QString& key, const std::optional<QString>& type) const = 0;
    virtual TKDictionaryPtr propertyListFromInputValues() const = 0;
    virtual void setInputValuesWithPropertyList(const TKDictionaryPtr& propertyList) = 0;
    virtual TKDictionaryPtr userInfo() const = 0;
};
