#pragma once

#include "droppanelocation.h"
#include "settingtypes.h"

#include <QUuid>

// One typed object per setting, created on first access. Code reads and writes settings only
// through these objects. Main thread only.
class Defaults
{
public:
    static BoolDefault &launchOnLogin();
    static BoolDefault &pinnedWindow();
    static BoolDefault &rightClickService();
    static IntDefault &appType();
    static BoolDefault &hotkeyEnabled();
    static OptionalBoolDefault &hoverButtons();
    static OptionalBoolDefault &dropboxViewOnWebOk();
    static OptionalBoolDefault &transferAcrossCloudsOK();
    static StringDefault &lastVersion();
    static OptionalBoolDefault &moveToCloudDeletes();
    static IntDefault &concurrentTransfers();
    static OptionalBoolDefault &focusSearch();
    static IntEnumDefault<DropPaneLocation> &dropPaneLocation();
    static IntDefault &dropPaneModifier();
    static OptionalBoolDefault &dropPaneTitles();
    static IntDefault &dragShowsAppModifier();
    static OptionalBoolDefault &driveSearchesAll();
    static IntDefault &loadFavoriteDelay();
    static OptionalBoolDefault &enterOpens();
    static OptionalBoolDefault &optionClickDownloadOpen();
    static OptionalBoolDefault &retryFailedDownloads();
    static OptionalBoolDefault &localImageGenericIcon();
    static OptionalBoolDefault &cascadeGetInfo();
    static OptionalBoolDefault &searchLocalFileContents();
    static OptionalBoolDefault &simpleLocalSearch();
    static BoolDefault &showLoggerAtLaunch();
    static OptionalBoolDefault &dragMenuUnsnap();
    static BoolDefault &sunsetGoogleDriveShown();
    // Set once the user was told that the desktop has no tray for the panel.
    static BoolDefault &noTrayNoticeShown();
    // Google Drive client: service addresses (unset: the public service), resumable upload chunk
    // size in bytes and the seconds a transfer may receive nothing (unset or 0: built-in values).
    static StringDefault &driveApiUrl();
    static StringDefault &driveUploadUrl();
    static StringDefault &driveBatchUrl();
    static StringDefault &googleTokenUrl();
    static IntDefault &driveUploadChunkSize();
    static IntDefault &driveStallTimeout();
    // Dropbox client: service addresses (unset: the public service), upload session chunk size in
    // bytes and the seconds a transfer may receive nothing (unset or 0: built-in values).
    static StringDefault &dropboxApiUrl();
    static StringDefault &dropboxContentUrl();
    static StringDefault &dropboxTokenUrl();
    static IntDefault &dropboxUploadChunkSize();
    static IntDefault &dropboxStallTimeout();
    // Google sign-in: the OAuth client (unset: the program's own), the authorisation endpoint (unset:
    // the public one) and the redirect form ("loopback": http://127.0.0.1:PORT/, anything else: the
    // client's custom URL scheme).
    static StringDefault &googleClientId();
    static StringDefault &googleClientSecret();
    static StringDefault &googleAuthorizationUrl();
    static StringDefault &googleRedirectForm();
    // Dropbox sign-in: the application key (unset: the program's own), the authorisation endpoint
    // (unset: the public one) and the redirect form as for Google ("loopback", anything else: the
    // key's "db-<key>" URL scheme).
    static StringDefault &dropboxAppKey();
    static StringDefault &dropboxAuthorizationUrl();
    static StringDefault &dropboxRedirectForm();
    // Update check: whether it runs by itself (at most once a day), the release feed's address
    // (unset: the product site's feed) and when the last check ended (ISO 8601, UTC).
    static BoolDefault &automaticallyChecksForUpdates();
    static StringDefault &releaseFeedUrl();
    static StringDefault &lastUpdateCheck();
    // Base address of the Drive type icons ("<base>/32/type/<MIME type>"; unset: the public host).
    static StringDefault &driveTypeIconUrl();

    // Paths of a local-folder account's excluded folders ("excluded-<UUID>").
    static SetDefault<QString> &excluded(const QUuid &account);

    // Transfers that run at once per account: a stored 0 (or nothing) means 3.
    static int numConcurrentTransfers();
    // Seconds before a failed account is retried: values below 1 mean 5.
    static int accountRetryDelay();

    // Forgets every cached setting and the store object, so the next access reads the store
    // again (tests, and nothing else).
    static void resetForTesting();
};

// The textual form of an account UUID used in stored keys: upper-case, without braces.
QString uuidKeyString(const QUuid &uuid);
