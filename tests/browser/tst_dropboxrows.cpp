/*
 * Qt Test suite for the context menu of a Dropbox file row in the browser. RecordingDropboxElement
 * replaces the element's service calls: it counts openOnWeb calls and answers shareLink from
 * preset fields, so no network is used. Before each test, init resets settings, the notification
 * center, the account service, scripted dialogs and the clipboard. showBrowser then registers one
 * account whose root holds the given rows and waits until those rows are in the model. The tests
 * read the menu through contextMenuItems and fire item actions directly.
 */
#include "accounts/accountservice.h"
#include "browser/cloudrows.h"
#include "browser/menuitem.h"
#include "browser/outlinemodel.h"
#include "browser/resources.h"
#include "browser/viewcontroller.h"
#include "dropbox/dropboxfileelement.h"
#include "model/notificationcenter.h"
#include "scripteddialogs.h"
#include "settings/defaults.h"
#include "settings/settingtypes.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QTest>
#include <QTimer>

// Dropbox rows as a user meets them: "View on Web" behind its one-time notice and "Copy
// Shareable Link", with the element's service calls recorded.

namespace {

class RecordingDropboxElement : public DropboxFileElement
{
public:
    // The id and path come from the name: "a.txt" gives id "id:a.txt" and path "/a.txt".
    RecordingDropboxElement(const QString &name, bool folder)
        : DropboxFileElement(QUuid(), u"id:"_qs + name, name, QString(), folder, u"/"_qs + name.toLower())
    {
    }
    int opened = 0;
    std::optional<QString> linkAnswer;
    std::optional<QString> linkError;

    // A no-op, so the children placed by showBrowser are never replaced by a refresh.
    void refreshChildren(bool) override { }
    void openOnWeb() override { ++opened; }
    void shareLink(LinkType, ShareLinkCompletion completion) override
    {
        // The lambda captures copies of the link and error at call time and answers 20 ms later,
        // so callers must wait for the completion rather than expect it at once.
        QTimer::singleShot(20,
                           [completion, link = linkAnswer, error = linkError] { completion(link, error); });
    }
};

class RecordingRoot : public FileElement
{
public:
    explicit RecordingRoot(const QUuid &account)
        : FileElement(account, QStringLiteral("root"), QStringLiteral("robin@example.com"), QString(), true)
    {
    }
    void refreshChildren(bool) override { }
};

// Returns the first item with a matching title, or nullptr when none matches. The pointer is into
// `items` and is only valid while that list lives.
const MenuItem *itemTitled(const MenuItems &items, const QString &title)
{
    for (const MenuItem &item : items) {
        if (item.title == title)
            return &item;
    }
    return nullptr;
}

} // namespace

class TestDropboxRows : public QObject
{
    Q_OBJECT

    std::unique_ptr<NotificationCenter> m_center;
    std::unique_ptr<AccountService> m_accounts;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::shared_ptr<RecordingRoot> m_root;
    std::unique_ptr<ViewController> m_vc;

    // Precondition: `children` is not empty, because the last wait reads its first element.
    void showBrowser(const FileElementList &children)
    {
        const QUuid id = QUuid::createUuid();
        m_root = std::make_shared<RecordingRoot>(id);
        m_accounts->addOrReplace(Account::create<Account>(QStringLiteral("robin@example.com"), Brand::dropbox,
                                                          m_root, id, std::nullopt, Sort::aZ, true));
        // Parent and account are set before setElements, so each row already belongs to the new
        // account when the model sees it.
        for (const FileElementPtr &child : children) {
            child->parent = m_root;
            child->account = m_root->account;
        }
        m_root->children.setElements(children);
        m_vc = std::make_unique<ViewController>(m_accounts.get());
        m_vc->resize(460, 320);
        m_vc->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_vc.get()));
        QTRY_VERIFY(m_root->isExpanded());
        QTRY_VERIFY(row(children.first()).isValid());
    }
    QModelIndex row(const FileElementPtr &element) const
    {
        return m_vc->model()->indexForElement(element.get());
    }

