/*
 * Drives a Google Drive account in the file browser the way a user would, then checks what each
 * row's menus offer and what the elements were asked to do. Every test gets fresh services from
 * init, and showBrowser registers an account whose root holds the test's elements, shows a
 * ViewController, and waits until the rows exist. Right clicks, clicks and context-menu events go
 * to the outline's viewport. Each RecordingDriveElement logs its service calls, and share-link and
 * create requests answer on 20 ms timers, so results are awaited with QTRY macros. Checks read the
 * logged calls, the menu titles, the clipboard and pixels grabbed from the viewport.
 */
#include "accounts/accountservice.h"
#include "browser/cloudrows.h"
#include "browser/fileoutlineview.h"
#include "browser/outlinemodel.h"
#include "browser/resources.h"
#include "browser/rowstatus.h"
#include "browser/selectioncommands.h"
#include "browser/viewcontroller.h"
#include "drive/drivefileelement.h"
#include "drive/drivefixedfolders.h"
#include "model/notificationcenter.h"
#include "scripteddialogs.h"
#include "settings/defaults.h"
#include "settings/settingtypes.h"
#include "transfers/iconservice.h"
#include "transfers/simpleerror.h"
#include "transfers/typetables.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QTimer>

// Google Drive rows as a user meets them: the browser is shown and its outline driven with real
// pointer events; what the menus offer and what the elements were asked to do is checked.

namespace {
// driveFile gives elements this type unless told otherwise; its menu offers docx, pdf and txt
// exports.
const QString docType = QStringLiteral("application/vnd.google-apps.document");
// Elements of this type get the folder menu, with new-item and upload entries named after the
// folder.
const QString folderType = QStringLiteral("application/vnd.google-apps.folder");

// A Drive element whose service calls are recorded and answered by the test.
class RecordingDriveElement : public DriveFileElement
{
public:
    // The account id starts null; showBrowser replaces it with the root's account. The name is
    // passed as both of the first two string arguments.
    RecordingDriveElement(const QString &name, const QString &type)
        : DriveFileElement(QUuid(), name, name, QString(), type)
    {
    }
    // Each overridden service call is appended in order, so a test can check both which calls ran
    // and their sequence; createDriveFile logs "create <type> <name>".
    QStringList calls;
    // Every LinkType passed to shareLink, in call order; tests expect exactly one request per
    // action.
    QList<LinkType> askedLinks;
    // The link handed back to shareLink's completion; it is captured when shareLink is called, so
    // set it before triggering the menu.
    std::optional<QString> linkAnswer;
    // The error handed back to shareLink's completion, captured at call time like linkAnswer.
    std::optional<QString> linkError;
    // Holds the most recent element made by createDriveFile; the same pointer reaches the
    // completion, so a test can find it among the folder's children.
    std::shared_ptr<FileElement> created;

