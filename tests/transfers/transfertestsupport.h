/*
 * Shared fakes for transfer tests: cloud elements that count the row refreshes, expansions and web
 * opens asked of them, a request whose cancel only sets a flag, a backend that holds work until
 * the test releases it, and a delegate that counts refreshes. Children and new folders made by the
 * backend get whatever pipeline it holds at that moment. Tests drive time themselves: flush or
 * flushOne answers listings and folder creations, and downloads and uploads end only when
 * completed or failed by their index in downloads or uploads.
 */
#pragma once

#include "model/appui.h"
#include "model/delegates.h"
#include "settings/defaults.h"
#include "transfers/cloudfileelement.h"
#include "transfers/simpleerror.h"
#include "transfers/transferbackend.h"
#include "transfers/transferpipeline.h"
#include "transfers/uploadelement.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QList>
#include <QSet>
#include <QTimer>

#include <deque>
#include <functional>

// A cloud element that records what the tree and the outline are asked to do with it.
class TestCloudElement : public CloudFileElement
{
public:
    // The name doubles as the id, no account uuid is given, and every test element is
    // downloadable.
    TestCloudElement(TransferPipeline *pipeline, const QString &id, const QString &name, bool folder)
        : CloudFileElement(QUuid(), id, name, QString(), folder)
        , m_pipeline(pipeline)
    {
        isDownloadable = true;
    }

    TransferPipeline *transferPipeline() const override { return m_pipeline; }
    void refreshRow() override { ++rowRefreshes; }
    void expandInOutline() override { ++expansions; }
    void openOnWeb() override { ++webOpens; }

    int rowRefreshes = 0;
    int expansions = 0;
    int webOpens = 0;

private:
    TransferPipeline *m_pipeline;
};

using TestElementPtr = std::shared_ptr<TestCloudElement>;

// Puts back the settings that transfers read, whatever an earlier test stored.
inline void resetTransferSettings()
{
    Defaults::resetForTesting();
    // After the reset these three are cleared to no stored value, so each test starts from the
    // unset choice.
    Defaults::retryFailedDownloads().setEnabled(std::nullopt);
    Defaults::moveToCloudDeletes().setEnabled(std::nullopt);
    Defaults::transferAcrossCloudsOK().setEnabled(std::nullopt);
}

inline TestElementPtr makeElement(TransferPipeline *pipeline, const QString &name, bool folder = false,
                                  const CloudFileElementPtr &parent = nullptr)
{
    // The name serves as both id and display name, so two elements with the same name share an id.
    auto element = std::make_shared<TestCloudElement>(pipeline, name, name, folder);
    // A folder as it is once listed: no loading row.
    element->children.setElements({});
    // Links both ways: the child points at its parent and the parent lists it last.
    if (parent) {
        element->parent = parent;
        parent->appendChild(element);
    }
    return element;
}

class TestUploadElement : public TestCloudElement, public UploadElement
{
public:
    // The id is the fully encoded URL and the name its last path segment; parent and account come
    // from the target folder.
    TestUploadElement(TransferPipeline *pipeline, const CloudFileElementPtr &folder, const QUrl &url)
        : TestCloudElement(pipeline, url.toString(QUrl::FullyEncoded), url.fileName(), false)
        , m_url(url)
    {
        parent = folder;
        account = folder->account;
    }
    QUrl fileUrl() const override { return m_url; }

private:
    QUrl m_url;
};

class FakeRequest : public TransferRequest
{
public:
    void cancel() override { cancelled = true; }
    // What a backend's request does when the service asks it to wait before trying again.
    void wait(qint64 delayMs, const QString &reason) const { reportWaiting(delayMs, reason); }
    // Set by cancel and by the backend's complete and fail calls; runningDownloads and
    // runningUploads skip a request with either set.
    bool cancelled = false;
    bool ended = false;
};

