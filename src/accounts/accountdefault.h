#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// One record of the stored "accounts" list, as it is encoded in JSON.
struct AccountDefault
{
    QString uuid;
    qint64 type = 0;
    qint64 sort = 0;
    bool open = true;
    std::optional<QString> altId;

    bool operator==(const AccountDefault &) const = default;

    // Decodes the whole list; absent when the text is not UTF-8 JSON of an array of records that
    // each carry "uuid" (string), "type" and "sort" (integers) and "open" (bool).
    static std::optional<QList<AccountDefault>> decodeList(const QByteArray &utf8Json);
    static QByteArray encodeList(const QList<AccountDefault> &records);
};

// Where the list is stored: the registry's instance uses the key "accounts".
struct AccountStorage
{
    QString accountDefaultsKey = QStringLiteral("accounts");
};
