#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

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

    // What a start was asked to open: local files (absolute paths) and URLs of other schemes.
    struct Arguments
    {
        QStringList files;
        QList<QUrl> urls;
        // Arguments that name neither an existing file nor a URL.
        QStringList rejected;
    };
    // Sorts command-line arguments; relative paths are taken from `workingDirectory`.
    static Arguments parseArguments(const QStringList &arguments, const QString &workingDirectory);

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

signals:
    void reopenRequested();
    void openFilesRequested(const QStringList &paths);
    void urlRequested(const QUrl &url);

private:
    bool m_registered = false;
};
