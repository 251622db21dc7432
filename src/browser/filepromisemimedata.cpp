/*
 * Carries dragged files to other programs: local files are listed as they are, while other
 * elements are promises that download only when a target asks. A single promise with no local
 * files is offered through the XdndDirectSave protocol: once the drag's window owns XdndSelection,
 * the file name is written to it, the target writes back a destination and asks for the format,
 * and answerDirectSave starts the download there. Otherwise a text/uri-list is offered: the first
 * request downloads every promise into a fresh staging folder and waits in a nested event loop
 * until all have finished. The Staging record is shared with the download callbacks so they can
 * finish after this object is gone. The DirectSave functions handle the receiving side of the same
 * protocol.
 */
#include "filepromisemimedata.h"

#include "alertutil.h"
#include "local/fileutil.h"
#include "local/localfileelement.h"
#include "platform/xdnddirectsave.h"
#include "system/applog.h"
#include "transfers/cloudfileelement.h"
#include "transfers/downloadpaths.h"
#include "transfers/transfererror.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <vector>

const QString FilePromiseMimeData::directSaveFormat = QStringLiteral("XdndDirectSave0");

Q_LOGGING_CATEGORY(lcPromise, "perchly.dnd")

namespace {

const QString uriListFormat = QStringLiteral("text/uri-list");
QString g_stagingRootForTesting;

// Every URL is encoded and ends with CRLF, the last one included, so two URLs give two such lines.
QByteArray uriList(const QList<QUrl> &urls)
{
    QByteArray bytes;
    for (const QUrl &url : urls)
        bytes += url.toEncoded() + "\r\n";
    return bytes;
}

// Staging folders of earlier drags are kept for a while: the target may copy from them after the
// drag has ended. A day later nobody reads them any more.
void removeOldStagingFolders(const QString &root)
{
    const QDateTime dayAgo = QDateTime::currentDateTime().addDays(-1);
    // Hidden entries are listed too, so no folder under the root is skipped; age is judged by last
    // modification time.
    const QFileInfoList folders = QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &folder : folders) {
        if (folder.lastModified() < dayAgo)
            QDir(folder.absoluteFilePath()).removeRecursively();
    }
}

} // namespace

// The delayed file list of one drag, shared with the downloads so that they can finish after the
// drag (and this object) have gone.
struct FilePromiseMimeData::Staging
{
    enum class State { idle, running, done };
    // Goes from idle to running on the first uri-list request and to done when the last delivery
    // reports back.
    State state = State::idle;
    // The number of deliveries not yet reported.
    qsizetype pending = 0;
    // One slot per promise in promise order, filled only on success, so the list keeps the drag's
    // order whatever order the downloads finish in.
    QList<std::optional<QUrl>> arrived;
    QStringList errors;
    // The finished uri-list, returned to every later request.
    QByteArray answer;
    // Nested loops of requests waiting for the answer; each is quit when the last delivery
    // reports.
    std::vector<QEventLoop *> waiting;
};

FilePromiseMimeData::FilePromiseMimeData(QWidget *dragSource)
    : m_dragSource(dragSource)
    , m_staging(std::make_shared<Staging>())
{
    // The drag's window owns XdndSelection once the drag has started, which happens after the
    // caller has filled this object and called exec(): the first turn of the drag's loop.
    QTimer::singleShot(0, this, [this] { publishDirectSaveName(); });
}

FilePromiseMimeData::~FilePromiseMimeData() = default;

void FilePromiseMimeData::addElement(const FileElementPtr &element)
{
    // A null element adds nothing; a local element is listed by its URL and is never downloaded.
    if (!element)
        return;
    if (const auto local = std::dynamic_pointer_cast<LocalFileElement>(element)) {
        addLocalFile(local->url());
        return;
    }
    addPromise(promiseFor(element));
}

void FilePromiseMimeData::addLocalFile(const QUrl &fileUrl)
{
    m_localFiles.append(fileUrl);
}

void FilePromiseMimeData::addPromise(PromisedFile file)
{
    m_promises.append(std::move(file));
}

