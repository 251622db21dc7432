// A new user adds a Google Drive account whose user belongs to a shared drive: the drive's row
// under Shared Drives opens on its files, and a file in it is renamed (F2) and moved to the Trash
// (Delete), both reaching the server, and a photo in it previews (Space) from its thumbnail link,
// all through the real program on a private desktop.
#include "desktoptest.h"
#include "fakeprocess.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace DesktopTest;

namespace {

// Data the server loads in initTestCase. It holds one file of the user's own and, in the shared
// drive, four entries. Their modification times fall in the order minutes.txt, budget.csv, Plans,
// photo.png, so newest first puts them in the row order the test walks with Down. The photo's
// content is given as base64 rather than text.
QByteArray fixture()
{
    // Built from plain literals: moc misreads a raw string holding "://". Newest first is the
    // order a new account shows.
    return QByteArrayLiteral(
        "{"
        "\"user\": {\"displayName\": \"Robin Example\", \"emailAddress\": \"robin@example.com\"},"
        "\"oauth\": {\"clientId\": \"desktop-client.apps.googleusercontent.com\", \"clientSecret\": "
        "\"desktop-secret\","
        "\"redirectUris\": [\"http://127.0.0.1:*\"], \"scope\": \"https://www.googleapis.com/auth/drive\"},"
        "\"drives\": [{\"id\": \"0ATeamDrive\", \"name\": \"Team Projects\"}],"
        "\"files\": ["
        "{\"id\": \"mine\", \"name\": \"my notes.txt\", \"content\": \"mine\"},"
        "{\"id\": \"teamMinutes\", \"name\": \"minutes.txt\", \"mimeType\": \"text/plain\", "
        "\"parents\": [\"0ATeamDrive\"], \"content\": \"met on Monday\", "
        "\"modifiedTime\": \"2025-05-03T09:00:00.000Z\"},"
        "{\"id\": \"teamBudget\", \"name\": \"budget.csv\", \"mimeType\": \"text/csv\", "
        "\"parents\": [\"0ATeamDrive\"], \"content\": \"item,cost\", "
        "\"modifiedTime\": \"2025-05-02T09:00:00.000Z\"},"
        "{\"id\": \"teamPlans\", \"name\": \"Plans\", \"mimeType\": \"application/vnd.google-apps.folder\", "
        "\"parents\": [\"0ATeamDrive\"], \"modifiedTime\": \"2025-05-01T09:00:00.000Z\"},"
        "{\"id\": \"teamPhoto\", \"name\": \"photo.png\", \"mimeType\": \"image/png\", "
        "\"parents\": [\"0ATeamDrive\"], \"modifiedTime\": \"2025-04-30T09:00:00.000Z\", "
        "\"contentBase64\": "
        "\"iVBORw0KGgoAAAANSUhEUgAAADAAAAAgCAIAAADbtmxLAAALYklEQVR42g3OgcbyCgCA4f9y3ms7kiSZlmmZyrRMy7RMy1SmZV"
        "qmZVqmZRpjjN3P+Z4reP4h/BAKhC/"
        "CByFDeCO8EBKEJ8IDIUK4I9wQAoQrwgXBQzgjHBFchAPCHsFG2CFsEUyEDcIaQUdYISwRVIQFwgxBQZgiTBAkhDHCCEFAGCIMEPo"
        "IPYQuQgfhv3+IP8QC8Yv4QcwQ34gvxATxifhAjBDviDfEAPGKeEH0EM+"
        "IR0QX8YC4R7QRd4hbRBNxg7hG1BFXiEtEFXGBOENUEKeIE0QJcYw4QhQQh4gDxD5iD7GL2EH8C0k/pALpi/"
        "RBypDeSC+"
        "kBOmJ9ECKkO5IN6QA6Yp0QfKQzkhHJBfpgLRHspF2SFskE2mDtEbSkVZISyQVaYE0Q1KQpkgTJAlpjDRCEpCGSAOkPlIPqYvUQfo"
        "LyT/kAvmL/EHOkN/IL+QE+Yn8QI6Q78g35AD5inxB9pDPyEdkF/"
        "mAvEe2kXfIW2QTeYO8RtaRV8hLZBV5gTxDVpCnyBNkCXmMPEIWkIfIA+Q+cg+5i9xB/"
        "gspP5QC5YvyQclQ3igvlATlifJAiVDuKDeUAOWKckHxUM4oRxQX5YCyR7FRdihbFBNlg7JG0VFWKEsUFWWBMkNRUKYoExQJZYwyQ"
        "hFQhigDlD5KD6WL0kH5C81/zAvmX+Yf5hnzN/MX84T5k/mDecT8zvzGPGB+ZX5h7jE/"
        "Mz8yd5kfmO+Z28x3zLfMTeYb5mvmOvMV8yVzlfmC+Yy5wnzKfMJcYj5mPmIuMB8yHzDvM+8x7zLvMP8LqT/"
        "UAvWL+kHNUN+oL9QE9Yn6QI1Q76g31AD1inpB9VDPqEdUF/"
        "WAuke1UXeoW1QTdYO6RtVRV6hLVBV1gTpDVVCnqBNUCXWMOkIVUIeoA9Q+ag+1i9pB/"
        "QtpP7QC7Yv2QcvQ3mgvtATtifZAi9DuaDe0AO2KdkHz0M5oRzQX7YC2R7PRdmhbNBNtg7ZG09FWaEs0FW2BNkNT0KZoEzQJbYw2Q"
        "hPQhmgDtD5aD62L1kH7C+k/9AL9i/5Bz9Df6C/0BP2J/kCP0O/oN/QA/"
        "Yp+QffQz+hHdBf9gL5Ht9F36Ft0E32DvkbX0VfoS3QVfYE+Q1fQp+gTdAl9jD5CF9CH6AP0PnoPvYveQf8LGT+"
        "MAuOL8cHIMN4YL4wE44nxwIgw7hg3jADjinHB8DDOGEcMF+"
        "OAscewMXYYWwwTY4OxxtAxVhhLDBVjgTHDUDCmGBMMCWOMMcIQMIYYA4w+Rg+ji9HB+"
        "AuZP8wC84v5wcww35gvzATzifnAjDDvmDfMAPOKecH0MM+"
        "YR0wX84C5x7Qxd5hbTBNzg7nG1DFXmEtMFXOBOcNUMKeYE0wJc4w5whQwh5gDzD5mD7OL2cH8C1k/rALri/"
        "XByrDeWC+"
        "sBOuJ9cCKsO5YN6wA64p1wfKwzlhHLBfrgLXHsrF2WFssE2uDtcbSsVZYSywVa4E1w1KwplgTLAlrjDXCErCGWAOsPlYPq4vVwfo"
        "L2T/sAvuL/cHOsN/YL+wE+4n9wI6w79g37AD7in3B9rDP2EdsF/"
        "uAvce2sXfYW2wTe4O9xtaxV9hLbBV7gT3DVrCn2BNsCXuMPcIWsIfYA+w+dg+7i93B/"
        "gs5P5wC54vzwclw3jgvnATnifPAiXDuODecAOeKc8HxcM44RxwX54Czx7FxdjhbHBNng7PG0XFWOEscFWeBM8NRcKY4ExwJZ4wzw"
        "hFwhjgDnD5OD6eL08H5C7k/3AL3i/vBzXDfuC/"
        "cBPeJ+8CNcO+"
        "4N9wA94p7wfVwz7hHXBf3gLvHtXF3uFtcE3eDu8bVcVe4S1wVd4E7w1Vwp7gTXAl3jDvCFXCHuAPcPm4Pt4vbwf0LnX6cCk5fTh9"
        "OGac3pxenhNOT04NTxOnO6cYp4HTldOHkcTpzOnJyOR047TnZnHactpxMThtOa046pxWnJSeV04LTjJPCacppwkniNOY04iRwGnI"
        "acOpz6nHqcupw+gt5P7wC74v3wcvw3ngvvATviffAi/DueDe8AO+Kd8Hz8M54RzwX74C3x7PxdnhbPBNvg7fG0/"
        "FWeEs8FW+BN8NT8KZ4EzwJb4w3whPwhngDvD5eD6+L18H7C/k//AL/i//Bz/Df+C/8BP+J/8CP8O/4N/wA/4p/wffwz/hHfBf/"
        "gL/Ht/F3+Ft8E3+Dv8bX8Vf4S3wVf4E/w1fwp/gTfAl/jD/CF/"
        "CH+AP8Pn4Pv4vfwf8LBT+CguBL8CHICN4EL4KE4EnwIIgI7gQ3goDgSnAh8AjOBEcCl+"
        "BAsCewCXYEWwKTYEOwJtAJVgRLApVgQTAjUAimBBMCiWBMMCIQCIYEA4I+QY+gS9Ah+"
        "AuFP8KC8Ev4IcwI34QvwoTwSfggjAjvhDfCgPBKeCH0CM+"
        "ER0KX8EC4J7QJd4RbQpNwQ7gm1AlXhEtClXBBOCNUCKeEE0KJcEw4IhQIh4QDwj5hj7BL2CH8C0U/ooLoS/"
        "QhyojeRC+"
        "ihOhJ9CCKiO5EN6KA6Ep0IfKIzkRHIpfoQLQnsol2RFsik2hDtCbSiVZESyKVaEE0I1KIpkQTIoloTDQiEoiGRAOiPlGPqEvUIfo"
        "LxT/igvhL/CHOiN/EL+KE+En8II6I78Q34oD4Snwh9ojPxEdil/"
        "hAvCe2iXfEW2KTeEO8JtaJV8RLYpV4QTwjVoinxBNiiXhMPCIWiIfEA+I+cY+4S9wh/"
        "gslP5KC5EvyIclI3iQvkoTkSfIgiUjuJDeSgORKciHxSM4kRxKX5ECyJ7FJdiRbEpNkQ7Im0UlWJEsSlWRBMiNRSKYkExKJZEwyI"
        "hFIhiQDkj5Jj6RL0iH5C6U/0oL0S/ohzUjfpC/"
        "ShPRJ+iCNSO+"
        "kN9KA9Ep6IfVIz6RHUpf0QLontUl3pFtSk3RDuibVSVekS1KVdEE6I1VIp6QTUol0TDoiFUiHpAPSPmmPtEvaIf0LZT+"
        "yguxL9iHLyN5kL7KE7En2IIvI7mQ3soDsSnYh88jOZEcyl+"
        "xAtiezyXZkWzKTbEO2JtPJVmRLMpVsQTYjU8imZBMyiWxMNiITyIZkA7I+WY+sS9Yh+wvlP/KC/Ev+Ic/"
        "I3+Qv8oT8Sf4gj8jv5DfygPxKfiH3yM/kR3KX/"
        "EC+J7fJd+RbcpN8Q74m18lX5EtylXxBPiNXyKfkE3KJfEw+IhfIh+QD8j55j7xL3iH/CxU/ioLiS/"
        "GhyCjeFC+"
        "KhOJJ8aCIKO4UN4qA4kpxofAozhRHCpfiQLGnsCl2FFsKk2JDsabQKVYUSwqVYkExo1AophQTColiTDGiECiGFAOKPkWPokvRofg"
        "LlT/KgvJL+aHMKN+UL8qE8kn5oIwo75Q3yoDySnmh9CjPlEdKl/"
        "JAuae0KXeUW0qTckO5ptQpV5RLSpVyQTmjVCinlBNKiXJMOaIUKIeUA8o+ZY+yS9mh/"
        "AtVP6qC6kv1ocqo3lQvqoTqSfWgiqjuVDeqgOpKdaHyqM5URyqX6kC1p7KpdlRbKpNqQ7Wm0qlWVEsqlWpBNaNSqKZUEyqJakw1o"
        "hKohlQDqj5Vj6pL1aH6C9U/6oL6S/2hzqjf1C/qhPpJ/aCOqO/"
        "UN+qA+kp9ofaoz9RHapf6QL2ntql31Ftqk3pDvabWqVfUS2qVekE9o1aop9QTaol6TD2iFqiH1APqPnWPukvdof4LNT+"
        "aguZL86HJaN40L5qE5knzoIlo7jQ3moDmSnOh8WjONEcal+"
        "ZAs6exaXY0WxqTZkOzptFpVjRLGpVmQTOjUWimNBMaiWZMM6IRaIY0A5o+TY+mS9Oh+"
        "Qu1P9qC9kv7oc1o37Qv2oT2SfugjWjvtDfagPZKe6H1aM+"
        "0R1qX9kC7p7Vpd7RbWpN2Q7um1WlXtEtalXZBO6NVaKe0E1qJdkw7ohVoh7QD2j5tj7ZL26H9739avW15rVrELAAAAABJRU5ErkJ"
        "ggg==\"}"
        "]}");
}

// Polls condition every 200 ms until timeoutMs has passed, then checks once more, so a condition
// that turns true during the last wait still counts. With the default 15000 ms that is about 75
// polls, and QTest::qWait keeps the event loop running between them.
template<typename F> bool waitFor(F condition, int timeoutMs = 15000)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (condition())
            return true;
        QTest::qWait(200);
    }
    return condition();
}

} // namespace