// Test double of a cloud service's requests. Downloads and uploads start when asked and end
// only when the test says so (or, with autoComplete, on the next turn of the event loop);
// listings and folder creations are answered by flush(), in the order they were asked.
class FakeBackend : public TransferBackend
{
public:
    struct ChildSpec
    {
        QString name;
        bool isFolder = false;
    };
    struct Download
    {
        CloudFileElementPtr element;
        QString path;
        ProgressHandler progress;
        DownloadHandler done;
        std::shared_ptr<FakeRequest> request;
    };
    struct Upload
    {
        CloudFileElementPtr element;
        QUrl url;
        ProgressHandler progress;
        UploadHandler done;
        std::shared_ptr<FakeRequest> request;
    };

    TransferPipeline *pipeline = nullptr;
    // Folder id → what a listing of it returns; a folder without an entry lists as empty.
    QHash<QString, QList<ChildSpec>> contents;
    QHash<QString, TransferErrorPtr> listErrors;
    // Keyed by the new folder's name, whatever its parent.
    QHash<QString, TransferErrorPtr> createErrors;
    QSet<QString> refusedDownloads;
    QList<Download> downloads;
    QList<Upload> uploads;
    QStringList createdFolders;
    bool autoComplete = false;
    QByteArray content = "content";

    Started download(const CloudFileElementPtr &element, const QString &path, ProgressHandler progress,
                     DownloadHandler done) override
    {
        // A refused download returns no request and an error, and is not recorded.
        if (refusedDownloads.contains(element->id))
            return {nullptr, SimpleError::make(QStringLiteral("refused"))};
        auto request = std::make_shared<FakeRequest>();
        // With autoComplete the download finishes on the next event loop turn and is never added
        // to downloads, so the index helpers do not see it; a cancel before that turn makes it do
        // nothing. The lambda holds this, so the backend must outlive that turn.
        if (autoComplete) {
            QTimer::singleShot(0, QCoreApplication::instance(), [request, path, done, this] {
                if (request->cancelled)
                    return;
                writeTo(path, content);
                done(nullptr);
            });
            return {request, nullptr};
        }
        downloads.append({element, path, std::move(progress), std::move(done), request});
        return {request, nullptr};
    }

    CloudFileElementPtr makeUploadElement(const CloudFileElementPtr &folder, const QUrl &url) override
    {
        return std::make_shared<TestUploadElement>(pipeline, folder, url);
    }

    Started upload(const CloudFileElementPtr &element, const QUrl &url, ProgressHandler progress,
                   UploadHandler done) override
    {
        auto request = std::make_shared<FakeRequest>();
        uploads.append({element, url, std::move(progress), std::move(done), request});
        return {request, nullptr};
    }

    void listAllChildren(const CloudFileElementPtr &folder, ListHandler done) override
    {
        // Nothing happens until flush or flushOne runs this task. A child's id is the folder id, a
        // slash and its name: under folder root, a.txt gets root/a.txt. The folder's children are
        // replaced before done runs.
        m_pending.push_back([this, folder, done] {
            if (const TransferErrorPtr error = listErrors.value(folder->id)) {
                done(error);
                return;
            }
            FileElementList children;
            for (const ChildSpec &spec : contents.value(folder->id)) {
                auto child = std::make_shared<TestCloudElement>(
                    pipeline, folder->id + QLatin1Char('/') + spec.name, spec.name, spec.isFolder);
                child->parent = folder;
                children.append(child);
            }
            folder->children.setElements(children);
            done(nullptr);
        });
    }

    void createFolder(const CloudFileElementPtr &parent, const QString &name, FolderHandler done) override
    {
        m_pending.push_back([this, parent, name, done] {
            if (const TransferErrorPtr error = createErrors.value(name)) {
                done(nullptr, error);
                return;
            }
            createdFolders << name;
            // The new folder's id is remote: plus the parent id, a slash and the name, so docs
            // under root becomes remote:root/docs.
            done(std::make_shared<TestCloudElement>(
                     pipeline, QStringLiteral("remote:") + parent->id + QLatin1Char('/') + name, name, true),
                 nullptr);
        });
    }

