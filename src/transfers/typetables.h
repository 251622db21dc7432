#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// The formats a Google-native document can be exported to when it is downloaded, in menu order.
enum class ExportType { pdf, msWord, msExcel, msPowerPoint, plainText, csv, jpeg, png, svg, json };

// The MIME type the service is asked to export to, the file extension the download gets and the
// title of the row menu item that chooses the format ("Export as " + extension).
QString mimeType(ExportType type);
QString fileExtension(ExportType type);
QString menuTitle(ExportType type);
// The export type whose MIME type is `exportMimeType`, if any.
std::optional<ExportType> exportTypeForMimeType(const QString &exportMimeType);

// The format a document of `serviceMimeType` is downloaded in when none was chosen; none for
// everything that is not a convertible Google-native type (maps, folders, ordinary files).
std::optional<ExportType> defaultExportType(const QString &serviceMimeType);
// The formats a row of `serviceMimeType` offers, in menu order; empty where there is no export.
QList<ExportType> exportChoices(const QString &serviceMimeType);
// Every export type by its menu title; built once, on first use.
const QHash<QString, ExportType> &exportTypesByTitle();

// Google Drive item types the user can create.
enum class MimeType { gFolder, gMap, gDrawing, gDocument, gSpreadsheet, gPresentation, gScript, gShortcut };

QString mimeType(MimeType type);
// The word that names the type in prompts: "document" gives "New document" / "Untitled document".
QString typeWord(MimeType type);
