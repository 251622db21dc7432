#include "../transfers/transfertestsupport.h"
#include "accounts/accountservice.h"
#include "desktoptest.h"
#include "shell/appdelegate.h"
#include "shell/appwindow.h"
#include "shell/mainwindow.h"
#include "shell/windowcontroller.h"
#include "transfers/downloadpaths.h"
#include "transfers/transferactions.h"
#include "transfers/transfertracking.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace DesktopTest;

// Closing the window and quitting while transfers run. The program cannot run a transfer of its
// own without a cloud account, so the shell runs here in this process, on the real X server and
// window manager, with a real transfer pipeline whose service is the test backend; the window is
// closed by real key presses through the window manager.
class TestDesktopClosing : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<AccountService> m_accounts;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<FakeBackend> m_backend;
    std::unique_ptr<TransferPipeline> m_pipeline;
    RecordingTransferDelegate m_transferDelegate;
    int m_terminations = 0;

    MainWindow *window() const { return m_delegate->appUI()->controller()->window(); }

    QString showWindow()
    {
        m_delegate->appUI()->show();
        const QString id = QString::number(window()->winId());
        run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
        QTest::qWait(300);
        return id;
    }

    // A download that runs until the backend is told to finish it.
    TestElementPtr startDownload(const QString &name)
    {
        const auto element = makeElement(m_pipeline.get(), name);
        element->download();
        return element;
    }

    QMessageBox *quitConfirmation() const
    {
        return window()->findChild<QMessageBox *>(QStringLiteral("quitConfirmation"));
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY")
            || QGuiApplication::platformName() != QStringLiteral("xcb"))
            QSKIP("needs an X server (run through with-desktop.sh)");
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed");
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        useHome(m_dir->path());
        TransferTracking::resetForTesting();
        resetTransferSettings();
        QDir(m_dir->path()).mkdir(QStringLiteral("Downloads"));
        DownloadPaths::setDownloadsDirectoryForTesting(
            QUrl::fromLocalFile(m_dir->filePath(QStringLiteral("Downloads"))));
        TransferActions::setUrlOpener([](const QUrl &) { return true; });

        m_accounts = std::make_unique<AccountService>();
        m_delegate = std::make_unique<AppDelegate>(m_accounts.get());
        m_terminations = 0;
        m_delegate->terminate = [this] { ++m_terminations; };
        m_delegate->applicationDidFinishLaunching(nullptr);

        m_backend = std::make_unique<FakeBackend>();
        m_pipeline = std::make_unique<TransferPipeline>(m_backend.get(), 1);
        m_pipeline->transferDelegate = &m_transferDelegate;
        m_backend->pipeline = m_pipeline.get();
    }

    void cleanup()
    {
        m_delegate.reset();
        m_pipeline.reset();
        m_backend.reset();
        m_accounts.reset();
        TransferTracking::resetForTesting();
    }

    void closing_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("Ctrl+W") << QStringLiteral("ctrl+w");
        QTest::newRow("window manager close") << QStringLiteral("alt+F4");
    }

    // While a transfer runs and another waits, closing hides the window and both go on; the
    // program ends once they are done, not before.
    void closing()
    {
        QFETCH(QString, key);
        const auto running = startDownload(QStringLiteral("running.bin"));
        const auto waiting = startDownload(QStringLiteral("waiting.bin"));
        QVERIFY(isActive(running->transferStatus.transferState()));
        QCOMPARE(waiting->transferStatus.transferState(), TransferState::queued);
        QCOMPARE(m_backend->runningDownloads().size(), 1);

        showWindow();
        keys({key});
        QTRY_VERIFY_WITH_TIMEOUT(!window()->isVisible(), 3000);
        QTest::qWait(300);
        QCOMPARE(m_terminations, 0);
        QCOMPARE(m_backend->runningDownloads().size(), 1);

        m_backend->completeDownload(m_backend->runningDownloads().first(), "one");
        QCOMPARE(running->transferStatus.transferState(), TransferState::complete);
        QCOMPARE(m_terminations, 0);
        QCOMPARE(m_backend->runningDownloads().size(), 1);
        m_backend->completeDownload(m_backend->runningDownloads().first(), "two");
        QCOMPARE(waiting->transferStatus.transferState(), TransferState::complete);
        QCOMPARE(m_terminations, 1);
        QVERIFY(QFile::exists(m_dir->filePath(QStringLiteral("Downloads/waiting.bin"))));
    }

    // With nothing running or waiting, closing the window ends the program; a transfer that
    // finished before does not keep it.
    void closingWhenIdleQuits()
    {
        const auto done = startDownload(QStringLiteral("done.bin"));
        m_backend->completeDownload(0, "done");
        QCOMPARE(m_terminations, 0);
        showWindow();
        keys({QStringLiteral("ctrl+w")});
        QTRY_COMPARE_WITH_TIMEOUT(m_terminations, 1, 3000);
    }

    // The window brought back while transfers run stays the user's: their end does not quit.
    void reopenedWindowIsNotClosedWhenTransfersEnd()
    {
        startDownload(QStringLiteral("a.bin"));
        showWindow();
        keys({QStringLiteral("ctrl+w")});
        QTRY_VERIFY_WITH_TIMEOUT(!window()->isVisible(), 3000);
        m_delegate->applicationShouldHandleReopen();
        QTRY_VERIFY_WITH_TIMEOUT(window()->isVisible(), 3000);
        m_backend->completeDownload(0, "a");
        QTest::qWait(200);
        QCOMPARE(m_terminations, 0);
        QVERIFY(window()->isVisible());
    }

    // Quit asks first while a transfer runs; Return answers "Cancel", which keeps everything.
    void quitAsksWhileTransfersRun()
    {
        startDownload(QStringLiteral("big.bin"));
        showWindow();
        keys({QStringLiteral("ctrl+q")});
        QTRY_VERIFY_WITH_TIMEOUT(quitConfirmation() && quitConfirmation()->isVisible(), 3000);
        screenshot(QStringLiteral("closing-quit-confirmation"));
        keys({QStringLiteral("Return")});
        QTRY_VERIFY_WITH_TIMEOUT(!quitConfirmation(), 3000);
        QCOMPARE(m_terminations, 0);
        QCOMPARE(m_backend->runningDownloads().size(), 1);

        keys({QStringLiteral("ctrl+q")});
        QTRY_VERIFY_WITH_TIMEOUT(quitConfirmation() && quitConfirmation()->isVisible(), 3000);
        QPushButton *quit = nullptr;
        for (QAbstractButton *button : quitConfirmation()->buttons())
            if (button->text() == QStringLiteral("Quit"))
                quit = qobject_cast<QPushButton *>(button);
        QVERIFY(quit);
        QTest::mouseClick(quit, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_terminations, 1, 3000);
    }

    void quitWithoutTransfersDoesNotAsk()
    {
        showWindow();
        keys({QStringLiteral("ctrl+q")});
        QTRY_COMPARE_WITH_TIMEOUT(m_terminations, 1, 3000);
        QVERIFY(!quitConfirmation());
    }
};

QTEST_MAIN(TestDesktopClosing)
#include "tst_desktop_closing.moc"
