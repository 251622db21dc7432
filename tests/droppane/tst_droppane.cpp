// The drop pane's widgets with real accounts: its targets follow the account list, the titles
// setting and its location, and a drop hands the files to the account's root element.
#include "accounts/accountservice.h"
#include "browser/resources.h"
#include "droppane/droppane.h"
#include "droppane/droptarget.h"
#include "local/fileutil.h"
#include "local/folderbookmark.h"
#include "local/localfolder.h"
#include "model/notificationcenter.h"
#include "scripteddialogs.h"
#include "settings/defaults.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A cloud account's root that records what it is handed.
class RecordingRoot : public FileElement
{
public:
    RecordingRoot(const QUuid &id, const QString &name)
        : FileElement(id, QString(), name, QString(), true)
    {
    }
    // Appends each handed batch and keeps the move flag of the last call. moved stays empty until
    // a drop arrives, so a check for false tells a copy apart from no call at all.
    void receiveFiles(const QList<QUrl> &urls, bool move) override
    {
        received << urls;
        moved = move;
    }
    QList<QUrl> received;
    std::optional<bool> moved;
};

// Returns the targets' accessible names in pane order. The tests expect these to equal the account
// titles.
QStringList names(const QList<DropTarget *> &targets)
{
    QStringList out;
    for (const DropTarget *t : targets)
        out << t->accessibleName();
    return out;
}

} // namespace

class TestDropPane : public QObject
{
    Q_OBJECT

    std::unique_ptr<NotificationCenter> m_center;
    std::unique_ptr<AccountService> m_accounts;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<QTemporaryDir> m_disk;
    std::shared_ptr<LocalFolder> m_local;
    std::shared_ptr<RecordingRoot> m_drive;

