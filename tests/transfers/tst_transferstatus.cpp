/*
 * Qt Test cases for the TransferStatus lifecycle. They check how ids are drawn and wrap, that
 * equality and hashing use the id alone, and what queue, began, finish, cancel and reset leave
 * behind. They also check that each run reports through the queued completion callback and through
 * TransferTracking's set of active transfers, which drives the image shown by the current AppUI.
 * init empties the tracking state before every case, and cleanup detaches the AppUI, because
 * several cases install one that lives on their own stack.
 */
#include "model/appui.h"
#include "transfers/cloudfileelement.h"
#include "transfers/foldererror.h"
#include "transfers/simpleerror.h"
#include "transfers/transferstatus.h"
#include "transfers/transferstatusidcreator.h"
#include "transfers/transfertracking.h"

#include <QSet>
#include <QTest>

#include <limits>

namespace {
// Stub presentation whose only behaviour is to record, in call order, every state passed to
// showTransferState. The other overrides return fixed defaults so tracking can run against it.
class RecordingAppUI : public AppUI
{
public:
    int appType() const override { return 0; }
    QObject *windowController() const override { return nullptr; }
    void accountsLoaded() override { }
    void accountAdded(Account *) override { }
    void accountRemoved() override { }
    void show() override { }
    void close() override { }
    void toggle() override { }
    void pin() override { }
    void unpin() override { }
    bool isVisibleOnScreen() const override { return false; }
    bool isVisible() const override { return false; }
    void showTransferState(TransferState state) override { shown << state; }

    QList<TransferState> shown;
};

// Makes a shared CloudFileElement with a null uuid and the name used for both name arguments. It
// is returned as a shared_ptr because queue takes it as the owner, and the status keeps a weak
// reference to it that reset later expires.
std::shared_ptr<CloudFileElement> element(const QString &name, bool folder = false)
{
    return std::make_shared<CloudFileElement>(QUuid(), name, name, QString(), folder);
}
} // namespace

class TestTransferStatus : public QObject
{
    Q_OBJECT
private slots:
    // Tracking is global, so without this reset the active ids and last icon state from one case
    // would carry into the next.
    void init() { TransferTracking::resetForTesting(); }
    // The RecordingAppUI objects are locals, so leaving one current would point tracking at a
    // destroyed object.
    void cleanup() { AppUI::setCurrent(nullptr); }

    // Must stay first: nothing has drawn an id yet.
    void firstIdAfterLaunchIsOneAndResetDrawsTheNext()
    {
        // The counter starts at 0 and constructing the status draws 1. Each reset draws the next
        // id, so two resets give 3.
        QCOMPARE(TransferStatusIdCreator::counter(), 0);
        TransferStatus status;
        QCOMPARE(status.id, 1);
        status.reset();
        status.reset();
        QCOMPARE(status.id, 3);
    }

    // Each row seeds the counter and expects the id drawn next. For example, 41 gives 42, max-2
    // gives max-1, and max-1 wraps to 0, so the largest qint64 is never handed out.
    void idCounterWraps_data()
    {
        QTest::addColumn<qint64>("counter");
        QTest::addColumn<qint64>("next");
        const qint64 max = std::numeric_limits<qint64>::max();
        QTest::newRow("ordinary") << qint64(41) << qint64(42);
        QTest::newRow("one before the last value") << max - 2 << max - 1;
        QTest::newRow("never hands out the largest value") << max - 1 << qint64(0);
        QTest::newRow("after the wrap") << qint64(0) << qint64(1);
    }
    void idCounterWraps()
    {
        QFETCH(qint64, counter);
        QFETCH(qint64, next);
        TransferStatusIdCreator::setCounter(counter);
        // nextId both returns the new value and stores it as the counter.
        QCOMPARE(TransferStatusIdCreator::nextId(), next);
        QCOMPARE(TransferStatusIdCreator::counter(), next);
    }

    // Two fresh statuses differ because each draws its own id. Copying the id makes them equal,
    // with equal hashes, even though size, failCount and state still differ.
    void equalityAndHashAreTheIdAlone()
    {
        TransferStatus a;
        TransferStatus b;
        QVERIFY(!(a == b));
        b.id = a.id;
        b.size = 99;
        b.failCount = 3;
        b.setTransferState(TransferState::error);
        QVERIFY(a == b);
        QCOMPARE(qHash(a), qHash(b));
    }

