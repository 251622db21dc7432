#pragma once

#include "model/fileelement.h"

#include <QList>
#include <QMimeData>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

// A file the drag source will write when the receiving program asks for it.
struct PromisedFile
{
    QString fileName;
    bool isFolder = false;
    // Called when the target asks for the file: download into `destination` (the exact final
    // path). `done` runs once on the main thread, with the error text when nothing was written.
    using Done = std::function<void(const std::optional<QString> &error)>;
    std::function<void(const QUrl &destination, Done done)> deliver;
};

// What every drag out of the outline carries. Local rows leave as their real file URLs; cloud rows
// as promises, fulfilled in one of two ways:
//  - a drag of one promise alone offers direct save only: the target names the destination and
//    the download goes there, with its progress on the row. (File managers that speak direct save
//    prefer a file list when one is offered, and ask for it while the pointer merely passes.)
//  - several files go as a file list: the first request for "text/uri-list" downloads every promise into a
//  staging folder
//    of this drag (a local event loop keeps the program responsive) and answers with the finished
//    files. Reading urls() or "text/uri-list" therefore starts downloads: an internal drop must
//    not read it. Later requests of the same drag get the same answer.
// Main thread only. Owned by the QDrag as usual.
class FilePromiseMimeData : public QMimeData
{
    Q_OBJECT

public:
    explicit FilePromiseMimeData(QWidget *dragSource);
    ~FilePromiseMimeData() override;

    // What one dragged row puts on the drag: nothing for a row that is not a FileElement, its file
    // URL for a local file, a promise (promiseFor) for any other element.
    void addElement(const FileElementPtr &element);
    void addLocalFile(const QUrl &fileUrl);
    void addPromise(PromisedFile file);
    bool hasPromises() const;
    // True when the drag offers direct save (exactly one promise).
    bool offersDirectSave() const;

    // The promise a non-local element gives: named promiseFileName(), delivered through the
    // element's download with the destination as exact target.
    static PromisedFile promiseFor(const FileElementPtr &element);
    // `downloadName` for a cloud element, `name` for another FileElement, else "FileFromPerchly".
    static QString promiseFileName(const FileElement *element);

    QStringList formats() const override;
    bool hasFormat(const QString &mimeType) const override;

    // Where the delayed file list stages its downloads (created per drag, inside it).
    static QString stagingRoot();
    static void setStagingRootForTesting(const QString &path);

    // Answers a direct-save request for `destination` (what the target wrote back): "S" when the
    // download started, "E" when it could not start, "F" when the target should fall back. Exposed
    // for tests; the selection request of the target lands here.
    QByteArray answerDirectSave(const QUrl &destination) const;
    // The delayed file list: stages every promise (once per drag) and returns the text/uri-list
    // bytes of the local files and the promises that arrived.
    QByteArray resolveUriList() const;

    static const QString directSaveFormat; // "XdndDirectSave0"

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    void publishDirectSaveName();
    void reportFailures(const QStringList &errors) const;

    QPointer<QWidget> m_dragSource;
    QList<QUrl> m_localFiles;
    QList<PromisedFile> m_promises;

    struct Staging;
    std::shared_ptr<Staging> m_staging;
    bool m_directSaveNamePublished = false;
    mutable bool m_directSaveAnswered = false;
    mutable QByteArray m_directSaveAnswer;
};

// Drops from other programs that offer direct save, received into the "Drops" temporary folder.
namespace DirectSave {
// The drag's source offers direct save (lists "XdndDirectSave0").
bool offered(const QMimeData *data);
// Must be called while the drop is being delivered (the data is only valid then). `done` runs on the
// main thread with the received files and the reasons for those that could not be received.
void receive(const QMimeData *data,
             std::function<void(const QList<QUrl> &files, const QStringList &errors)> done);
// "<temp>/Drops", created on demand (a failure to create it is ignored).
QString dropsDirectory();
} // namespace DirectSave