private slots:
    void initTestCase()
    {
        initPerchlyResources();
        installCloudRows();
    }
    void init()
    {
        // Settings are reset on both sides of deleting the stored file, so nothing from an earlier
        // test survives in memory or on disk.
        Defaults::resetForTesting();
        QFile::remove(settingsStore().fileName());
        Defaults::resetForTesting();
        m_center = std::make_unique<NotificationCenter>();
        NotificationCenter::setDefaultCenter(m_center.get());
        m_accounts = std::make_unique<AccountService>();
        m_dialogs = std::make_unique<ScriptedDialogs>();
        QGuiApplication::clipboard()->clear();
    }
    void cleanup()
    {
        // The view controller goes first because it was built on the accounts and shows the root.
        // The final flush runs pending deleteLater calls before the next init.
        m_vc.reset();
        m_root.reset();
        m_accounts.reset();
        m_dialogs.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The notice is asked once; its answer is kept and decides whether the item is offered at all.
    void viewOnWeb_data()
    {
        QTest::addColumn<int>("stored"); // 0 unanswered, 1 accepted, 2 declined
        QTest::addColumn<int>("answer"); // the notice's button, when it is shown
        QTest::addColumn<bool>("offered");
        QTest::addColumn<bool>("noticeShown");
        QTest::addColumn<int>("opened");
        QTest::addColumn<int>("storedAfter");
        QTest::newRow("first time, OK") << 0 << AlertResponse::first << true << true << 1 << 1;
        QTest::newRow("first time, declined") << 0 << AlertResponse::second << true << true << 0 << 2;
        QTest::newRow("accepted before") << 1 << 0 << true << false << 1 << 1;
        QTest::newRow("declined before") << 2 << 0 << false << false << 0 << 2;
    }
    void viewOnWeb()
    {
        QFETCH(int, stored);
        QFETCH(int, answer);
        QFETCH(bool, offered);
        QFETCH(bool, noticeShown);
        QFETCH(int, opened);
        QFETCH(int, storedAfter);
        // With stored 0 the setting is left unset, so enabled() stays std::nullopt until the
        // notice is answered.
        if (stored)
            Defaults::dropboxViewOnWebOk().setEnabled(stored == 1);
        // An answer of 0 queues no dialog response, because in those rows the notice must not
        // appear.
        if (answer)
            m_dialogs->responses << answer;
        const auto file = std::make_shared<RecordingDropboxElement>(u"a.txt"_qs, false);
        showBrowser({file});
        const MenuItems items = m_vc->contextMenuItems(row(file));
        const QStringList titles = menuTitles(items);
        // When the item is offered, it must be the first one in the menu.
        QCOMPARE(titles.first() == u"View on Web"_qs, offered);
        QCOMPARE(titles.count(u"View on Web"_qs), offered ? 1 : 0);
        QVERIFY(titles.contains(u"Copy Shareable Link"_qs));
        if (!offered) {
            // When the item is not offered, the handler is still called directly. This shows that
            // a declined setting alone blocks opening, with no notice.
            CloudRows::viewDropboxOnWeb(file);
        } else {
            items.first().action(items.first().representedObject);
        }
        QCOMPARE(m_dialogs->shown.size(), noticeShown ? 1 : 0);
        if (noticeShown) {
            QCOMPARE(m_dialogs->shown.first().title, u"Viewing Dropbox Files in the Browser"_qs);
            QCOMPARE(m_dialogs->shown.first().buttons,
                     (QStringList {u"OK"_qs, u"Not OK, disable this functionality"_qs}));
        }
        QCOMPARE(file->opened, opened);
        // Example, "first time, declined": the notice is shown and answered with the second
        // button, opened stays 0 and the setting becomes false (storedAfter 2).
        QCOMPARE(Defaults::dropboxViewOnWebOk().enabled(), std::optional<bool>(storedAfter == 1));
        // Declined: the next menu no longer offers it.
        QCOMPARE(menuTitles(m_vc->contextMenuItems(row(file))).contains(u"View on Web"_qs), storedAfter == 1);
    }

    void copyShareableLink()
    {
        const auto file = std::make_shared<RecordingDropboxElement>(u"a.txt"_qs, false);
        file->linkAnswer = u"https://www.dropbox.com/s/abc/a.txt?dl=0"_qs;
        showBrowser({file});
        const MenuItems items = m_vc->contextMenuItems(row(file));
        const QStringList titles = menuTitles(items);
        // After the download items, before the trash.
        QVERIFY(titles.indexOf(u"Copy Shareable Link"_qs) > titles.indexOf(u"Download and Open"_qs));
        QVERIFY(titles.indexOf(u"Copy Shareable Link"_qs) < titles.indexOf(u"Move to Trash"_qs));
        const MenuItem *copy = itemTitled(items, u"Copy Shareable Link"_qs);
        QVERIFY(copy);
        copy->action(copy->representedObject);
        // QTRY is needed because shareLink answers after its 20 ms timer.
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), *file->linkAnswer);
    }
};

QTEST_MAIN(TestDropboxRows)
#include "tst_dropboxrows.moc"