bool FilePromiseMimeData::hasPromises() const
{
    return !m_promises.isEmpty();
}

bool FilePromiseMimeData::offersDirectSave() const
{
    // The protocol names one destination file, so several files can only go as a file list.
    return m_promises.size() == 1 && m_localFiles.isEmpty();
}

QString FilePromiseMimeData::promiseFileName(const FileElement *element)
{
    // Cloud elements use their download name, other elements their name, and a missing element
    // gets a fixed name.
    if (const auto *cloud = dynamic_cast<const CloudFileElement *>(element))
        return cloud->downloadName();
    if (element)
        return element->name;
    return QStringLiteral("FileFromPerchly");
}

PromisedFile FilePromiseMimeData::promiseFor(const FileElementPtr &element)
{
    PromisedFile file;
    file.fileName = promiseFileName(element.get());
    file.isFolder = element && element->isFolder;
    // Held weakly, so an unfinished drag does not keep the element alive; if the element is gone
    // when the target asks, the delivery fails with a message.
    const std::weak_ptr<FileElement> weak = element;
    file.deliver = [weak](const QUrl &destination, PromisedFile::Done done) {
        const FileElementPtr target = weak.lock();
        if (!target) {
            done(QStringLiteral("The item is no longer there."));
            return;
        }
        if (const auto cloud = std::dynamic_pointer_cast<CloudFileElement>(target)) {
            // Exactly `destination`: the pipeline writes under a partial name and renames into
            // place only when the download is complete, so a failure leaves nothing there.
            cloud->move(destination, [done](const TransferErrorPtr &error) {
                // done gets no message on success and the error's description on failure.
                done(error ? std::optional<QString>(error->localizedDescription()) : std::nullopt);
            });
            return;
        }
        // For other elements, the boolean result is turned into the same optional message.
        target->deliver(destination, [done](bool ok) {
            done(ok ? std::nullopt
                    : std::optional<QString>(QStringLiteral("The item could not be written.")));
        });
    };
    return file;
}

QStringList FilePromiseMimeData::formats() const
{
    QStringList list = QMimeData::formats();
    // The uri-list and direct save are never offered together: the list appears only when direct
    // save does not apply.
    if ((!m_localFiles.isEmpty() || !m_promises.isEmpty()) && !offersDirectSave()
        && !list.contains(uriListFormat))
        list.append(uriListFormat);
    if (offersDirectSave()) {
        list.append(directSaveFormat);
        // Asked for while the drag starts, right after this program took XdndSelection.
        const_cast<FilePromiseMimeData *>(this)->publishDirectSaveName();
    }
    return list;
}

bool FilePromiseMimeData::hasFormat(const QString &mimeType) const
{
    // Answered through formats(), so both added formats count and the direct-save name is
    // published as a side effect.
    return formats().contains(mimeType);
}

void FilePromiseMimeData::publishDirectSaveName()
{
    // Once: the target writes its destination into the same property before it asks for the
    // data, and asking calls formats() again.
    if (!offersDirectSave() || m_directSaveNamePublished)
        return;
    // Only on a window of this program: before the drag starts the owner may be another program.
    const std::optional<quint32> owner = XdndDirectSave::selectionOwner();
    if (!owner || !XdndDirectSave::isOwnWindow(*owner))
        return;
    // Set only when the write succeeded, so a failed write is tried again on the next formats()
    // call.
    m_directSaveNamePublished = XdndDirectSave::writeProperty(
        *owner, DownloadPaths::safeFileName(m_promises.first().fileName).toUtf8());
}

QVariant FilePromiseMimeData::retrieveData(const QString &mimeType, QMetaType type) const
{
    qCDebug(lcPromise) << "asked for" << mimeType;
    // The destination is what the target wrote into the property; with no owner or no property the
    // URL is empty, and answerDirectSave then reports the error and answers "E".
    if (mimeType == directSaveFormat && offersDirectSave()) {
        const std::optional<quint32> owner = XdndDirectSave::selectionOwner();
        const std::optional<QByteArray> written =
            owner ? XdndDirectSave::readProperty(*owner) : std::optional<QByteArray>();
        qCDebug(lcPromise) << "direct save to" << written.value_or(QByteArray());
        return answerDirectSave(written ? QUrl::fromEncoded(written->trimmed()) : QUrl());
    }
    // Returned as a QByteArray; the call may block in resolveUriList until every promise has been
    // delivered.
    if (mimeType == uriListFormat && (!m_localFiles.isEmpty() || !m_promises.isEmpty()))
        return resolveUriList();
    return QMimeData::retrieveData(mimeType, type);
}