// Runs one scenario against a local server holding the fixture. The server, the temporary home and
// the program's process are members because initTestCase, the test, cleanup and cleanupTestCase
// all use them.
class DesktopSharedDriveTest : public QObject
{
    Q_OBJECT

private slots:
    // Order matters: the home and the server's address are set before the settings are synced and
    // the browser helper is given that home.
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // The server must be running before pointDriveAt takes its base address; on failure the
        // message carries the server's error.
        QVERIFY2(m_fake.start(fixture()), qPrintable(m_fake.error()));
        useHome(m_home.path());
        pointDriveAt(m_fake.base());
        // Written to disk before the program starts, since the program reads the settings from its
        // own process.
        settingsStore().sync();
        QVERIFY(installStandInBrowser(m_home.path()));
    }

    void openSharedDriveRenameAndTrash()
    {
        // The program's output goes to this test's output, which helps when a step times out.
        m_perchly.setProcessChannelMode(QProcess::ForwardedChannels);
        // PERCHLY_BINARY names the executable; if it is unset, the empty path fails to start and
        // waitForStarted fails the test.
        m_perchly.start(qEnvironmentVariable("PERCHLY_BINARY"), {});
        QVERIFY(m_perchly.waitForStarted());
        const QString window = waitForWindow(QStringLiteral("^Perchly$"));
        QVERIFY2(!window.isEmpty(), "the window did not appear");
        // Activates the window and waits until it is active so the keystrokes reach it.
        run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        QTest::qWait(1000);

        // Perchly ▸ Add Account ▸ Google Drive, then Continue on the notice.
        keys({QStringLiteral("alt+p")});
        // Return opens Add Account, then Down and Return choose Google Drive, and Tab and space
        // press Continue on the notice.
        keys({QStringLiteral("Return")});
        keys({QStringLiteral("Down"), QStringLiteral("Return")});
        QTest::qWait(800);
        keys({QStringLiteral("Tab"), QStringLiteral("space")});
        // The request for the shared drives shows the account was added; the pause after it lets
        // the rows appear before the screenshot.
        QVERIFY2(waitForRequest(QStringLiteral("/drive/v3/drives")), "the shared drives were not asked for");
        QTest::qWait(1500);
        screenshot(QStringLiteral("shareddrive-account-added"));

        // Home → the account; Down, Down → Shared Drives; Right opens it; Down → Team Projects;
        // Right opens the drive.
        keys({QStringLiteral("Home"), QStringLiteral("Down"), QStringLiteral("Down"),
              QStringLiteral("Right")});
        QTest::qWait(1000);
        keys({QStringLiteral("Down"), QStringLiteral("Right")});
        // Opening the drive lists its files with the drive's id in the query.
        QVERIFY2(waitForRequest(QStringLiteral("driveId=0ATeamDrive")), "the shared drive was not listed");
        QTest::qWait(1500);
        screenshot(QStringLiteral("shareddrive-opened"));

        // Its newest file first: F2 renames it.
        keys({QStringLiteral("Down"), QStringLiteral("F2")});
        QTest::qWait(800);
        screenshot(QStringLiteral("shareddrive-rename"));
        keys({QStringLiteral("ctrl+a")});
        type(QStringLiteral("minutes May.txt"));
        keys({QStringLiteral("Return")});
        // Polls the server's own record, so this passes only once the rename request has arrived
        // and been applied.
        QVERIFY2(waitFor([this] {
                     return remote(QStringLiteral("teamMinutes"))[u"name"].toString()
                         == QStringLiteral("minutes May.txt");
                 }),
                 "the new name did not reach the server");
        QTest::qWait(1000);
        screenshot(QStringLiteral("shareddrive-renamed"));

        // The next one, budget.csv: Delete asks, Return confirms, it goes to the Trash.
        keys({QStringLiteral("Down"), QStringLiteral("Delete")});
        QTest::qWait(800);
        screenshot(QStringLiteral("shareddrive-trash-question"));
        keys({QStringLiteral("Return")});
        QVERIFY2(waitFor([this] { return remote(QStringLiteral("teamBudget"))[u"trashed"].toBool(); }),
                 "the file did not reach the Trash");
        QTest::qWait(1000);
        screenshot(QStringLiteral("shareddrive-trashed"));
        // Only the chosen file went to the Trash; the renamed file and the folder Plans stay.
        QCOMPARE(remote(QStringLiteral("teamMinutes"))[u"trashed"].toBool(), false);
        QCOMPARE(remote(QStringLiteral("teamPlans"))[u"trashed"].toBool(), false);

        // Below Plans, the photo: Space previews it, from a thumbnail link that answers only
        // the account's token.
        keys({QStringLiteral("Down"), QStringLiteral("space")});
        // Status 200 on the thumbnail path means the request carried the account's token. A result
        // of 0 means no request has come yet, so the poll keeps waiting.
        QVERIFY2(waitFor([this] { return thumbnailStatus(QStringLiteral("teamPhoto")) == 200; }),
                 "the thumbnail was not read with the account's token");
        QTest::qWait(1000);
        screenshot(QStringLiteral("shareddrive-preview"));
        // Closes the preview.
        keys({QStringLiteral("Escape")});
    }

    // Runs after each test function; on failure it prints every request the server recorded, to
    // show where the scenario stopped.
    void cleanup()
    {
        if (QTest::currentTestFailed())
            qInfo().noquote() << "requests the fake Drive saw:\n"
                              << m_fake.get(QStringLiteral("/__control/log")).body;
    }

    // Runs even when the test failed, so the program is asked to quit in every case.
    void cleanupTestCase() { QVERIFY(quit(m_perchly)); }

