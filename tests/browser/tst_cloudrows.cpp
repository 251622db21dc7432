#include "accounts/accountservice.h"
#include "browser/cloudrows.h"
#include "browser/fileoutlineview.h"
#include "browser/outlinemodel.h"
#include "browser/resources.h"
#include "browser/rowdelegate.h"
#include "browser/viewcontroller.h"
#include "local/fileutil.h"
#include "model/loadmoreelement.h"
#include "model/notificationcenter.h"
#include "scripteddialogs.h"
#include "settings/defaults.h"
#include "transfers/cloudfileelement.h"
#include "transfers/simpleerror.h"
#include "transfers/uploadelement.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolTip>

// The cloud rows as a user meets them: every test shows the browser and drives its outline with
// real pointer and key events, then looks at what is on the screen (pixels, tool tips, popovers,
// menus) and at what the elements were asked to do.

namespace {
// A cloud element of no particular service that records what the row asks of it.
class RecordingCloudElement : public CloudFileElement
{
public:
    RecordingCloudElement(const QString &name, bool folder)
        : CloudFileElement(QUuid(), name, name, QString(), folder)
    {
        isDownloadable = true;
    }
    QStringList calls;
    std::optional<QImage> preview;
    void download() override { calls << QStringLiteral("download"); }
    void downloadAndOpen() override { calls << QStringLiteral("downloadAndOpen"); }
    void downloadOrOpenOnWeb() override { calls << QStringLiteral("downloadOrOpenOnWeb"); }
    void openOnWeb() override { calls << QStringLiteral("openOnWeb"); }
    void open() override { calls << QStringLiteral("open"); }
    void stopTransfer() override { calls << QStringLiteral("stop"); }
    void cancelTransfer() override { calls << QStringLiteral("cancel"); }
    void clearTransfer() override { calls << QStringLiteral("clear"); }
    void refreshChildren(bool) override { }
    void previewImage(bool large, ImageCompletion completion) override
    {
        calls << (large ? QStringLiteral("preview large") : QStringLiteral("preview"));
        if (preview)
            QMetaObject::invokeMethod(
                qApp, [image = *preview, completion] { completion(image); }, Qt::QueuedConnection);
    }
};

class RecordingUploadRow : public RecordingCloudElement, public UploadElement
{
public:
    RecordingUploadRow()
        : RecordingCloudElement(QStringLiteral("up.bin"), false)
    {
    }
    QUrl fileUrl() const override { return QUrl::fromLocalFile(QStringLiteral("/tmp/up.bin")); }
};

// The account's root: keeps the children it is given and records page requests.
class RecordingRoot : public FileElement
{
public:
    explicit RecordingRoot(const QUuid &account)
        : FileElement(account, QStringLiteral("root"), QStringLiteral("Cloud"), QString(), true)
    {
    }
    QStringList pages;
    void refreshChildren(bool) override { }
    void loadNextPage(const QString &token) override { pages << token; }
};

using Recording = std::shared_ptr<RecordingCloudElement>;

Recording file(const QString &name, TransferState state = TransferState::none, bool folder = false)
{
    auto element = std::make_shared<RecordingCloudElement>(name, folder);
    element->transferStatus.setTransferState(state);
    return element;
}

// Whether anything is drawn inside `rect` of `image` (pixels differing from its corner).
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
// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};
} // namespace

Q_DECLARE_METATYPE(TransferState)

class TestCloudRows : public QObject
{
    Q_OBJECT

    std::unique_ptr<NotificationCenter> m_center;
    std::unique_ptr<AccountService> m_accounts;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::shared_ptr<RecordingRoot> m_root;
    std::unique_ptr<ViewController> m_vc;