QByteArray FilePromiseMimeData::answerDirectSave(const QUrl &destination) const
{
    // A target may ask twice; the file is written once.
    if (m_directSaveAnswered)
        return m_directSaveAnswer;
    if (!offersDirectSave())
        return QByteArrayLiteral("E");
    // A URL with a non-file scheme gets "F"; this answer is not stored, so a later request goes
    // through the checks again.
    if (destination.isValid() && !destination.isLocalFile() && !destination.scheme().isEmpty()) {
        // A place this program cannot write to (another machine): the target falls back.
        return QByteArrayLiteral("F");
    }
    const PromisedFile &promise = m_promises.first();
    const QString path = destination.toLocalFile();
    const QFileInfo target(path);
    // An empty path, a missing parent folder or a promise without deliver gives an error alert and
    // the stored answer "E".
    if (path.isEmpty() || !target.absoluteDir().exists() || !promise.deliver) {
        reportFailures({QStringLiteral("“%1” could not be saved: the destination is not a folder on this "
                                       "computer.")
                            .arg(promise.fileName)});
        m_directSaveAnswered = true;
        m_directSaveAnswer = QByteArrayLiteral("E");
        return m_directSaveAnswer;
    }
    // The target names a file; never write over one that is already there.
    QUrl finalUrl = QUrl::fromLocalFile(target.absoluteFilePath());
    // A symbolic link counts as present even when it points nowhere, so a link is never written
    // through; the unique URL is in the same folder.
    if (target.exists() || target.isSymLink())
        finalUrl =
            DownloadPaths::uniqueDownloadUrl(target.fileName(), QUrl::fromLocalFile(target.absolutePath()));

    // If deliver fails before it returns, started is still false and the answer becomes "E";
    // failures reported later only log and alert, because "S" has already gone out. Both flags are
    // shared pointers because the callback may outlive this call.
    auto failedAtOnce = std::make_shared<bool>(false);
    auto started = std::make_shared<bool>(false);
    const QString name = promise.fileName;
    promise.deliver(finalUrl, [failedAtOnce, started, name](const std::optional<QString> &error) {
        if (!error)
            return;
        if (!*started)
            *failedAtOnce = true;
        AppLog::log(QStringLiteral("Error delivering promised file:\n") + *error);
        // The alert is deferred to the application's loop rather than shown inside the target's
        // request.
        QTimer::singleShot(0, qApp, [name, error] {
            QDialog *alert = AlertUtil::makeAlert(QStringLiteral("“%1” could not be downloaded.").arg(name),
                                                  *error, {QStringLiteral("OK")});
            alert->setAttribute(Qt::WA_DeleteOnClose);
            alert->show();
        });
    });
    *started = true;
    m_directSaveAnswered = true;
    m_directSaveAnswer = *failedAtOnce ? QByteArrayLiteral("E") : QByteArrayLiteral("S");
    return m_directSaveAnswer;
}

QString FilePromiseMimeData::stagingRoot()
{
    // A test path, when set, replaces the cache location.
    if (!g_stagingRootForTesting.isEmpty())
        return g_stagingRootForTesting;
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/drags");
}

void FilePromiseMimeData::setStagingRootForTesting(const QString &path)
{
    g_stagingRootForTesting = path;
}

