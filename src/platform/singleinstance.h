#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <optional>

// The program's presence on the D-Bus session bus. The first instance owns the bus name
// "com.vantrelso.Perchly" and exports an object that receives reopen, open-files and URL
// requests; a later start hands its arguments to that object and ends. The requests are
// announced by signals on the next turn of the event loop, so a caller on the bus never waits
// for a dialog that a request opens. Main thread only.
class SingleInstance : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.vantrelso.Perchly")
public:
    static QString serviceName();
    static QString objectPath();

    // A file manager's "copy to" or "move to" an account: the chosen files as file URLs that
    // carry each name's bytes exactly (percent-encoded), whatever characters it holds.
    struct ServiceRequest
    {
        QList<QUrl> urls;
        bool move = false;
    };

    // What a start was asked to open: local files (absolute paths) and URLs of other schemes, or
    // a file manager's request.
    struct Arguments
    {
        QStringList files;
        QList<QUrl> urls;
        std::optional<ServiceRequest> service;
        // Arguments that name neither an existing file nor a URL.
        QStringList rejected;
    };
    // Sorts command-line arguments; relative paths are taken from `workingDirectory`.
    static Arguments parseArguments(const QStringList &arguments, const QString &workingDirectory);

    static QString copyOption() { return QStringLiteral("--copy-to-account"); }
    static QString moveOption() { return QStringLiteral("--move-to-account"); }
    // The form the file-manager actions use: `--copy-to-account FILE...` or `--move-to-account
    // FILE...` as raw argument bytes (program name first). Every argument after the option is a
    // file name, even one that starts with "-"; relative names are taken from `workingDirectory`.
    // Names of nothing on disk go to `rejected`. Nothing when the arguments are not of this form.
    static std::optional<Arguments> parseServiceArguments(const QList<QByteArray> &arguments,
                                                          const QByteArray &workingDirectory);

    enum class Role {
        primary, // this process owns the name and receives requests
        forwarded, // another process owns it and took the arguments; this one should end
        unavailable, // no session bus: the program runs on its own
        failed, // the owner did not take the arguments (`error` says why)
    };
    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // Claims the name, or forwards `arguments` to the process that owns it: its files, its URLs,
    // or a reopen request when there are neither.
    Role start(const Arguments &arguments, QString *error = nullptr);

public Q_SLOTS:
    Q_SCRIPTABLE void Reopen();
    Q_SCRIPTABLE void OpenFiles(const QStringList &paths);
    Q_SCRIPTABLE void OpenUrls(const QStringList &urls);
    // The file-manager entries: absolute file URIs ("file:///..."), percent-encoded.
    Q_SCRIPTABLE void CopyFiles(const QStringList &uris);
    Q_SCRIPTABLE void MoveFiles(const QStringList &uris);

signals:
    void reopenRequested();
    void openFilesRequested(const QStringList &paths);
    void urlRequested(const QUrl &url);
    void serviceRequested(const QList<QUrl> &files, bool move);

private:
    void receiveService(const QStringList &uris, bool move);

    bool m_registered = false;
};
