// Where the drop pane and its name labels go, for every location, screen edge and a few screens
// side by side (Qt's coordinates: y grows downwards, positions are top-left corners).
#include "droppane/droppanegeometry.h"

#include <QTest>

// Registered so the enum can be a QTest data column.
Q_DECLARE_METATYPE(DropPaneLocation)

namespace {
// A 1440×900 screen, a 1920×1080 one to its right, a 1280×1024 one to its left and lower down.
const QList<QRect> screens {QRect(0, 0, 1440, 900), QRect(1440, 0, 1920, 1080),
                            QRect(-1280, 200, 1280, 1024)};
// Every row places this 45×150 pane.
const QSize pane(45, 150);
} // namespace

class TestDropPaneGeometry : public QObject
{
    Q_OBJECT
private slots:
    void paneOrigin_data()
    {
        QTest::addColumn<DropPaneLocation>("location");
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QPoint>("origin");
        using L = DropPaneLocation;
        const QPoint first(700, 400);
        // On the first screen, right-hand x is 1440 − 45 = 1395, centred y is (900 − 150) / 2 =
        // 375, and bottom y is 900 − 150 = 750. At the cursor, x is 700 − 22 = 678 and y is 400 +
        // 30 = 430.
        QTest::newRow("topLeft") << L::topLeft << first << QPoint(0, 0);
        QTest::newRow("centerLeft") << L::centerLeft << first << QPoint(0, 375);
        QTest::newRow("bottomLeft") << L::bottomLeft << first << QPoint(0, 750);
        QTest::newRow("topRight") << L::topRight << first << QPoint(1395, 0);
        QTest::newRow("centerRight") << L::centerRight << first << QPoint(1395, 375);
        QTest::newRow("bottomRight on 1440x900") << L::bottomRight << first << QPoint(1395, 750);
        QTest::newRow("cursor: centred, 30 below") << L::cursor << first << QPoint(678, 430);

        // The screen under the pointer decides, wherever it lies.
        const QPoint second(2000, 100);
        QTest::newRow("second screen topLeft") << L::topLeft << second << QPoint(1440, 0);
        // On the second screen, x is 1440 + 1920 − 45 = 3315, y is 1080 − 150 = 930, and centred y
        // is (1080 − 150) / 2 = 465.
        QTest::newRow("second screen bottomRight") << L::bottomRight << second << QPoint(3315, 930);
        QTest::newRow("second screen centerLeft") << L::centerLeft << second << QPoint(1440, 465);
        const QPoint left(-600, 700);
        // The left screen spans x −1280..0 and y 200..1224. topRight x is 0 − 45 = −45, bottomLeft
        // y is 1224 − 150 = 1074, and the cursor row gives (−600 − 22, 700 + 30).
        QTest::newRow("left screen topRight") << L::topRight << left << QPoint(-45, 200);
        QTest::newRow("left screen bottomLeft") << L::bottomLeft << left << QPoint(-1280, 1074);
        QTest::newRow("left screen cursor") << L::cursor << left << QPoint(-622, 730);

        // At the cursor the pane stays on the pointer's screen.
        QTest::newRow("cursor at the left edge") << L::cursor << QPoint(3, 400) << QPoint(0, 430);
        QTest::newRow("cursor at the right edge") << L::cursor << QPoint(1430, 400) << QPoint(1395, 430);
        QTest::newRow("cursor at the bottom edge") << L::cursor << QPoint(700, 890) << QPoint(678, 750);
        QTest::newRow("cursor in the bottom-left corner") << L::cursor << QPoint(0, 899) << QPoint(0, 750);
        QTest::newRow("cursor at the seam between two screens")
            << L::cursor << QPoint(1441, 400) << QPoint(1440, 430);
        QTest::newRow("cursor at the left screen's right edge")
            << L::cursor << QPoint(-1, 900) << QPoint(-45, 930);
    }
    void paneOrigin()
    {
        QFETCH(DropPaneLocation, location);
        QFETCH(QPoint, pointer);
        QFETCH(QPoint, origin);
        // Returns an optional, which is empty when the pane cannot be placed.
        const auto placed = DropPaneGeometry::paneOrigin(location, pane, pointer, screens);
        QVERIFY(placed);
        QCOMPARE(*placed, origin);
        // Whatever the location, the pane lies wholly on the pointer's screen.
        const auto screen = std::find_if(screens.cbegin(), screens.cend(),
                                         [&](const QRect &r) { return r.contains(pointer); });
        // The search result is not checked against end, so every row here must have its pointer on
        // one of the screens.
        QVERIFY(screen->contains(QRect(*placed, pane)));
    }

    void paneStays_data()
    {
        QTest::addColumn<DropPaneLocation>("location");
        QTest::addColumn<QPoint>("pointer");
        QTest::newRow("none") << DropPaneLocation::none << QPoint(10, 10);
        // x −10 lies within the left screen's range, but y 10 lies above its top at 200, so the
        // pointer is on no screen.
        QTest::newRow("pointer on no screen") << DropPaneLocation::topLeft << QPoint(-10, 10);
        QTest::newRow("cursor, pointer on no screen") << DropPaneLocation::cursor << QPoint(5000, 10);
    }
    void paneStays()
    {
        QFETCH(DropPaneLocation, location);
        QFETCH(QPoint, pointer);
        QVERIFY(!DropPaneGeometry::paneOrigin(location, pane, pointer, screens));
    }

    void labelOrigin_data()
    {
        QTest::addColumn<QRect>("target");
        QTest::addColumn<QPoint>("origin");
        // Labels are 80×20. The first row puts the label at 45 + 20 = 65, while the flipped rows
        // end at the target's left edge: 1395 − 80 = 1315 and 3315 − 80 = 3235. Each label sits 2
        // below the target's top.
        QTest::newRow("pane at the left edge: right of the target")
            << QRect(0, 100, 45, 45) << QPoint(65, 102);
        QTest::newRow("pane at the right edge: flips to the left")
            << QRect(1395, 100, 45, 45) << QPoint(1315, 102);
        QTest::newRow("right edge of the second screen") << QRect(3315, 500, 45, 45) << QPoint(3235, 502);
        // To the right, the label would start at 1380 + 65 = 1445, beyond the first screen's edge
        // at 1440, so it goes left to 1380 − 80 = 1300.
        QTest::newRow("a label that would cross onto the next screen goes left")
            << QRect(1380, 10, 45, 45) << QPoint(1300, 12);
    }
    void labelOrigin()
    {
        QFETCH(QRect, target);
        QFETCH(QPoint, origin);
        QCOMPARE(DropPaneGeometry::labelOrigin(target, QSize(80, 20), screens), origin);
    }
};

// Only rectangle arithmetic is tested here, so no GUI application is needed.
QTEST_GUILESS_MAIN(TestDropPaneGeometry)
#include "tst_droppanegeometry.moc"
