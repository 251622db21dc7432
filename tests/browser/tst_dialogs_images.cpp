/*
 * Checks that every image name in imageNames ships as a resource SVG with a 0,0 to 16,16 view box,
 * loads through builtinIcon, and draws something visible that is not a filled square. It also
 * checks that the images folder holds no file outside that list and the window icon. The data
 * function makes one row per name, so a failure reports the name. initTestCase runs before every
 * row so the ":/images" paths resolve.
 */
#include "browser/resources.h"
#include "model/fileelement.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTest>

// The named images the program refers to, by where they are used.
static const char *const imageNames[] = {
    // Account roots and placeholders.
    "threeHorizontalDotsTemplate",
    "threeDots",
    "driveGlyph",
    "driveGlyphTemplate",
    "dropboxGlyph",
    "dropboxGlyphTemplate",
    "starFolder",
    "starTemplate",
    "uploadFileTemplate",
    // Dropbox kinds.
    "audio",
    "code",
    "doc",
    "file",
    "folder",
    "image",
    "movie",
    "pdf",
    "ppt",
    "proj",
    "sharedFolder",
    "spreadsheet",
    "txt",
    "zip",
    "psd",
    "url",
    // Drive special folders and type icons.
    "sharedWithMe",
    "starred",
    "sharedDrive",
    "sharedDrives",
    "myDrive",
    "driveTrash",
    "drive-vnd.google-apps.spreadsheet",
    "drive-vnd.openxmlformats-officedocument.spreadsheetml.sheet",
    "drive-vnd.google-apps.document",
    "drive-msword",
    "drive-vnd.google-apps.presentation",
    "drive-vnd.openxmlformats-officedocument.presentationml.presentation",
    "drive-vnd.google-apps.folder",
    "drive-vnd.google-apps.folder+shared",
    "drive-vnd.google-apps.map",
    "drive-pdf",
    "drive-image",
    "drive-code",
    "drive-zip",
    "drive-epub+zip",
    "drive-x-x509-ca-cert",
    "drive-vnd.android.package-archive",
    "drive-audio",
    "drive-x-m4a",
    "drive-video",
    "drive-app-octet-stream",
    "drive-octet-stream",
    // Row status and hover buttons, toolbar commands.
    "xTemplate",
    "downCaretTemplate",
    "bangTemplate",
    "touchBarDownloadTemplate",
    "touchBarUploadTemplate",
    "showInFinderTemplate",
    // Sort orders.
    "sortAzTemplate",
    "sortZaTemplate",
    "sortRecentTemplate",
    "sortRecent10Template",
    // Drop pane brands.
    "driveIcon",
    "dropboxIconWithBackground",
    // Tray status and window switch.
    "statusTemplate",
    "statusInProgressTemplate",
    "toWindowTemplate",
};

class TestImages : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before any data row, so every resource path lookup below can resolve.
    void initTestCase() { initPerchlyResources(); }

    void everyNameDraws_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : imageNames)
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void everyNameDraws()
    {
        QFETCH(QString, name);
        // For "pdf" the path is ":/images/pdf.svg"; builtinIcon gets the same bare name, so both
        // lookups must agree.
        const QString path = QStringLiteral(":/images/") + name + QStringLiteral(".svg");
        QVERIFY2(QFile::exists(path), qPrintable(path));
        QSvgRenderer renderer(path);
        QVERIFY(renderer.isValid());
        // The drawing area must be exactly 16 by 16; the icon is then drawn at 32 by 32, twice
        // that size.
        QCOMPARE(renderer.viewBox(), QRect(0, 0, 16, 16));

        const QIcon icon = builtinIcon(name);
        QVERIFY(!icon.isNull());
        // Converting to ARGB32 makes pixel() return plain ARGB values for qAlpha, whatever format
        // the pixmap came back in.
        const QImage image = icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(32, 32));
        // Counts pixels with any alpha above zero, out of 32 * 32 = 1024.
        int painted = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                painted += qAlpha(image.pixel(x, y)) > 0;
        }
        // Visible, and not a filled square.
        QVERIFY2(painted > 32, qPrintable(QString::number(painted)));
        // More than 32 lit pixels, about one row's worth, counts as visible; all 1024 lit means a
        // filled square, which only the brand image with its own background may be.
        QVERIFY2(painted < 32 * 32 || name == QStringLiteral("dropboxIconWithBackground"),
                 qPrintable(QString::number(painted)));
    }

    // Every shipped image is one the program names.
    void noStrayImages()
    {
        // Each listed name plus ".svg", then the window icon. The final size check relies on these
        // being distinct: with no duplicates, equal counts plus the contains check mean both sets
        // match.
        QStringList known;
        for (const char *name : imageNames)
            known << QString::fromLatin1(name) + QStringLiteral(".svg");
        // The program's own icon, which the windows carry; it is not drawn in rows.
        known << QStringLiteral("com.vantrelso.Perchly.svg");
        const QStringList shipped = QDir(QStringLiteral(":/images")).entryList(QDir::Files);
        for (const QString &file : shipped)
            QVERIFY2(known.contains(file), qPrintable(file));
        // Catches a listed name with no shipped file, which the loop above cannot see.
        QCOMPARE(shipped.size(), known.size());
    }
};

QTEST_MAIN(TestImages)
#include "tst_dialogs_images.moc"
