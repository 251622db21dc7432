/*
 * Installs or removes right-click entries for three file managers from one list of entries: a
 * Dolphin service menu, one GNOME Files script per entry, and actions merged into Thunar's
 * uca.xml. apply() runs when the right-click setting changes and picks install() or remove() from
 * that setting; constructing the object alone writes nothing. A file is replaced or removed only
 * when ownedOrAbsent() finds the mark in its first 4096 bytes. Thunar actions are recognised by
 * their unique-id prefix instead, so the rest of uca.xml survives. Every target is tried even
 * after a failure, and all messages are joined into one report.
 */
#include "filemanageractions.h"

#include "platform/singleinstance.h"
#include "settings/defaults.h"
#include "settings/settingsnotifier.h"
#include "system/applog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <optional>

namespace {
// Every entry of ours carries this mark; nothing without it is ever replaced or removed.
const QString kMark = QStringLiteral("com.vantrelso.Perchly");
// Thunar actions written here are found by a unique-id starting with this; updateThunar also
// searches the raw file bytes for it.
const QString kThunarIdPrefix = QStringLiteral("com.vantrelso.Perchly.");

// One menu entry; the order of entries() sets the menu order and pairs each GNOME Files script
// path with its entry by index.
struct Entry
{
    QString id; // also the Thunar unique-id suffix and the Dolphin action name
    // Also used as the file name of the GNOME Files script.
    QString title;
    // The command-line option placed before the selected items.
    QString option;
    QString description;
};

QList<Entry> entries()
{
    return {
        {QStringLiteral("copyToAccount"), QStringLiteral("Copy to Perchly Account\u2026"),
         SingleInstance::copyOption(),
         QStringLiteral("Copies the selected items into one of your Perchly accounts")},
        {QStringLiteral("moveToAccount"), QStringLiteral("Move to Perchly Account\u2026"),
         SingleInstance::moveOption(),
         QStringLiteral("Moves the selected items into one of your Perchly accounts")},
    };
}

bool writeFile(const QString &path, const QByteArray &data, bool executable, QString *error)
{
    // Missing parent folders are created first; `error` must not be null.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        *error = QStringLiteral("Could not create the folder of ") + path;
        return false;
    }
    // An early return without commit lets QSaveFile discard its temporary file, so the old file
    // stays intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        *error = path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    // Permissions are 0644, or 0755 for executable files, and are set before the commit.
    const QFileDevice::Permissions base =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    const QFileDevice::Permissions run =
        QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    file.setPermissions(executable ? base | run : base);
    if (!file.commit()) {
        *error = path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}

// Whether the file at `path` is one of ours (or absent), so it may be replaced or removed.
bool ownedOrAbsent(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return true;
    // A file that cannot be read is treated as someone else's and left alone.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The mark must occur within the first 4096 bytes; both kinds of file written here carry it in
    // one of their first lines.
    return file.read(4096).contains(kMark.toUtf8());
}

// A desktop entry value: backslashes, line breaks and tabs written as escapes.
QString desktopValue(const QString &text)
{
    // Uses the same escapes as escapeValue in autostart.cpp: a\b becomes a\\b and a line break
    // becomes \n.
    QString out;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out;
}

QByteArray dolphinServiceMenu(const QString &program)
{
    // MimeType=all/all offers the submenu for every item, and Actions lists each id with a
    // trailing semicolon: copyToAccount;moveToAccount;.
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "# Written by Perchly (")
        + kMark
        + QStringLiteral(") while its file-manager entries are on; it removes this file when they are "
                         "switched off.\n"
                         "Type=Service\n"
                         "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
                         "MimeType=all/all;\n"
                         "X-KDE-Submenu=Perchly\n"
                         "Actions=");
    for (const Entry &entry : entries())
        text += entry.id + QLatin1Char(';');
    text += QLatin1Char('\n');
    // Each action gets its own [Desktop Action id] group; Icon uses the mark as an icon name, and
    // Exec comes from desktopExec with the entry's option.
    for (const Entry &entry : entries()) {
        text += QStringLiteral("\n[Desktop Action ") + entry.id + QStringLiteral("]\nName=") + entry.title
            + QStringLiteral("\nIcon=") + kMark + QStringLiteral("\nExec=")
            + FileManagerActions::desktopExec(program, {entry.option}) + QLatin1Char('\n');
    }
    return text.toUtf8();
}

