#pragma once

#include <QJsonObject>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace drive {

// A partial-response selector ("kind,files(id,name,parents),nextPageToken", "files/id", "*").
class FieldMask
{
public:
    // schema names the resource the mask applies to ("FileList", "File", ...); unknown fields fail.
    static std::optional<FieldMask> parse(std::string_view text, const std::string &schema,
                                          std::string *error);
    static FieldMask of(std::string_view text); // trusted defaults

    bool selects(const std::string &field) const { return m_all || m_fields.count(field) > 0; }
    // The mask for a selected object field: its sub-selection, or nullptr when the whole field is wanted.
    const FieldMask *sub(const std::string &field) const;
    QJsonObject apply(const QJsonObject &object) const;

private:
    bool parseList(std::string_view text, size_t &pos, std::string *error);
    bool validate(const std::string &schema, std::string *error) const;
    bool m_all = false;
    std::map<std::string, std::unique_ptr<FieldMask>> m_fields; // null: whole field
};

} // namespace drive
