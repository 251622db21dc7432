#include "../transfers/transfertestsupport.h"
#include "browser/filepromisemimedata.h"
#include "local/localaccountelement.h"
#include "local/localfileelement.h"
#include "transfers/downloadpaths.h"
#include "transfers/transfertracking.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// What a drag out of the outline offers other programs, with real transfer pipelines behind the
// promises (their service requests are played by the test).

namespace {
// A cloud file whose download goes under another name than its own (an exported document).
class ExportedElement : public TestCloudElement
{
public:
    using TestCloudElement::TestCloudElement;
    QString downloadName() const override { return name + QStringLiteral(".docx"); }
};

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below `folder`, relative to it, sorted.
QStringList filesBelow(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

QStringList alertTexts()
{
    QStringList out;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("alert") && w->isVisible())
            out << w->accessibleName() + QLatin1Char('|') + w->accessibleDescription();
    }
    return out;
}

void closeAlerts()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("alert"))
            w->close();
    }
}
} // namespace

class TestFilePromise : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeBackend> m_backend;
    std::unique_ptr<TransferPipeline> m_pipeline;

    QString staging() const { return m_dir->path() + QStringLiteral("/staging"); }
    QString target() const { return m_dir->path() + QStringLiteral("/target"); }

private slots:
    void init()
    {
        TransferTracking::resetForTesting();
        resetTransferSettings();
        m_dir = std::make_unique<QTemporaryDir>();
        QDir(m_dir->path()).mkpath(QStringLiteral("target"));
        DownloadPaths::setDownloadsDirectoryForTesting(
            QUrl::fromLocalFile(m_dir->path() + QStringLiteral("/dl")));
        FilePromiseMimeData::setStagingRootForTesting(staging());
        m_backend = std::make_unique<FakeBackend>();
        m_pipeline = std::make_unique<TransferPipeline>(m_backend.get(), 3);
        m_backend->pipeline = m_pipeline.get();
    }
    void cleanup()
    {
        closeAlerts();
        m_pipeline.reset();
        m_backend.reset();
        DownloadPaths::resetForTesting();
        FilePromiseMimeData::setStagingRootForTesting(QString());
    }

    void promiseNames_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("cloud file: its download name")
            << QStringLiteral("exported") << QStringLiteral("Plan.docx");
        QTest::newRow("cloud folder") << QStringLiteral("cloud") << QStringLiteral("Plan");
        QTest::newRow("other element: its name") << QStringLiteral("plain") << QStringLiteral("Plan");
        QTest::newRow("no element") << QStringLiteral("none") << QStringLiteral("FileFromPerchly");
    }
    void promiseNames()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        FileElementPtr element;
        if (kind == QLatin1String("exported"))
            element = std::make_shared<ExportedElement>(m_pipeline.get(), QStringLiteral("1"),
                                                        QStringLiteral("Plan"), false);
        else if (kind == QLatin1String("cloud"))
            element = makeElement(m_pipeline.get(), QStringLiteral("Plan"), true);
        else if (kind == QLatin1String("plain"))
            element = std::make_shared<FileElement>(QUuid(), QStringLiteral("1"), QStringLiteral("Plan"),
                                                    QString(), false);
        QCOMPARE(FilePromiseMimeData::promiseFileName(element.get()), expected);
        if (element) {
            const PromisedFile promise = FilePromiseMimeData::promiseFor(element);
            QCOMPARE(promise.fileName, expected);
            QCOMPARE(promise.isFolder, element->isFolder);
        }
    }

    // Local rows leave as their files; direct save only for a single promise, which is the only
    // thing the protocol can name.
    void offeredFormats_data()
    {
        QTest::addColumn<int>("localRows");
        QTest::addColumn<int>("cloudRows");
        QTest::addColumn<bool>("directSave");
        QTest::newRow("one local") << 1 << 0 << false;
        QTest::newRow("one cloud") << 0 << 1 << true;
        QTest::newRow("two cloud") << 0 << 2 << false;
        QTest::newRow("local and cloud") << 1 << 1 << false;
    }
    void offeredFormats()
    {
        QFETCH(int, localRows);
        QFETCH(int, cloudRows);
        QFETCH(bool, directSave);
        QFile(target() + QStringLiteral("/local.txt")).open(QIODevice::WriteOnly);
        auto root = std::make_shared<LocalAccountElement>(QUuid::createUuid(), QFile::encodeName(target()));
        FilePromiseMimeData data(nullptr);
        for (int i = 0; i < localRows; ++i)
            data.addElement(
                LocalFileElement::create(QFile::encodeName(target() + QStringLiteral("/local.txt")), root));
        for (int i = 0; i < cloudRows; ++i)
            data.addElement(makeElement(m_pipeline.get(), QStringLiteral("c%1.txt").arg(i)));
        QCOMPARE(data.hasPromises(), cloudRows > 0);
        // A single promise goes by direct save alone: a target that speaks it would otherwise take
        // the file list, which it asks for while the pointer merely passes over it.
        QCOMPARE(data.hasFormat(QStringLiteral("text/uri-list")), !directSave);
        QCOMPARE(data.hasFormat(FilePromiseMimeData::directSaveFormat), directSave);
        QCOMPARE(data.offersDirectSave(), directSave);
        if (cloudRows == 0) {
            // Nothing to download: the real file at once.
            QCOMPARE(data.urls(), QList<QUrl> {QUrl::fromLocalFile(target() + QStringLiteral("/local.txt"))});
            QVERIFY(m_backend->downloads.isEmpty());
        }
    }

    // The delayed file list: the first request downloads every promise while the program keeps
    // running; a failed download leaves nothing under its name and is not in the answer.
    void delayedFileList()
    {
        auto good = makeElement(m_pipeline.get(), QStringLiteral("good.txt"));
        auto bad = makeElement(m_pipeline.get(), QStringLiteral("bad.txt"));
        FilePromiseMimeData data(nullptr);
        data.addLocalFile(QUrl::fromLocalFile(target() + QStringLiteral("/mine.txt")));
        data.addElement(good);
        data.addElement(bad);
        QVERIFY(m_backend->downloads.isEmpty()); // nothing before the target asks

        bool playedDuringRequest = false;
        QTimer::singleShot(0, this, [&] {
            // Runs inside the request's own loop: both downloads have started and wait.
            playedDuringRequest = m_backend->runningDownloads().size() == 2;
            m_backend->completeDownload(m_backend->downloadIndex(QStringLiteral("good.txt")), "good bytes");
            m_backend->failDownload(m_backend->downloadIndex(QStringLiteral("bad.txt")),
                                    QStringLiteral("network down"));
        });
        const QList<QUrl> urls = data.urls();
        QVERIFY(playedDuringRequest);

        QCOMPARE(urls.size(), 2);
        QCOMPARE(urls.first(), QUrl::fromLocalFile(target() + QStringLiteral("/mine.txt")));
        QVERIFY(urls.at(1).isLocalFile());
        QCOMPARE(urls.at(1).fileName(), QStringLiteral("good.txt"));
        QCOMPARE(readAll(urls.at(1).toLocalFile()), QByteArray("good bytes"));
        // Neither the final name nor a partial file of the failed one is left behind.
        QCOMPARE(filesBelow(staging()),
                 QStringList {QDir(staging()).relativeFilePath(urls.at(1).toLocalFile())});
        QCOMPARE(bad->transferStatus.transferState(), TransferState::error);

        // The user hears which one failed and why.
        QTRY_COMPARE(alertTexts().size(), 1);
        QVERIFY(alertTexts().first().contains(QStringLiteral("bad.txt")));
        QVERIFY(alertTexts().first().contains(QStringLiteral("network down")));

        // The same drag asked again: the same answer, nothing downloaded twice.
        QCOMPARE(data.urls(), urls);
        QCOMPARE(m_backend->downloads.size(), 2);
    }

    // Rows of the same name arrive as two files, not one over the other.
    void delayedFileListSameNames()
    {
        FilePromiseMimeData data(nullptr);
        auto a = std::make_shared<TestCloudElement>(m_pipeline.get(), QStringLiteral("a"),
                                                    QStringLiteral("x.txt"), false);
        auto b = std::make_shared<TestCloudElement>(m_pipeline.get(), QStringLiteral("b"),
                                                    QStringLiteral("x.txt"), false);
        data.addElement(a);
        data.addElement(b);
        m_backend->autoComplete = true;
        const QList<QUrl> urls = data.urls();
        QCOMPARE(urls.size(), 2);
        QVERIFY(urls.at(0) != urls.at(1));
        QVERIFY(QFile::exists(urls.at(0).toLocalFile()));
        QVERIFY(QFile::exists(urls.at(1).toLocalFile()));
    }

    // What the target wrote back into the direct-save property, and what it gets as answer.
    void directSaveAnswers_data()
    {
        QTest::addColumn<QString>("destination"); // relative to the target folder, or a URL
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("landsAs"); // empty: nothing is downloaded
        QTest::newRow("free name") << QStringLiteral("Plan.docx") << QByteArray("S")
                                   << QStringLiteral("Plan.docx");
        QTest::newRow("name taken: never over the user's file")
            << QStringLiteral("taken.txt") << QByteArray("S") << QStringLiteral("taken (1).txt");
        QTest::newRow("another machine: target falls back")
            << QStringLiteral("sftp://host/home/u/Plan.docx") << QByteArray("F") << QString();
        QTest::newRow("missing folder")
            << QStringLiteral("nowhere/Plan.docx") << QByteArray("E") << QString();
        QTest::newRow("nothing written") << QString() << QByteArray("E") << QString();
    }
    void directSaveAnswers()
    {
        QFETCH(QString, destination);
        QFETCH(QByteArray, answer);
        QFETCH(QString, landsAs);
        FakeBackend::writeTo(target() + QStringLiteral("/taken.txt"), "the user's own");
        m_backend->autoComplete = true;
        m_backend->content = "downloaded";
        const auto element = makeElement(m_pipeline.get(), QStringLiteral("Plan.docx"));
        FilePromiseMimeData data(nullptr);
        data.addElement(element);

        QUrl url;
        if (destination.contains(QLatin1Char(':')))
            url = QUrl(destination);
        else if (!destination.isEmpty())
            url = QUrl::fromLocalFile(target() + QLatin1Char('/') + destination);
        QCOMPARE(data.answerDirectSave(url), answer);
        // The target may ask again; the file is written once.
        QCOMPARE(data.answerDirectSave(url), answer);
        if (landsAs.isEmpty()) {
            QTest::qWait(20);
            QVERIFY(m_backend->downloads.isEmpty());
            QCOMPARE(filesBelow(target()), QStringList {QStringLiteral("taken.txt")});
        } else {
            QTRY_VERIFY(QFile::exists(target() + QLatin1Char('/') + landsAs));
            QCOMPARE(readAll(target() + QLatin1Char('/') + landsAs), QByteArray("downloaded"));
        }
        QCOMPARE(readAll(target() + QStringLiteral("/taken.txt")), QByteArray("the user's own"));
    }

    // A direct save that started and then failed: nothing under the name, and the user is told.
    void directSaveFailure()
    {
        const auto element = makeElement(m_pipeline.get(), QStringLiteral("Plan.docx"));
        FilePromiseMimeData data(nullptr);
        data.addElement(element);
        const QString path = target() + QStringLiteral("/Plan.docx");
        QCOMPARE(data.answerDirectSave(QUrl::fromLocalFile(path)), QByteArray("S"));
        QCOMPARE(m_backend->downloads.size(), 1);
        m_backend->failDownload(0, QStringLiteral("quota exceeded"));
        QCOMPARE(filesBelow(target()), QStringList());
        QTRY_COMPARE(alertTexts().size(), 1);
        QVERIFY(alertTexts().first().contains(QStringLiteral("quota exceeded")));
    }

    void directSaveRefusedAtOnce()
    {
        auto element = makeElement(m_pipeline.get(), QStringLiteral("Plan.docx"));
        m_backend->refusedDownloads.insert(element->id);
        FilePromiseMimeData data(nullptr);
        data.addElement(element);
        QCOMPARE(data.answerDirectSave(QUrl::fromLocalFile(target() + QStringLiteral("/Plan.docx"))),
                 QByteArray("E"));
        QCOMPARE(filesBelow(target()), QStringList());
    }

    // Without a drag source to talk to (not offered, or no X11 display) nothing is received and the
    // caller learns why.
    void directSaveDropWithoutSource()
    {
        QMimeData plain;
        plain.setText(QStringLiteral("just text"));
        QMimeData offering;
        offering.setData(FilePromiseMimeData::directSaveFormat, QByteArray());
        QVERIFY(!DirectSave::offered(&plain));
        QVERIFY(!DirectSave::offered(nullptr));
        QVERIFY(DirectSave::offered(&offering));
        for (const QMimeData *data :
             {static_cast<const QMimeData *>(&plain), static_cast<const QMimeData *>(&offering)}) {
            bool called = false;
            DirectSave::receive(data, [&](const QList<QUrl> &files, const QStringList &errors) {
                called = true;
                QVERIFY(files.isEmpty());
                QCOMPARE(errors.size(), 1);
            });
            QVERIFY(called);
        }
    }

    void dropsFolderMadeOnDemand()
    {
        const QByteArray saved = qgetenv("TMPDIR");
        QVERIFY(QDir().mkpath(m_dir->path() + QStringLiteral("/tmp")));
        qputenv("TMPDIR", QFile::encodeName(m_dir->path() + QStringLiteral("/tmp")));
        const QString drops = DirectSave::dropsDirectory();
        qputenv("TMPDIR", saved);
        QCOMPARE(drops, m_dir->path() + QStringLiteral("/tmp/Drops"));
        QVERIFY(QFileInfo(drops).isDir());
    }
};

QTEST_MAIN(TestFilePromise)
#include "tst_filepromise.moc"