    // Does nothing, so the children a test sets stay exactly as set.
    void refreshChildren(bool) override { }
    void startDownload() override
    {
        calls << QStringLiteral("startDownload");
        // Records the export type the element has at the moment of the call, or an empty string if
        // none, so a restarted download shows which format it began with.
        startedAs << transferStatus.exportType.value_or(QString());
    }
    // A stopped request reports its end at once.
    void stopRunningTransfer() override
    {
        calls << QStringLiteral("stop");
        // The stop is logged before the finish, so a caller that stops and then restarts leaves
        // "stop" ahead of "startDownload" in calls.
        transferStatus.finish(SimpleError::make(QStringLiteral("Cancelled")));
    }
    QStringList startedAs;
    // Only logged; the completion is never called.
    void startFolderDownload(TransferCompletion) override { calls << QStringLiteral("startFolderDownload"); }
    void openOnWeb() override { calls << QStringLiteral("openOnWeb"); }
    void open() override { calls << QStringLiteral("open"); }
    void shareLink(LinkType type, ShareLinkCompletion completion) override
    {
        // Logged at once, before the delayed answer, so a test can check the request right after
        // triggering the action.
        askedLinks << type;
        // Answers later, as the service does.
        QTimer::singleShot(20,
                           [completion, link = linkAnswer, error = linkError] { completion(link, error); });
    }
    void createDriveFile(const QString &type, const QString &name, ElementCompletion completion) override
    {
        // newGoogleItem compares this exact string, built from the MIME type and name it expects.
        calls << QStringLiteral("create ") + type + QLatin1Char(' ') + name;
        // The new element is itself a recording element, so calls made on it later, such as open,
        // can be checked.
        created = std::make_shared<RecordingDriveElement>(name, type);
        // The completion runs 20 ms later with the same element stored in created.
        QTimer::singleShot(20, [completion, made = created] { completion(made); });
    }
};

using Recording = std::shared_ptr<RecordingDriveElement>;

// Shows a built-in image as its icon, whatever its address.
class DrawnIconElement : public RecordingDriveElement
{
public:
    // Always a pdf named b.pdf, so its row sits beside a real pdf row for comparison.
    explicit DrawnIconElement(const QString &image)
        : RecordingDriveElement(QStringLiteral("b.pdf"), QStringLiteral("application/pdf"))
        , m_image(image)
    {
    }
    // Ignores the completion and returns the built-in image at once; typeIconsFromTheCache uses
    // this row as the reference picture of a pdf icon.
    QIcon rowIcon(IconCompletion) override { return builtinIcon(m_image); }

private:
    QString m_image;
};

// Shorthand for a recording element, a Google document unless another type is given.
Recording driveFile(const QString &name, const QString &type = docType)
{
    return std::make_shared<RecordingDriveElement>(name, type);
}

// The account root that showBrowser hangs the test's rows under.
class RecordingRoot : public FileElement
{
public:
    explicit RecordingRoot(const QUuid &account)
        : FileElement(account, QStringLiteral("root"), QStringLiteral("robin@example.com"), QString(), true)
    {
    }
    // A no-op, so the children installed by showBrowser are not replaced.
    void refreshChildren(bool) override { }
};

// Reports whether something is drawn in rect. The rect is clipped to the image, its top-left pixel
// is taken as background, and the pixels that differ are counted. More than eight means drawn: an
// empty 16x16 area gives 0 and false, while a drawn star changes many more pixels.
bool drawsIn(const QImage &image, const QRect &rect)
{
    const QRect r = rect.intersected(image.rect());
    const QRgb background = image.pixel(r.topLeft());
    int differing = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            differing += image.pixel(x, y) != background;
    return differing > 8;
}

// Separators become "-", the same marker menuByKind_data uses, so a whole menu can be compared to
// one list.
QStringList actionTitles(const QMenu *menu)
{
    QStringList titles;
    for (QAction *action : menu->actions())
        titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return titles;
}

// Returns the first action whose text matches exactly, or nullptr; click then fails the test on
// nullptr.
QAction *actionTitled(const QMenu *menu, const QString &title)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == title)
            return action;
    }
    return nullptr;
}
} // namespace

// Lets shareLink_data use std::optional<QString> as a column type and shareLink fetch it.
Q_DECLARE_METATYPE(std::optional<QString>)

class TestDriveRows : public QObject
{
    Q_OBJECT

    std::unique_ptr<NotificationCenter> m_center;
    // The service the ViewController reads its accounts from; showBrowser adds one account to it.
    std::unique_ptr<AccountService> m_accounts;
    // Records the dialogs shown; newGoogleItem reads its shown list for the prompt's title.
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    // Replaced on every showBrowser call, together with a fresh account id.
    std::shared_ptr<RecordingRoot> m_root;
    // The browser under test; showBrowser recreates it each time.
    std::unique_ptr<ViewController> m_vc;