// The loop rotates the arguments: each pass appends the absolute form and shifts off the first
// one, so afterwards "$@" holds every item made absolute, in the original order. In /home/u, the
// arguments a /b become /home/u/a /b. The program path is single-quoted, and the option follows it
// bare.
QByteArray nautilusScript(const QString &program, const Entry &entry)
{
    // GNOME Files runs a script in the folder it shows, with the chosen items as arguments
    // (names relative to that folder). They are made absolute and handed on as they are.
    const QString text = QStringLiteral("#!/bin/sh\n"
                                        "# ")
        + kMark
        + QStringLiteral(": written by Perchly while its file-manager entries are on.\n"
                         "for item do\n"
                         "    case $item in\n"
                         "    /*) ;;\n"
                         "    *) item=$PWD/$item ;;\n"
                         "    esac\n"
                         "    set -- \"$@\" \"$item\"\n"
                         "    shift\n"
                         "done\n"
                         "exec ")
        + FileManagerActions::shellQuoted(program) + QLatin1Char(' ') + entry.option
        + QStringLiteral(" \"$@\"\n");
    return text.toUtf8();
}

// Thunar expands %F itself; a literal percent sign is written twice.
QString thunarCommand(const QString &program, const Entry &entry)
{
    // The path is shell-quoted first and then its percent signs are doubled: /opt/50%/app becomes
    // '/opt/50%%/app', followed by the option and %F.
    QString quoted = FileManagerActions::shellQuoted(program);
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return quoted + QLatin1Char(' ') + entry.option + QStringLiteral(" %F");
}

void writeThunarActions(QXmlStreamWriter &w, const QString &program)
{
    // Besides the command, each action carries an empty submenu and range, the pattern *, and one
    // empty element for each item kind listed.
    for (const Entry &entry : entries()) {
        w.writeStartElement(QStringLiteral("action"));
        w.writeTextElement(QStringLiteral("icon"), kMark);
        w.writeTextElement(QStringLiteral("name"), entry.title);
        w.writeTextElement(QStringLiteral("submenu"), QString());
        w.writeTextElement(QStringLiteral("unique-id"), kThunarIdPrefix + entry.id);
        w.writeTextElement(QStringLiteral("command"), thunarCommand(program, entry));
        w.writeTextElement(QStringLiteral("description"), entry.description);
        w.writeTextElement(QStringLiteral("range"), QString());
        w.writeTextElement(QStringLiteral("patterns"), QStringLiteral("*"));
        for (const char *kind :
             {"directories", "audio-files", "image-files", "other-files", "text-files", "video-files"})
            w.writeEmptyElement(QString::fromLatin1(kind));
        w.writeEndElement();
    }
}

