/*
 * Maps file names to icon keys through one extension table, built on first use. The rows of kinds
 * are folded into a hash in which the earlier row wins for an extension. iconName looks up the
 * lower-cased text after the last dot of the last path component, and unknown extensions get the
 * generic file kind.
 */
#include "dropboxutil.h"

#include "transfers/iconservice.h"

#include <QHash>
#include <QList>

namespace {
// One kind and the Latin-1 extensions that select it, written without the dot.
struct KindRow
{
    DropboxIcon icon;
    QList<const char *> extensions;
};

// Kinds in comparison order; no extension is in two lists.
const QHash<QString, DropboxIcon> &iconsByExtension()
{
    // The function-local static is built once, with thread-safe initialisation as the language
    // guarantees. Every later call shares the same hash.
    static const QHash<QString, DropboxIcon> map = [] {
        const QList<KindRow> rows = {
            {DropboxIcon::code,
             {"swift",
              "css",
              "csv",
              "html",
              "js",
              "json",
              "c",
              "java",
              "h",
              "m",
              "sql",
              "xml",
              "xhtml",
              "pl",
              "py",
              "rb",
              "sh",
              "go",
              "cpp",
              "hpp",
              "php",
              "r",
              "cs",
              "bash",
              "bashrc",
              "bash_login",
              "bash_logout",
              "bash_profile",
              "bat",
              "cmd",
              "coffee",
              "config",
              "gitattributes",
              "gitconfig",
              "gitignore",
              "htm",
              "ini",
              "lua",
              "kix",
              "markdown",
              "md",
              "mdoc",
              "mdown",
              "mdtext",
              "mdtxt",
              "mdwn",
              "mkd",
              "mkdn",
              "pl6",
              "pm",
              "pm6",
              "profile",
              "properties",
              "ps1",
              "psd1",
              "psgi",
              "psm1",
              "t",
              "tex",
              "ts",
              "vb",
              "vbs",
              "xaml",
              "yaml",
              "yml",
              "zsh",
              "src",
              "proj",
              "err",
              "ksh",
              "dat",
              "kml",
              "log",
              "dtd",
              "xs",
              "class",
              "asp",
              "aspx",
              "nuspec",
              "view",
              "script",
              "ccproj",
              "sln",
              "vcxproj",
              "exe"}},
            {DropboxIcon::image, {"png", "jpeg", "jpg", "svg", "gif", "tiff", "bmp", "tif"}},
            {DropboxIcon::zip, {"zip", "7z", "rar", "tar", "bz2", "gz"}},
            {DropboxIcon::audio,
             {"mp3", "ogg", "flac", "wav", "m4a", "m4b", "m4p", "au", "aac", "aiff", "wma", "mogg"}},
            {DropboxIcon::movie, {"mp4", "avi", "mov", "webm", "mkv"}},
            {DropboxIcon::doc, {"docx", "doc", "odt", "pages", "rtf"}},
            {DropboxIcon::spreadsheet, {"xlsx", "xls", "ods", "numbers"}},
            {DropboxIcon::ppt, {"pptx", "ppt", "odp", "key"}},
            {DropboxIcon::pdf, {"pdf"}},
            {DropboxIcon::txt, {"txt"}},
            {DropboxIcon::photoshop, {"psd"}},
            {DropboxIcon::url, {"url"}},
        };
        QHash<QString, DropboxIcon> byExtension;
        // Rows are walked in list order, so if an extension appeared in two rows, the earlier
        // row's kind would be the one kept.
        for (const KindRow &row : rows) {
            for (const char *extension : row.extensions) {
                // The first list that holds an extension decides.
                if (!byExtension.contains(QLatin1String(extension)))
                    byExtension.insert(QString::fromLatin1(extension), row.icon);
            }
        }
        return byExtension;
    }();
    return map;
}
} // namespace

QString DropboxUtil::iconName(const QString &path)
{
    // Examples: "Docs/Report.PDF" gives "pdf" (pdf kind), "a.tar.gz" gives "gz" (zip), ".bashrc"
    // gives "bashrc" (code), and "README" or "photo." gives an empty extension (file).
    const QString component = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = component.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : component.mid(dot + 1).toLower();
    const auto it = iconsByExtension().constFind(extension);
    // The hash is looked up once and its end is compared; iconKey turns the kind into the returned
    // key.
    return iconKey(it == iconsByExtension().cend() ? DropboxIcon::file : *it);
}