private:
    bool waitForRequest(const QString &part)
    {
        // Matches part as plain bytes anywhere in the whole log, so both a path and a query
        // fragment such as driveId=0ATeamDrive work; it uses waitFor's 15 s limit.
        return waitFor(
            [&] { return m_fake.get(QStringLiteral("/__control/log")).body.contains(part.toUtf8()); });
    }

    // The status of the last request for the file's thumbnail; 0 when there was none.
    int thumbnailStatus(const QString &id)
    {
        // Walks the whole log and overwrites status on each match, so the last matching request
        // wins; for example, a 401 followed by a 200 gives 200.
        int status = 0;
        const QJsonArray log = m_fake.get(QStringLiteral("/__control/log")).json()[u"requests"].toArray();
        for (const QJsonValue &entry : log)
            if (entry[u"path"].toString() == QStringLiteral("/thumbnail/") + id)
                status = entry[u"status"].toInt();
        return status;
    }

    // The server's record of a file.
    QJsonObject remote(const QString &id)
    {
        // Reads the server's whole state on every call and returns the entry with that id. When
        // there is none, it returns an empty object, whose name reads as an empty string and whose
        // trashed reads as false.
        const QJsonObject state = m_fake.get(QStringLiteral("/__control/state")).json();
        for (const QJsonValue &file : state.value(QStringLiteral("files")).toArray())
            if (file[QStringLiteral("id")].toString() == id)
                return file.toObject();
        return {};
    }

    QTemporaryDir m_home;
    // Constructed in its Drive mode and started in initTestCase with the fixture.
    FakeProcess m_fake {FakeProcess::Drive};
    // Started inside the test and quit in cleanupTestCase, so it must outlive the test function.
    QProcess m_perchly;
};

// QTEST_MAIN sets up the application object and runs the private slots in declaration order.
QTEST_MAIN(DesktopSharedDriveTest)
#include "tst_desktop_shareddrive.moc"
