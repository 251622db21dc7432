#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

// One Drive v3 call described as data: verb, path below the API address, parameters and an
// optional JSON body. The client sends it alone or as a part of a batch request.
struct DriveQuery
{
    QByteArray verb = "GET";
    QString path; // e.g. "files/abc", relative to the API address
    QList<QPair<QString, QString>> parameters;
    std::optional<QJsonObject> body;

    // Adds or replaces a parameter.
    DriveQuery &set(const QString &name, const QString &value);
    DriveQuery &set(const QString &name, bool value);
    DriveQuery &set(const QString &name, qint64 value);
    void remove(const QString &name);
    QString parameter(const QString &name) const;
    bool has(const QString &name) const;

    // Whether the method called takes supportsAllDrives: files.list/create/get/update/delete/copy
    // (media uploads and downloads included), permissions.* and changes.*, but not files.export
    // or emptyTrash. Without it the service answers 404 for every item of a shared drive, and a
    // shared drive's folders cannot be a new parent; so such calls always carry
    // supportsAllDrives=true on the wire (encodedQuery, url), whoever built them.
    bool takesAllDrivesFlag() const;
    // The parameters as sent: `parameters`, plus supportsAllDrives=true where the method takes it.
    QList<QPair<QString, QString>> sentParameters() const;

    // The sent parameters percent-encoded (every reserved character, '+' included).
    QByteArray encodedQuery() const;
    QUrl url(const QUrl &apiUrl) const;
    QByteArray bodyBytes() const;

    // Builders with the parameters the service needs; callers add fields, orderBy and so on.
    static DriveQuery filesList(const QString &q, const QString &fields = {});
    static DriveQuery filesGet(const QString &fileId, const QString &fields = {});
    // files.create without media: a folder (mimeType folder), a Google document or a shortcut.
    static DriveQuery filesCreate(const QJsonObject &metadata, const QString &fields = {});
    // files.update with a metadata body: rename {"name"}, star {"starred"}, trash {"trashed"};
    // a move is an empty body with addParents/removeParents.
    static DriveQuery filesUpdate(const QString &fileId, const QJsonObject &body = {});
    static DriveQuery filesMove(const QString &fileId, const QString &addParent, const QString &removeParent);
    static DriveQuery filesTrash(const QString &fileId);
    static DriveQuery filesDelete(const QString &fileId);
    static DriveQuery permissionsCreate(const QString &fileId, const QJsonObject &permission,
                                        const QString &fields = {});
    static DriveQuery drivesList(int pageSize = 100);
    static DriveQuery changesGetStartPageToken();
    static DriveQuery changesList(const QString &pageToken);

    // A literal of the q language: the text between single quotes with '\' and '\'' escaped,
    // so a typed name can never end the literal or change the query.
    static QString quoted(const QString &text);
    static QString escaped(const QString &text);
};