    // Answers every outstanding listing and folder creation, including those they cause.
    void flush()
    {
        while (!m_pending.empty()) {
            // Moved out and popped before running, so the task survives its removal and any task
            // it queues lands behind the rest.
            auto next = std::move(m_pending.front());
            m_pending.pop_front();
            next();
        }
    }
    // Answers only the oldest outstanding listing or folder creation.
    void flushOne()
    {
        if (m_pending.empty())
            return;
        auto next = std::move(m_pending.front());
        m_pending.pop_front();
        next();
    }
    bool hasPending() const { return !m_pending.empty(); }

    static void writeTo(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
    }

    QList<int> runningDownloads() const
    {
        QList<int> out;
        for (int i = 0; i < downloads.size(); ++i) {
            if (!downloads[i].request->cancelled && !downloads[i].request->ended)
                out << i;
        }
        return out;
    }
    QStringList runningDownloadNames() const
    {
        QStringList out;
        for (int i : runningDownloads())
            out << downloads[i].element->name;
        return out;
    }
    QList<int> runningUploads() const
    {
        QList<int> out;
        for (int i = 0; i < uploads.size(); ++i) {
            if (!uploads[i].request->cancelled && !uploads[i].request->ended)
                out << i;
        }
        return out;
    }
    int downloadIndex(const QString &name) const
    {
        // Searching from the back returns the newest download of that name, such as a retry; -1
        // when there is none.
        for (int i = downloads.size() - 1; i >= 0; --i) {
            if (downloads[i].element->name == name)
                return i;
        }
        return -1;
    }

    void completeDownload(int i, const QByteArray &bytes = QByteArray())
    {
        // A copy, since done may start new downloads and grow the list.
        Download d = downloads[i];
        d.request->ended = true;
        // A null bytes argument writes the default content; QByteArray("") is empty but not null
        // and writes an empty file.
        writeTo(d.path, bytes.isNull() ? content : bytes);
        d.done(nullptr);
    }
    void failDownload(int i, const QString &message = QStringLiteral("network down"))
    {
        Download d = downloads[i];
        d.request->ended = true;
        writeTo(d.path, "partial");
        d.done(SimpleError::make(message));
    }
    void completeUpload(int i)
    {
        Upload u = uploads[i];
        u.request->ended = true;
        // The finished upload comes back as a new element whose id is uploaded: plus the file
        // name.
        auto uploaded = std::make_shared<TestCloudElement>(
            pipeline, QStringLiteral("uploaded:") + u.url.fileName(), u.url.fileName(), false);
        u.done(uploaded, nullptr);
    }
    void failUpload(int i, const QString &message = QStringLiteral("quota exceeded"))
    {
        Upload u = uploads[i];
        u.request->ended = true;
        u.done(nullptr, SimpleError::make(message));
    }
    // Completes every running upload until none is left, the ones they start included.
    void completeAllUploads()
    {
        // Flushing after each completion answers the listings and folder creations it asked for
        // before the running uploads are read again.
        for (QList<int> running = runningUploads(); !running.isEmpty(); running = runningUploads()) {
            completeUpload(running.first());
            flush();
        }
    }

private:
    std::deque<std::function<void()>> m_pending;
};

class RecordingTransferDelegate : public TransferDelegate
{
public:
    void refreshFiles(std::function<void()> completion) override
    {
        // Counts the call and runs completion at once when one is given.
        ++refreshes;
        if (completion)
            completion();
    }
    // Answers the upload panel immediately with the URLs in chosen.
    void showUploadPanel(std::function<void(const QList<QUrl> &)> completion) override { completion(chosen); }
    int refreshes = 0;
    QList<QUrl> chosen;
};

// Children names of a folder, in order.
inline QStringList childNames(const FileElementPtr &folder)
{
    QStringList out;
    for (const FileElementPtr &child : folder->children)
        out << child->name;
    return out;
}
