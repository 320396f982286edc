#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// What a drop in the groups editor does, on the groups model seen through ids: dropped text
// naming a published port in no group adds it to the target group (in front of the target port
// row, if any); text naming a group moves that group to the target group's place; anything
// else changes nothing.
class ParameterGroupsDrop {
public:
    // The groups model as the editor's drops see it.
    class Model {
    public:
        virtual ~Model() = default;
        virtual std::vector<QString> groupIDs() const = 0;
        virtual std::vector<QString> portIDs(const QString& groupID) const = 0;
        // The published ports in no group.
        virtual std::vector<QString> assignableIDs() const = 0;
        // Moves a published port in no group to the end of the group.
        virtual void addToGroup(const QString& entryID, const QString& groupID) = 0;
        virtual void setPortOrder(const QString& groupID, const std::vector<QString>& entryIDs) = 0;
        virtual void setGroupOrder(const std::vector<QString>& groupIDs) = 0;
    };

    ParameterGroupsDrop() = delete;

    // The text of a payload: none for bytes that are not UTF-8.
    static std::optional<QString> decodePayload(const QByteArray& payload);

    // Resolves text dropped on a row of the group (and of the port entry, on a group's port row;
    // empty on the group's name row). True when the model changed.
    static bool resolve(Model& model, const QString& text, const QString& groupID, const QString& entryID);
};