    // Needs at least one child, since it waits on the first child's row. Each child gets the root
    // as parent and the root's account before the root's list is set. Only then is the controller
    // built and shown. It returns once the window is exposed, the root is expanded and the first
    // child has a valid index.
    void showBrowser(const FileElementList &children)
    {
        const QUuid id = QUuid::createUuid();
        m_root = std::make_shared<RecordingRoot>(id);
        m_accounts->addOrReplace(Account::create<Account>(QStringLiteral("robin@example.com"),
                                                          Brand::googleDrive, m_root, id, std::nullopt,
                                                          Sort::aZ, true));
        for (const FileElementPtr &child : children) {
            child->parent = m_root;
            child->account = m_root->account;
        }
        m_root->children.setElements(children);
        m_vc = std::make_unique<ViewController>(m_accounts.get());
        // A fixed size keeps the row and star rectangles used by the pixel checks the same on
        // every run.
        m_vc->resize(460, 320);
        m_vc->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_vc.get()));
        QTRY_VERIFY(m_root->isExpanded());
        QTRY_VERIFY(row(children.first()).isValid());
        // Handles any events still queued after the waits succeed, before the test starts sending
        // input.
        QCoreApplication::processEvents();
    }

    // The index the controller's model gives the element; it is invalid while the element has no
    // row.
    QModelIndex row(const FileElementPtr &element) const
    {
        return m_vc->model()->indexForElement(element.get());
    }
    QWidget *viewport() const { return m_vc->outline()->viewport(); }
    // A point 40 px in from the row's left edge at its vertical centre: for a row starting at x 0,
    // that is x 40, past the 16 px icon drawn from x 2.
    QPoint nameOf(const FileElementPtr &element) const
    {
        const QRect r = m_vc->outline()->visualRect(row(element));
        return QPoint(r.left() + 40, r.center().y());
    }
    // visualRect covers one column only; the rect is widened to the full viewport width, which is
    // what RowStatus::starButtonRect is given.
    QRect fullRow(const FileElementPtr &element) const
    {
        const QRect r = m_vc->outline()->visualRect(row(element));
        return QRect(viewport()->rect().left(), r.top(), viewport()->width(), r.height());
    }
    QRect starOf(const FileElementPtr &element) const { return RowStatus::starButtonRect(fullRow(element)); }

    // Opens the row's context menu with a right click on its name: the press, then the context
    // menu event the window system sends with it.
    QMenu *openMenu(const FileElementPtr &element)
    {
        const QPoint at = nameOf(element);
        QTest::mousePress(viewport(), Qt::RightButton, Qt::NoModifier, at);
        // The context menu event is sent synchronously between press and release, in viewport
        // coordinates with the matching global position.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport()->mapToGlobal(at));
        QApplication::sendEvent(viewport(), &event);
        QTest::mouseRelease(viewport(), Qt::RightButton, Qt::NoModifier, at);
        // Waits for the popup that is a QMenu; returns nullptr on timeout, so every caller checks
        // the result with QVERIFY.
        if (!QTest::qWaitFor(
                [] { return qobject_cast<QMenu *>(QApplication::activePopupWidget()) != nullptr; }))
            return nullptr;
        return qobject_cast<QMenu *>(QApplication::activePopupWidget());
    }
    // Clicks a menu's action where it is drawn.
    static void click(QMenu *menu, QAction *action)
    {
        QVERIFY(action);
        // The click lands at the centre of the action's drawn rectangle, so it goes through the
        // menu's own mouse handling rather than trigger().
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
    }