QByteArray FilePromiseMimeData::resolveUriList() const
{
    // A local copy keeps the shared record valid for the whole call, including the nested loop
    // below.
    const std::shared_ptr<Staging> staging = m_staging;
    if (staging->state == Staging::State::idle) {
        staging->state = Staging::State::running;
        // Every slot starts empty, and pending counts down to zero as deliveries report back.
        staging->arrived = QList<std::optional<QUrl>>(m_promises.size());
        staging->pending = m_promises.size();

        QString folder;
        if (!m_promises.isEmpty()) {
            const QString root = stagingRoot();
            QDir().mkpath(root);
            removeOldStagingFolders(root);
            // Auto-removal is off so the downloads stay in place after the drag;
            // removeOldStagingFolders deletes them a day later. If the folder cannot be made,
            // every promise fails with the "no folder" message.
            QTemporaryDir dir(root + QStringLiteral("/drag-XXXXXX"));
            dir.setAutoRemove(false);
            folder = dir.isValid() ? dir.path() : QString();
        }
        const QList<QUrl> localFiles = m_localFiles;
        // The guard lets finishOne run after this object is deleted; failures are then logged and
        // alerted only while the object still exists.
        const QPointer<const FilePromiseMimeData> self = this;
        auto finishOne = [staging, localFiles, self](qsizetype index, const std::optional<QUrl> &url,
                                                     const std::optional<QString> &error) {
            if (url)
                staging->arrived[index] = url;
            if (error)
                staging->errors.append(*error);
            // The last one to report builds the answer: local files first, then the arrived
            // promises in order. With local file L and promises A and B, where B failed, the list
            // is L then A.
            if (--staging->pending > 0)
                return;
            QList<QUrl> urls = localFiles;
            for (const std::optional<QUrl> &arrived : std::as_const(staging->arrived)) {
                if (arrived)
                    urls.append(*arrived);
            }
            staging->answer = uriList(urls);
            staging->state = Staging::State::done;
            for (QEventLoop *loop : staging->waiting)
                loop->quit();
            if (!staging->errors.isEmpty() && self)
                self->reportFailures(staging->errors);
        };

        QSet<QString> usedNames;
        if (m_promises.isEmpty())
            finishOne(-1, std::nullopt, std::nullopt);
        for (qsizetype i = 0; i < m_promises.size(); ++i) {
            const PromisedFile &promise = m_promises.at(i);
            const QString name = promise.fileName;
            if (folder.isEmpty() || !promise.deliver) {
                // A promise that cannot start still counts down, so the others can complete the
                // answer.
                finishOne(
                    i, std::nullopt,
                    QStringLiteral("“%1” could not be downloaded: there is no folder to download it to.")
                        .arg(name));
                continue;
            }
            // Each file keeps its own name; a second row of the same name goes into a folder of its own.
            const QString fileName = DownloadPaths::safeFileName(name);
            QString place = folder;
            // Two promises both named a.txt: the first goes to folder/a.txt and the second, at
            // index 1, to folder/1/a.txt.
            if (usedNames.contains(fileName)) {
                place = folder + QLatin1Char('/') + QString::number(i);
                QDir().mkpath(place);
            }
            usedNames.insert(fileName);
            const QUrl destination = QUrl::fromLocalFile(place + QLatin1Char('/') + fileName);
            promise.deliver(
                destination, [finishOne, i, destination, name](const std::optional<QString> &error) {
                    if (error) {
                        finishOne(i, std::nullopt, QStringLiteral("“%1”: %2").arg(name, *error));
                    } else if (!QFileInfo::exists(destination.toLocalFile())) {
                        finishOne(i, std::nullopt, QStringLiteral("“%1” did not arrive.").arg(name));
                    } else {
                        finishOne(i, destination, std::nullopt);
                    }
                });
        }
    }
    // If every delivery finished during the loop above, the state is already done and no nested
    // loop runs.
    if (staging->state == Staging::State::running) {
        // The target waits for the answer; the rest of the program goes on meanwhile.
        QEventLoop loop;
        staging->waiting.push_back(&loop);
        loop.exec();
        // The loop lives on this stack frame, so its pointer must be removed before the frame
        // ends.
        std::erase(staging->waiting, &loop);
    }
    return staging->answer;
}

