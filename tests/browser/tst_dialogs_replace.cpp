/*
 * Drives the replace-conflict window through the static askToReplace and reads the single window
 * back with MasterReplaceViewController::current(). Each askToReplace call adds one conflict,
 * which is answered one URL at a time or all at once. Every answer reaches its callback as a
 * response plus the URLs it covers, and the window goes away once no conflict is left. recorder()
 * builds callbacks that log into calls, which init empties. cleanup closes any window left and
 * flushes deferred deletes, so each test starts with none.
 */
#include "browser/masterreplaceviewcontroller.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace {

// One callback invocation, kept in order so tests can check which answer covered which URLs.
struct Call
{
    ReplaceResponse response;
    QList<QUrl> urls;
};

// URLs under a fixed folder; the files never need to exist, because only the URLs are compared.
QList<QUrl> urls(const QStringList &names)
{
    QList<QUrl> list;
    for (const QString &name : names)
        list.append(QUrl::fromLocalFile(QStringLiteral("/home/me/Drops/") + name));
    return list;
}

// The stack of the replace window, top to bottom: "C" for a conflict, "-" for a separator.
QString stackShape()
{
    MasterReplaceViewController *master = MasterReplaceViewController::current();
    // An empty shape means no window exists.
    if (!master)
        return QString();
    QString shape;
    for (int i = 0; i < master->stackView->count(); ++i) {
        QWidget *w = master->stackView->itemAt(i)->widget();
        // Any widget that is not a conflict counts as a separator, so "C-C-C" is three conflicts
        // with a line between each pair.
        shape += qobject_cast<ReplaceViewController *>(w) ? QLatin1Char('C') : QLatin1Char('-');
    }
    return shape;
}

ReplaceViewController *conflict(int index)
{
    MasterReplaceViewController *master = MasterReplaceViewController::current();
    // An index past the end, or a missing window, gives nullptr.
    return master && index < master->replaceViewControllers.size() ? master->replaceViewControllers.at(index)
                                                                   : nullptr;
}

} // namespace

Q_DECLARE_METATYPE(ReplaceResponse)

class TestReplaceDialog : public QObject
{
    Q_OBJECT

    QList<Call> calls;
    ReplaceViewController::Callback recorder()
    {
        // The lambda captures this and appends a copy of the response and list for each answer.
        return [this](ReplaceResponse response, const QList<QUrl> &list) { calls.append({response, list}); };
    }

private slots:
    void init() { calls.clear(); }
    void cleanup()
    {
        // Closing stops every remaining conflict, so calls may still gain entries here after the
        // test's own checks.
        if (MasterReplaceViewController::current())
            MasterReplaceViewController::current()->close();
        // The window goes away by deferred deletion; only after the flush does current() return
        // null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!MasterReplaceViewController::current());
    }

