#pragma once

#include "drivestore.h"
#include "fakeserver.h"
#include "fieldmask.h"

#include <map>
#include <memory>
#include <mutex>

namespace drive {

// Drive's error body: {"error": {"code", "message", "errors": [{"domain", "reason", "message", ...}]}}.
fakes::Reply driveError(int code, const std::string &reason, const std::string &message,
                        const std::string &location = {}, const std::string &locationType = "parameter",
                        const std::string &domain = "global");
fakes::Reply notFoundError(const std::string &fileId);
// 401 with the service's UNAUTHENTICATED body, for a missing or an invalid/expired token.
fakes::Reply unauthenticatedError(bool missing);

// Google Drive API v3 over the routes of www.googleapis.com (and the OAuth hosts' routes, which
// the shared OAuth class adds).
class DriveService final : public fakes::Service
{
public:
    void setServer(fakes::FakeServer *server) { m_server = server; }

    void addRoutes(fakes::Router &router) override;
    std::optional<std::string> accessToken(const fakes::Call &call) const override;
    fakes::Reply notFound(const fakes::Call &call) override;
    fakes::Reply authFailure(const fakes::Call &call, fakes::AuthStatus status) override;
    fakes::Reply faultReply(const fakes::Call &call, const fakes::FaultAction &fault) override;
    fakes::Reply internalError(const fakes::Call &call, const std::string &what) override;
    QJsonObject state() override;
    bool load(const QJsonObject &fixture, std::string *error) override;
    // The signed-in user's address; takes the store mutex.
    std::string userEmail();

private:
    struct UploadSession
    {
        std::string id;
        std::string fileId; // set for updates of an existing file
        QJsonObject metadata; // for creates
        std::string mimeType;
        std::int64_t total = -1; // unknown until a Content-Range with a total arrives
        std::unique_ptr<fakes::SpoolFile> spool;
        std::string doneFileId;
        fakes::ParamMap params; // of the request that opened the session
        std::mutex mutex; // one chunk at a time
    };

    // Metadata routes (driveservice.cpp)
    fakes::Reply about(fakes::Call &call);
    fakes::Reply filesList(fakes::Call &call);
    fakes::Reply filesCreate(fakes::Call &call);
    fakes::Reply filesGet(fakes::Call &call);
    fakes::Reply filesUpdate(fakes::Call &call);
    fakes::Reply filesDelete(fakes::Call &call);
    fakes::Reply filesCopy(fakes::Call &call);
    fakes::Reply emptyTrash(fakes::Call &call);
    fakes::Reply filesExport(fakes::Call &call);
    fakes::Reply permissionsCreate(fakes::Call &call);
    fakes::Reply permissionsList(fakes::Call &call);
    fakes::Reply drivesList(fakes::Call &call);
    fakes::Reply startPageToken(fakes::Call &call);
    fakes::Reply changesList(fakes::Call &call);
    fakes::Reply icon(fakes::Call &call);
    fakes::Reply thumbnail(fakes::Call &call);
    // Uploads (driveupload.cpp)
    fakes::Reply upload(fakes::Call &call);
    fakes::Reply uploadChunk(fakes::Call &call);
    fakes::Reply startResumable(fakes::Call &call, const std::string &fileId);
    // Creates (empty fileId) or updates a file with uploaded content; the store mutex must be held.
    fakes::Reply commitUpload(const fakes::Call &call, const std::string &fileId, const QJsonObject &metadata,
                              const std::string &mediaType, fakes::BlobPtr content);
    // Batch (drivebatch.cpp)
    fakes::Reply batch(fakes::Call &call);

public:
    // Shared by the route files; the store mutex must be held.
    QJsonObject fileJson(const File &file, const FieldMask &mask, const std::string &baseUrl);
    QJsonObject permissionJson(const Permission &p) const;
    // The "fields" mask of a call for a resource schema, or the given default; error set on failure.
    std::optional<FieldMask> maskFor(const fakes::Call &call, const std::string &schema,
                                     std::string_view fallback, fakes::Reply *error) const;
    fakes::Reply fileReply(int status, const File &file, const fakes::Call &call);
    // Whether the call says it supports shared drives (supportsAllDrives, or the older
    // supportsTeamDrives). Without it the service acts as if shared drives did not exist: their
    // files, folders and the drives themselves are "not found".
    static bool supportsAllDrives(const fakes::Call &call);
    // Finds a file the call may see (shared-drive files need supportsAllDrives=true).
    File *visibleFile(const fakes::Call &call, const std::string &id);
    // Validates and applies writable metadata of a create or update body; error on failure.
    bool applyMetadata(File &file, const QJsonObject &body, bool creating, fakes::Reply *error);
    // A parent added must be one the call may see (a shared drive or a folder in one needs
    // supportsAllDrives=true). A file that changes drives takes its subtree along.
    bool applyParents(const fakes::Call &call, File &file, const std::string &add, const std::string &remove,
                      fakes::Reply *error);
    void setTrashed(File &file, bool trashed);
    std::optional<fakes::Reply> quotaError(std::uint64_t extra) const;

    DriveStore m_store;
    fakes::FakeServer *m_server = nullptr;
    std::mutex m_sessionsMutex;
    std::map<std::string, std::shared_ptr<UploadSession>> m_sessions;
};

} // namespace drive