private slots:
    void initTestCase()
    {
        // Runs once per test run, before any test.
        initPerchlyResources();
        installCloudRows();
    }
    void init()
    {
        // Defaults are reset on both sides of deleting the settings file, so each test starts from
        // defaults with no stored file.
        Defaults::resetForTesting();
        QFile::remove(settingsStore().fileName());
        Defaults::resetForTesting();
        m_center = std::make_unique<NotificationCenter>();
        // Installed as the default so code that reaches the center without a pointer uses this
        // test's instance.
        NotificationCenter::setDefaultCenter(m_center.get());
        m_accounts = std::make_unique<AccountService>();
        m_dialogs = std::make_unique<ScriptedDialogs>();
        // Cleared so text left by an earlier test cannot satisfy a clipboard check.
        QGuiApplication::clipboard()->clear();
    }
    void cleanup()
    {
        // Loops because closing one popup, such as a submenu, can leave its parent menu active.
        while (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        // The controller goes first, ahead of the root and account service it was built on.
        m_vc.reset();
        m_root.reset();
        m_accounts.reset();
        m_dialogs.reset();
        // Widgets scheduled with deleteLater are destroyed now, before the next init.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // What a Drive row's menu offers, by the kind of element it shows.
    void menuByKind_data()
    {
        // kind chooses the element built in menuByKind's switch.
        QTest::addColumn<int>("kind");
        // Separators are "-", and a submenu is its title, then ">", then its items joined by "|",
        // as menuTitles renders contextMenuItems.
        QTest::addColumn<QStringList>("titles");
        const QString getLink = QStringLiteral("Get Link>With Current Permissions|For Shared Viewing|"
                                               "For Shared Editing|For Shared Commenting");
        const QStringList trash = {QStringLiteral("-"), QStringLiteral("Move to Trash")};
        const QStringList downloads = {QStringLiteral("Download"), QStringLiteral("Download and Open")};
        const QStringList clip = {QStringLiteral("-"), QStringLiteral("Copy"), QStringLiteral("Cut")};
        // Only this row has a web link, and only it offers exports and View on Web.
        QTest::newRow("Google document on the web")
            << 0
            << QStringList {QStringLiteral("Export as docx"), QStringLiteral("Export as pdf"),
                            QStringLiteral("Export as txt"),  QStringLiteral("View on Web"),
                            QStringLiteral("Add to Starred"), QStringLiteral("Get Info"),
                            QStringLiteral("Rename")}
                + downloads + QStringList {getLink} + clip + trash;
        // Starred, so the star entry is the removing one; a pdf gets no export entries.
        QTest::newRow("starred pdf without a web page")
            << 1
            << QStringList {QStringLiteral("Remove from Starred"), QStringLiteral("Get Info"),
                            QStringLiteral("Rename")}
                + downloads + QStringList {getLink} + clip + trash;
        // A map type offers neither Download nor Download and Open.
        QTest::newRow("map: nothing to download or export")
            << 2
            << QStringList {QStringLiteral("Add to Starred"), QStringLiteral("Get Info"),
                            QStringLiteral("Rename"), getLink}
                + clip + trash;
        // Already trashed, so the trailing separator and Move to Trash are absent.
        QTest::newRow("file in the Drive trash")
            << 3
            << QStringList {QStringLiteral("Add to Starred"), QStringLiteral("Get Info"),
                            QStringLiteral("Rename")}
                + downloads + QStringList {getLink} + clip;
        // The new-item entries take the folder's name, here Plans.
        QTest::newRow("folder") << 4
                                << QStringList {QStringLiteral("Add to Starred"), QStringLiteral("Get Info"),
                                                QStringLiteral("Rename")}
                + downloads
                + QStringList {getLink,
                               QStringLiteral("-"),
                               QStringLiteral("New Folder in Plans"),
                               QStringLiteral("Upload to Plans..."),
                               QStringLiteral("-"),
                               QStringLiteral("New Document in Plans\u2026"),
                               QStringLiteral("New Spreadsheet in Plans\u2026"),
                               QStringLiteral("New Presentation in Plans\u2026")}
                + clip + trash;
        // The root of My Drive keeps only the creation entries, each opened by a separator.
        QTest::newRow("My Drive: no star, no link, not downloadable")
            << 5
            << QStringList {QStringLiteral("-"),
                            QStringLiteral("New Folder in My Drive"),
                            QStringLiteral("Upload to My Drive..."),
                            QStringLiteral("-"),
                            QStringLiteral("New Document in My Drive\u2026"),
                            QStringLiteral("New Spreadsheet in My Drive\u2026"),
                            QStringLiteral("New Presentation in My Drive\u2026")};
        // An empty list also means menuByKind opens no menu for the row.
        QTest::newRow("Starred folder: nothing") << 6 << QStringList();
        QTest::newRow("Trash folder: nothing") << 7 << QStringList();
    }
    void menuByKind()
    {
        QFETCH(int, kind);
        QFETCH(QStringList, titles);
        std::shared_ptr<DriveFileElement> subject;
        switch (kind) {
        case 0:
            subject = driveFile(QStringLiteral("Plan"));
            subject->webViewLink = QStringLiteral("https://docs.example.com/d/plan");
            break;
        case 1:
            subject = driveFile(QStringLiteral("a.pdf"), QStringLiteral("application/pdf"));
            subject->starred = true;
            break;
        case 2:
            subject = driveFile(QStringLiteral("Trip"), QStringLiteral("application/vnd.google-apps.map"));
            break;
        case 3:
            subject = driveFile(QStringLiteral("old.txt"), QStringLiteral("text/plain"));
            subject->trashed = true;
            break;
        case 4:
            subject = driveFile(QStringLiteral("Plans"), folderType);
            break;
        case 5:
            subject = std::make_shared<DriveRootElement>(QUuid());
            break;
        case 6:
            subject = std::make_shared<StarredDriveElement>(QUuid());
            break;
        case 7:
            subject = std::make_shared<TrashDriveElement>(QUuid());
            break;
        }
        // A second row is shown beside the subject.
        showBrowser({subject, driveFile(QStringLiteral("zz other"))});
        // The menu description from the controller is checked first, then the menu actually on
        // screen.
        QCOMPARE(menuTitles(m_vc->contextMenuItems(row(subject))), titles);
        if (titles.isEmpty())
            return;
        // The menu on the screen says the same (a submenu shows as its item).
        QMenu *menu = openMenu(subject);
        QVERIFY(menu);
        QStringList shown;
        // Keeps the part before ">", so "Get Link>With Current Permissions|…" becomes "Get Link",
        // the one action the submenu shows as.
        for (const QString &title : std::as_const(titles))
            shown << title.section(QLatin1Char('>'), 0, 0);
        QCOMPARE(actionTitles(menu), shown);
    }

    // Choosing an export format sets it on the record and queues a download without a completion;
    // a title no format has does nothing.
    void exportChoiceQueuesADownload()
    {
        const Recording doc = driveFile(QStringLiteral("Plan"));
        showBrowser({doc});
        QMenu *menu = openMenu(doc);
        QVERIFY(menu);
        click(menu, actionTitled(menu, QStringLiteral("Export as pdf")));
        // The chosen title maps to a MIME type: "Export as pdf" gives application/pdf.
        QCOMPARE(doc->transferStatus.exportType, QStringLiteral("application/pdf"));
        QCOMPARE(doc->transferStatus.transferState(), TransferState::queued);
        // A menu export carries no completion and is not the root of a transfer, yet has a
        // destination.
        QVERIFY(!doc->transferStatus.completion);
        QVERIFY(!doc->transferStatus.isRootOfTransfer);
        QVERIFY(doc->transferStatus.destURL.has_value());
        QCOMPARE(doc->calls, QStringList {QStringLiteral("startDownload")});

        QCOMPARE(doc->startedAs, QStringList {QStringLiteral("application/pdf")});

        // Chosen while a download of it runs: that one stops, and the new one has the format.
        const Recording running =
            driveFile(QStringLiteral("Budget"), QStringLiteral("application/vnd.google-apps.spreadsheet"));
        // The state is set by hand; no download runs, so exportAs must stop it before starting
        // again.
        running->transferStatus.setTransferState(TransferState::inProgress);
        CloudRows::exportAs(running, QStringLiteral("Export as csv"));
        // The stop override finishes the transfer at once, so the log shows stop, then the new
        // download.
        QCOMPARE(running->calls, (QStringList {QStringLiteral("stop"), QStringLiteral("startDownload")}));
        // "Export as csv" gives text/csv, set before startDownload, which recorded it.
        QCOMPARE(running->startedAs, QStringList {QStringLiteral("text/csv")});

        const Recording other = driveFile(QStringLiteral("Notes"));
        // No format has this title, so the element's state and export type stay unset and it gets
        // no calls.
        CloudRows::exportAs(other, QStringLiteral("Export as doc"));
        QCOMPARE(other->transferStatus.transferState(), TransferState::none);
        QVERIFY(!other->transferStatus.exportType);
        QVERIFY(other->calls.isEmpty());
    }

    // A share link of the kind chosen goes to the clipboard as text and URL, and the name
    // flashes; a refusal shows the reason at the row and leaves the clipboard alone.
    void shareLink_data()
    {
        // The submenu item triggered, the LinkType it must request, and the answer the element
        // gives back.
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("type");
        QTest::addColumn<std::optional<QString>>("link");
        QTest::addColumn<std::optional<QString>>("error");
        QTest::newRow("current permissions")
            << QStringLiteral("With Current Permissions") << int(LinkType::get)
            << std::optional<QString>(QStringLiteral("https://docs.example.com/d/plan"))
            << std::optional<QString>();
        QTest::newRow("shared editing")
            << QStringLiteral("For Shared Editing") << int(LinkType::sharedEditor)
            << std::optional<QString>(QStringLiteral("https://docs.example.com/d/plan?edit"))
            << std::optional<QString>();
        QTest::newRow("refused") << QStringLiteral("For Shared Commenting") << int(LinkType::sharedCommenter)
                                 << std::optional<QString>()
                                 << std::optional<QString>(
                                        QStringLiteral("The owner does not allow sharing."));
        // The answer does not begin with "https:", so nothing reaches the clipboard and no message
        // appears.
        QTest::newRow("no address") << QStringLiteral("For Shared Viewing") << int(LinkType::sharedViewer)
                                    << std::optional<QString>(QStringLiteral("not a link"))
                                    << std::optional<QString>();
    }
    void shareLink()
    {
        QFETCH(QString, item);
        QFETCH(int, type);
        QFETCH(std::optional<QString>, link);
        QFETCH(std::optional<QString>, error);
        const Recording doc = driveFile(QStringLiteral("Plan"));
        doc->linkAnswer = link;
        doc->linkError = error;
        showBrowser({doc});
        // A marker that must survive whenever no usable link comes back.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QMenu *menu = openMenu(doc);
        QVERIFY(menu);
        QAction *getLink = actionTitled(menu, QStringLiteral("Get Link"));
        QVERIFY(getLink && getLink->menu());
        QAction *kind = actionTitled(getLink->menu(), item);
        QVERIFY(kind);
        // The submenu action is triggered directly, then the menu is closed, so only the delayed
        // answer remains.
        kind->trigger();
        menu->close();
        QCOMPARE(doc->askedLinks, QList<LinkType> {LinkType(type)});
        // The name flashes once the answer is in: dim first, then back to full.
        QTRY_VERIFY(CloudRows::nameOpacity(*doc) < 0.5);
        // A 60x16 area reaching 16 px left of and 8 px above the name point, covering the start of
        // the name.
        const QRect name(nameOf(doc) - QPoint(16, 8), QSize(60, 16));
        const QImage dimmed = viewport()->grab(name).toImage();
        QTRY_COMPARE(CloudRows::nameOpacity(*doc), 1.0);
        // The frame grabbed while dim must differ from the one at full opacity.
        QVERIFY2(viewport()->grab(name).toImage() != dimmed, "the name is drawn dimmed while it flashes");
        const QMimeData *clip = QGuiApplication::clipboard()->mimeData();
        // Only a link with no error that starts with "https:" is copied, as both text and URL;
        // "not a link" falls through to the checks below.
        if (link && !error && link->startsWith(QStringLiteral("https:"))) {
            QCOMPARE(clip->text(), *link);
            QCOMPARE(clip->urls(), QList<QUrl> {QUrl(*link)});
            QVERIFY(!QApplication::activePopupWidget());
            return;
        }
        QCOMPARE(clip->text(), QStringLiteral("before"));
        if (!error) {
            QVERIFY(!QApplication::activePopupWidget());
            return;
        }
        // On an error, a popup shows the fixed heading, a blank line, then the reason.
        QWidget *popover = QApplication::activePopupWidget();
        QVERIFY(popover);
        QCOMPARE(popover->findChild<QLabel *>(QStringLiteral("messageField"))->text(),
                 QStringLiteral("Unable to obtain shareable link\n\n") + *error);
        // At the row, below its name.
        const QRect rowRect(viewport()->mapToGlobal(fullRow(doc).topLeft()), fullRow(doc).size());
        QVERIFY(popover->geometry().top() > rowRect.top());
        QVERIFY(popover->geometry().top() < rowRect.bottom() + 40);
    }

    // The copy-link command of the selection does the same with the item's current link.
    void copyShareableLinkCommand()
    {
        const Recording doc = driveFile(QStringLiteral("Plan"));
        doc->linkAnswer = QStringLiteral("https://docs.example.com/d/plan");
        showBrowser({doc, driveFile(QStringLiteral("Other"))});
        // A plain click on the name selects that row alone.
        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, nameOf(doc));
        QCOMPARE(m_vc->selectedElements(), FileElementList {doc});
        // Called directly with the selection, not from a menu; it asks for a link with current
        // permissions.
        m_vc->commands().copyShareableLink(m_vc->selectedElements());
        QCOMPARE(doc->askedLinks, QList<LinkType> {LinkType::get});
        // The 20 ms answer arrives later, so the clipboard is polled.
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://docs.example.com/d/plan"));
    }

    // A starred row shows its star; clicking it offers "Remove from Starred" under the star, and
    // choosing that removes the star. Unstarred rows show none.
    void starButton()
    {
        const Recording starred = driveFile(QStringLiteral("Plan"));
        starred->starred = true;
        const Recording plain = driveFile(QStringLiteral("Notes"));
        showBrowser({plain, starred});
        // One grab of the whole viewport is checked at both rows' star positions.
        const QImage shown = viewport()->grab().toImage();
        QVERIFY(drawsIn(shown, starOf(starred)));
        QVERIFY(!drawsIn(shown, starOf(plain)));
        // A click where an unstarred row would have its star only selects the row.
        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, starOf(plain).center());
        QVERIFY(!QApplication::activePopupWidget());
        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, starOf(starred).center());
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QCOMPARE(actionTitles(menu), QStringList {QStringLiteral("Remove from Starred")});
        const QRect star(viewport()->mapToGlobal(starOf(starred).topLeft()), starOf(starred).size());
        // QRect::bottom is top + height - 1, so the menu starts 2 px below the star: a star at
        // global y 100 with height 16 has bottom 115, and the menu top is 118.
        QCOMPARE(menu->geometry().top(), star.bottom() + 1 + 2);
        // The menu's right edge lines up with the star's right edge.
        QCOMPARE(menu->geometry().right(), star.right());
        click(menu, menu->actions().first());
        QVERIFY(!starred->starred);
        QVERIFY(!plain->starred);
        // Repainted synchronously so the next grab shows the star gone.
        m_vc->outline()->viewport()->repaint();
        QVERIFY(!drawsIn(viewport()->grab().toImage(), starOf(starred)));
    }

    // "Add to Starred" of a mixed selection stars both; then the same menu offers to remove both.
    void starSelection()
    {
        const Recording a = driveFile(QStringLiteral("a"));
        const Recording b = driveFile(QStringLiteral("b"));
        b->starred = true;
        showBrowser({a, b});
        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, nameOf(a));
        // Ctrl adds b to the selection that already holds a.
        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::ControlModifier, nameOf(b));
        QCOMPARE(m_vc->selectedElements().size(), 2);
        QMenu *menu = openMenu(a);
        QVERIFY(menu);
        // With a not starred, the menu offers to add, and the action stars every selected element.
        click(menu, actionTitled(menu, QStringLiteral("Add to Starred")));
        QVERIFY(a->starred && b->starred);
        // The selection still holds both, and both are starred, so the menu on b offers to remove
        // from both.
        menu = openMenu(b);
        QVERIFY(menu);
        click(menu, actionTitled(menu, QStringLiteral("Remove from Starred")));
        QVERIFY(!a->starred && !b->starred);
    }

    // A Drive row of a common type shows its built-in type image at once, with no fetch; an
    // element without an icon address shows the placeholder.
    void typeIconsFromTheCache()
    {
        const Recording pdf = driveFile(QStringLiteral("a.pdf"), QStringLiteral("application/pdf"));
        // Gets the icon address the service uses for pdf files, so its picture is expected to come
        // from the built-in images.
        pdf->iconLink = IconService::shared().typeIconAddress(QStringLiteral("application/pdf"));
        const auto drawn = std::make_shared<DrawnIconElement>(QStringLiteral("drive-pdf"));
        // No icon address is set on this element.
        const Recording bare = driveFile(QStringLiteral("c.bin"), QStringLiteral("application/x-unknown"));
        showBrowser({pdf, drawn, bare});
        const QImage shown = viewport()->grab().toImage();
        const auto icon = [&](const FileElementPtr &element) {
            const QRect r = m_vc->outline()->visualRect(row(element));
            // The 16x16 icon area: 2 px in from the row's left, centred vertically; a 24 px row at
            // y 0 gives y 4.
            return shown.copy(QRect(r.left() + 2, r.top() + (r.height() - 16) / 2, 16, 16));
        };
        // The pdf row must look exactly like the row that draws the built-in pdf image directly.
        QCOMPARE(icon(pdf), icon(drawn));
        QVERIFY(icon(bare) != icon(drawn));
        // The icon service is asked whether each address was requested: the pdf's type address
        // must not have been.
        QVERIFY(IconService::shared().isRequested(QString()));
        QVERIFY(!IconService::shared().isRequested(pdf->iconLink));
    }

    // A new Google item: the prompt names the type, the item is created with the type's MIME
    // type, opened, and becomes the folder's first row with the folder open.
    void newGoogleItem_data()
    {
        // The menu item chosen, the prompt's expected title, the expected item name and its Google
        // MIME type.
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::newRow("spreadsheet") << QStringLiteral("New Spreadsheet in Plans\u2026")
                                     << QStringLiteral("New spreadsheet")
                                     << QStringLiteral("Untitled spreadsheet")
                                     << mimeType(MimeType::gSpreadsheet);
        QTest::newRow("presentation")
            << QStringLiteral("New Presentation in Plans\u2026") << QStringLiteral("New presentation")
            << QStringLiteral("Untitled presentation") << mimeType(MimeType::gPresentation);
    }
    void newGoogleItem()
    {
        QFETCH(QString, item);
        QFETCH(QString, title);
        QFETCH(QString, name);
        QFETCH(QString, type);
        const Recording folder = driveFile(QStringLiteral("Plans"), folderType);
        // One existing child, so the new item's place at the front can be checked.
        folder->children.setElements({driveFile(QStringLiteral("existing"))});
        showBrowser({folder});
        // The folder starts collapsed; creating the item must expand it.
        QVERIFY(!m_vc->outline()->isExpanded(row(folder)));
        QMenu *menu = openMenu(folder);
        QVERIFY(menu);
        click(menu, actionTitled(menu, item));
        // Exactly one prompt is shown, and create is logged as soon as the choice is made.
        QCOMPARE(m_dialogs->shown.size(), 1);
        QCOMPARE(m_dialogs->shown.first().title, title);
        QCOMPARE(folder->calls, QStringList {QStringLiteral("create ") + type + QLatin1Char(' ') + name});
        // The created element arrives on a 20 ms timer, so this waits until it is set and the
        // folder has two children.
        QTRY_VERIFY(folder->created && folder->children.elements().size() == 2);
        QCOMPARE(folder->children.elements().first(), folder->created);
        // The new element is opened once it is added.
        QCOMPARE(std::static_pointer_cast<RecordingDriveElement>(folder->created)->calls,
                 QStringList {QStringLiteral("open")});
        QTRY_VERIFY(row(folder->created).isValid());
        QTRY_VERIFY(m_vc->outline()->isExpanded(row(folder)));
        // The new item's row is first in the folder, ahead of the existing child.
        QCOMPARE(row(folder->created).row(), 0);
    }
};

// Creates the application object and runs every private slot in order, with init and cleanup
// around each test.
QTEST_MAIN(TestDriveRows)
#include "tst_driverows.moc"