    // With an error, finish sets state error and failCount 1; without one it sets complete and
    // leaves failCount at 0.
    void finishCallsTheCompletion_data()
    {
        QTest::addColumn<bool>("withError");
        QTest::addColumn<TransferState>("state");
        QTest::addColumn<qint64>("failCount");
        QTest::newRow("clean") << false << TransferState::complete << qint64(0);
        QTest::newRow("error") << true << TransferState::error << qint64(1);
    }
    void finishCallsTheCompletion()
    {
        QFETCH(bool, withError);
        QFETCH(TransferState, state);
        QFETCH(qint64, failCount);
        const auto owner = element(QStringLiteral("a.txt"));
        TransferStatus &status = owner->transferStatus;
        QList<TransferInfo> infos;
        status.queue(QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt")), false, false, owner,
                     [&infos](const TransferInfo &info) { infos << info; });
        // began is called before finish so that startDate is set and can be compared with the
        // reported value.
        status.began();
        status.exportType = QStringLiteral("application/pdf");
        const TransferErrorPtr error = withError ? SimpleError::make(QStringLiteral("boom")) : nullptr;
        // Both outcomes set completionDate, clear exportType and keep the completion callback.
        // They call the callback once with a TransferInfo that mirrors the status and its owner,
        // and they drop the id from the active set.
        status.finish(error);

        QCOMPARE(status.transferState(), state);
        QCOMPARE(status.failCount, failCount);
        QVERIFY(status.completionDate.has_value());
        QVERIFY(!status.exportType.has_value());
        QVERIFY(status.completion);
        QCOMPARE(infos.size(), 1);
        QCOMPARE(infos[0].state, state);
        QCOMPARE(infos[0].error, error);
        QCOMPARE(infos[0].destUrl, status.destURL);
        QCOMPARE(infos[0].startDate, status.startDate);
        QCOMPARE(infos[0].completionDate, status.completionDate);
        QCOMPARE(infos[0].cloudFileElement, owner);
        QVERIFY(TransferTracking::activeTransfers().isEmpty());
    }

    // The status itself keeps an empty completionDate after cancel, yet the reported TransferInfo
    // carries a date and no error.
    void cancelReportsCancelledWithoutTouchingTheCompletionDate()
    {
        const auto owner = element(QStringLiteral("a.txt"));
        TransferStatus &status = owner->transferStatus;
        QList<TransferInfo> infos;
        status.queue(std::nullopt, false, false, owner,
                     [&infos](const TransferInfo &info) { infos << info; });
        status.cancel();
        QCOMPARE(status.transferState(), TransferState::cancelled);
        QVERIFY(!status.completionDate.has_value());
        QCOMPARE(infos.size(), 1);
        QCOMPARE(infos[0].state, TransferState::cancelled);
        QVERIFY(!infos[0].error);
        QVERIFY(infos[0].completionDate.has_value());
    }

    void completionMayResetItsOwnStatus()
    {
        const auto owner = element(QStringLiteral("a.txt"));
        TransferStatus &status = owner->transferStatus;
        int calls = 0;
        // The callback resets the very status that is calling it, through the element. finish must
        // tolerate this, leaving state none and a freshly drawn id.
        status.queue(std::nullopt, false, false, owner, [&](const TransferInfo &info) {
            ++calls;
            info.cloudFileElement->transferStatus.reset();
        });
        const qint64 before = status.id;
        status.finish(nullptr);
        QCOMPARE(calls, 1);
        QCOMPARE(status.transferState(), TransferState::none);
        QVERIFY(status.id != before);
    }

