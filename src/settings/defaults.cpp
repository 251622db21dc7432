/*
 * Keeps one setting object per store key in a process-wide registry, creating it on first request
 * so each key's stored value is read once and every later call returns the same object. The macro
 * generates the accessor of each plain setting with its function name as the key, while
 * dropPaneLocation and excluded pass their own keys and arguments. resetForTesting empties the
 * registry and drops the store, after which references obtained earlier must not be used.
 */
#include "defaults.h"

#include <QHash>

#include <memory>

namespace {
QHash<QString, std::shared_ptr<SettingBase>> &registry()
{
    // Constructed on first use; entries are removed only by resetForTesting.
    static QHash<QString, std::shared_ptr<SettingBase>> settings;
    return settings;
}

// Arguments are used only on a miss. Each key must always be requested as the same T, because the
// stored object is cast back without a check.
template<typename T, typename... Args> T &setting(const QString &key, Args &&...args)
{
    auto &settings = registry();
    auto it = settings.find(key);
    // insert returns an iterator to the new entry, which the return below dereferences.
    if (it == settings.end())
        it = settings.insert(key, std::make_shared<T>(key, std::forward<Args>(args)...));
    return static_cast<T &>(**it);
}
} // namespace

// #name turns the accessor's name into its key, so Defaults::pinnedWindow() reads and writes the
// store key "pinnedWindow".
#define PERCHLY_SETTING(Type, name)                                                                          \
    Type &Defaults::name()                                                                                   \
    {                                                                                                        \
        return setting<Type>(QStringLiteral(#name));                                                         \
    }

PERCHLY_SETTING(BoolDefault, launchOnLogin)
PERCHLY_SETTING(BoolDefault, pinnedWindow)
PERCHLY_SETTING(BoolDefault, rightClickService)
PERCHLY_SETTING(IntDefault, appType)
PERCHLY_SETTING(BoolDefault, hotkeyEnabled)
PERCHLY_SETTING(OptionalBoolDefault, hoverButtons)
PERCHLY_SETTING(OptionalBoolDefault, dropboxViewOnWebOk)
PERCHLY_SETTING(OptionalBoolDefault, transferAcrossCloudsOK)
PERCHLY_SETTING(StringDefault, lastVersion)
PERCHLY_SETTING(OptionalBoolDefault, moveToCloudDeletes)
PERCHLY_SETTING(IntDefault, concurrentTransfers)
PERCHLY_SETTING(OptionalBoolDefault, focusSearch)
PERCHLY_SETTING(IntDefault, dropPaneModifier)
PERCHLY_SETTING(OptionalBoolDefault, dropPaneTitles)
PERCHLY_SETTING(IntDefault, dragShowsAppModifier)
PERCHLY_SETTING(OptionalBoolDefault, driveSearchesAll)
PERCHLY_SETTING(IntDefault, loadFavoriteDelay)
PERCHLY_SETTING(OptionalBoolDefault, enterOpens)
PERCHLY_SETTING(OptionalBoolDefault, optionClickDownloadOpen)
PERCHLY_SETTING(OptionalBoolDefault, retryFailedDownloads)
PERCHLY_SETTING(OptionalBoolDefault, localImageGenericIcon)
PERCHLY_SETTING(OptionalBoolDefault, cascadeGetInfo)
PERCHLY_SETTING(OptionalBoolDefault, searchLocalFileContents)
PERCHLY_SETTING(OptionalBoolDefault, simpleLocalSearch)
PERCHLY_SETTING(BoolDefault, showLoggerAtLaunch)
PERCHLY_SETTING(OptionalBoolDefault, dragMenuUnsnap)
PERCHLY_SETTING(BoolDefault, sunsetGoogleDriveShown)
PERCHLY_SETTING(BoolDefault, noTrayNoticeShown)
PERCHLY_SETTING(StringDefault, driveApiUrl)
PERCHLY_SETTING(StringDefault, driveUploadUrl)
PERCHLY_SETTING(StringDefault, driveBatchUrl)
PERCHLY_SETTING(StringDefault, googleTokenUrl)
PERCHLY_SETTING(IntDefault, driveUploadChunkSize)
PERCHLY_SETTING(IntDefault, driveStallTimeout)
PERCHLY_SETTING(StringDefault, dropboxApiUrl)
PERCHLY_SETTING(StringDefault, dropboxContentUrl)
PERCHLY_SETTING(StringDefault, dropboxTokenUrl)
PERCHLY_SETTING(IntDefault, dropboxUploadChunkSize)
PERCHLY_SETTING(IntDefault, dropboxStallTimeout)
PERCHLY_SETTING(StringDefault, googleClientId)
PERCHLY_SETTING(StringDefault, googleClientSecret)
PERCHLY_SETTING(StringDefault, googleAuthorizationUrl)
PERCHLY_SETTING(StringDefault, googleRedirectForm)
PERCHLY_SETTING(StringDefault, dropboxAppKey)
PERCHLY_SETTING(StringDefault, dropboxAuthorizationUrl)
PERCHLY_SETTING(StringDefault, dropboxRedirectForm)
PERCHLY_SETTING(BoolDefault, automaticallyChecksForUpdates)
PERCHLY_SETTING(StringDefault, releaseFeedUrl)
PERCHLY_SETTING(StringDefault, lastUpdateCheck)
PERCHLY_SETTING(StringDefault, driveTypeIconUrl)

#undef PERCHLY_SETTING

IntEnumDefault<DropPaneLocation> &Defaults::dropPaneLocation()
{
    using L = DropPaneLocation;
    // These are the accepted cases; none comes first, so a missing or unknown stored value reads
    // as none.
    return setting<IntEnumDefault<L>>(QStringLiteral("dropPaneLocation"),
                                      std::initializer_list<L> {L::none, L::topLeft, L::centerLeft,
                                                                L::bottomLeft, L::topRight, L::centerRight,
                                                                L::bottomRight, L::cursor});
}

SetDefault<QString> &Defaults::excluded(const QUuid &account)
{
    // One object per account; its key is "excluded-" followed by the UUID in upper case without
    // braces.
    return setting<SetDefault<QString>>(QStringLiteral("excluded-") + uuidKeyString(account));
}

int Defaults::numConcurrentTransfers()
{
    const qint64 stored = concurrentTransfers().value();
    // Negative values count as unset too: -1 or 0 gives 3, while 5 gives 5.
    return stored <= 0 ? 3 : int(stored);
}

int Defaults::accountRetryDelay()
{
    const qint64 stored = loadFavoriteDelay().value();
    // For example, 0 or -2 gives 5, and 1 gives 1.
    return stored < 1 ? 5 : int(stored);
}

void Defaults::resetForTesting()
{
    // The cached objects are dropped, so each one reads the newly opened store again on its next
    // access.
    registry().clear();
    resetSettingsStore();
}

QString uuidKeyString(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}
