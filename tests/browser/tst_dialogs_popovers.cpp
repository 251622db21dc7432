/*
 * Exercises the popover helpers against a label anchor at 100,100, sized 120 by 24, in a 400 by
 * 300 window centred on the primary screen. The tests cover the static placement rule on a fixed
 * screen, the prompt popover's button callback and reuse, the message popover's edge, Escape
 * closing, and the image popover's size. init and cleanup rebuild the window for each test
 * function, so each one starts with fresh widgets. The Q_DECLARE_METATYPE lines let Qt::Edge and
 * its optional form be data columns.
 */
#include "browser/imagepopover.h"
#include "browser/messagepopover.h"
#include "browser/promptpopover.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

Q_DECLARE_METATYPE(Qt::Edge)
Q_DECLARE_METATYPE(std::optional<Qt::Edge>)

class TestPopovers : public QObject
{
    Q_OBJECT

    QWidget *window = nullptr;
    // A child of window, so deleting window in cleanup frees it too. anchorOnScreen reads it in
    // global coordinates, the space popover geometry is compared in.
    QWidget *anchor = nullptr;

    // The anchor view's bounds on the screen.
    QRect anchorOnScreen() const { return QRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size()); }

private slots:
    void init()
    {
        window = new QWidget;
        window->resize(400, 300);
        anchor = new QLabel(QStringLiteral("May.pdf"), window);
        anchor->setGeometry(100, 100, 120, 24);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // Centring the window keeps the anchor away from the screen edges, so the default right
        // side has room.
        window->move(screen.center() - QPoint(200, 150));
        window->show();
        // Waiting for exposure gives mapToGlobal real positions before any popover is placed.
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }
    void cleanup()
    {
        delete window;
        // Flushes deleteLater calls made by popovers, so nothing outlives the deleted window into
        // the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void placement_data()
    {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<Qt::Edge>("preferred");
        QTest::addColumn<QRect>("expected");
        // used is the edge the rule ends on. In the first row the popover starts at the anchor's
        // right, x = 100 + 50 = 150, and is centred on it: y = 100 + 20/2 - 40/2 = 90.
        QTest::addColumn<Qt::Edge>("used");
        // Screen 0,0 1000x800; popover 100x40.
        QTest::newRow("right of the view")
            << QRect(100, 100, 50, 20) << Qt::RightEdge << QRect(150, 90, 100, 40) << Qt::RightEdge;
        // On the right it would end at 950 + 100 = 1050, past 1000, so it flips left to x = 900 -
        // 100 = 800.
        QTest::newRow("no room on the right: left")
            << QRect(900, 100, 50, 20) << Qt::RightEdge << QRect(800, 90, 100, 40) << Qt::LeftEdge;
        // Below, x is centred, 100 + 25 - 50 = 75, and y starts at the anchor's bottom, 120.
        QTest::newRow("below, centred")
            << QRect(100, 100, 50, 20) << Qt::BottomEdge << QRect(75, 120, 100, 40) << Qt::BottomEdge;
        // Above would need y = 10 - 40 = -30, off screen, so it goes below at y = 30.
        QTest::newRow("no room above: below")
            << QRect(100, 10, 50, 20) << Qt::TopEdge << QRect(75, 30, 100, 40) << Qt::BottomEdge;
        // Centred, y would be 0 + 5 - 20 = -15; it is clamped to the screen top, 0, and the right
        // edge is kept.
        QTest::newRow("slid down inside the screen")
            << QRect(100, 0, 50, 10) << Qt::RightEdge << QRect(150, 0, 100, 40) << Qt::RightEdge;
        // The anchor spans -20 to 1020, so neither 1020 + 100 nor -20 - 100 fits; the preferred
        // right edge stays even though the popover leaves the screen.
        QTest::newRow("no room either side: preferred")
            << QRect(-20, 100, 1040, 20) << Qt::RightEdge << QRect(1020, 90, 100, 40) << Qt::RightEdge;
    }
    void placement()
    {
        QFETCH(QRect, anchor);
        QFETCH(Qt::Edge, preferred);
        QFETCH(QRect, expected);
        QFETCH(Qt::Edge, used);
        // Seeded with the one edge no row expects, so a match shows that the out-parameter was
        // written.
        Qt::Edge edge = Qt::TopEdge;
        QCOMPARE(Popover::placement(anchor, QSize(100, 40), preferred, QRect(0, 0, 1000, 800), &edge),
                 expected);
        QCOMPARE(edge, used);
    }

    void promptRunsTheCallbackAndCloses()
    {
        PromptPopover prompt;
        int calls = 0;
        prompt.show(QStringLiteral("Sign in again to see this account."), QStringLiteral("Sign In"), anchor,
                    [&] { ++calls; });
        // With no edge given the prompt opens on the right, its frame starting at or past the
        // anchor's right edge.
        QVERIFY(prompt.popover->isVisible());
        QCOMPARE(prompt.popover->shownEdge(), Qt::RightEdge);
        QVERIFY(prompt.popover->geometry().left() >= anchorOnScreen().right());
        QCOMPARE(prompt.promptPopoverView->messageField->text(),
                 QStringLiteral("Sign in again to see this account."));
        QCOMPARE(prompt.promptPopoverView->promptButton->text(), QStringLiteral("Sign In"));
        // A real mouse click must run the callback exactly once and hide the popover.
        QTest::mouseClick(prompt.promptPopoverView->promptButton, Qt::LeftButton);
        QCOMPARE(calls, 1);
        QVERIFY(!prompt.popover->isVisible());

        // Reused with new texts and a new callback.
        int second = 0;
        // Showing the same object again swaps in the new callback: the old counter must stay at 1.
        prompt.show(QStringLiteral("Other"), QStringLiteral("Retry"), anchor, [&] { ++second; });
        QCOMPARE(prompt.promptPopoverView->promptButton->text(), QStringLiteral("Retry"));
        prompt.promptPopoverView->promptButton->click();
        QCOMPARE(calls, 1);
        QCOMPARE(second, 1);
    }

    // The row that owns the popover may go away in the callback.
    void promptOwnerFreedInTheCallback()
    {
        auto *prompt = new PromptPopover;
        // The callback deletes the PromptPopover that is running it, so the click must return
        // without touching that object again.
        prompt->show(QStringLiteral("Message"), QStringLiteral("OK"), anchor, [&prompt] {
            delete prompt;
            prompt = nullptr;
        });
        // QPointer turns null when the button is destroyed. After deferred deletes are flushed,
        // the check shows that the owner's deletion took its view with it.
        QPointer<QPushButton> button = prompt->promptPopoverView->promptButton;
        button->click();
        QVERIFY(!prompt);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!button);
    }

    void messageOnTheGivenEdge_data()
    {
        QTest::addColumn<std::optional<Qt::Edge>>("edge");
        // An empty optional means no edge is passed; the switch below treats it as the right edge.
        QTest::newRow("default: right") << std::optional<Qt::Edge>();
        QTest::newRow("bottom") << std::optional<Qt::Edge>(Qt::BottomEdge);
        QTest::newRow("top") << std::optional<Qt::Edge>(Qt::TopEdge);
    }
    void messageOnTheGivenEdge()
    {
        QFETCH(std::optional<Qt::Edge>, edge);
        MessagePopover message;
        const QString text = QStringLiteral("Unable to obtain shareable link\n\nThe network is down.");
        message.show(text, anchor, edge);
        QCOMPARE(message.messagePopoverView->messageField->text(), text);
        QVERIFY(message.popover->isVisible());
        const QRect frame = message.popover->geometry();
        const QRect view = anchorOnScreen();
        // The comparisons are strict, so the frame may not even touch the anchor's edge; LeftEdge
        // is in no data row and checks nothing.
        switch (edge.value_or(Qt::RightEdge)) {
        case Qt::RightEdge:
            QVERIFY(frame.left() > view.right());
            break;
        case Qt::BottomEdge:
            QVERIFY(frame.top() > view.bottom());
            break;
        case Qt::TopEdge:
            QVERIFY(frame.bottom() < view.top());
            break;
        case Qt::LeftEdge:
            break;
        }
    }

    void escapeClosesAPopover()
    {
        MessagePopover message;
        message.show(QStringLiteral("Hello"), anchor);
        QVERIFY(message.popover->isVisible());
        // The key goes straight to the popover widget, not to the anchor's window.
        QTest::keyClick(message.popover.get(), Qt::Key_Escape);
        QVERIFY(!message.popover->isVisible());
    }

    void imageContentIsTenLarger()
    {
        QImage image(120, 80, QImage::Format_ARGB32);
        image.fill(Qt::darkCyan);
        ImagePopover popover;
        popover.show(image, anchor);
        QVERIFY(popover.popover->isVisible());
        // Each side is the image's plus 10, so 120 x 80 gives 130 x 90, while the pixmap keeps the
        // image's own size.
        QCOMPARE(popover.imagePopoverView->size(), QSize(130, 90));
        QCOMPARE(popover.imagePopoverView->imageView->pixmap().size(), QSize(120, 80));

        QImage small(20, 30, QImage::Format_ARGB32);
        small.fill(Qt::red);
        // Showing again resizes to the new image: 20 x 30 gives 30 x 40.
        popover.show(small, anchor);
        QCOMPARE(popover.imagePopoverView->size(), QSize(30, 40));
    }
};

QTEST_MAIN(TestPopovers)
#include "tst_dialogs_popovers.moc"