    // Shows a browser with one cloud account holding `children`, its row expanded.
    void showBrowser(const FileElementList &children)
    {
        const QUuid id = QUuid::createUuid();
        m_root = std::make_shared<RecordingRoot>(id);
        m_accounts->addOrReplace(Account::create<Account>(QStringLiteral("Cloud"), Brand::dropbox, m_root, id,
                                                          std::nullopt, Sort::aZ, true));
        for (const FileElementPtr &child : children) {
            child->parent = m_root;
            child->account = m_root->account;
        }
        m_root->children.setElements(children);
        m_vc = std::make_unique<ViewController>(m_accounts.get());
        m_vc->resize(420, 320);
        m_vc->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_vc.get()));
        QTRY_VERIFY(m_root->isExpanded());
        QTRY_VERIFY(row(children.first()).isValid());
        // The expansion ends with a queued step that re-reads the rows; let it run.
        QCoreApplication::processEvents();
    }

    QModelIndex row(const FileElementPtr &element) const
    {
        return m_vc->model()->indexForElement(element.get());
    }
    QWidget *viewport() const { return m_vc->outline()->viewport(); }
    // A point on the row's name, away from its buttons.
    QPoint nameOf(const FileElementPtr &element) const
    {
        const QRect r = m_vc->outline()->visualRect(row(element));
        return QPoint(r.left() + 40, r.center().y());
    }
    QRect buttonOf(const FileElementPtr &element) const { return m_vc->statusButtonRect(row(element)); }
    bool buttonShown(const FileElementPtr &element) const
    {
        return drawsIn(viewport()->grab().toImage(), buttonOf(element));
    }
    void hover(const FileElementPtr &element)
    {
        // From elsewhere first: a move to where the pointer already is moves nothing.
        QTest::mouseMove(viewport(), QPoint(viewport()->width() / 2, viewport()->height() - 2));
        QTest::mouseMove(viewport(), nameOf(element));
        QTRY_COMPARE(m_vc->outline()->hoveredIndex(), row(element));
    }

