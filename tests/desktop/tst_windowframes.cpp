/*
 * Feeds rows of rectangles through AppWindow's two frame calculations and compares each result
 * exactly. edgeFrame builds a full-height column of a given width against the left or right side
 * of an available area. fittedFrame moves a remembered frame into an available area and shrinks it
 * where needed. Each _data method supplies the rows its namesake fetches, so a new case is just a
 * new row.
 */
#include "shell/appwindow.h"

#include <QTest>

// Where the window's frame goes: docked at a screen edge, and a remembered frame put back onto a
// screen that may not be the first one (its area need not start at 0,0).
class TestWindowFrames : public QObject
{
    Q_OBJECT
private slots:
    void edgeFrame_data()
    {
        QTest::addColumn<bool>("left");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<int>("width");
        QTest::addColumn<QRect>("expected");
        // Right edge: x is 0 + 1440 − 250 = 1190, and the column takes the whole 900 of height.
        QTest::newRow("right of 1440") << false << QRect(0, 0, 1440, 900) << 250 << QRect(1190, 0, 250, 900);
        QTest::newRow("left under a top panel")
            << true << QRect(0, 28, 1440, 872) << 250 << QRect(0, 28, 250, 872);
        // The area's own origin counts here: x is 1920 + 1280 − 320 = 2880, not 1280 − 320.
        QTest::newRow("right of a second screen")
            << false << QRect(1920, 0, 1280, 1024) << 320 << QRect(2880, 0, 320, 1024);
        // A width larger than the area is cut to the area's 200.
        QTest::newRow("wider than the screen")
            << true << QRect(0, 0, 200, 600) << 250 << QRect(0, 0, 200, 600);
    }

    void edgeFrame()
    {
        QFETCH(bool, left);
        QFETCH(QRect, available);
        QFETCH(int, width);
        QFETCH(QRect, expected);
        QCOMPARE(
            AppWindow::edgeFrame(left ? AppWindow::Edge::left : AppWindow::Edge::right, available, width),
            expected);
    }

    void fittedFrame_data()
    {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("expected");
        const QRect screen(0, 0, 1280, 800);
        QTest::newRow("fits") << QRect(100, 100, 400, 500) << screen << QRect(100, 100, 400, 500);
        // Height 825 exceeds 800, so it becomes 800, and y moves from 60 to 0 to keep the frame on
        // the screen.
        QTest::newRow("too tall, low") << QRect(100, 60, 322, 825) << screen << QRect(100, 0, 322, 800);
        // The size is kept, and x moves back from 1100 to 1280 − 400 = 880.
        QTest::newRow("off the right edge")
            << QRect(1100, 300, 400, 300) << screen << QRect(880, 300, 400, 300);
        QTest::newRow("above the top") << QRect(10, -20, 300, 300) << screen << QRect(10, 0, 300, 300);
        QTest::newRow("from a larger screen")
            << QRect(2000, 900, 2500, 1400) << screen << QRect(0, 0, 1280, 800);
        // The frame keeps its size and is shifted by the area's offset to 1280,0.
        QTest::newRow("onto a second screen")
            << QRect(0, 0, 400, 400) << QRect(1280, 0, 1024, 768) << QRect(1280, 0, 400, 400);
    }

    void fittedFrame()
    {
        QFETCH(QRect, frame);
        QFETCH(QRect, available);
        QFETCH(QRect, expected);
        QCOMPARE(AppWindow::fittedFrame(frame, available), expected);
    }
};

QTEST_GUILESS_MAIN(TestWindowFrames)
#include "tst_windowframes.moc"