void FilePromiseMimeData::reportFailures(const QStringList &errors) const
{
    // Each error is logged on its own, and then all of them are shown in one alert.
    for (const QString &error : errors)
        AppLog::log(QStringLiteral("Error delivering promised file:\n") + error);
    // Not from inside the target's request: shown once the program is back in its own loop.
    QTimer::singleShot(0, qApp, [errors] {
        const QString title = errors.size() == 1
            ? QStringLiteral("A dragged item could not be downloaded.")
            : QStringLiteral("Some dragged items could not be downloaded.");
        QDialog *alert = AlertUtil::makeAlert(title, errors.join(QLatin1Char('\n')), {QStringLiteral("OK")});
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->show();
    });
}

namespace DirectSave {

bool offered(const QMimeData *data)
{
    // A null pointer counts as not offered.
    return data && data->formats().contains(FilePromiseMimeData::directSaveFormat);
}

QString dropsDirectory()
{
    QString temp = QDir::tempPath();
    if (temp.isEmpty()) // TMPDIR names a folder that is not there
        temp = QStringLiteral("/tmp");
    // Created on each call; receive checks afterwards that it really is a folder.
    const QString path = temp + QStringLiteral("/Drops");
    QDir().mkpath(path);
    return path;
}

void receive(const QMimeData *data,
             std::function<void(const QList<QUrl> &files, const QStringList &errors)> done)
{
    QList<QUrl> files;
    QStringList errors;
    // Each path below calls finish exactly once, so done runs once per receive, and only if it is
    // set.
    const auto finish = [&] {
        if (done)
            done(files, errors);
    };
    const std::optional<quint32> source = XdndDirectSave::selectionOwner();
    if (!offered(data) || !source) {
        errors.append(QStringLiteral("The program the file was dragged from could not be reached."));
        finish();
        return;
    }
    const std::optional<QByteArray> proposed = XdndDirectSave::readProperty(*source);
    // Only a name: a source that proposes a path does not choose where the file goes.
    QString name = proposed ? QFileInfo(QString::fromUtf8(*proposed).trimmed()).fileName() : QString();
    name = DownloadPaths::safeFileName(name);
    const QString folder = dropsDirectory();
    if (!QFileInfo(folder).isDir()) {
        errors.append(QStringLiteral("“%1” could not be received: the folder %2 could not be created.")
                          .arg(name, folder));
        finish();
        return;
    }
    // Every drop gets its own file; an earlier one with the same name stays.
    const QUrl destination = DownloadPaths::uniqueDownloadUrl(name, QUrl::fromLocalFile(folder));
    // The destination must be in the source's property before the data is asked for, since the
    // source reads it when asked.
    if (!XdndDirectSave::writeProperty(*source, destination.toEncoded())) {
        errors.append(QStringLiteral("“%1” could not be received: the program it was dragged from went away.")
                          .arg(name));
        finish();
        return;
    }
    // Asking for the format makes the source write the file and answer; surrounding whitespace is
    // trimmed off before comparing.
    const QByteArray answer = data->data(FilePromiseMimeData::directSaveFormat).trimmed();
    const QString path = destination.toLocalFile();
    // "S" counts only if the file really exists; "F" with raw bytes offered writes them through
    // QSaveFile, which puts the file in place only on commit; any other answer is an error.
    if (answer == "S") {
        if (QFileInfo::exists(path))
            files.append(destination);
        else
            errors.append(
                QStringLiteral("“%1” could not be received: the program it was dragged from did not "
                               "write it.")
                    .arg(name));
    } else if (answer == "F" && data->formats().contains(QStringLiteral("application/octet-stream"))) {
        const QByteArray bytes = data->data(QStringLiteral("application/octet-stream"));
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
            files.append(destination);
        else
            errors.append(QStringLiteral("“%1” could not be received: %2").arg(name, file.errorString()));
    } else {
        errors.append(QStringLiteral("“%1” could not be received: the program it was dragged from could not "
                                     "save it.")
                          .arg(name));
    }
    // Reached only after the property was written; it is removed whatever the outcome.
    XdndDirectSave::deleteProperty(*source);
    finish();
}

} // namespace DirectSave
