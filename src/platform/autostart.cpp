/*
 * Reads and writes XDG autostart desktop entries for identifiers mapped to absolute program paths.
 * setEnabled(true) composes a fixed entry whose Exec comes from execValue and writes it in one
 * step, while setEnabled(false) deletes the file. status() parses the [Desktop Entry] group with
 * readEntry, honours the two switch-off keys and compares execProgram's reading of Exec with the
 * registered path. An entry that starts some other program therefore counts as disabled.
 * escapeValue and unescapeValue handle the string escapes of a value, one level beneath the Exec
 * quoting.
 */
#include "autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// Characters that make a word of an Exec line need double quotes.
const QString kReserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");

// The string escapes of desktop-entry values.
QString escapeValue(const QString &text)
{
    // A value holding a\b followed by a line break becomes a\\b\n on one line; spaces and all
    // other characters pass through unchanged.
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

QString unescapeValue(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (c != QLatin1Char('\\') || i + 1 == text.size()) {
            out += c;
            continue;
        }
        switch (text.at(++i).unicode()) {
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        default:
            out += text.at(i);
            break;
        }
    }
    return out;
}

// The keys of the [Desktop Entry] group, values as written (still escaped).
QHash<QString, QString> readEntry(const QString &path, bool *readable)
{
    QHash<QString, QString> keys;
    QFile file(path);
    *readable = file.open(QIODevice::ReadOnly | QIODevice::Text);
    // An unreadable file gives an empty hash with *readable false, which status() reports as
    // disabled.
    if (!*readable)
        return keys;
    bool inEntry = false;
    while (!file.atEnd()) {
        // Lines are trimmed, so indented keys and spaces around the equals sign are accepted.
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Each group header switches collection on or off, so only lines under a [Desktop
            // Entry] header are kept, even if that group appears again later.
            inEntry = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inEntry || line.startsWith(QLatin1Char('#')) || equals < 0)
            continue;
        // A key seen twice keeps its last value; localized keys such as Name[xx] stay separate
        // keys under their full name.
        keys.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return keys;
}

} // namespace

QString XdgAutostart::defaultDirectory()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored just like an unset one.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    // cleanPath removes doubled slashes: a config of /x/ gives /x//autostart and then
    // /x/autostart.
    return QDir::cleanPath(config + QStringLiteral("/autostart"));
}

QString XdgAutostart::launcherPath(const QString &programDirectory)
{
    // Tries the program's own folder first, then the place the build configures relative to it;
    // the first executable regular file wins and comes back as a clean absolute path.
    const QDir here(programDirectory);
    for (const QString &candidate :
         {here.filePath(QStringLiteral("perchly-launcher")),
          here.filePath(QStringLiteral(PERCHLY_LAUNCHER_FROM_BINDIR "/perchly-launcher"))}) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return QDir::cleanPath(info.absoluteFilePath());
    }
    return {};
}

QHash<QString, QString> XdgAutostart::defaultPrograms()
{
    // When no launcher is found its path is empty, so setEnabled refuses that identifier and
    // status reports it disabled.
    return {{QStringLiteral("com.vantrelso.Perchly"), QCoreApplication::applicationFilePath()},
            {QStringLiteral("com.vantrelso.PerchlyLauncher"),
             launcherPath(QCoreApplication::applicationDirPath())}};
}

XdgAutostart::XdgAutostart(QString directory, QHash<QString, QString> programs)
    : m_directory(std::move(directory))
    , m_programs(std::move(programs))
{
}

QString XdgAutostart::entryPath(const QString &identifier) const
{
    return m_directory + QLatin1Char('/') + identifier + QStringLiteral(".desktop");
}

QString XdgAutostart::execValue(const QString &program)
{
    QString word = program;
    // Percent signs are doubled first so that they cannot be read as field codes such as %F.
    word.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // Only a word holding a reserved character gets quotes; a plain path such as /usr/bin/app is
    // written bare.
    if (std::any_of(word.cbegin(), word.cend(), [](QChar c) { return kReserved.contains(c); })) {
        QString quoted = QStringLiteral("\"");
        for (const QChar c : std::as_const(word)) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
                || c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        word = quoted + QLatin1Char('"');
    }
    // The quoted word then gets the value escapes as well, so each backslash is doubled twice: the
    // path /a\b is written as "/a\\\\b".
    return escapeValue(word);
}