    void asksOneUrlAtATime_data()
    {
        QTest::addColumn<ReplaceResponse>("response");
        QTest::newRow("keep both") << ReplaceResponse::keepBoth;
        QTest::newRow("replace") << ReplaceResponse::replace;
    }
    void asksOneUrlAtATime()
    {
        QFETCH(ReplaceResponse, response);
        const QList<QUrl> three =
            urls({QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")});
        MasterReplaceViewController::askToReplace(three, recorder());
        MasterReplaceViewController *window = MasterReplaceViewController::current();
        QVERIFY(window);
        QVERIFY(window->isVisible());
        // Answered URLs drop out, so the live conflict is always at index 0; i only picks the
        // expected URL.
        for (int i = 0; i < 3; ++i) {
            ReplaceViewController *c = conflict(0);
            QVERIFY(c);
            QCOMPARE(
                c->textField->text(),
                QStringLiteral("An item named \"") + three[i].fileName()
                    + QStringLiteral("\" already exists in this location. Do you want to replace it with the "
                                     "one you're moving?"));
            // The apply-all box is offered while more than one URL is pending.
            QCOMPARE(c->applyAllButton->isHidden(), i == 2);
            (response == ReplaceResponse::keepBoth ? c->keepBothButton() : c->replaceButton())->click();
            // Without apply-all, each click covers only the current URL, so calls grows by one per
            // pass.
            QCOMPARE(calls.size(), i + 1);
            QCOMPARE(calls.last().response, response);
            QCOMPARE(calls.last().urls, QList<QUrl> {three[i]});
        }
        // After the third answer no URL is pending and the window is gone.
        QVERIFY(!MasterReplaceViewController::current());
    }

    void applyAllAnswersEveryUrl()
    {
        const QList<QUrl> three =
            urls({QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")});
        MasterReplaceViewController::askToReplace(three, recorder());
        conflict(0)->keepBothButton()->click(); // answers a.txt alone
        // It is checked after a.txt was answered alone, so the replace covers b.txt and c.txt
        // together in one call, two calls in all.
        conflict(0)->applyAllButton->setChecked(true);
        conflict(0)->replaceButton()->click();
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls[1].response, ReplaceResponse::replace);
        QCOMPARE(calls[1].urls, three.mid(1));
        QVERIFY(!MasterReplaceViewController::current());
    }

    void stopDropsTheRest()
    {
        MasterReplaceViewController::askToReplace(
            urls({QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")}), recorder());
        // Stop ends the whole conflict with one call and no URLs; b.txt and c.txt are never
        // offered.
        conflict(0)->stopButton()->click();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].response, ReplaceResponse::stop);
        QVERIFY(calls[0].urls.isEmpty());
        QVERIFY(!MasterReplaceViewController::current());
    }

    // Conflicts of several drops stack with one line between neighbours, none at either end.
    void dropsStackWithSeparators_data()
    {
        QTest::addColumn<int>("drops");
        QTest::addColumn<int>("answered");
        QTest::addColumn<QString>("after");
        QTest::newRow("two, first answered") << 2 << 0 << QStringLiteral("C");
        QTest::newRow("two, last answered") << 2 << 1 << QStringLiteral("C");
        QTest::newRow("three, middle answered") << 3 << 1 << QStringLiteral("C-C");
        QTest::newRow("three, first answered") << 3 << 0 << QStringLiteral("C-C");
        QTest::newRow("three, last answered") << 3 << 2 << QStringLiteral("C-C");
    }
    void dropsStackWithSeparators()
    {
        QFETCH(int, drops);
        QFETCH(int, answered);
        QFETCH(QString, after);
        QList<QList<QUrl>> perDrop;
        for (int i = 0; i < drops; ++i) {
            perDrop.append(urls({QStringLiteral("drop%1.txt").arg(i)}));
            MasterReplaceViewController::askToReplace(perDrop.last(), recorder());
        }
        // Before any answer, two drops give "C-C" and three give "C-C-C". Answering any one must
        // take one separator with it, never leaving "-" at an end or "--" in the middle.
        QCOMPARE(stackShape(), drops == 2 ? QStringLiteral("C-C") : QStringLiteral("C-C-C"));
        conflict(answered)->keepBothButton()->click();
        // Answered conflicts leave the stack by deferred deletion, so the shape is read after the
        // flush.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(stackShape(), after);
        QCOMPARE(calls.size(), 1);
        // The single call carries only the answered drop's URL, so the drops do not share answers.
        QCOMPARE(calls[0].urls, perDrop[answered]);
        // The others are still answered independently.
        QCOMPARE(MasterReplaceViewController::current()->replaceViewControllers.size(), drops - 1);
    }

    void closingTheWindowStopsEveryConflict()
    {
        MasterReplaceViewController::askToReplace(urls({QStringLiteral("a.txt"), QStringLiteral("b.txt")}),
                                                  recorder());
        MasterReplaceViewController::askToReplace(urls({QStringLiteral("c.txt")}), recorder());
        // close() must succeed with conflicts pending, and each of the two drops gets its own stop
        // with no URLs.
        QVERIFY(MasterReplaceViewController::current()->close());
        QCOMPARE(calls.size(), 2);
        for (const Call &call : std::as_const(calls)) {
            QCOMPARE(call.response, ReplaceResponse::stop);
            QVERIFY(call.urls.isEmpty());
        }
        QVERIFY(!MasterReplaceViewController::current());
    }

    void escapeStops()
    {
        MasterReplaceViewController::askToReplace(urls({QStringLiteral("a.txt")}), recorder());
        MasterReplaceViewController *window = MasterReplaceViewController::current();
        // The key event needs an active window, so the test waits for activation first.
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key_Escape);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].response, ReplaceResponse::stop);
    }

    void noUrlsShowsNothing()
    {
        // An empty list creates no window and makes no call, not even a stop.
        MasterReplaceViewController::askToReplace({}, recorder());
        QVERIFY(!MasterReplaceViewController::current());
        QVERIFY(calls.isEmpty());
    }

    // An answer whose handling raises a new conflict: both live in the one window.
    void callbackThatAsksAgain()
    {
        // The guard keeps the re-ask to the first answer; the new conflict reports through
        // recorder(), not this lambda.
        bool askedAgain = false;
        MasterReplaceViewController::askToReplace(
            urls({QStringLiteral("a.txt")}), [&](ReplaceResponse response, const QList<QUrl> &list) {
                calls.append({response, list});
                if (!askedAgain) {
                    askedAgain = true;
                    // The new question is asked from inside the answer's callback, while the
                    // answered conflict is still being handled; the window must live on for it.
                    MasterReplaceViewController::askToReplace(urls({QStringLiteral("z.txt")}), recorder());
                }
            });
        conflict(0)->replaceButton()->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(MasterReplaceViewController::current());
        // Only the new conflict is stacked, with no separator left from the answered one.
        QCOMPARE(stackShape(), QStringLiteral("C"));
        QVERIFY(conflict(0)->textField->text().contains(QStringLiteral("\"z.txt\"")));
    }

    void folderUrlShowsTheFolderName()
    {
        // The trailing slash leaves QUrl::fileName() empty, yet the text must still name the
        // folder.
        MasterReplaceViewController::askToReplace({QUrl(QStringLiteral("file:///home/me/Drops/Photos/"))},
                                                  recorder());
        QVERIFY(
            conflict(0)->textField->text().startsWith(QStringLiteral("An item named \"Photos\" already")));
    }
};

QTEST_MAIN(TestReplaceDialog)
#include "tst_dialogs_replace.moc"