    // Saves a bookmark for the path under the new uuid before the folder account is made, then
    // registers it with the service. targetsFollowTheAccounts expects such an account to be named
    // "Local", after its folder.
    std::shared_ptr<LocalFolder> addLocal(const QString &path)
    {
        QDir().mkpath(path);
        const AccountConfig config {QUuid::createUuid(), Brand::macOS, Sort::aZ, true, std::nullopt};
        const QByteArray bytes = QFile::encodeName(path);
        FolderBookmark::create(bytes)->save(config.uuid);
        auto folder = Account::create<LocalFolder>(config, FileUtil::urlForPath(bytes), nullptr);
        m_accounts->addOrReplace(folder);
        return folder;
    }
    std::shared_ptr<RecordingRoot> addCloud(const QString &title, Brand brand)
    {
        // One uuid serves both as the root's id and as the account's id, and
        // targetsFollowTheAccounts removes the account through m_drive->accountId.
        const QUuid id = QUuid::createUuid();
        auto root = std::make_shared<RecordingRoot>(id, title);
        m_accounts->addOrReplace(
            Account::create<Account>(title, brand, root, id, std::nullopt, Sort::aZ, true));
        return root;
    }
    QString outsideFile(const QString &name)
    {
        // Files live under "outside", apart from the Local folder, so a move into Local shows up
        // as the source file disappearing. f is closed by its destructor on return.
        const QString path = m_disk->path() + QStringLiteral("/outside/") + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("data of " + name.toUtf8());
        return path;
    }
    // Enters, then drops on `target`; returns whether the drop was accepted.
    static bool drop(DropTarget *target, QMimeData *data, Qt::DropActions allowed,
                     Qt::DropAction *chosen = nullptr, Qt::KeyboardModifiers keys = Qt::NoModifier)
    {
        // Aims at the target's centre. The enter event carries no keys, so modifiers reach the
        // target only with the drop.
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        QDragEnterEvent enter(at.toPoint(), allowed, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        // When the enter is refused, no drop event is sent, just as a real drag the target refused
        // would never drop.
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(at, allowed, data, Qt::LeftButton, keys);
        QApplication::sendEvent(target, &dropped);
        // Reports the action the target set on the drop event, such as copy for a cloud account.
        if (chosen)
            *chosen = dropped.dropAction();
        return dropped.isAccepted();
    }

private slots:
    void initTestCase() { initPerchlyResources(); }
    void init()
    {
        Defaults::resetForTesting();
        // Reset, delete the stored settings file, then reset again, so no value written by an
        // earlier test survives into this one.
        QFile::remove(settingsStore().fileName());
        Defaults::resetForTesting();
        m_center = std::make_unique<NotificationCenter>();
        NotificationCenter::setDefaultCenter(m_center.get());
        m_accounts = std::make_unique<AccountService>();
        m_dialogs = std::make_unique<ScriptedDialogs>();
        m_disk = std::make_unique<QTemporaryDir>();
        // Every test starts with three accounts in this order: index 0 is the local folder, index
        // 1 "Work Drive" (m_drive), and index 2 "Box".
        m_local = addLocal(m_disk->path() + QStringLiteral("/Local"));
        m_drive = addCloud(QStringLiteral("Work Drive"), Brand::googleDrive);
        addCloud(QStringLiteral("Box"), Brand::dropbox);
    }
    void cleanup()
    {
        // Drops the held roots and the service before the default centre is cleared. The next init
        // replaces m_center.
        m_local.reset();
        m_drive.reset();
        m_accounts.reset();
        NotificationCenter::setDefaultCenter(nullptr);
    }

    void targetsFollowTheAccounts()
    {
        DropPane pane(m_accounts.get());
        QCOMPARE(
            names(pane.accountViews()),
            (QStringList {QStringLiteral("Local"), QStringLiteral("Work Drive"), QStringLiteral("Box")}));
        for (DropTarget *t : pane.accountViews()) {
            // With titles off, every target is the bare icon: 45 pixels wide, with no title label.
            QCOMPARE(t->width(), 45); // titles off: the icon alone
            QVERIFY(!t->findChild<QLabel *>(QStringLiteral("titleView")));
        }

        // While the pane exists, an added or removed account changes the targets at once.
        addCloud(QStringLiteral("Later"), Brand::dropbox);
        // The added account appears once accountAdded is posted. Removal is checked with no post
        // from the test.
        m_center->post(Notifications::accountAdded());
        QCOMPARE(names(pane.accountViews()).last(), QStringLiteral("Later"));
        m_accounts->remove(m_drive->accountId);
        QCOMPARE(names(pane.accountViews()),
                 (QStringList {QStringLiteral("Local"), QStringLiteral("Box"), QStringLiteral("Later")}));

        Defaults::dropPaneTitles().setEnabled(true);
        // Turning titles on keeps the same three targets and gives each a titleView label holding
        // the account's title.
        QCOMPARE(pane.accountViews().size(), 3);
        auto *title = pane.accountViews().first()->findChild<QLabel *>(QStringLiteral("titleView"));
        QVERIFY(title);
        QCOMPARE(title->text(), QStringLiteral("Local"));
    }

    void presentAndHide()
    {
        Defaults::dropPaneLocation().setValue(DropPaneLocation::bottomRight);
        DropPane pane(m_accounts.get());
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        DragEvent event;
        event.position = screen.center();
        pane.present(event);
        QVERIFY(pane.isVisible());
        // The pointer sits at the screen centre, yet the frame's bottom-right corner lands exactly
        // on the primary screen's bottom-right corner.
        QCOMPARE(pane.frameGeometry().bottomRight(), screen.bottomRight());
        QVERIFY(pane.windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(pane.windowFlags() & Qt::WindowDoesNotAcceptFocus);
        pane.hidePane();
        // Hiding is not immediate, so the test waits up to two seconds. Afterwards the opacity is
        // back at 0.98.
        QTRY_VERIFY_WITH_TIMEOUT(!pane.isVisible(), 2000);
        QVERIFY(qAbs(pane.windowOpacity() - 0.98) < 0.01); // ready for the next drag
    }

    void hoverShowsTheName()
    {
        DropPane pane(m_accounts.get());
        // Index 1 is the Work Drive cloud account.
        DropTarget *target = pane.accountViews().at(1);
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(outsideFile(QStringLiteral("a.txt")))});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QVERIFY(enter.isAccepted());
        // Move is offered too, but the cloud target chooses copy.
        QCOMPARE(enter.dropAction(), Qt::CopyAction); // cloud: copy
        QVERIFY(target->isReceivingDrag());
        // The name popover appears while a drag hovers over the target and hides again on leave.
        QVERIFY(target->labelPopover() && target->labelPopover()->isVisible());
        QDragLeaveEvent leave;
        QApplication::sendEvent(target, &leave);
        QVERIFY(!target->isReceivingDrag());
        QVERIFY(!target->labelPopover()->isVisible());
    }

