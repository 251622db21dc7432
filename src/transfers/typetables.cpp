/*
 * Maps each export format to its MIME type, file extension and "Export as" menu title, and maps
 * each Google-native service type to the formats it can be exported to. Per-format data sit in one
 * array indexed by the enum value, so lookups by format are direct, while the reverse lookups by
 * export MIME type and by menu title scan the same rows. The service table lists its choices in
 * menu order, with the default first, and defaultExportType reads that first entry through
 * exportChoices. A separate pair of switches gives the MIME type and prompt word of each creatable
 * Drive item type.
 */
#include "typetables.h"

namespace {
struct ExportRow
{
    ExportType type;
    const char *mimeType;
    const char *extension;
};

// Rows must stay in the declaration order of ExportType, because rowOf indexes this array by the
// enum's integer value: ExportType::csv is 5, so it must be the sixth row.
constexpr ExportRow exportRows[] = {
    {ExportType::pdf, "application/pdf", "pdf"},
    {ExportType::msWord, "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
    {ExportType::msExcel, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
    {ExportType::msPowerPoint, "application/vnd.openxmlformats-officedocument.presentationml.presentation",
     "pptx"},
    {ExportType::plainText, "text/plain", "txt"},
    {ExportType::csv, "text/csv", "csv"},
    {ExportType::jpeg, "image/jpeg", "jpeg"},
    {ExportType::png, "image/png", "png"},
    {ExportType::svg, "image/svg+xml", "svg"},
    {ExportType::json, "application/vnd.google-apps.script+json", "json"},
};

const ExportRow &rowOf(ExportType type)
{
    return exportRows[int(type)];
}

struct GoogleExports
{
    const char *serviceMimeType;
    QList<ExportType> choices; // the first is the default
};

const QList<GoogleExports> &googleExports()
{
    // The table is initialized once, on the first call. A service type with no entry here, such as
    // "application/vnd.google-apps.map", offers no export.
    static const QList<GoogleExports> table = {
        {"application/vnd.google-apps.document",
         {ExportType::msWord, ExportType::pdf, ExportType::plainText}},
        {"application/vnd.google-apps.spreadsheet", {ExportType::msExcel, ExportType::csv, ExportType::pdf}},
        {"application/vnd.google-apps.presentation", {ExportType::msPowerPoint, ExportType::pdf}},
        {"application/vnd.google-apps.drawing", {ExportType::jpeg, ExportType::png, ExportType::svg}},
        {"application/vnd.google-apps.script", {ExportType::json}},
    };
    return table;
}
} // namespace

QString mimeType(ExportType type)
{
    return QString::fromLatin1(rowOf(type).mimeType);
}

QString fileExtension(ExportType type)
{
    return QString::fromLatin1(rowOf(type).extension);
}

QString menuTitle(ExportType type)
{
    return QStringLiteral("Export as ") + fileExtension(type);
}

// The comparison is exact and case-sensitive against every row: "text/csv" gives ExportType::csv,
// while "TEXT/CSV" gives nothing.
std::optional<ExportType> exportTypeForMimeType(const QString &exportMimeType)
{
    for (const ExportRow &row : exportRows) {
        if (exportMimeType == QLatin1String(row.mimeType))
            return row.type;
    }
    return std::nullopt;
}

// For example, "application/vnd.google-apps.spreadsheet" gives msExcel, the first of its choices;
// a service type with no entry yields an empty list and so nullopt.
std::optional<ExportType> defaultExportType(const QString &serviceMimeType)
{
    const QList<ExportType> choices = exportChoices(serviceMimeType);
    if (choices.isEmpty())
        return std::nullopt;
    return choices.first();
}

QList<ExportType> exportChoices(const QString &serviceMimeType)
{
    // This is a linear scan where the first match wins, and the caller gets a copy of the list.
    for (const GoogleExports &entry : googleExports()) {
        if (serviceMimeType == QLatin1String(entry.serviceMimeType))
            return entry.choices;
    }
    return {};
}

const QHash<QString, ExportType> &exportTypesByTitle()
{
    // Keys come from menuTitle, so "Export as docx" maps to msWord; all extensions are distinct,
    // so no insert overwrites another.
    static const QHash<QString, ExportType> byTitle = [] {
        QHash<QString, ExportType> map;
        for (const ExportRow &row : exportRows)
            map.insert(menuTitle(row.type), row.type);
        return map;
    }();
    return byTitle;
}

QString mimeType(MimeType type)
{
    // Every enumerator has a case, so the empty string after the switch is reached only for a
    // value outside the enumerators.
    switch (type) {
    case MimeType::gFolder:
        return QStringLiteral("application/vnd.google-apps.folder");
    case MimeType::gMap:
        return QStringLiteral("application/vnd.google-apps.map");
    case MimeType::gDrawing:
        return QStringLiteral("application/vnd.google-apps.drawing");
    case MimeType::gDocument:
        return QStringLiteral("application/vnd.google-apps.document");
    case MimeType::gSpreadsheet:
        return QStringLiteral("application/vnd.google-apps.spreadsheet");
    case MimeType::gPresentation:
        return QStringLiteral("application/vnd.google-apps.presentation");
    case MimeType::gScript:
        return QStringLiteral("application/vnd.google-apps.script");
    case MimeType::gShortcut:
        return QStringLiteral("application/vnd.google-apps.shortcut");
    }
    return {};
}

QString typeWord(MimeType type)
{
    // The coverage matches mimeType(MimeType): a value outside the enumerators gives an empty
    // word.
    switch (type) {
    case MimeType::gFolder:
        return QStringLiteral("folder");
    case MimeType::gMap:
        return QStringLiteral("map");
    case MimeType::gDrawing:
        return QStringLiteral("drawing");
    case MimeType::gDocument:
        return QStringLiteral("document");
    case MimeType::gSpreadsheet:
        return QStringLiteral("spreadsheet");
    case MimeType::gPresentation:
        return QStringLiteral("presentation");
    case MimeType::gScript:
        return QStringLiteral("script");
    case MimeType::gShortcut:
        return QStringLiteral("shortcut");
    }
    return {};
}