    // reset returns every per-run field to its default and expires the owner reference. It keeps
    // exportType and draws exactly one new id.
    void resetClearsTheEpisodeButKeepsExportType()
    {
        const auto owner = element(QStringLiteral("doc"));
        TransferStatus &status = owner->transferStatus;
        status.queue(QUrl::fromLocalFile(QStringLiteral("/tmp/doc")), true, true, owner,
                     [](const TransferInfo &) {});
        status.transferType = TransferType::upload;
        status.size = 10;
        status.totalBytesTransferred = 5;
        status.exportType = QStringLiteral("text/plain");
        status.began();
        status.finish(SimpleError::make(QStringLiteral("x")));
        // exportType is set again here because finish cleared it, as the finish case shows.
        status.exportType = QStringLiteral("text/plain");
        const qint64 before = status.id;
        status.reset();
        QCOMPARE(status.transferState(), TransferState::none);
        QCOMPARE(status.transferType, TransferType::download);
        QCOMPARE(status.size, quint64(0));
        QVERIFY(!status.totalBytesTransferred && !status.startDate && !status.completionDate && !status.error
                && !status.destURL && !status.fractionCompleted && !status.completion);
        QVERIFY(!status.isPartOfDirTransfer && !status.isRootOfTransfer);
        QVERIFY(status.cloudFileElement.expired());
        QCOMPARE(status.failCount, 0);
        QCOMPARE(status.exportType, QStringLiteral("text/plain"));
        QCOMPARE(status.id, before + 1);
    }

    // The UI hears inProgress only when the active set goes from empty to non-empty. It hears
    // complete only when the set empties again, and here that happens even though the last
    // transfer failed. Queueing b and finishing a while b is still active produce no new call.
    void trackingSwitchesTheImageOnlyAtTheEdges()
    {
        RecordingAppUI ui;
        AppUI::setCurrent(&ui);
        const auto a = element(QStringLiteral("a"));
        const auto b = element(QStringLiteral("b"));
        a->transferStatus.queue(std::nullopt, false, false, a, nullptr);
        QCOMPARE(ui.shown, QList<TransferState> {TransferState::inProgress});
        b->transferStatus.queue(std::nullopt, false, false, b, nullptr);
        a->transferStatus.began();
        a->transferStatus.finish(nullptr);
        QCOMPARE(ui.shown, QList<TransferState> {TransferState::inProgress});
        QCOMPARE(TransferTracking::activeTransfers(), QSet<qint64> {b->transferStatus.id});
        b->transferStatus.finish(SimpleError::make(QStringLiteral("x")));
        QCOMPARE(ui.shown, (QList<TransferState> {TransferState::inProgress, TransferState::complete}));
        QCOMPARE(TransferTracking::lastIconState(), TransferState::complete);
    }

    // With no AppUI current, tracking still records lastIconState. Resetting a queued status also
    // removes it from the active set.
    void trackingWorksWithoutAPresentation()
    {
        const auto a = element(QStringLiteral("a"));
        a->transferStatus.queue(std::nullopt, false, false, a, nullptr);
        QCOMPARE(TransferTracking::lastIconState(), TransferState::inProgress);
        a->transferStatus.reset();
        QCOMPARE(TransferTracking::lastIconState(), TransferState::complete);
    }

    void anElementDestroyedMidTransferReleasesTheBusyImage()
    {
        RecordingAppUI ui;
        AppUI::setCurrent(&ui);
        // Builds a folder with one queued child, then clears the folder's children and drops the
        // test's reference, so the child dies while still in progress.
        const auto folder = element(QStringLiteral("f"), true);
        folder->children.setElements({});
        auto child = element(QStringLiteral("c"));
        child->parent = folder;
        folder->appendChild(child);
        child->transferStatus.queue(std::nullopt, false, false, child, nullptr);
        QCOMPARE(folder->activeChildCount(), 1);
        folder->children.setElements({});
        child.reset();
        // Destroying the child lowers the folder's active count, empties the active set and
        // switches the UI back to complete.
        QCOMPARE(folder->activeChildCount(), 0);
        QVERIFY(TransferTracking::activeTransfers().isEmpty());
        QCOMPARE(ui.shown.last(), TransferState::complete);
    }

    // SimpleError reports its message, and a default SimpleError still yields a non-empty
    // description. FolderError reports the text passed as its third argument.
    void errorDescriptions()
    {
        QCOMPARE(SimpleError(QStringLiteral("disk full")).localizedDescription(),
                 QStringLiteral("disk full"));
        QVERIFY(!SimpleError().localizedDescription().isEmpty());
        const FolderError folder(1, 4, QStringLiteral("b : boom"));
        QCOMPARE(folder.localizedDescription(), QStringLiteral("b : boom"));
    }
};

// Runs the cases under a non-GUI application object, which is enough for the QObject-based
// tracking and timers used here.
QTEST_GUILESS_MAIN(TestTransferStatus)
#include "tst_transferstatus.moc"
