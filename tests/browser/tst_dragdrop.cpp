/*
 * Runs the real ViewController over two local folder accounts in temporary directories, two cloud
 * accounts made of CloudRow elements, and one account that failed to load. It drives
 * OutlineDragDrop through validate, synthetic drag events on the viewport, and the clipboard.
 * element() turns specs like "L:a/sub" into rows, expanding folders on the way, and specOf() maps
 * rows back for comparison. Cloud rows only log to received, local results are read from disk, and
 * ScriptedDialogs answers dialogs. init rebuilds everything per test function.
 */
#include "accounts/accountservice.h"
#include "accounts/uninitializedaccount.h"
#include "browser/fileoutlineview.h"
#include "browser/localrows.h"
#include "browser/outlinedragdrop.h"
#include "browser/outlinemodel.h"
#include "browser/popover.h"
#include "browser/resources.h"
#include "browser/selectiondetail.h"
#include "browser/viewcontroller.h"
#include "local/fileutil.h"
#include "local/folderbookmark.h"
#include "local/localaccountelement.h"
#include "local/localfolder.h"
#include "model/notificationcenter.h"
#include "scripteddialogs.h"
#include "settings/defaults.h"
#include "shell/appmenu.h"
#include "transfers/cloudfileelement.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

// Drag and drop and the clipboard in the outline, with the real view controller over two local
// folders on disk and two cloud accounts whose elements record what they are handed.

namespace {
// A log of every CloudRow call in order, shared by all rows and cleared in init; each line starts
// with the receiving row's name.
QStringList received;

// Element names joined by commas with no spaces, the form used in received lines.
QString names(const FileElementList &elements)
{
    QStringList list;
    for (const FileElementPtr &e : elements)
        list << e->name;
    return list.join(QLatin1Char(','));
}

// A cloud folder or file that records what it is asked to receive.
class CloudRow : public CloudFileElement
{
public:
    CloudRow(const QUuid &account, const QString &name, bool folder)
        : CloudFileElement(account, name, name, QString(), folder)
    {
    }
    // Does nothing, so children stay exactly as adopt() set them.
    void refreshChildren(bool) override { }
    void receiveFile(const QUrl &url, bool move) override
    {
        // For example "docs file 1.txt move"; the suffix appears only for a move.
        received << name + QStringLiteral(" file ") + url.fileName()
                + (move ? QStringLiteral(" move") : QString());
    }
    void receiveElements(const FileElementList &elements, bool) override
    {
        // receiveElements logs "elements" and receiveFromOtherAccount logs "copies", which lets
        // tests tell the two paths apart.
        received << name + QStringLiteral(" elements ") + names(elements);
    }
    void receiveFromOtherAccount(const FileElementList &elements) override
    {
        received << name + QStringLiteral(" copies ") + names(elements);
    }
    void deliver(const QUrl &folder, DeliverCompletion) override
    {
        received << name + QStringLiteral(" delivered to ") + folder.fileName();
    }
};

// Sets each child's parent and account before handing the list to the parent, so the children
// count as rows of the parent's account.
void adopt(const FileElementPtr &parent, const FileElementList &children)
{
    for (const FileElementPtr &child : children) {
        child->parent = parent;
        child->account = parent->account;
    }
    parent->children.setElements(children);
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    // A missing file reads as "<missing>" rather than as empty bytes, so a comparison with an
    // empty file never matches by accident.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
} // namespace

class TestDragDrop : public QObject
{
    Q_OBJECT

    std::unique_ptr<NotificationCenter> m_center;
    std::unique_ptr<AccountService> m_accounts;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    // m_disk holds the folders of both local accounts, L and L2. m_outside holds files from
    // another program, outside any account.
    std::unique_ptr<QTemporaryDir> m_disk;
    std::unique_ptr<QTemporaryDir> m_outside;
    std::shared_ptr<LocalFolder> m_local;
    std::shared_ptr<LocalFolder> m_local2;
    std::shared_ptr<CloudRow> m_cloud;
    std::shared_ptr<CloudRow> m_cloud2;
    // The placeholder account's root, reached by any spec whose prefix is not L, L2, C or D.
    std::shared_ptr<FileElement> m_failedRoot;
    std::unique_ptr<ViewController> m_vc;

