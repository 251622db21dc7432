/*
 * Checks the pure geometry helpers of AppMenuWindow without building any window. panelFrame places
 * a panel of a given size next to the tray icon, or next to the pointer when the icon's place is
 * unknown, inside one screen's available area. detaches decides from a drag offset whether a drag
 * tears the panel off.
 */
#include "shell/menubarwindow.h"

#include <QTest>

// Where the panel hangs from its tray icon, and which grip drags tear it off.
class TestPanelGeometry : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the icon rectangle, the pointer (only used when the icon rectangle is null),
    // the panel size, the screen's available area and the frame the panel must get.
    void panelFrame_data()
    {
        QTest::addColumn<QRect>("icon");
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("expected");

        // 383 wide, so on a 1280-wide area the panel reaches the edge exactly when its left is
        // 897.
        const QSize panel(383, 560);
        const QRect topTray(0, 24, 1280, 776);
        // Pushed in from the right edge with a 10 px margin, 1280 − 383 − 10 = 887; the top is 2
        // px below the icon's bottom, 24 + 2 = 26.
        QTest::newRow("icon near the right edge: 10 px short of it")
            << QRect(1200, 0, 24, 24) << QPoint() << panel << topTray << QRect(887, 26, 383, 560);
        QTest::newRow("icon on the left: under its bottom-left corner")
            << QRect(100, 0, 24, 24) << QPoint() << panel << topTray << QRect(100, 26, 383, 560);
        // 897 + 383 = 1280 still fits, so the panel keeps the icon's left edge; one more pixel
        // (next row) overflows and the margin rule applies instead.
        QTest::newRow("window ends exactly at the edge: not moved")
            << QRect(897, 0, 24, 24) << QPoint() << panel << topTray << QRect(897, 26, 383, 560);
        QTest::newRow("one pixel past the edge: moved")
            << QRect(898, 0, 24, 24) << QPoint() << panel << topTray << QRect(887, 26, 383, 560);
        // Below the icon there is no room, so the panel ends 2 px above the icon: 776 − 2 − 560 =
        // 214.
        QTest::newRow("tray at the bottom: above the icon")
            << QRect(1200, 776, 24, 24) << QPoint() << panel << QRect(0, 0, 1280, 776)
            << QRect(887, 214, 383, 560);
        // The right-edge limit is the available area's own right, 1280 + 1280 = 2560, not the
        // first screen's: 2560 − 383 − 10 = 2167.
        QTest::newRow("second screen to the right")
            << QRect(2500, 0, 24, 24) << QPoint() << panel << QRect(1280, 24, 1280, 776)
            << QRect(2167, 26, 383, 560);
        // The height is clipped to what is left under the top: 400 − 26 = 374, while the width is
        // kept.
        QTest::newRow("small screen: as high as the room below")
            << QRect(10, 0, 24, 24) << QPoint() << panel << QRect(0, 0, 800, 400) << QRect(10, 26, 383, 374);
        // A null icon rectangle falls back to the pointer: 3 px below it, 10 + 3 = 13.
        QTest::newRow("no icon place: under the pointer")
            << QRect() << QPoint(640, 10) << panel << QRect(0, 0, 1280, 800) << QRect(640, 13, 383, 560);
        // Near the bottom the panel ends 2 px above the pointer: 790 − 2 − 560 = 228.
        QTest::newRow("no icon place, pointer at the bottom: above it")
            << QRect() << QPoint(640, 790) << panel << QRect(0, 0, 1280, 800) << QRect(640, 228, 383, 560);
        // The same right-edge margin as for the icon: 887.
        QTest::newRow("no icon place, pointer at the right edge")
            << QRect() << QPoint(1279, 10) << panel << QRect(0, 0, 1280, 800) << QRect(887, 13, 383, 560);
    }

    void panelFrame()
    {
        QFETCH(QRect, icon);
        QFETCH(QPoint, pointer);
        QFETCH(QSize, size);
        QFETCH(QRect, available);
        QFETCH(QRect, expected);
        QCOMPARE(AppMenuWindow::panelFrame(icon, pointer, size, available), expected);
    }

    // The rows fix the thresholds: a horizontal offset detaches only beyond 30 px and a vertical
    // one beyond 3 px, in either direction.
    void detaches_data()
    {
        QTest::addColumn<QPoint>("offset");
        QTest::addColumn<bool>("detaches");
        QTest::newRow("31 right") << QPoint(31, 0) << true;
        QTest::newRow("31 left") << QPoint(-31, 0) << true;
        QTest::newRow("30 right") << QPoint(30, 0) << false;
        QTest::newRow("29 left") << QPoint(-29, 0) << false;
        QTest::newRow("20 across, 2 down") << QPoint(20, 2) << false;
        QTest::newRow("3 down") << QPoint(0, 3) << false;
        QTest::newRow("4 down") << QPoint(0, 4) << true;
        QTest::newRow("4 up") << QPoint(0, -4) << true;
    }

    void detaches()
    {
        QFETCH(QPoint, offset);
        QFETCH(bool, detaches);
        QCOMPARE(AppMenuWindow::detaches(offset), detaches);
    }
};

// Only static functions on plain geometry are called, so no application object is created.
QTEST_APPLESS_MAIN(TestPanelGeometry)
#include "tst_panelgeometry.moc"