// Thunar's action list with the actions of ours taken out and, when `program` is set, written
// anew at its end. Everything else in the list is carried over. Nothing when the list cannot be
// read as XML: then it is left alone.
std::optional<QByteArray> mergedThunarActions(const QByteArray &existing, const QString &program,
                                              QString *error)
{
    // First pass: which top-level actions are ours.
    QList<bool> ours;
    // The first pass records one flag per direct child of <actions>, in document order; only
    // <action> children whose unique-id starts with the prefix are flagged. A blank file skips
    // this pass.
    if (!existing.trimmed().isEmpty()) {
        QXmlStreamReader r(existing);
        // A document whose root is not <actions> is refused rather than rewritten.
        if (!r.readNextStartElement() || r.name() != QLatin1String("actions")) {
            *error = QStringLiteral("Thunar's action list has no <actions> element");
            return std::nullopt;
        }
        while (r.readNextStartElement()) {
            if (r.name() != QLatin1String("action")) {
                ours << false;
                r.skipCurrentElement();
                continue;
            }
            bool mine = false;
            while (r.readNextStartElement()) {
                // When an action has several unique-id elements, the last one decides.
                if (r.name() == QLatin1String("unique-id"))
                    mine = r.readElementText().trimmed().startsWith(kThunarIdPrefix);
                else
                    r.skipCurrentElement();
            }
            ours << mine;
        }
        // Malformed XML anywhere returns nullopt, so the file is never rewritten from a partial
        // read.
        if (r.hasError()) {
            *error = QStringLiteral("Thunar's action list could not be read: ") + r.errorString();
            return std::nullopt;
        }
    }

    QByteArray out;
    QXmlStreamWriter w(&out);
    // Auto-formatting with one-space indents rebuilds the layout, which is why whitespace-only
    // text is dropped while copying.
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(1);
    bool closed = false;
    if (existing.trimmed().isEmpty()) {
        w.writeStartDocument();
        w.writeStartElement(QStringLiteral("actions"));
    } else {
        QXmlStreamReader r(existing);
        // The second pass copies every token through the writer and tracks the depth, which is 1
        // while inside the root.
        int depth = 0;
        qsizetype child = -1;
        while (!r.atEnd()) {
            const QXmlStreamReader::TokenType token = r.readNext();
            if (token == QXmlStreamReader::Characters && r.isWhitespace())
                continue;
            if (token == QXmlStreamReader::StartElement) {
                // child counts the root's direct children the same way the first pass did, so
                // ours.at(child) refers to the same element; flagged children are skipped whole
                // and never written.
                if (depth == 1 && ++child < ours.size() && ours.at(child)) {
                    r.skipCurrentElement();
                    continue;
                }
                ++depth;
            } else if (token == QXmlStreamReader::EndElement) {
                // At the root's end tag the new actions are written just before that tag is
                // copied, so they become the root's last children.
                if (--depth == 0) {
                    if (!program.isEmpty())
                        writeThunarActions(w, program);
                    closed = true;
                }
            } else if (token == QXmlStreamReader::EndDocument) {
                // Stopping at the end of the document lets writeEndDocument below run only once.
                break;
            }
            w.writeCurrentToken(r);
        }
    }
    // Reached when no root end tag was copied, as with a fresh document: the actions and the
    // closing tag are written here.
    if (!closed) {
        if (!program.isEmpty())
            writeThunarActions(w, program);
        w.writeEndElement();
    }
    w.writeEndDocument();
    return out;
}

bool updateThunar(const QString &program, QString *error)
{
    const QString path = FileManagerActions::thunarActionsPath();
    QByteArray existing;
    QFile file(path);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            *error = path + QStringLiteral(": ") + file.errorString();
            return false;
        }
        existing = file.readAll();
        file.close();
        // When removing and the prefix occurs nowhere in the file, it is not rewritten at all, so
        // an untouched list stays byte for byte as it was.
        if (program.isEmpty() && !existing.contains(kThunarIdPrefix.toUtf8()))
            return true; // nothing of ours in it
    } else if (program.isEmpty()) {
        return true;
    }
    const std::optional<QByteArray> merged = mergedThunarActions(existing, program, error);
    // The merge's message gets the file path put in front of it.
    if (!merged) {
        *error = path + QStringLiteral(": ") + *error;
        return false;
    }
    return writeFile(path, *merged, false, error);
}
} // namespace

FileManagerActions::FileManagerActions(QString program, QObject *parent)
    : QObject(parent)
    , m_program(program.isEmpty() ? QCoreApplication::applicationFilePath() : std::move(program))
{
    // Only a change to the right-click setting triggers apply(); the constructor does not call it,
    // so the files follow the setting only once apply() has run.
    connect(SettingsNotifier::instance(), &SettingsNotifier::changed, this, [this](const QString &key) {
        if (key == Defaults::rightClickService().key)
            apply();
    });
}