QString XdgAutostart::execProgram(const QString &value)
{
    // The value escapes are undone before the quoting: "/a\\\\b" becomes "/a\\b" and then /a\b,
    // which matches the path execValue started from.
    const QString line = unescapeValue(value);
    QString word;
    qsizetype i = 0;
    // Leading whitespace is skipped; only the first word is read, and any arguments after it are
    // ignored.
    while (i < line.size() && line.at(i).isSpace())
        ++i;
    // A quoted word runs to the next unescaped quote, or to the end of the line when no quote
    // closes it; a backslash takes the following character literally.
    if (i < line.size() && line.at(i) == QLatin1Char('"')) {
        for (++i; i < line.size() && line.at(i) != QLatin1Char('"'); ++i) {
            if (line.at(i) == QLatin1Char('\\') && i + 1 < line.size())
                ++i;
            word += line.at(i);
        }
    } else {
        for (; i < line.size() && !line.at(i).isSpace(); ++i)
            word += line.at(i);
    }
    // %% turns back into one percent sign last, after the quoting has been undone.
    return word.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

LoginItemService::Status XdgAutostart::status(const QString &identifier) const
{
    const QString path = entryPath(identifier);
    // A missing file is the only case reported as not registered.
    if (!QFileInfo::exists(path))
        return Status::notRegistered;
    bool readable = false;
    const QHash<QString, QString> keys = readEntry(path, &readable);
    const QString program = m_programs.value(identifier);
    // Hidden=true or X-GNOME-Autostart-enabled=false switch an existing entry off; the values are
    // compared while still escaped, which makes no difference for these words.
    const bool switchedOff = keys.value(QStringLiteral("Hidden")) == QStringLiteral("true")
        || keys.value(QStringLiteral("X-GNOME-Autostart-enabled")) == QStringLiteral("false");
    // An entry that cannot be read, is switched off, belongs to an identifier with no program, or
    // starts a different program counts as disabled rather than missing.
    if (!readable || switchedOff || program.isEmpty()
        || execProgram(keys.value(QStringLiteral("Exec"))) != program)
        return Status::disabled;
    return Status::enabled;
}

bool XdgAutostart::setEnabled(const QString &identifier, bool enabled, QString *error)
{
    const QString path = entryPath(identifier);
    // Switching off deletes the file instead of writing Hidden=true; whatever is at the path gets
    // removed.
    if (!enabled) {
        QFile file(path);
        // exists() follows symlinks, so a dangling link is still removed; when nothing is there at
        // all, that counts as success.
        if (!file.exists() && !QFileInfo(path).isSymLink())
            return true;
        if (file.remove())
            return true;
        if (error)
            *error = QStringLiteral("Could not remove %1: %2").arg(path, file.errorString());
        return false;
    }

    // An unknown identifier, or a launcher that was not found, has no program and fails before
    // anything is written.
    const QString program = m_programs.value(identifier);
    if (program.isEmpty()) {
        if (error)
            *error = QStringLiteral("No program to start for %1").arg(identifier);
        return false;
    }
    if (!QDir().mkpath(m_directory)) {
        if (error)
            *error = QStringLiteral("Could not create the folder %1").arg(m_directory);
        return false;
    }
    // Every identifier other than the main program's gets the launcher texts with NoDisplay=true;
    // the main one gets a name, a comment and an icon.
    const bool launcher = identifier != QStringLiteral("com.vantrelso.Perchly");
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\n");
    text += launcher
        ? QStringLiteral("Name=Perchly Launcher\nComment=Starts Perchly at login\nNoDisplay=true\n")
        : QStringLiteral("Name=Perchly\nComment=Browse folders of this computer and cloud accounts "
                         "in one window\nIcon=com.vantrelso.Perchly\n");
    text += QStringLiteral("Exec=") + execValue(program) + QLatin1Char('\n');
    // No Hidden key is written and the GNOME key is set to true, so rewriting also replaces an
    // entry that had been switched off.
    text += QStringLiteral("Terminal=false\nX-GNOME-Autostart-enabled=true\n");

    // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed
    // write leaves the previous file in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        if (error)
            *error = QStringLiteral("Could not write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
