#include "accounts/accountservice.h"
#include "browser/cloudrows.h"
#include "browser/outlinemodel.h"
#include "browser/rowstatus.h"
#include "browser/viewcontroller.h"
#include "local/fileutil.h"
#include "model/notificationcenter.h"
#include "scripteddialogs.h"
#include "settings/defaults.h"
#include "transfers/cloudfileelement.h"
#include "transfers/uploadelement.h"

#include <QDir>
#include <QFile>
#include <QTest>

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
    void download() override { calls << QStringLiteral("download"); }
    void downloadAndOpen() override { calls << QStringLiteral("downloadAndOpen"); }
    void stopTransfer() override { calls << QStringLiteral("stop"); }
    void cancelTransfer() override { calls << QStringLiteral("cancel"); }
    void clearTransfer() override { calls << QStringLiteral("clear"); }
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
} // namespace

class TestCloudRows : public QObject
{
    Q_OBJECT

    std::unique_ptr<NotificationCenter> m_center;
    std::unique_ptr<AccountService> m_accounts;
    ScriptedDialogs m_dialogs;

private slots:
    void initTestCase() { installCloudRows(); }
    void init()
    {
        Defaults::resetForTesting();
        QFile::remove(settingsStore().fileName());
        Defaults::resetForTesting();
        m_center = std::make_unique<NotificationCenter>();
        NotificationCenter::setDefaultCenter(m_center.get());
        m_accounts = std::make_unique<AccountService>();
    }