void FileManagerActions::apply()
{
    QString error;
    // The setting decides the direction; failures are logged rather than returned.
    const bool on = Defaults::rightClickService().enabled();
    if (!(on ? install(&error) : remove(&error)))
        AppLog::log((on ? QStringLiteral("File manager entries install error:\n")
                        : QStringLiteral("File manager entries removal error:\n"))
                    + error);
}

bool FileManagerActions::install(QString *error) const
{
    QString local;
    // `error` may be null; the message then goes into a local string.
    QString &message = error ? *error : local;
    QStringList failures;
    const auto put = [&](const QString &path, const QByteArray &data, bool executable) {
        QString failure;
        // A file without the mark is reported and left untouched instead of being overwritten.
        if (!ownedOrAbsent(path))
            failures << path + QStringLiteral(" exists and is not Perchly's; it was left as it is");
        else if (!writeFile(path, data, executable, &failure))
            failures << failure;
    };
    // Dolphin only offers service menus that may be executed.
    put(dolphinServiceMenuPath(), dolphinServiceMenu(m_program), true);
    const QStringList scripts = nautilusScriptPaths();
    const QList<Entry> all = entries();
    // Both lists come from entries(), so index i pairs each script path with its own entry.
    for (qsizetype i = 0; i < scripts.size(); ++i)
        put(scripts.at(i), nautilusScript(m_program, all.at(i)), true);
    QString failure;
    if (!updateThunar(m_program, &failure))
        failures << failure;
    // The report joins all failures with line breaks, and success means none failed.
    message = failures.join(QLatin1Char('\n'));
    return failures.isEmpty();
}

bool FileManagerActions::remove(QString *error) const
{
    QString local;
    QString &message = error ? *error : local;
    QStringList failures;
    QStringList files = nautilusScriptPaths();
    files.prepend(dolphinServiceMenuPath());
    for (const QString &path : std::as_const(files)) {
        // Absent files and files without the mark are skipped silently; unlike in install(), a
        // foreign file is not reported.
        if (!QFileInfo::exists(path) || !ownedOrAbsent(path))
            continue;
        if (!QFile::remove(path))
            failures << path + QStringLiteral(" could not be removed");
    }
    QString failure;
    // An empty program tells updateThunar to strip these actions and add none.
    if (!updateThunar(QString(), &failure))
        failures << failure;
    message = failures.join(QLatin1Char('\n'));
    return failures.isEmpty();
}

QString FileManagerActions::dolphinServiceMenuPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/kio/servicemenus/com.vantrelso.Perchly.desktop");
}

QStringList FileManagerActions::nautilusScriptPaths()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/nautilus/scripts/");
    QStringList paths;
    for (const Entry &entry : entries())
        paths << dir + entry.title;
    return paths;
}

QString FileManagerActions::thunarActionsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Thunar/uca.xml");
}

QString FileManagerActions::desktopExec(const QString &program, const QStringList &arguments)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QStringList words;
    for (const QString &word : QStringList(program) + arguments) {
        QString quoted = word;
        if (std::any_of(word.cbegin(), word.cend(), [](QChar c) { return reserved.contains(c); })) {
            quoted.clear();
            for (const QChar c : word) {
                if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
                    || c == QLatin1Char('\\'))
                    quoted += QLatin1Char('\\');
                quoted += c;
            }
            quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
        }
        quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
        words << quoted;
    }
    // %F is added after the quoting and percent doubling so that it stays a field code for the
    // selected files.
    words << QStringLiteral("%F");
    return desktopValue(words.join(QLatin1Char(' ')));
}

QString FileManagerActions::shellQuoted(const QString &text)
{
    QString inner = text;
    // Each ' becomes '\'' (close the quotes, an escaped quote, reopen), so it's gives 'it'\''s'.
    inner.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + inner + QLatin1Char('\'');
}
