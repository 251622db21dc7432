/*
 * Exercises the Get Info window and its view controller with Qt Test. Each x_data slot feeds rows
 * to slot x through QFETCH to check the static helpers for dates, sizes, kinds and frame
 * placement. The other slots build FileElement trees with element() and check four things:
 * display() fills and clears every label, a late icon completion only lands on the element still
 * shown, showInfo() keeps one window per element, and closing a window releases its element.
 * initTestCase fixes the locale so the expected English strings match, and init clears defaults
 * and remembered frames before every test so placement always starts from nothing.
 */
#include "browser/getinfoviewcontroller.h"
#include "browser/getinfowindow.h"
#include "browser/resources.h"
#include "settings/defaults.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QTimeZone>

namespace {

// Builds a bare shared FileElement with a null uuid and the name passed as both of the first two
// strings. Dates and size default to absent, which lets tests check the fields that must stay
// empty.
FileElementPtr element(const QString &name, bool isFolder, std::optional<QDateTime> modified = std::nullopt,
                       std::optional<QDateTime> created = std::nullopt,
                       std::optional<quint64> size = std::nullopt)
{
    return std::make_shared<FileElement>(QUuid(), name, name, QString(), isFolder, modified, created, size);
}

// An element whose image arrives later, as a cloud icon does.
class LateIconElement : public FileElement
{
public:
    // A non-folder with no dates or size, named "late" with "late.png" as its second string.
    LateIconElement()
        : FileElement(QUuid(), QStringLiteral("late"), QStringLiteral("late.png"), QString(), false)
    {
    }
    // Set by each rowIcon call, so a test can fire it later or copy it before a newer call
    // replaces it.
    IconCompletion pending;
    // Empty, so the view has no image until the stored completion is fired.
    QIcon icon() override { return {}; }
    QIcon rowIcon(IconCompletion completion) override
    {
        pending = std::move(completion);
        return {};
    }
};

// A 32 by 32 red pixmap gives a non-null icon, so applying it makes the image view's pixmap
// non-null.
QIcon solidIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::red);
    return QIcon(pixmap);
}

} // namespace