private slots:
    void initTestCase()
    {
        initPerchlyResources();
        installCloudRows();
    }
    void init()
    {
        Defaults::resetForTesting();
        QFile::remove(settingsStore().fileName());
        Defaults::resetForTesting();
        m_center = std::make_unique<NotificationCenter>();
        NotificationCenter::setDefaultCenter(m_center.get());
        m_accounts = std::make_unique<AccountService>();
        m_dialogs = std::make_unique<ScriptedDialogs>();
    }
    void cleanup()
    {
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        m_vc.reset();
        m_root.reset();
        m_accounts.reset();
        m_dialogs.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The status button appears by the transfer state, and with the pointer over the row its tool
    // tip says what a click does.
    void statusButtonAndToolTip_data()
    {
        QTest::addColumn<TransferState>("state");
        QTest::addColumn<bool>("downloadable");
        QTest::addColumn<bool>("shownAway");
        QTest::addColumn<bool>("shownHovered");
        QTest::addColumn<QString>("toolTip");
        QTest::newRow("queued") << TransferState::queued << true << true << true
                                << QStringLiteral("Remove from queue");
        QTest::newRow("in progress") << TransferState::inProgress << true << true << true
                                     << QStringLiteral("Cancel");
        QTest::newRow("error") << TransferState::error << true << true << true << QStringLiteral("Error");
        QTest::newRow("complete") << TransferState::complete << true << true << true << QString();
        QTest::newRow("idle: only under the pointer")
            << TransferState::none << true << false << true << QString();
        QTest::newRow("not downloadable: never")
            << TransferState::none << false << false << false << QString();
    }
    void statusButtonAndToolTip()
    {
        QFETCH(TransferState, state);
        QFETCH(bool, downloadable);
        QFETCH(bool, shownAway);
        QFETCH(bool, shownHovered);
        QFETCH(QString, toolTip);
        const Recording subject = file(QStringLiteral("a.bin"), state);
        subject->isDownloadable = downloadable;
        const Recording other = file(QStringLiteral("b.bin"));
        showBrowser({subject, other});
        hover(other);
        QCOMPARE(buttonShown(subject), shownAway);
        hover(subject);
        QCOMPARE(buttonShown(subject), shownHovered);
        if (toolTip.isEmpty())
            return;
        QTest::mouseMove(viewport(), buttonOf(subject).center());
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), toolTip);
        // Back on the name, the tip is the name again.
        QTest::mouseMove(viewport(), nameOf(subject));
        QTRY_COMPARE(QToolTip::text(), QStringLiteral("a.bin"));
    }

    // A transfer waiting before a retry says so beside its progress bar, with the reason in the
    // status button's tip, and the note goes away by itself when the wait is over.
    void aWaitBeforeARetryIsShownUntilItEnds()
    {
        const Recording subject = file(QStringLiteral("a.bin"), TransferState::inProgress);
        subject->transferStatus.fractionCompleted = 0.3;
        subject->transferStatus.waitingUntil = QDateTime::currentDateTime().addMSecs(1500);
        subject->transferStatus.waitingReason = QStringLiteral("Too many requests");
        const Recording other = file(QStringLiteral("b.bin"));
        showBrowser({subject, other});
        const QRect full = m_vc->outline()->visualRect(row(subject));
        // Left of the progress bar (80 wide, left of the status button).
        const QRect note(buttonOf(subject).left() - 4 - 80 - 6 - 60, full.top() + 2, 60, full.height() - 4);
        QVERIFY(drawsIn(viewport()->grab().toImage(), note));
        QTest::mouseMove(viewport(), buttonOf(subject).center());
        QTRY_VERIFY(QToolTip::isVisible());
        // The count is whole seconds, rounded up; how much of the wait is left depends on the tip's delay.
        const QString tip = QToolTip::text();
        QVERIFY2(tip == QStringLiteral("Waiting to retry in 2 s: Too many requests\nCancel")
                     || tip == QStringLiteral("Waiting to retry in 1 s: Too many requests\nCancel"),
                 qPrintable(tip));
        QTest::mouseMove(viewport(), nameOf(other));
        QToolTip::hideText();
        QCoreApplication::processEvents();
        // Nothing but the clock moves, yet the row is redrawn so the count goes down, and once
        // the wait is over the note is gone and the redrawing stops.
        PaintCounter counter;
        viewport()->installEventFilter(&counter);
        QTRY_VERIFY_WITH_TIMEOUT(counter.paints > 0, 1500);
        QTRY_VERIFY_WITH_TIMEOUT(!drawsIn(viewport()->grab().toImage(), note), 4000);
        QTest::qWait(1200);
        counter.paints = 0;
        QTest::qWait(1200);
        QCOMPARE(counter.paints, 0);
        viewport()->removeEventFilter(&counter);
        QVERIFY(subject->transferStatus.waitingUntil);
    }

    // Clicking the status button acts by the state and never changes the selection.
    void statusButtonClick_data()
    {
        QTest::addColumn<TransferState>("state");
        QTest::addColumn<int>("kind"); // 0 file, 1 folder, 2 upload row
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("queued download: removed from the queue")
            << TransferState::queued << 0 << QStringList {QStringLiteral("stop")};
        QTest::newRow("running folder: cancelled and stopped")
            << TransferState::inProgress << 1
            << QStringList {QStringLiteral("cancel"), QStringLiteral("stop")};
        QTest::newRow("queued upload: cancelled")
            << TransferState::queued << 2 << QStringList {QStringLiteral("cancel")};
        QTest::newRow("idle file: downloads")
            << TransferState::none << 0 << QStringList {QStringLiteral("download")};
        QTest::newRow("cancelled file: downloads")
            << TransferState::cancelled << 0 << QStringList {QStringLiteral("download")};
    }
    void statusButtonClick()
    {
        QFETCH(TransferState, state);
        QFETCH(int, kind);
        QFETCH(QStringList, calls);
        Recording subject = kind == 2 ? std::make_shared<RecordingUploadRow>()
                                      : file(QStringLiteral("x"), TransferState::none, kind == 1);
        subject->transferStatus.setTransferState(state);
        showBrowser({subject, file(QStringLiteral("y"))});
        hover(subject);
        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, buttonOf(subject).center());
        QCOMPARE(subject->calls, calls);
        QVERIFY(m_vc->selectedElements().isEmpty());
    }

    // A failed transfer's button shows the error under the button with "Dismiss", which clears it.
    void errorButtonShowsThePromptPopover()
    {
        const Recording failed = file(QStringLiteral("a.bin"), TransferState::error);
        const QString description = QStringLiteral("The server said no.\nTry again later.");
        failed->transferStatus.error = SimpleError::make(description);
        showBrowser({failed});
        hover(failed);
        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, buttonOf(failed).center());
        QWidget *popover = QApplication::activePopupWidget();
        QVERIFY(popover);
        QCOMPARE(popover->objectName(), QStringLiteral("popover"));
        QVERIFY(popover->isVisible());
        QCOMPARE(popover->findChild<QLabel *>(QStringLiteral("messageField"))->text(), description);
        auto *dismiss = popover->findChild<QPushButton *>(QStringLiteral("promptButton"));
        QCOMPARE(dismiss->text(), QStringLiteral("Dismiss"));
        // Under the button, not wherever the pointer happens to be.
        const QRect button(viewport()->mapToGlobal(buttonOf(failed).topLeft()), buttonOf(failed).size());
        QVERIFY(popover->geometry().top() > button.bottom());
        QVERIFY(popover->geometry().left() <= button.center().x());
        QVERIFY(popover->geometry().right() >= button.center().x());
        QTest::mouseClick(dismiss, Qt::LeftButton);
        QCOMPARE(failed->transferStatus.transferState(), TransferState::none);
        QTRY_VERIFY(!popover->isVisible());
    }

    // A finished download's button pops its menu up under the button, right edges lined up.
    void completedButtonMenuUnderTheButton_data()
    {
        QTest::addColumn<bool>("inDownloads");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("in Downloads")
            << true
            << QStringList {QStringLiteral("Open"), QStringLiteral("Show in File Manager"), QString(),
                            QStringLiteral("Clear")};
        QTest::newRow("on the desktop")
            << false
            << QStringList {QStringLiteral("Show in File Manager"), QString(), QStringLiteral("Clear")};
    }
    void completedButtonMenuUnderTheButton()
    {
        QFETCH(bool, inDownloads);
        QFETCH(QStringList, expected);
        const auto downloads = FileUtil::downloadsDirectory();
        QVERIFY(downloads);
        const Recording done = file(QStringLiteral("a.bin"), TransferState::complete);
        done->transferStatus.destURL = inDownloads
            ? QUrl(downloads->toString() + QStringLiteral("/a.bin"))
            : QUrl::fromLocalFile(QDir::homePath() + QStringLiteral("/Desktop/a.bin"));
        showBrowser({done});
        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, buttonOf(done).center());
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QStringList titles;
        for (QAction *action : menu->actions())
            titles << action->text();
        QCOMPARE(titles, expected);
        const QRect button(viewport()->mapToGlobal(buttonOf(done).topLeft()), buttonOf(done).size());
        QCOMPARE(menu->geometry().top(), button.bottom() + 1 + 2);
        QCOMPARE(menu->geometry().right(), button.right());
    }

    // Alt+click downloads without selecting the row; a press and release on different rows does
    // nothing.
    void altClickDownloadsWithoutSelecting_data()
    {
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("call");
        QTest::newRow("default") << false << QStringLiteral("download");
        QTest::newRow("optionClickDownloadOpen") << true << QStringLiteral("downloadAndOpen");
    }
    void altClickDownloadsWithoutSelecting()
    {
        QFETCH(bool, opens);
        QFETCH(QString, call);
        Defaults::optionClickDownloadOpen().setEnabled(opens);
        const Recording a = file(QStringLiteral("a.bin"));
        const Recording b = file(QStringLiteral("b.bin"));
        showBrowser({a, b});
        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::AltModifier, nameOf(a));
        QCOMPARE(a->calls, QStringList {call});
        QVERIFY(m_vc->selectedElements().isEmpty());
        QTest::mousePress(viewport(), Qt::LeftButton, Qt::AltModifier, nameOf(a));
        QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::AltModifier, nameOf(b));
        QCOMPARE(a->calls.size(), 1);
        QVERIFY(b->calls.isEmpty());
        QVERIFY(m_vc->selectedElements().isEmpty());
    }

    // Ctrl+Down starts the download of a cloud row; it does not open it on the web.
    void ctrlDownDownloads()
    {
        const Recording a = file(QStringLiteral("a.bin"));
        showBrowser({a, file(QStringLiteral("b.bin"))});
        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, nameOf(a));
        QCOMPARE(m_vc->selectedElements(), FileElementList {a});
        QTest::keyClick(m_vc->outline(), Qt::Key_Down, Qt::ControlModifier);
        QCOMPARE(a->calls, QStringList {QStringLiteral("downloadOrOpenOnWeb")});
    }

    // Space shows the preview beside the row; Escape closes it.
    void spaceShowsThePreview()
    {
        const Recording picture = file(QStringLiteral("a.png"));
        QImage image(40, 30, QImage::Format_ARGB32);
        image.fill(Qt::red);
        picture->preview = image;
        showBrowser({picture});
        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, nameOf(picture));
        QCOMPARE(m_vc->selectedElements(), FileElementList {picture});
        QTest::keyClick(m_vc->outline(), Qt::Key_Space);
        QCOMPARE(picture->calls, QStringList {QStringLiteral("preview")});
        QTRY_VERIFY(QApplication::activePopupWidget());
        QWidget *popover = QApplication::activePopupWidget();
        auto *shown = popover->findChild<QLabel *>(QStringLiteral("imageView"));
        QVERIFY(shown);
        QCOMPARE(shown->pixmap().size(), QSize(40, 30));
        QCOMPARE(shown->pixmap().toImage().pixelColor(20, 15), QColor(Qt::red));
        QTest::keyClick(popover, Qt::Key_Escape);
        QTRY_VERIFY(!popover->isVisible());
        // Alt+Space asks for the large preview.
        QTest::keyClick(m_vc->outline(), Qt::Key_Space, Qt::AltModifier);
        QCOMPARE(picture->calls.last(), QStringLiteral("preview large"));
    }

    // A load-more row asks for its page once: until the page arrives it reads "Loading..." and
    // another click asks nothing.
    void loadMoreAsksOnce()
    {
        const Recording a = file(QStringLiteral("a.bin"));
        showBrowser({a});
        auto more = std::make_shared<LoadMoreElement>(QStringLiteral("page-2"), std::nullopt, m_root);
        more->account = m_root->account;
        m_root->children.setElements({a, more});
        m_vc->refreshFiles();
        QTRY_VERIFY(row(more).isValid());
        QCOMPARE(RowDelegate::placeholderText(row(more)), QStringLiteral("\u22EF Show More"));
        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, nameOf(more));
        QCOMPARE(m_root->pages, QStringList {QStringLiteral("page-2")});
        QCOMPARE(RowDelegate::placeholderText(row(more)), QStringLiteral("Loading..."));
        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, nameOf(more));
        QTest::keyClick(m_vc->outline(), Qt::Key_Return);
        QCOMPARE(m_root->pages.size(), 1);
    }

    // Names reach menus as they are: an ampersand is not a mnemonic, a tab is no shortcut column,
    // a direction override does not reorder the title.
    void namesInMenusAreShownAsTheyAre()
    {
        const Recording folder = file(QStringLiteral("R&D\tnotes \u202Egpj.exe"), TransferState::none, true);
        showBrowser({folder});
        emit m_vc->outline()->customContextMenuRequested(nameOf(folder));
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QStringList titles;
        for (QAction *action : menu->actions())
            titles << action->text();
        QVERIFY2(titles.contains(QStringLiteral("Upload to R&&D\\u0009notes \\u202Egpj.exe...")),
                 qPrintable(titles.join(QLatin1Char('|'))));
        for (const QString &title : std::as_const(titles)) {
            QVERIFY(!title.contains(QLatin1Char('\t')));
            QVERIFY(!title.contains(QChar(0x202E)));
        }
        // The row and its tool tip show the same.
        QCOMPARE(row(folder).data(Qt::DisplayRole).toString(),
                 QStringLiteral("R&D\\u0009notes \\u202Egpj.exe"));
    }
};

QTEST_MAIN(TestCloudRows)
#include "tst_cloudrows.moc"