    // The transfer controls follow the state table.
    void statusTable_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("hovered");
        QTest::addColumn<bool>("progress");
        QTest::addColumn<bool>("button");
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("toolTip");
        const QString x = QStringLiteral("xTemplate");
        QTest::newRow("queued") << int(TransferState::queued) << false << false << true << x
                                << QStringLiteral("Remove from queue");
        QTest::newRow("began") << int(TransferState::began) << false << true << true << x
                               << QStringLiteral("Cancel");
        QTest::newRow("in progress") << int(TransferState::inProgress) << false << true << true << x
                                     << QStringLiteral("Cancel");
        QTest::newRow("complete") << int(TransferState::complete) << false << false << true
                                  << QStringLiteral("downCaretTemplate") << QString();
        QTest::newRow("error") << int(TransferState::error) << false << false << true
                               << QStringLiteral("bangTemplate") << QStringLiteral("Error");
        QTest::newRow("none, away") << int(TransferState::none) << false << false << false
                                    << QStringLiteral("touchBarDownloadTemplate") << QString();
        QTest::newRow("none, hovered") << int(TransferState::none) << true << false << true
                                       << QStringLiteral("touchBarDownloadTemplate") << QString();
        QTest::newRow("cancelled, hovered") << int(TransferState::cancelled) << true << false << true
                                            << QStringLiteral("touchBarDownloadTemplate") << QString();
    }
    void statusTable()
    {
        QFETCH(int, state);
        QFETCH(bool, hovered);
        QFETCH(bool, progress);
        QFETCH(bool, button);
        QFETCH(QString, image);
        QFETCH(QString, toolTip);
        RecordingCloudElement element(QStringLiteral("a.bin"), false);
        element.transferStatus.setTransferState(TransferState(state));
        element.transferStatus.fractionCompleted = 0.25;
        const RowStatus status = RowStatus::forElement(element, hovered);
        QCOMPARE(status.showProgress, progress);
        if (progress)
            QCOMPARE(*status.fraction, 0.25);
        QCOMPARE(status.showStatusButton, button);
        QCOMPARE(status.statusImage, image);
        QCOMPARE(status.statusToolTip, toolTip);
    }

    void notDownloadableShowsNoButtonEvenHovered()
    {
        RecordingCloudElement map(QStringLiteral("My Map"), false);
        map.isDownloadable = false;
        QVERIFY(!RowStatus::forElement(map, true).showStatusButton);
        RecordingCloudElement folder(QStringLiteral("Photos"), true);
        QVERIFY(RowStatus::forElement(folder, true).showUploadButton);
        QVERIFY(!RowStatus::forElement(folder, false).showUploadButton);
        RecordingUploadRow upload;
        QVERIFY(RowStatus::forElement(upload, false).dimName);
    }

    void statusButtonActions_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("kind"); // 0 file, 1 folder, 2 upload row
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("queued download")
            << int(TransferState::queued) << 0 << QStringList {QStringLiteral("stop")};
        QTest::newRow("running folder") << int(TransferState::inProgress) << 1
                                        << QStringList {QStringLiteral("cancel"), QStringLiteral("stop")};
        QTest::newRow("queued upload")
            << int(TransferState::queued) << 2 << QStringList {QStringLiteral("cancel")};
        QTest::newRow("idle file downloads")
            << int(TransferState::none) << 0 << QStringList {QStringLiteral("download")};
        QTest::newRow("cancelled file downloads")
            << int(TransferState::cancelled) << 0 << QStringList {QStringLiteral("download")};
    }
    void statusButtonActions()
    {
        QFETCH(int, state);
        QFETCH(int, kind);
        QFETCH(QStringList, calls);
        std::shared_ptr<RecordingCloudElement> element;
        if (kind == 2)
            element = std::make_shared<RecordingUploadRow>();
        else
            element = std::make_shared<RecordingCloudElement>(QStringLiteral("x"), kind == 1);
        element->transferStatus.setTransferState(TransferState(state));
        ViewController vc(m_accounts.get());
        CloudRows::statusButtonClicked(vc, element);
        QCOMPARE(element->calls, calls);
    }

    void completedDownloadMenus_data()
    {
        QTest::addColumn<bool>("inDownloads");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("in Downloads")
            << true
            << QStringList {QStringLiteral("Open"), QStringLiteral("Show in File Manager"),
                            QStringLiteral("-"), QStringLiteral("Clear")};
        QTest::newRow("on the desktop") << false
                                        << QStringList {QStringLiteral("Show in File Manager"),
                                                        QStringLiteral("-"), QStringLiteral("Clear")};
    }
    void completedDownloadMenus()
    {
        QFETCH(bool, inDownloads);
        QFETCH(QStringList, expected);
        const auto downloads = FileUtil::downloadsDirectory();
        QVERIFY(downloads);
        auto element = std::make_shared<RecordingCloudElement>(QStringLiteral("a.bin"), false);
        element->transferStatus.setTransferState(TransferState::complete);
        element->transferStatus.destURL = inDownloads
            ? QUrl(downloads->toString() + QStringLiteral("/a.bin"))
            : QUrl::fromLocalFile(QDir::homePath() + QStringLiteral("/Desktop/a.bin"));
        QCOMPARE(menuTitles(CloudRows::transferMenuItems(element)), expected);

        ViewController vc(m_accounts.get());
        const QStringList rowMenu = menuTitles(vc.fileRowMenuItems(element));
        QCOMPARE(rowMenu.contains(QStringLiteral("Open Download")), inDownloads);
        QVERIFY(rowMenu.contains(QStringLiteral("Clear Download")));
        QVERIFY(rowMenu.contains(QStringLiteral("Download")));
    }

    void rowMenusByState()
    {
        ViewController vc(m_accounts.get());
        auto file = std::make_shared<RecordingCloudElement>(QStringLiteral("a.bin"), false);
        file->transferStatus.setTransferState(TransferState::queued);
        QVERIFY(menuTitles(vc.fileRowMenuItems(file)).contains(QStringLiteral("Cancel Download")));
        auto upload = std::make_shared<RecordingUploadRow>();
        QCOMPARE(menuTitles(vc.fileRowMenuItems(upload)).first(), QStringLiteral("Cancel"));
        auto folder = std::make_shared<RecordingCloudElement>(QStringLiteral("Photos"), true);
        QVERIFY(menuTitles(vc.fileRowMenuItems(folder)).contains(QStringLiteral("Upload to Photos...")));
    }

    void altClickDownloadsOrOpens_data()
    {
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("call");
        QTest::newRow("default") << false << QStringLiteral("download");
        QTest::newRow("optionClickDownloadOpen") << true << QStringLiteral("downloadAndOpen");
    }
    void altClickDownloadsOrOpens()
    {
        QFETCH(bool, opens);
        QFETCH(QString, call);
        Defaults::optionClickDownloadOpen().setEnabled(opens);
        const QUuid id = QUuid::createUuid();
        auto root = std::make_shared<FileElement>(id, QStringLiteral("root"), QStringLiteral("Cloud"),
                                                  QString(), true);
        m_accounts->addOrReplace(Account::create<Account>(QStringLiteral("Cloud"), Brand::dropbox, root, id,
                                                          std::nullopt, Sort::aZ, true));
        auto file = std::make_shared<RecordingCloudElement>(QStringLiteral("a.bin"), false);
        file->parent = root;
        root->children.setElements({file});
        ViewController vc(m_accounts.get());
        QTRY_VERIFY(root->isExpanded());
        const QModelIndex row = vc.model()->indexForElement(file.get());
        QVERIFY(row.isValid());
        vc.altClicked(row);
        QCOMPARE(file->calls, QStringList {call});
        QVERIFY(vc.selectedElements().isEmpty());
    }
};

QTEST_MAIN(TestCloudRows)
#include "tst_cloudrows.moc"