class TestGetInfo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Test mode points QStandardPaths at test locations rather than the user's own.
        QStandardPaths::setTestModeEnabled(true);
        initPerchlyResources();
        // US English makes weekday and month names, AM/PM and the comma thousands separator match
        // the expected strings.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        installInfoPresenter();
    }
    // Runs before every test: resetting defaults undoes the setEnabled call in
    // oneWindowPerElement, and forgetting frames leaves rememberedFrame empty so no placement
    // depends on an earlier test's window.
    void init()
    {
        Defaults::resetForTesting();
        GetInfoWindow::forgetRememberedFrames();
    }

    // Rows give weekday, month name, day, year, then a 12-hour time. 0:30 shows as 12:30 AM and
    // 12:00 shows as 12:00 PM.
    void dates_data()
    {
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<QString>("expected");
        QTest::newRow("afternoon") << QDateTime(QDate(2024, 3, 5), QTime(15, 7))
                                   << QStringLiteral("Tuesday, March 5, 2024 at 3:07 PM");
        QTest::newRow("midnight") << QDateTime(QDate(2023, 12, 31), QTime(0, 30))
                                  << QStringLiteral("Sunday, December 31, 2023 at 12:30 AM");
        QTest::newRow("noon") << QDateTime(QDate(2024, 7, 14), QTime(12, 0))
                              << QStringLiteral("Sunday, July 14, 2024 at 12:00 PM");
        // Stored in UTC, shown in local time.
        QTest::newRow("utc") << QDateTime(QDate(2024, 3, 5), QTime(15, 7)).toUTC()
                             << QStringLiteral("Tuesday, March 5, 2024 at 3:07 PM");
    }
    void dates()
    {
        QFETCH(QDateTime, date);
        QFETCH(QString, expected);
        QCOMPARE(GetInfoViewController::formattedDate(date), expected);
    }

    // The brief text uses decimal units with one decimal place: 1234567 gives 1.2 MB and
    // 5000000000 gives 5.0 GB. Counts under a kilobyte stay in bytes, zero included. The full text
    // gives the exact count with separators and repeats the brief form as the on-disk size.
    void sizes_data()
    {
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<QString>("brief");
        QTest::addColumn<QString>("full");
        QTest::newRow("megabytes") << quint64(1234567) << QStringLiteral("1.2 MB")
                                   << QStringLiteral("1,234,567 bytes (1.2 MB on disk)");
        QTest::newRow("bytes") << quint64(512) << QStringLiteral("512 bytes")
                               << QStringLiteral("512 bytes (512 bytes on disk)");
        QTest::newRow("empty file") << quint64(0) << QStringLiteral("0 bytes")
                                    << QStringLiteral("0 bytes (0 bytes on disk)");
        // 5000000000 is above the 32-bit range, so this row needs the quint64 column.
        QTest::newRow("decimal gigabytes") << quint64(5000000000) << QStringLiteral("5.0 GB")
                                           << QStringLiteral("5,000,000,000 bytes (5.0 GB on disk)");
    }
    void sizes()
    {
        QFETCH(quint64, bytes);
        QFETCH(QString, brief);
        QFETCH(QString, full);
        QCOMPARE(GetInfoViewController::byteCountText(bytes), brief);
        QCOMPARE(GetInfoViewController::sizeDescription(bytes), full);
    }

    // The extension is matched without regard to case, so SCAN.PDF reads like May.pdf. An unknown
    // or missing extension gives an empty string, and a folder is "Folder" even when its name
    // holds a period.
    void kinds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<QString>("expected");
        QTest::newRow("pdf") << QStringLiteral("May.pdf") << false << QStringLiteral("PDF document");
        QTest::newRow("upper-case extension")
            << QStringLiteral("SCAN.PDF") << false << QStringLiteral("PDF document");
        QTest::newRow("unknown extension") << QStringLiteral("data.zzqqx") << false << QString();
        QTest::newRow("folder") << QStringLiteral("Photos") << true << QStringLiteral("Folder");
        QTest::newRow("folder with a period") << QStringLiteral("v1.2") << true << QStringLiteral("Folder");
        // A file is never called a folder, extension or not.
        QTest::newRow("file without extension") << QStringLiteral("notes") << false << QString();
    }
    void kinds()
    {
        QFETCH(QString, name);
        QFETCH(bool, isFolder);
        QFETCH(QString, expected);
        // kindDescription takes the element by reference, so the shared pointer is dereferenced.
        QCOMPARE(GetInfoViewController::kindDescription(*element(name, isFolder)), expected);
    }

    void displayFillsEveryField()
    {
        const QDateTime created(QDate(2024, 3, 5), QTime(15, 7));
        const QDateTime modified(QDate(2024, 5, 1), QTime(9, 45));
        // Builds Work, then Plans inside it, then May.pdf inside Plans, through the parent links
        // set below.
        const FileElementPtr root = element(QStringLiteral("Work"), true);
        const FileElementPtr plans = element(QStringLiteral("Plans"), true);
        const FileElementPtr may = element(QStringLiteral("May.pdf"), false, modified, created, 1234567);
        plans->parent = root;
        may->parent = plans;

        QWidget window;
        // Parented to window, so the controller is deleted with it at the end of the test.
        auto *info = new GetInfoViewController(&window);
        info->display(may);
        QCOMPARE(window.windowTitle(), QStringLiteral("May.pdf Info"));
        QCOMPARE(info->filenameField->text(), QStringLiteral("May.pdf"));
        // The where label joins the names from the top of the parent chain down to the element
        // with the U+25B8 separator.
        QCOMPARE(info->whereLabel->text(), QStringLiteral("Work \u25B8 Plans \u25B8 May.pdf"));
        QCOMPARE(info->createdLabel->text(), QStringLiteral("Tuesday, March 5, 2024 at 3:07 PM"));
        QCOMPARE(info->modifiedLabel->text(), QStringLiteral("Wednesday, May 1, 2024 at 9:45 AM"));
        // The header field must show the same text as the modified label.
        QCOMPARE(info->modifiedHeaderField->text(), info->modifiedLabel->text());
        QCOMPARE(info->sizeField->text(), QStringLiteral("1.2 MB"));
        QCOMPARE(info->sizeLabel->text(), QStringLiteral("1,234,567 bytes (1.2 MB on disk)"));
        QCOMPARE(info->kindLabel->text(), QStringLiteral("PDF document"));
        QVERIFY(!info->fileImageView->pixmap().isNull());

        // Shown again for an element without dates or size: nothing of the previous one remains.
        info->display(plans);
        QCOMPARE(window.windowTitle(), QStringLiteral("Plans Info"));
        QCOMPARE(info->whereLabel->text(), QStringLiteral("Work \u25B8 Plans"));
        QCOMPARE(info->kindLabel->text(), QStringLiteral("Folder"));
        // Each failing label is named by its objectName in the failure message.
        for (QLabel *field : {info->createdLabel, info->modifiedLabel, info->modifiedHeaderField,
                              info->sizeField, info->sizeLabel})
            QVERIFY2(field->text().isEmpty(), qPrintable(field->objectName()));
    }

    void lateImageOnlyForTheElementShown()
    {
        QWidget window;
        auto *info = new GetInfoViewController(&window);
        const auto late = std::make_shared<LateIconElement>();
        info->display(late);
        // Null because icon() is empty. pending is set because display() asked for rowIcon.
        QVERIFY(info->fileImageView->pixmap().isNull());
        QVERIFY(late->pending);
        // Fired while late is still the element shown, so the image is filled.
        late->pending(solidIcon());
        QVERIFY(!info->fileImageView->pixmap().isNull());

        // A completion that arrives after the view moved on to another element changes nothing.
        const auto again = std::make_shared<LateIconElement>();
        // Showing late again stores a fresh completion, copied as stale before display(again)
        // replaces what is shown. again's own icon is still pending, so the image stays null.
        info->display(late);
        const auto stale = late->pending;
        info->display(again);
        QVERIFY(info->fileImageView->pixmap().isNull());
        // A completion for late must not touch a view that now shows again.
        stale(solidIcon());
        QVERIFY(info->fileImageView->pixmap().isNull());
    }

    // All rows use a 1000 by 800 area and a 300 by 200 size. A cascade steps 22 down and right, so
    // 100,100 becomes 122,122. From 300,590 the step gives y 612, and 612 + 200 passes 800, so y
    // restarts at 0. From 690,590 both edges overflow, giving 0,0. Beside goes 140 past the right
    // edge: 100 + 300 + 140 = 540. When that overflows, x is pushed back to 1000 - 300 = 700. If
    // 700 is not right of the remembered x, y steps down 28, so 100 becomes 128, or wraps to 0
    // from 590.
    void cascade_data()
    {
        QTest::addColumn<QRect>("remembered");
        QTest::addColumn<bool>("cascade");
        QTest::addColumn<QRect>("expected");
        const QSize size(300, 200);
        QTest::newRow("cascade: down and right")
            << QRect(100, 100, 300, 200) << true << QRect(QPoint(122, 122), size);
        QTest::newRow("cascade past the corner starts again at the top left")
            << QRect(690, 590, 300, 200) << true << QRect(QPoint(0, 0), size);
        QTest::newRow("cascade past the bottom starts again at the top")
            << QRect(300, 590, 300, 200) << true << QRect(QPoint(322, 0), size);
        QTest::newRow("beside: to the right")
            << QRect(100, 100, 300, 200) << false << QRect(QPoint(540, 100), size);
        QTest::newRow("beside, pushed back past the previous: one step down")
            << QRect(750, 100, 250, 200) << false << QRect(QPoint(700, 128), size);
        QTest::newRow("beside, already at the right edge: one step down")
            << QRect(700, 100, 300, 200) << false << QRect(QPoint(700, 128), size);
        QTest::newRow("beside, stepping past the bottom starts again at the top")
            << QRect(700, 590, 300, 200) << false << QRect(QPoint(700, 0), size);
        QTest::newRow("beside, pushed back but not past it")
            << QRect(300, 100, 300, 200) << false << QRect(QPoint(700, 100), size);
    }
    void cascade()
    {
        QFETCH(QRect, remembered);
        QFETCH(bool, cascade);
        QFETCH(QRect, expected);
        // Static, so no window is needed. It takes the remembered frame, the new size, the
        // available area and the mode.
        QCOMPARE(GetInfoWindow::cascadedFrame(remembered, QSize(300, 200), QRect(0, 0, 1000, 800), cascade),
                 expected);
    }

    // Opening many windows one after another never puts one exactly on top of another.
    void manyWindowsNeverStack_data()
    {
        QTest::addColumn<bool>("cascade");
        QTest::newRow("beside") << false;
        QTest::newRow("cascading") << true;
    }
    // Starts at 350,300 and feeds each result back as the remembered frame for 15 steps. Every
    // frame must stay inside the area and no top-left may repeat, wrap-arounds included.
    void manyWindowsNeverStack()
    {
        QFETCH(bool, cascade);
        const QRect available(0, 0, 1000, 800);
        QRect frame(350, 300, 300, 200);
        // Holds every top-left seen so far, seeded with the start.
        QSet<std::pair<int, int>> seen {{frame.x(), frame.y()}};
        for (int i = 0; i < 15; ++i) {
            frame = GetInfoWindow::cascadedFrame(frame, frame.size(), available, cascade);
            QVERIFY(available.contains(frame));
            QVERIFY2(!seen.contains({frame.x(), frame.y()}), qPrintable(QString::number(i)));
            seen.insert({frame.x(), frame.y()});
        }
    }

    // The window closes with Escape and with Ctrl+W.
    void closesFromTheKeyboard_data()
    {
        QTest::addColumn<QKeySequence>("keys");
        QTest::newRow("Escape") << QKeySequence(Qt::Key_Escape);
        QTest::newRow("Ctrl+W") << QKeySequence(Qt::CTRL | Qt::Key_W);
    }
    void closesFromTheKeyboard()
    {
        QFETCH(QKeySequence, keys);
        const FileElementPtr a = element(QStringLiteral("a.txt"), false);
        a->showInfo();
        // showInfo stores the window in getInfoWindow, and the cast checks that it is a
        // GetInfoWindow.
        auto *window = qobject_cast<GetInfoWindow *>(a->getInfoWindow.get());
        QVERIFY(window);
        // Waits until the window is active so the key events reach it.
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTest::keySequence(window, keys);
        // Polls because the close can take effect only after events are processed.
        QTRY_VERIFY(!window->isVisible());
    }

    // A name that reorders itself or spans lines is shown with its hidden characters visible.
    void hiddenCharactersShown()
    {
        // The name holds U+202E. The expected title and field show it as the six visible
        // characters of its escape, a backslash followed by u202E.
        const FileElementPtr a = element(QStringLiteral("evil\u202Egpj.exe"), false);
        a->showInfo();
        auto *window = qobject_cast<GetInfoWindow *>(a->getInfoWindow.get());
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("evil\\u202Egpj.exe Info"));
        QCOMPARE(window->viewController()->filenameField->text(), QStringLiteral("evil\\u202Egpj.exe"));
    }

    void oneWindowPerElement_data()
    {
        QTest::addColumn<bool>("cascade");
        QTest::newRow("beside") << false;
        QTest::newRow("cascading") << true;
    }
    void oneWindowPerElement()
    {
        QFETCH(bool, cascade);
        // Set before any window opens, so the second window's placement uses this mode.
        Defaults::cascadeGetInfo().setEnabled(cascade);
        const FileElementPtr a = element(QStringLiteral("a.txt"), false);
        const FileElementPtr b = element(QStringLiteral("b.txt"), false);
        a->showInfo();
        auto *first = qobject_cast<GetInfoWindow *>(a->getInfoWindow.get());
        QVERIFY(first);
        QVERIFY(first->isVisible());
        QCOMPARE(first->windowTitle(), QStringLiteral("a.txt Info"));
        // Remembered per screen, and set once the first window is shown.
        const std::optional<QRect> firstFrame = GetInfoWindow::rememberedFrame(first->screen());
        QVERIFY(firstFrame);

        a->showInfo();
        // A second showInfo on the same element keeps the window it already has.
        QCOMPARE(a->getInfoWindow.get(), first);

        b->showInfo();
        auto *second = qobject_cast<GetInfoWindow *>(b->getInfoWindow.get());
        QVERIFY(second);
        QVERIFY(second != first);
        const QRect available = second->screen()->availableGeometry();
        // The second window must sit where cascadedFrame puts it, given the first window's
        // remembered frame and the second window's own size and screen. That spot then becomes the
        // remembered frame.
        const QRect expected = GetInfoWindow::cascadedFrame(*firstFrame, second->size(), available, cascade);
        QCOMPARE(second->pos(), expected.topLeft());
        QCOMPARE(GetInfoWindow::rememberedFrame(second->screen())->topLeft(), expected.topLeft());
    }

    // An element and its window do not keep each other alive once the window is closed.
    void closedWindowLetsTheElementGo()
    {
        FileElementPtr a = element(QStringLiteral("a.txt"), false);
        // A weak reference watches a's lifetime without extending it.
        const FileElementWeak weak = a;
        a->showInfo();
        QPointer<QObject> window = a->getInfoWindow.get();
        QVERIFY(window);
        auto *info = qobject_cast<GetInfoWindow *>(window.data())->viewController();
        QCOMPARE(info->fileElement, a);
        qobject_cast<QWidget *>(window.data())->close();
        // Closing clears the controller's reference to the element.
        QVERIFY(!info->fileElement);
        a.reset();
        // With a's last strong reference gone, nothing kept by the closed window may still own the
        // element.
        QVERIFY(weak.expired());
        // Flushing deferred deletions destroys the window, and the QPointer then turns null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!window);
    }
};

// Supplies main and the application object the widget tests need.
QTEST_MAIN(TestGetInfo)
#include "tst_getinfo.moc"
