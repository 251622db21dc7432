#pragma once

#include "dropboxargs.h"
#include "dropboxstore.h"
#include "fakeserver.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace fakes {
class OAuth;
}

namespace dropbox {

struct Cursor
{
    int epoch = 0;
    std::string path; // lowercased folder being listed, "" for the root
    bool recursive = false;
    bool includeDeleted = false;
    std::int64_t seq = 0; // changes after this are still to come
    std::optional<std::string> after; // set while the first listing is being paged
    int limit = 2000;
};

// Dropbox API v2: RPC routes on api.dropboxapi.com, content routes on content.dropboxapi.com and
// longpoll on notify.dropboxapi.com, all served from one port.
class DropboxService final : public fakes::Service
{
public:
    explicit DropboxService(fakes::OAuth &oauth)
        : m_oauth(oauth)
    {
    }
    void setServer(fakes::FakeServer *server) { m_server = server; }

    void addRoutes(fakes::Router &router) override;
    std::optional<std::string> accessToken(const fakes::Call &call) const override;
    fakes::Reply notFound(const fakes::Call &call) override;
    fakes::Reply authFailure(const fakes::Call &call, fakes::AuthStatus status) override;
    fakes::Reply faultReply(const fakes::Call &call, const fakes::FaultAction &fault) override;
    fakes::Reply internalError(const fakes::Call &call, const std::string &what) override;
    QJsonObject state() override;
    bool load(const QJsonObject &fixture, std::string *error) override;

    using ArgHandler = std::function<fakes::Reply(fakes::Call &, const QJsonObject &)>;

private:
    struct Session
    {
        std::unique_ptr<fakes::SpoolFile> spool;
        fakes::ContentHasher hasher; // of the spool so far, kept as bytes arrive
        bool closed = false;
        std::mutex mutex;
    };
    struct Job
    {
        QJsonObject result;
        int pendingPolls = 0;
    };

    void route(fakes::Router &router, const std::string &name, int version, const std::string &host,
               const std::string &style, const ArgType &arg, ArgHandler handler, bool auth = true);

    // RPC routes (dropboxservice.cpp)
    fakes::Reply listFolder(fakes::Call &, const QJsonObject &arg);
    fakes::Reply listFolderContinue(fakes::Call &, const QJsonObject &arg);
    fakes::Reply latestCursor(fakes::Call &, const QJsonObject &arg);
    fakes::Reply longpoll(fakes::Call &, const QJsonObject &arg);
    fakes::Reply getMetadata(fakes::Call &, const QJsonObject &arg);
    fakes::Reply deleteV2(fakes::Call &, const QJsonObject &arg);
    fakes::Reply deleteBatch(fakes::Call &, const QJsonObject &arg);
    fakes::Reply moveV2(fakes::Call &, const QJsonObject &arg);
    fakes::Reply moveBatchV2(fakes::Call &, const QJsonObject &arg);
    fakes::Reply checkJob(fakes::Call &, const QJsonObject &arg);
    fakes::Reply createFolderV2(fakes::Call &, const QJsonObject &arg);
    fakes::Reply searchV2(fakes::Call &, const QJsonObject &arg);
    fakes::Reply searchContinueV2(fakes::Call &, const QJsonObject &arg);
    fakes::Reply listSharedLinks(fakes::Call &, const QJsonObject &arg);
    fakes::Reply createSharedLink(fakes::Call &, const QJsonObject &arg);
    fakes::Reply revokeSharedLink(fakes::Call &, const QJsonObject &arg);
    // Content routes (dropboxtransfer.cpp)
    fakes::Reply download(fakes::Call &, const QJsonObject &arg);
    fakes::Reply upload(fakes::Call &, const QJsonObject &arg);
    fakes::Reply sessionStart(fakes::Call &, const QJsonObject &arg);
    fakes::Reply sessionAppend(fakes::Call &, const QJsonObject &arg);
    fakes::Reply sessionFinish(fakes::Call &, const QJsonObject &arg);
    fakes::Reply thumbnail(fakes::Call &, const QJsonObject &arg, bool v2);

public:
    // Shared by the route files; the store mutex must be held unless noted.
    QJsonObject metadataJson(const Entry &e, bool tagged) const;
    QJsonObject deletedJson(const std::string &display) const;
    // Resolves a path or "id:" argument; on failure returns the LookupError.
    Entry *resolve(const std::string &path, QJsonObject *lookupError);
    fakes::Reply listPage(Cursor cursor);
    // Writes content at a path with WriteMode semantics; on failure returns the WriteError.
    Entry *commit(const QJsonObject &commitInfo, fakes::BlobPtr content, QJsonObject *writeError);
    std::string freeName(const std::string &display); // "a (1).txt" for autorename
    std::optional<QJsonObject> relocate(const std::string &from, const std::string &to, bool autorename,
                                        QJsonObject *metadata);
    std::optional<QJsonObject> remove(const std::string &path, const std::string &parentRev,
                                      QJsonObject *metadata);
    QJsonObject linkJson(const SharedLink &link);
    std::string startJob(QJsonObject result);

    DropboxStore m_store;
    fakes::OAuth &m_oauth;
    fakes::FakeServer *m_server = nullptr;
    std::map<std::string, Job> m_jobs;
    int m_asyncPolls = 1;
    std::mutex m_sessionsMutex;
    std::map<std::string, std::shared_ptr<Session>> m_sessions;
};

std::optional<Cursor> decodeCursor(const std::string &text);
std::string encodeCursor(const Cursor &cursor);

} // namespace dropbox