    // For example, disk("b/f.txt") is <tmp>/L/b/f.txt.
    QString disk(const QString &relative) const { return m_disk->path() + QStringLiteral("/L/") + relative; }
    void write(const QString &path, const QByteArray &bytes)
    {
        // Creates missing parent folders first. QVERIFY here records a failure and returns from
        // this helper only.
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    std::shared_ptr<LocalFolder> addLocal(const QString &path)
    {
        // A fresh uuid each time; the bookmark is saved under it before the account is created
        // from the same config.
        const AccountConfig config {QUuid::createUuid(), Brand::macOS, Sort::aZ, true, std::nullopt};
        const QByteArray bytes = QFile::encodeName(path);
        FolderBookmark::create(bytes)->save(config.uuid);
        // The folder URL is built from the same encoded path bytes that the bookmark holds.
        auto folder = Account::create<LocalFolder>(config, FileUtil::urlForPath(bytes), nullptr);
        m_accounts->addOrReplace(folder);
        return folder;
    }
    std::shared_ptr<CloudRow> addCloud(const QString &title, Brand brand)
    {
        const QUuid id = QUuid::createUuid();
        // The root row is the account's root element and carries the account's id, which adopt()
        // copies onto its children.
        auto root = std::make_shared<CloudRow>(id, title, true);
        m_accounts->addOrReplace(
            Account::create<Account>(title, brand, root, id, std::nullopt, Sort::aZ, true));
        return root;
    }

    // "L:a/sub", "L2:c", "C:docs", "D:inbox", "X:" (the failed account's root).
    FileElementPtr element(const QString &spec)
    {
        // Text before the first ':' picks the account and everything after it is the path, so "C:"
        // has an empty path and yields the root.
        const QString account = spec.section(QLatin1Char(':'), 0, 0);
        const QString path = spec.section(QLatin1Char(':'), 1);
        FileElementPtr at = account == QStringLiteral("L") ? FileElementPtr(m_local->root())
            : account == QStringLiteral("L2")              ? FileElementPtr(m_local2->root())
            : account == QStringLiteral("C")               ? FileElementPtr(m_cloud)
            : account == QStringLiteral("D")               ? FileElementPtr(m_cloud2)
                                                           : m_failedRoot;
        for (const QString &name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            // Listed on the way down, as the user opening the folders would.
            if (!at->isExpanded()) {
                (void)QTest::qWaitFor([&] { return m_vc->model()->indexForElement(at.get()).isValid(); });
                // Expanding is what makes the folder list its children.
                m_vc->expandElement(at);
            }
            FileElementPtr next;
            // If no child of that name appears within qWaitFor's default timeout, the whole lookup
            // returns nullptr.
            if (!QTest::qWaitFor([&] {
                    for (const FileElementPtr &c : at->children.elements()) {
                        // With several children of one name, the last one wins.
                        if (c->name == name)
                            next = c;
                    }
                    return next != nullptr;
                }))
                return nullptr;
            at = next;
        }
        (void)QTest::qWaitFor([&] { return m_vc->model()->indexForElement(at.get()).isValid(); });
        return at;
    }
    FileElementList elements(const QString &specs)
    {
        FileElementList list;
        // An unknown spec adds a nullptr to the list; it is not skipped.
        for (const QString &spec : specs.split(QLatin1Char(',')))
            list << element(spec);
        return list;
    }
    QString specOf(const FileElementPtr &e) const
    {
        // A null row, as for a drop below the rows, reads "-" to match the data tables.
        if (!e)
            return QStringLiteral("-");
        if (auto *local = dynamic_cast<LocalFileElement *>(e.get())) {
            const QString path = local->url().toLocalFile();
            for (const auto &[prefix, root] :
                 {std::pair {QStringLiteral("L2:"), m_local2->root()->url().toLocalFile()},
                  std::pair {QStringLiteral("L:"), m_local->root()->url().toLocalFile()}}) {
                // The '/' keeps L from matching paths under L2. A root itself leaves an empty
                // remainder, so L's root reads "L:".
                if (path == root || path.startsWith(root + QLatin1Char('/')))
                    return prefix + path.mid(root.size() + 1);
            }
        }
        // Anything not local reads as cloud: the first cloud account's id gives "C:" and any other
        // id gives "D:". Both roots add no name, and any other row adds only its own name.
        return (e->accountId == m_cloud->accountId ? QStringLiteral("C:") : QStringLiteral("D:"))
            + (e == m_cloud || e == m_cloud2 ? QString() : e->name);
    }
    QMimeData *externalFiles(const QStringList &paths)
    {
        // The caller owns the result, wrapping it in a unique_ptr or handing it to the clipboard.
        // The files need not exist; validation never writes dropped.txt.
        auto *data = new QMimeData;
        QList<QUrl> urls;
        for (const QString &p : paths)
            urls << QUrl::fromLocalFile(p);
        data->setUrls(urls);
        return data;
    }
    QPoint centerOf(const FileElementPtr &e) const
    {
        // The centre is in viewport coordinates, the space drag events are sent in.
        return m_vc->outline()->visualRect(m_vc->model()->indexForElement(e.get())).center();
    }
    // A drag over the row of `over` and its drop, through the outline's viewport.
    Qt::DropAction dropOn(const FileElementPtr &over, const QMimeData *data, Qt::KeyboardModifiers keys,
                          bool *accepted = nullptr)
    {
        QWidget *viewport = m_vc->outline()->viewport();
        const QPoint at = centerOf(over);
        // Enter and drop are sent at the same point with both actions offered; no move event comes
        // between them.
        QDragEnterEvent move(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, keys);
        QApplication::sendEvent(viewport, &move);
        // A refused enter ends here with no drop sent, and *accepted keeps whatever the caller
        // set.
        if (!move.isAccepted())
            return Qt::IgnoreAction;
        QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, keys);
        QApplication::sendEvent(viewport, &drop);
        if (accepted)
            *accepted = drop.isAccepted();
        // The action chosen on enter is returned, not the drop's, so callers check what the drag
        // would have shown.
        return move.dropAction();
    }

private slots:
    void initTestCase()
    {
        // One-time set-up shared by every test function; init then rebuilds the per-test state.
        initPerchlyResources();
        installLocalRows();
    }
    void init()
    {
        // Settings are reset, their stored file removed, then reset again, so each test begins
        // from defaults with no file behind them.
        Defaults::resetForTesting();
        QFile::remove(settingsStore().fileName());
        Defaults::resetForTesting();
        received.clear();
        // The notification centre is made the default before any account or view exists.
        m_center = std::make_unique<NotificationCenter>();
        NotificationCenter::setDefaultCenter(m_center.get());
        m_accounts = std::make_unique<AccountService>();
        m_dialogs = std::make_unique<ScriptedDialogs>();
        m_disk = std::make_unique<QTemporaryDir>();
        m_outside = std::make_unique<QTemporaryDir>();
        // L holds a/inner.txt, a/sub/deep/leaf.txt, b/f.txt with "old", f.txt with "new" and
        // g.txt, so moving f.txt into b clashes on its name.
        write(disk(QStringLiteral("a/inner.txt")), "inner");
        write(disk(QStringLiteral("a/sub/deep/leaf.txt")), "leaf");
        write(disk(QStringLiteral("b/f.txt")), "old");
        write(disk(QStringLiteral("f.txt")), "new");
        write(disk(QStringLiteral("g.txt")), "g");
        // L2 holds only the empty folder c, a destination on a second local account.
        QVERIFY(QDir().mkpath(m_disk->path() + QStringLiteral("/L2/c")));
        m_local = addLocal(m_disk->path() + QStringLiteral("/L"));
        m_local2 = addLocal(m_disk->path() + QStringLiteral("/L2"));
        m_cloud = addCloud(QStringLiteral("C"), Brand::dropbox);
        // C gets a folder docs and a file x.bin; D gets only a folder inbox.
        adopt(m_cloud,
              {std::make_shared<CloudRow>(m_cloud->accountId, QStringLiteral("docs"), true),
               std::make_shared<CloudRow>(m_cloud->accountId, QStringLiteral("x.bin"), false)});
        m_cloud2 = addCloud(QStringLiteral("D"), Brand::googleDrive);
        adopt(m_cloud2, {std::make_shared<CloudRow>(m_cloud2->accountId, QStringLiteral("inbox"), true)});
        const AccountConfig failed {QUuid::createUuid(), Brand::dropbox, Sort::aZ, true, std::nullopt};
        // A placeholder in its error phase represents the account that failed to load; its root
        // refuses drops.
        auto placeholder = Account::create<UninitializedAccount>(failed, AccountLoadingPhase::error);
        m_accounts->addOrReplace(placeholder);
        m_failedRoot = placeholder->rootElement;
        m_vc = std::make_unique<ViewController>(m_accounts.get());
        m_vc->resize(420, 700);
        m_vc->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_vc.get()));
        // The first local listing arrives asynchronously, so nothing is resolved until the root
        // has children.
        QTRY_VERIFY(m_local->root()->children.count() > 0);
        // An empty clipboard keeps an earlier test's copy from being pasted.
        QGuiApplication::clipboard()->clear();
    }
    void cleanup()
    {
        // Open popups, such as refusal messages, are closed first so none reaches the next test.
        while (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        // The view controller is released first, before the rows and accounts it shows, and
        // deferred deletes are flushed last.
        m_vc.reset();
        m_failedRoot.reset();
        m_local.reset();
        m_local2.reset();
        m_cloud.reset();
        m_cloud2.reset();
        m_accounts.reset();
        m_dialogs.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The operation shown and the row that receives it, for every pair of source and destination
    // and the keys held. "ext" sources are files from another program, "text" a dragged text.
    void validation_data()
    {
        // keys and operation are ints so that modifier flags and DragOperation values fit a
        // column; an operation of 0 means refused.
        QTest::addColumn<QString>("sources");
        QTest::addColumn<QString>("over");
        QTest::addColumn<int>("keys");
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("target");
        const int none = Qt::NoModifier, ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;
        const int copy = DragOperation::copy, move = DragOperation::move;
        // Inside one local folder, and onto another local folder account.
        QTest::newRow("local file onto local folder") << "L:f.txt"
                                                      << "L:a" << none << move << "L:a";
        QTest::newRow("local file onto local folder, Ctrl") << "L:f.txt"
                                                            << "L:a" << ctrl << copy << "L:a";
        QTest::newRow("local file onto local folder, Shift") << "L:f.txt"
                                                             << "L:a" << shift << move << "L:a";
        // Over a file, the target is the folder that holds it.
        QTest::newRow("onto a file: its folder") << "L:f.txt"
                                                 << "L:b/f.txt" << none << move << "L:b";
        QTest::newRow("other local account") << "L:a"
                                             << "L2:c" << none << move << "L2:c";
        // Local rows onto cloud folders: an upload, a move only when asked for.
        QTest::newRow("local onto cloud") << "L:f.txt"
                                          << "C:docs" << none << copy << "C:docs";
        QTest::newRow("local onto cloud, Shift") << "L:f.txt"
                                                 << "C:docs" << shift << move << "C:docs";
        // Over a cloud file the target is its parent, here the account root.
        QTest::newRow("local onto cloud file: root") << "L:f.txt"
                                                     << "C:x.bin" << none << copy << "C:";
        // Cloud rows: moves inside their account, copies anywhere else.
        QTest::newRow("same account") << "C:x.bin"
                                      << "C:docs" << none << move << "C:docs";
        QTest::newRow("same account, Ctrl") << "C:x.bin"
                                            << "C:docs" << ctrl << copy << "C:docs";
        QTest::newRow("other cloud account") << "C:x.bin"
                                             << "D:inbox" << none << copy << "D:inbox";
        // Shift asks for a move, but across accounts the operation stays a copy.
        QTest::newRow("other cloud account, Shift") << "C:x.bin"
                                                    << "D:inbox" << shift << copy << "D:inbox";
        QTest::newRow("cloud onto local") << "C:docs"
                                          << "L:b" << none << copy << "L:b";
        // A mix of local and cloud rows onto a local folder moves.
        QTest::newRow("local and cloud onto local") << "L:f.txt,C:x.bin"
                                                    << "L:a" << none << move << "L:a";
        // Files from another program: copy over cloud rows, move over local rows; keys as asked.
        QTest::newRow("ext onto local") << "ext"
                                        << "L:a" << none << move << "L:a";
        QTest::newRow("ext onto local, Ctrl") << "ext"
                                              << "L:a" << ctrl << copy << "L:a";
        QTest::newRow("ext onto cloud") << "ext"
                                        << "C:docs" << none << copy << "C:docs";
        QTest::newRow("ext onto cloud, Shift") << "ext"
                                               << "C:docs" << shift << move << "C:docs";
        // With nothing under the pointer, files from another program are still accepted as a copy,
        // with no target row.
        QTest::newRow("ext below the rows") << "ext"
                                            << "" << none << copy << "-";
        QTest::newRow("text is no file") << "text"
                                         << "L:a" << none << 0 << "L:a";
        // Refused: nothing would move, or a folder would end up inside itself.
        QTest::newRow("onto itself") << "L:a"
                                     << "L:a" << none << 0 << "L:a";
        // Over the file itself the target becomes its folder, the root, where the file already is,
        // so the drop is refused.
        QTest::newRow("file onto itself") << "L:f.txt"
                                          << "L:f.txt" << none << 0 << "L:";
        QTest::newRow("onto own parent") << "L:f.txt"
                                         << "L:" << none << 0 << "L:";
        QTest::newRow("into own subfolder") << "L:a"
                                            << "L:a/sub" << none << 0 << "L:a/sub";
        QTest::newRow("into own subtree, deep") << "L:a"
                                                << "L:a/sub/deep/leaf.txt" << none << 0 << "L:a/sub/deep";
        QTest::newRow("target among the dragged") << "L:f.txt,L:a"
                                                  << "L:a" << none << 0 << "L:a";
        QTest::newRow("cloud onto own folder") << "C:x.bin"
                                               << "C:" << none << 0 << "C:";
        QTest::newRow("own rows below the rows") << "L:f.txt"
                                                 << "" << none << 0 << "-";
        // The failed account's root refuses even files from another program.
        QTest::newRow("account that failed to load") << "ext"
                                                     << "X:" << none << 0 << "-";
    }
    void validation()
    {
        QFETCH(QString, sources);
        QFETCH(QString, over);
        QFETCH(int, keys);
        QFETCH(int, operation);
        QFETCH(QString, target);
        OutlineDragDrop &dd = m_vc->dragDrop();
        std::unique_ptr<QMimeData> data;
        if (sources == QStringLiteral("ext")) {
            data.reset(externalFiles({m_outside->path() + QStringLiteral("/dropped.txt")}));
        } else if (sources == QStringLiteral("text")) {
            data = std::make_unique<QMimeData>();
            data->setText(QStringLiteral("hello"));
        } else {
            // draggedItems is set before dragData, as when a drag starts in the outline, and it is
            // cleared after validate so later drags do not see these rows.
            dd.draggedItems = elements(sources);
            data.reset(dd.dragData(dd.draggedItems));
        }
        const FileElementPtr proposed = over.isEmpty() ? nullptr : element(over);
        QVERIFY(over.isEmpty() || proposed);
        // The mask is what the drag source offers, narrowed by the held keys.
        const int mask =
            OutlineDragDrop::sourceMask(Qt::CopyAction | Qt::MoveAction, Qt::KeyboardModifiers(keys));
        const OutlineDragDrop::Drop drop = dd.validate(data.get(), proposed, mask);
        dd.draggedItems.clear();
        QCOMPARE(drop.operation, operation);
        // The target is compared only for accepted drops; refused rows list one in the table that
        // is never checked.
        if (operation)
            QCOMPARE(specOf(drop.target), target);
        if (sources == QStringLiteral("text"))
            QCOMPARE(drop.refusal, QStringLiteral("Only files can be dropped here."));
    }

    // Rows dropped through the outline's viewport: the folder under a file lights up, a plain
    // drop moves on disk, Ctrl copies, and a folder never lands inside itself.
    void dropThroughTheOutline()
    {
        OutlineDragDrop &dd = m_vc->dragDrop();
        const FileElementPtr file = element(QStringLiteral("L:g.txt"));
        const FileElementPtr inner = element(QStringLiteral("L:a/inner.txt"));
        dd.draggedItems = {file};
        std::unique_ptr<QMimeData> data(dd.dragData(dd.draggedItems));
        // Hovering over a file inside a must light up a, the folder that would receive it.
        QDragEnterEvent hover(centerOf(inner), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(m_vc->outline()->viewport(), &hover);
        QVERIFY(hover.isAccepted());
        QCOMPARE(hover.dropAction(), Qt::MoveAction);
        QCOMPARE(m_vc->outline()->dropHighlight(),
                 m_vc->model()->indexForElement(element(QStringLiteral("L:a")).get()));

        // Ctrl copies, so a/g.txt appears and g.txt stays; the copy completes asynchronously,
        // hence QTRY.
        QCOMPARE(dropOn(inner, data.get(), Qt::ControlModifier), Qt::CopyAction);
        QTRY_COMPARE(readAll(disk(QStringLiteral("a/g.txt"))), QByteArray("g"));
        QCOMPARE(readAll(disk(QStringLiteral("g.txt"))), QByteArray("g"));
        // The highlight is cleared once the drop is over.
        QVERIFY(!m_vc->outline()->dropHighlight().isValid());

        const FileElementPtr sub = element(QStringLiteral("L:b"));
        // The same data is reused: a plain drop onto b now moves g.txt, which leaves the root.
        QCOMPARE(dropOn(sub, data.get(), Qt::NoModifier), Qt::MoveAction);
        QTRY_COMPARE(readAll(disk(QStringLiteral("b/g.txt"))), QByteArray("g"));
        QTRY_VERIFY(!QFile::exists(disk(QStringLiteral("g.txt"))));

        const FileElementPtr folder = element(QStringLiteral("L:a"));
        dd.draggedItems = {folder};
        data.reset(dd.dragData(dd.draggedItems));
        // Dragging a onto its own grandchild folder is refused on enter, with or without Ctrl, so
        // no drop is sent.
        QCOMPARE(dropOn(element(QStringLiteral("L:a/sub/deep")), data.get(), Qt::NoModifier),
                 Qt::IgnoreAction);
        QCOMPARE(dropOn(element(QStringLiteral("L:a/sub/deep")), data.get(), Qt::ControlModifier),
                 Qt::IgnoreAction);
        dd.draggedItems.clear();
        // The wait gives any disk operation started by the refused drags time to show before the
        // test checks that nothing changed.
        QTest::qWait(100);
        QVERIFY(QFile::exists(disk(QStringLiteral("a/sub/deep/leaf.txt"))));
        QVERIFY(!QFile::exists(disk(QStringLiteral("a/sub/deep/a"))));
    }

    // A drop whose name is taken in the folder asks before anything is replaced; stopping leaves
    // both files as they were.
    void dropOntoTakenNameAsks_data()
    {
        QTest::addColumn<bool>("external");
        QTest::newRow("row of the outline") << false;
        QTest::newRow("file from another program") << true;
    }
    void dropOntoTakenNameAsks()
    {
        QFETCH(bool, external);
        OutlineDragDrop &dd = m_vc->dragDrop();
        std::unique_ptr<QMimeData> data;
        if (external) {
            // The external case drops the same f.txt by URL, so both cases move the file into b,
            // where b/f.txt already exists.
            data.reset(externalFiles({disk(QStringLiteral("f.txt"))}));
        } else {
            dd.draggedItems = {element(QStringLiteral("L:f.txt"))};
            data.reset(dd.dragData(dd.draggedItems));
        }
        // The scripted replace dialog answers with stop.
        m_dialogs->replaceAnswers = {{ReplaceResponse::stop, true}};
        QCOMPARE(dropOn(element(QStringLiteral("L:b")), data.get(), Qt::NoModifier), Qt::MoveAction);
        dd.draggedItems.clear();
        // The question comes asynchronously; exactly one is asked, and it is for a move.
        QTRY_COMPARE(m_dialogs->replaceRequests.size(), 1);
        QCOMPARE(m_dialogs->replaceMoving, QList<bool> {true});
        // Stopping leaves "old" in b and "new" at the root.
        QCOMPARE(readAll(disk(QStringLiteral("b/f.txt"))), QByteArray("old"));
        QCOMPARE(readAll(disk(QStringLiteral("f.txt"))), QByteArray("new"));
    }

    // Several files from another program, dropped or pasted onto a cloud folder: every one of
    // them is uploaded.
    void severalFilesOntoCloudFolder_data()
    {
        QTest::addColumn<bool>("paste");
        QTest::newRow("drop") << false;
        QTest::newRow("paste") << true;
    }
    void severalFilesOntoCloudFolder()
    {
        QFETCH(bool, paste);
        const QStringList paths {m_outside->path() + QStringLiteral("/1.txt"),
                                 m_outside->path() + QStringLiteral("/2.txt"),
                                 m_outside->path() + QStringLiteral("/3.txt")};
        for (const QString &p : paths)
            write(p, "x");
        const FileElementPtr docs = element(QStringLiteral("C:docs"));
        if (paste) {
            // The clipboard takes ownership of the mime data.
            QGuiApplication::clipboard()->setMimeData(externalFiles(paths));
            // Pasting targets the selected row, so docs is selected first.
            m_vc->selectElements({docs});
            m_vc->dragDrop().pasteOnSelection();
        } else {
            std::unique_ptr<QMimeData> data(externalFiles(paths));
            QCOMPARE(dropOn(docs, data.get(), Qt::NoModifier), Qt::CopyAction);
        }
        // One receiveFile call per file, in the order the URLs were given.
        QCOMPARE(received,
                 QStringList({QStringLiteral("docs file 1.txt"), QStringLiteral("docs file 2.txt"),
                              QStringLiteral("docs file 3.txt")}));
    }

    // Where dropped rows are handed, by the kind of target: a cloud folder moves rows of its own
    // account, copies rows of its own account only when Ctrl asks, uploads local rows (removing
    // them afterwards only for a move) and copies rows of other accounts.
    void rowsIntoCloudFolder_data()
    {
        QTest::addColumn<QString>("sources");
        QTest::addColumn<int>("keys");
        QTest::addColumn<QString>("expected");
        QTest::newRow("same account") << "C:x.bin" << int(Qt::NoModifier) << "docs elements x.bin";
        QTest::newRow("same account, Ctrl") << "C:x.bin" << int(Qt::ControlModifier) << "docs copies x.bin";
        QTest::newRow("local") << "L:f.txt" << int(Qt::NoModifier) << "docs file f.txt";
        QTest::newRow("local, Shift") << "L:f.txt" << int(Qt::ShiftModifier) << "docs file f.txt move";
        // The row of the other cloud account is expected through receiveElements; only a Ctrl copy
        // inside one account goes through receiveFromOtherAccount.
        QTest::newRow("other account") << "D:inbox" << int(Qt::NoModifier) << "docs elements inbox";
    }
    void rowsIntoCloudFolder()
    {
        QFETCH(QString, sources);
        QFETCH(int, keys);
        QFETCH(QString, expected);
        OutlineDragDrop &dd = m_vc->dragDrop();
        dd.draggedItems = elements(sources);
        std::unique_ptr<QMimeData> data(dd.dragData(dd.draggedItems));
        bool accepted = false;
        // A refused enter would return IgnoreAction before any drop, so this check and the
        // accepted check together need both the enter and the drop to be taken.
        QVERIFY(dropOn(element(QStringLiteral("C:docs")), data.get(), Qt::KeyboardModifiers(keys), &accepted)
                != Qt::IgnoreAction);
        dd.draggedItems.clear();
        QVERIFY(accepted);
        // Joined with '|', any second, unexpected call would show up in the string.
        QCOMPARE(received.join(QLatin1Char('|')), expected);
    }

    // Copy puts local rows as file URLs and cloud rows' names as text, with the outline's own
    // rows; Cut marks the files for file managers as to be moved.
    void clipboardContents_data()
    {
        QTest::addColumn<bool>("cut");
        QTest::newRow("copy") << false;
        QTest::newRow("cut") << true;
    }
    void clipboardContents()
    {
        QFETCH(bool, cut);
        // Two local files and one cloud file, so every part of the clipboard gets filled.
        m_vc->selectElements(elements(QStringLiteral("L:f.txt,L:g.txt,C:x.bin")));
        m_vc->dragDrop().copySelection(cut);
        const QMimeData *data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data);
        const QList<QUrl> urls {QUrl::fromLocalFile(disk(QStringLiteral("f.txt"))),
                                QUrl::fromLocalFile(disk(QStringLiteral("g.txt")))};
        QCOMPARE(data->urls(), urls);
        QCOMPARE(data->text(), QStringLiteral("x.bin"));
        QVERIFY(data->hasFormat(OutlineDragDrop::outlineItemType));
        // One mark line, "cut" or "copy", followed by each local URL on its own line with no
        // trailing newline; the cloud row is left out.
        QCOMPARE(data->data(QStringLiteral("x-special/gnome-copied-files")),
                 QByteArray(cut ? "cut\n" : "copy\n") + urls.at(0).toEncoded() + '\n'
                     + urls.at(1).toEncoded());
        // The second marker is present only for a cut, and isCut reads the same state back.
        QCOMPARE(data->hasFormat(QStringLiteral("application/x-kde-cutselection")), cut);
        QCOMPARE(OutlineDragDrop::isCut(data), cut);
        // clipboardRows returns all three outline rows, the cloud one included; they are sorted
        // because their order is not checked.
        QStringList rows = names(m_vc->dragDrop().clipboardRows(data)).split(QLatin1Char(','));
        rows.sort();
        QCOMPARE(rows,
                 QStringList({QStringLiteral("f.txt"), QStringLiteral("g.txt"), QStringLiteral("x.bin")}));
    }

    // Pasting rows of this outline: a copy copies (also inside one cloud account, where the
    // account's own operation would move), a cut moves once, and a folder is never pasted into
    // itself.
    void pasteRows()
    {
        OutlineDragDrop &dd = m_vc->dragDrop();
        m_vc->selectElements({element(QStringLiteral("C:x.bin"))});
        dd.copySelection(false);
        m_vc->selectElements({element(QStringLiteral("C:docs"))});
        // A copy pasted inside one cloud account is expected as "copies", not as the "elements"
        // move a plain drop there takes.
        dd.pasteOnSelection();
        QCOMPARE(received, QStringList {QStringLiteral("docs copies x.bin")});

        m_vc->selectElements({element(QStringLiteral("L:g.txt"))});
        // copySelection(true) is a cut: pasted on a/inner.txt, g.txt lands in a, the file's
        // folder, and the source is removed.
        dd.copySelection(true);
        m_vc->selectElements({element(QStringLiteral("L:a/inner.txt"))});
        dd.pasteOnSelection();
        QTRY_COMPARE(readAll(disk(QStringLiteral("a/g.txt"))), QByteArray("g"));
        QTRY_VERIFY(!QFile::exists(disk(QStringLiteral("g.txt"))));
        const QMimeData *left = QGuiApplication::clipboard()->mimeData();
        // Once a cut is pasted the clipboard no longer carries outline rows, so a second paste
        // cannot move them again.
        QVERIFY(!left || !left->hasFormat(OutlineDragDrop::outlineItemType));

        m_vc->selectElements({element(QStringLiteral("L:a"))});
        dd.copySelection(false);
        m_vc->selectElements({element(QStringLiteral("L:a/sub"))});
        dd.pasteOnSelection();
        // Pasting a into its own subfolder writes nothing, and a refusal popup is expected;
        // cleanup closes it.
        QTest::qWait(100);
        QVERIFY(!QFile::exists(disk(QStringLiteral("a/sub/a"))));
        QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
    }

    // A copy in a file manager pasted into a local folder: copied; a cut: moved.
    void pasteFromFileManager_data()
    {
        QTest::addColumn<QByteArray>("mark");
        QTest::addColumn<bool>("moved");
        QTest::newRow("copy") << QByteArray("copy") << false;
        QTest::newRow("cut") << QByteArray("cut") << true;
    }
    void pasteFromFileManager()
    {
        QFETCH(QByteArray, mark);
        QFETCH(bool, moved);
        const QString source = m_outside->path() + QStringLiteral("/out.txt");
        write(source, "out");
        QMimeData *data = externalFiles({source});
        // The mark line followed by the source URL, the same layout copySelection produces.
        data->setData(QStringLiteral("x-special/gnome-copied-files"),
                      mark + '\n' + QUrl::fromLocalFile(source).toEncoded());
        QGuiApplication::clipboard()->setMimeData(data);
        m_vc->selectElements({element(QStringLiteral("L:b"))});
        m_vc->dragDrop().pasteOnSelection();
        QTRY_COMPARE(readAll(disk(QStringLiteral("b/out.txt"))), QByteArray("out"));
        // Both marks write b/out.txt; a copy leaves the source in place and a cut removes it.
        QTRY_COMPARE(QFile::exists(source), !moved);
    }

    // Files dropped below the last row go to the destination the user chooses.
    void dropBelowTheRowsAsksWhere()
    {
        // choice is C's position in service order with the placeholder skipped; the scripted
        // chooser answers with that index.
        qsizetype choice = -1;
        qsizetype index = 0;
        for (const AccountPtr &account : std::as_const(m_accounts->accounts)) {
            if (dynamic_cast<const UninitializedAccount *>(account.get()))
                continue;
            if (account->uuid == m_cloud->accountId)
                choice = index;
            ++index;
        }
        QVERIFY(choice >= 0);
        m_dialogs->choices = {int(choice)};
        // The chooser belongs to a browser shown in a window.
        QWidget window;
        // Reparenting shows the browser inside a window, which the chooser needs.
        m_vc->setParent(&window);
        window.resize(m_vc->size());
        m_vc->show();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // window is destroyed after this guard, so unparenting here keeps window from deleting
        // m_vc, which its unique_ptr still owns.
        const auto release = qScopeGuard([this] { m_vc->setParent(nullptr); });
        std::unique_ptr<QMimeData> data(externalFiles(
            {m_outside->path() + QStringLiteral("/1.txt"), m_outside->path() + QStringLiteral("/2.txt")}));
        QWidget *viewport = m_vc->outline()->viewport();
        // Five pixels above the viewport's bottom, checked to hit no row.
        const QPoint below(40, viewport->height() - 5);
        QVERIFY(!m_vc->outline()->indexAt(below).isValid());
        QDragEnterEvent enter(below, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        // Below the rows, external files are offered as a copy.
        QCOMPARE(enter.dropAction(), Qt::CopyAction);
        QDropEvent drop(below, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drop);
        QVERIFY(drop.isAccepted());
        // A single chooser titled "Copy to…" is shown, and C's root receives both files.
        QCOMPARE(m_dialogs->shown.size(), 1);
        QCOMPARE(m_dialogs->shown.first().title, QStringLiteral("Copy to\u2026"));
        QCOMPARE(received, QStringList({QStringLiteral("C file 1.txt"), QStringLiteral("C file 2.txt")}));
    }

    // The Edit menu's Copy and Cut follow a selection of the user's files, Paste a single row.
    void editMenuFollowsSelection_data()
    {
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QString>("enabled");
        QTest::newRow("nothing selected") << ""
                                          << "";
        // One of the user's files enables all three items, two rows lose paste, and an empty
        // selection enables none.
        QTest::newRow("one file") << "L:f.txt"
                                  << "copy cut paste";
        QTest::newRow("two rows") << "L:f.txt,C:x.bin"
                                  << "copy cut";
    }
    void editMenuFollowsSelection()
    {
        QFETCH(QString, rows);
        QFETCH(QString, enabled);
        const FileElementList selected = rows.isEmpty() ? FileElementList() : elements(rows);
        // enabledItems keys end in "MenuItem"; the loop reads copy, cut and paste in a fixed
        // order, so the joined result is predictable.
        const QHash<QString, bool> on =
            AppMenu::enabledItems(SelectionDetail::compute(selected, false), m_accounts->accounts.size());
        QStringList shown;
        for (const QString &item : {QStringLiteral("copy"), QStringLiteral("cut"), QStringLiteral("paste")}) {
            if (on.value(item + QStringLiteral("MenuItem")))
                shown << item;
        }
        QCOMPARE(shown.join(QLatin1Char(' ')), enabled);
    }

    // A drag resting on a closed folder opens it, so that a drop can reach the rows inside.
    void restingOnClosedFolderOpensIt()
    {
        const FileElementPtr folder = element(QStringLiteral("L:a"));
        const QModelIndex row = m_vc->model()->indexForElement(folder.get());
        // element() expands only the folders above the row it returns, so a itself is still
        // closed.
        QVERIFY(!m_vc->outline()->isExpanded(row));
        std::unique_ptr<QMimeData> data(externalFiles({m_outside->path() + QStringLiteral("/x.txt")}));
        // Only an enter is sent, with no move or drop; the folder opens after the drag rests on
        // it, so QTRY waits.
        QDragEnterEvent enter(centerOf(folder), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(m_vc->outline()->viewport(), &enter);
        QTRY_VERIFY(m_vc->outline()->isExpanded(m_vc->model()->indexForElement(folder.get())));
        // The leave event ends the pending drag on the viewport.
        QDragLeaveEvent leave;
        QApplication::sendEvent(m_vc->outline()->viewport(), &leave);
    }

    // Text dropped on a row is refused with its reason shown beside the outline.
    void textDropShowsReason()
    {
        QMimeData text;
        text.setText(QStringLiteral("just words"));
        // accepted starts true and dropOn writes it only after an accepted enter, so the check
        // also requires the enter to be taken and the drop itself to be refused.
        bool accepted = true;
        dropOn(element(QStringLiteral("L:a")), &text, Qt::NoModifier, &accepted);
        QVERIFY(!accepted);
        // The reason appears in a popup and is found among its labels.
        QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
        const auto labels = QApplication::activePopupWidget()->findChildren<QLabel *>();
        QStringList shown;
        for (const QLabel *label : labels)
            shown << label->text();
        QVERIFY2(shown.contains(QStringLiteral("Only files can be dropped here.")),
                 qPrintable(shown.join(u'|')));
    }
};

QTEST_MAIN(TestDragDrop)
#include "tst_dragdrop.moc"