    // A plain drag moves into a local folder, a copy-only drag copies; a cloud account always
    // gets copies, and only file URLs are handed on.
    void dropOnLocalFolder_data()
    {
        QTest::addColumn<int>("allowed");
        QTest::addColumn<int>("keys");
        QTest::addColumn<bool>("originalStays");
        const int any = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
        QTest::newRow("copy or move: moved") << any << int(Qt::NoModifier) << false;
        QTest::newRow("copy only: copied") << int(Qt::CopyAction) << int(Qt::NoModifier) << true;
        QTest::newRow("Ctrl held: copied") << any << int(Qt::ControlModifier) << true;
        QTest::newRow("Shift held: moved") << any << int(Qt::ShiftModifier) << false;
        // Ctrl and Shift held together count as no modifier, so the file is moved as in the first
        // row.
        QTest::newRow("Ctrl and Shift: the plain drag")
            << any << int(Qt::ControlModifier | Qt::ShiftModifier) << false;
    }
    void dropOnLocalFolder()
    {
        QFETCH(int, allowed);
        QFETCH(int, keys);
        QFETCH(bool, originalStays);
        DropPane pane(m_accounts.get());
        const QString source = outsideFile(QStringLiteral("report.txt"));
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(source)});
        QVERIFY(drop(pane.accountViews().first(), &data, Qt::DropActions(allowed), nullptr,
                     Qt::KeyboardModifiers(keys)));
        const QString landed = m_disk->path() + QStringLiteral("/Local/report.txt");
        // Retries because the copy or move may finish only after the drop returns.
        QTRY_VERIFY(QFile::exists(landed));
        QCOMPARE(QFile::exists(source), originalStays);
    }

    void dropOnCloud_data()
    {
        QTest::addColumn<int>("allowed");
        QTest::newRow("copy or move") << int(Qt::CopyAction | Qt::MoveAction);
        QTest::newRow("copy only") << int(Qt::CopyAction);
    }
    void dropOnCloud()
    {
        QFETCH(int, allowed);
        DropPane pane(m_accounts.get());
        const QString a = outsideFile(QStringLiteral("a.txt"));
        const QString b = outsideFile(QStringLiteral("b.txt"));
        // Rows of the browser: a local file, and a cloud row that carries no file URL.
        QMimeData data;
        // The middle URL is not a file. The outline-row type set below does not stop the drop
        // either.
        data.setUrls(
            {QUrl::fromLocalFile(a), QUrl(QStringLiteral("https://example.com/x")), QUrl::fromLocalFile(b)});
        data.setData(QStringLiteral("com.vantrelso.Perchly.outline.item"), "rows");
        Qt::DropAction chosen = Qt::IgnoreAction;
        QVERIFY(drop(pane.accountViews().at(1), &data, Qt::DropActions(allowed), &chosen));
        // Only the two file URLs arrive, in their original order, and the call is flagged as a
        // copy.
        QCOMPARE(m_drive->received, (QList<QUrl> {QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)}));
        QCOMPARE(m_drive->moved, std::optional<bool>(false));
        QCOMPARE(chosen, Qt::CopyAction);
    }

    void refusedDrops()
    {
        DropPane pane(m_accounts.get());
        QMimeData text;
        text.setText(QStringLiteral("just text"));
        QVERIFY(!drop(pane.accountViews().at(1), &text, Qt::CopyAction));
        QMimeData moveOnly;
        moveOnly.setUrls({QUrl::fromLocalFile(outsideFile(QStringLiteral("m.txt")))});
        // A move-only drag to a cloud account is refused, as is plain text. Neither reaches the
        // root.
        QVERIFY(!drop(pane.accountViews().at(1), &moveOnly, Qt::MoveAction)); // a cloud never moves
        QVERIFY(m_drive->received.isEmpty());
    }
};

QTEST_MAIN(TestDropPane)
#include "tst_droppane.moc"
