/*
 * Qt Test cases that drive the browser's alert, prompt, dropdown and upload dialogs and the
 * display-name escaping, checking what each dialog shows, where it appears and what its completion
 * receives. Application-modal dialogs block inside the call, so answerModalSoon arms a zero-delay
 * timer before the call; the timer finds the active modal widget, optionally inspects it, and
 * clicks a button by its object name. Window-modal sheets return at once, so tests find them with
 * sheetOn and answer them directly. Each test starts with no browser window registered and ends by
 * deleting every top-level widget, so a dialog left open never reaches the next case.
 */
#include "browser/alertutil.h"
#include "browser/filenametextfield.h"
#include "browser/masterreplaceviewcontroller.h"
#include "browser/resources.h"
#include "browser/uploadchooser.h"
#include "browser/widgetdialogs.h"
#include "model/displayname.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// The three ways a test replies: the button named alertButton0, the one named alertButton1, or the
// Escape key.
enum class Answer { first, second, escape };

// Clicks the chosen button by object name, or sends Escape to the dialog. QVERIFY returns early
// from this void helper, so a missing dialog or button fails the current test without
// dereferencing a null pointer.
void answer(QDialog *dialog, Answer how)
{
    QVERIFY(dialog);
    if (how == Answer::escape) {
        QTest::keyClick(dialog, Qt::Key_Escape);
        return;
    }
    const QString name =
        how == Answer::first ? QStringLiteral("alertButton0") : QStringLiteral("alertButton1");
    auto *button = dialog->findChild<QPushButton *>(name);
    QVERIFY(button);
    button->click();
}

// Answers the application-modal dialog that the next statement runs.
void answerModalSoon(Answer how, std::function<void(QDialog *)> inspect = {})
{
    // A zero-delay timer fires only when the event loop runs again, which happens inside the modal
    // loop of the dialog the caller opens next; arming it before that call is what lets the lambda
    // see the dialog. The captures are by value because the lambda outlives this function.
    QTimer::singleShot(0, qApp, [how, inspect] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        // QFAIL here only returns from the lambda, so callers also keep a seen flag or a result
        // that stays unset when no modal dialog appeared.
        if (!dialog) {
            QFAIL("no modal dialog");
            return;
        }
        // The inspection runs before the answer, while the dialog and its child widgets still
        // exist.
        if (inspect)
            inspect(dialog);
        answer(dialog, how);
    });
}

// Sheets are looked up as children named alert of the window they belong to; a null result means
// no sheet is attached to that window.
QDialog *sheetOn(QWidget *window)
{
    return window->findChild<QDialog *>(QStringLiteral("alert"));
}

} // namespace

// Registering these types lets the _data columns and QFETCH carry them as QVariant values.
Q_DECLARE_METATYPE(Answer)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<int>)

class TestDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initPerchlyResources(); }
    // Clearing the registered browser window before every test keeps one case's window from
    // deciding where the next case's dialogs appear.
    void init() { AlertUtil::setBrowserWindow(nullptr); }
    void cleanup()
    {
        // Every top-level widget, including any dialog a test left open, is scheduled for
        // deletion, and the deferred deletes are flushed at once; without sendPostedEvents they
        // would wait for an event loop that may not run before the next test.
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *w : windows)
            w->deleteLater();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // One row has informative text and is answered by the button; the other has an empty string
    // and is answered by Escape, which must also close a single-button alert.
    void alertShowsTextsAndOneButton_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Answer>("how");
        QTest::newRow("button") << QStringLiteral("The folder is gone.") << Answer::first;
        QTest::newRow("escape, no informative text") << QString() << Answer::escape;
    }
    void alertShowsTextsAndOneButton()
    {
        QFETCH(QString, text);
        QFETCH(Answer, how);
        // seen proves the inspecting timer ran; if no modal dialog appeared, the checks inside
        // would never execute and the test would otherwise pass.
        bool seen = false;
        answerModalSoon(how, [&](QDialog *dialog) {
            seen = true;
            QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
            QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("alertMessage"))->text(),
                     QStringLiteral("Unable to move"));
            auto *informative = dialog->findChild<QLabel *>(QStringLiteral("alertInformativeText"));
            // With an empty informative text, either a missing label or an empty one passes.
            QCOMPARE(informative ? informative->text() : QString(), text);
            // Exactly one button exists, so a single-button alert adds no Cancel of its own.
            QCOMPARE(dialog->findChildren<QPushButton *>().size(), 1);
            QCOMPARE(dialog->findChild<QPushButton *>(QStringLiteral("alertButton0"))->text(),
                     QStringLiteral("OK"));
        });
        AlertUtil::alert(QStringLiteral("Unable to move"), text, QStringLiteral("OK"));
        QVERIFY(seen);
    }

    void noticeReturnsTheButton_data()
    {
        QTest::addColumn<Answer>("how");
        QTest::addColumn<int>("expected");
        // The returned code is 1000 for the first button and 1001 for the second; Escape maps to
        // the second, so a dismissed notice reads as the second choice.
        QTest::newRow("first") << Answer::first << 1000;
        QTest::newRow("second") << Answer::second << 1001;
        QTest::newRow("escape is the second") << Answer::escape << 1001;
    }
    void noticeReturnsTheButton()
    {
        QFETCH(Answer, how);
        QFETCH(int, expected);
        answerModalSoon(how, [](QDialog *dialog) {
            auto *first = dialog->findChild<QPushButton *>(QStringLiteral("alertButton0"));
            QCOMPARE(first->text(), QStringLiteral("OK"));
            QVERIFY(first->isDefault());
            QCOMPARE(dialog->findChild<QPushButton *>(QStringLiteral("alertButton1"))->text(),
                     QStringLiteral("Not OK, disable this functionality"));
        });
        QCOMPARE(AlertUtil::notice(QStringLiteral("Viewing Dropbox Files in the Browser"),
                                   QStringLiteral("text"), QStringLiteral("OK"),
                                   QStringLiteral("Not OK, disable this functionality")),
                 expected);
    }

    // Where a dialog appears: the named window, else the browser window, else application-modal.
    void presentation_data()
    {
        QTest::addColumn<bool>("giveWindow");
        QTest::addColumn<bool>("setBrowser");
        QTest::newRow("named window wins over the browser window") << true << true;
        QTest::newRow("browser window") << false << true;
        QTest::newRow("no window: application-modal") << false << false;
    }
    void presentation()
    {
        QFETCH(bool, giveWindow);
        QFETCH(bool, setBrowser);
        QWidget browser;
        QWidget other;
        // row sits inside other, so passing row checks that the sheet attaches to the top-level
        // window containing the given widget, not to the widget itself.
        auto *row = new QWidget(&other);
        browser.show();
        other.show();
        if (setBrowser)
            AlertUtil::setBrowserWindow(&browser);
        std::optional<int> response;
        const auto completion = [&](int r) { response = r; };

        // With neither a window nor a browser window the dialog runs application-modally and
        // blocks. The answer must be queued beforehand, and the response is already set when the
        // call returns.
        if (!giveWindow && !setBrowser) {
            answerModalSoon(Answer::second, [](QDialog *dialog) {
                QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
            });
            AlertUtil::twoButtonDialog(nullptr, QStringLiteral("Title"), QStringLiteral("Text"),
                                       QStringLiteral("OK"), QStringLiteral("Cancel"), completion);
            QCOMPARE(response, std::optional<int>(1001));
            return;
        }
        AlertUtil::twoButtonDialog(giveWindow ? row : nullptr, QStringLiteral("Title"),
                                   QStringLiteral("Text"), QStringLiteral("OK"), QStringLiteral("Cancel"),
                                   completion);
        // The expected owner is row's top-level window when a window is given, even with a browser
        // window registered; otherwise it is the browser window.
        QWidget *expectedWindow = giveWindow ? &other : &browser;
        QDialog *sheet = sheetOn(expectedWindow);
        QVERIFY(sheet);
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        QVERIFY(sheet->isVisible());
        // The other window must carry no sheet, so the dialog is attached to exactly one window.
        QVERIFY(!sheetOn(giveWindow ? &browser : &other));
        // The sheet is window-modal and returns at once, so nothing has been answered yet.
        QVERIFY(!response); // the call returned before the answer
        answer(sheet, Answer::first);
        QCOMPARE(response, std::optional<int>(1000));
        // The sheet goes away asynchronously after it is answered, so the test polls instead of
        // checking at once.
        QTRY_VERIFY(!sheetOn(expectedWindow));
    }

    // The name field's first selection: the name up to its extension for file names, all otherwise.
    void inputSelection_data()
    {
        // Examples: report.pdf selects report; archive.tar.gz selects archive.tar because only the
        // last dot counts; a leading or trailing dot selects the whole name, and so does any name
        // when isFilename is false.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isFilename");
        QTest::addColumn<QString>("selected");
        QTest::newRow("extension") << QStringLiteral("report.pdf") << true << QStringLiteral("report");
        QTest::newRow("last extension only")
            << QStringLiteral("archive.tar.gz") << true << QStringLiteral("archive.tar");
        QTest::newRow("no extension") << QStringLiteral("Photos") << true << QStringLiteral("Photos");
        QTest::newRow("dot file") << QStringLiteral(".bashrc") << true << QStringLiteral(".bashrc");
        QTest::newRow("trailing dot") << QStringLiteral("notes.") << true << QStringLiteral("notes.");
        QTest::newRow("not a file name")
            << QStringLiteral("untitled.folder") << false << QStringLiteral("untitled.folder");
    }
    void inputSelection()
    {
        QFETCH(QString, name);
        QFETCH(bool, isFilename);
        QFETCH(QString, selected);
        QWidget window;
        window.show();
        // hasFocus only becomes true in an active window, so the test waits for activation before
        // polling for focus.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        AlertUtil::twoButtonInputDialog(&window, QStringLiteral("Rename"), std::nullopt, name,
                                        QStringLiteral("OK"), isFilename, {});
        QDialog *sheet = sheetOn(&window);
        QVERIFY(sheet);
        auto *field = sheet->findChild<QLineEdit *>(QStringLiteral("alertTextField"));
        QVERIFY(field);
        QCOMPARE(field->text(), name);
        // Focus arrives after the sheet is shown, so it is polled; the selection is checked only
        // once focus has arrived.
        QTRY_VERIFY(field->hasFocus());
        QCOMPARE(field->selectedText(), selected);
        QCOMPARE(field->selectionStart(), 0);
        // The completion passed here was empty, so rejecting the sheet also closes it without a
        // callback.
        sheet->reject();
    }

    void inputAnswers_data()
    {
        QTest::addColumn<Answer>("how");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("OK gives the edited text")
            << Answer::first << std::optional<QString>(QStringLiteral("May.pdf"));
        QTest::newRow("Cancel gives nothing") << Answer::second << std::optional<QString>();
        QTest::newRow("Escape gives nothing") << Answer::escape << std::optional<QString>();
    }
    // The field is edited before answering, so OK must report the current text, May.pdf, not the
    // initial April.pdf. Cancel and Escape both give nullopt, and calls confirms the completion
    // runs exactly once per answer.
    void inputAnswers()
    {
        QFETCH(Answer, how);
        QFETCH(std::optional<QString>, expected);
        QWidget window;
        window.show();
        int calls = 0;
        std::optional<QString> received;
        AlertUtil::twoButtonInputDialog(&window, QStringLiteral("Rename"), QStringLiteral("Enter a name"),
                                        QStringLiteral("April.pdf"), QStringLiteral("OK"), true,
                                        [&](const std::optional<QString> &text) {
                                            ++calls;
                                            received = text;
                                        });
        QDialog *sheet = sheetOn(&window);
        QVERIFY(sheet);
        QCOMPARE(sheet->findChild<QPushButton *>(QStringLiteral("alertButton1"))->text(),
                 QStringLiteral("Cancel"));
        sheet->findChild<QLineEdit *>(QStringLiteral("alertTextField"))->setText(QStringLiteral("May.pdf"));
        answer(sheet, how);
        QCOMPARE(calls, 1);
        QCOMPARE(received, expected);
    }

    // With a null window the input dialog is application-modal, so the call blocks until the
    // queued answer, and the completion has already run when it returns; the unedited default text
    // comes back.
    void inputWithoutWindowRunsModally()
    {
        std::optional<QString> received;
        bool called = false;
        answerModalSoon(Answer::first, [](QDialog *dialog) {
            QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
            QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("alertTextField"))->text(),
                     QStringLiteral("untitled folder"));
        });
        AlertUtil::twoButtonInputDialog(nullptr, QStringLiteral("New Folder"), std::nullopt,
                                        QStringLiteral("untitled folder"), QStringLiteral("OK"), false,
                                        [&](const std::optional<QString> &text) {
                                            called = true;
                                            received = text;
                                        });
        QVERIFY(called);
        QCOMPARE(received, std::optional<QString>(QStringLiteral("untitled folder")));
    }

    void dropdownAnswers_data()
    {
        QTest::addColumn<Answer>("how");
        QTest::addColumn<std::optional<int>>("expected");
        QTest::newRow("OK gives the chosen index") << Answer::first << std::optional<int>(2);
        QTest::newRow("Cancel gives nothing") << Answer::second << std::optional<int>();
    }
    void dropdownAnswers()
    {
        QFETCH(Answer, how);
        QFETCH(std::optional<int>, expected);
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // received starts at -1, a value neither expected result has, so an unchanged value shows
        // that the completion never ran.
        std::optional<int> received = -1;
        const QStringList options {QStringLiteral("Work"), QStringLiteral("Home"), QStringLiteral("Photos")};
        AlertUtil::twoButtonDropdownDialog(&window, QStringLiteral("Choose a destination"), std::nullopt,
                                           options, QStringLiteral("Move"),
                                           [&](std::optional<int> index) { received = index; });
        QDialog *sheet = sheetOn(&window);
        QVERIFY(sheet);
        auto *popUp = sheet->findChild<QComboBox *>(QStringLiteral("alertPopUpButton"));
        QVERIFY(popUp);
        QCOMPARE(popUp->count(), 3);
        QCOMPARE(popUp->itemText(1), QStringLiteral("Home"));
        // The pop-up starts on the first option and takes focus. Choosing index 2 before answering
        // makes OK report 2, while Cancel reports nullopt.
        QCOMPARE(popUp->currentIndex(), 0);
        QTRY_VERIFY(popUp->hasFocus());
        popUp->setCurrentIndex(2);
        answer(sheet, how);
        QCOMPARE(received, expected);
    }

    // Focus arriving by click or by the window coming back leaves the user's caret alone.
    void filenameFieldFocusReasons()
    {
        // Tab focus selects the stem, report of report.pdf, while a focus-in for
        // ActiveWindowFocusReason or MouseFocusReason keeps the caret where the user left it.
        QWidget window;
        auto *other = new QLineEdit(&window);
        auto *field = new FilenameTextField(QStringLiteral("report.pdf"), &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Focusing another field first makes the next setFocus a real focus change, so the tab
        // reason reaches the field.
        other->setFocus();
        field->setFocus(Qt::TabFocusReason);
        QCOMPARE(field->selectedText(), QStringLiteral("report"));

        field->setCursorPosition(3);
        // Sending focus events directly tests how the field handles each reason without relying on
        // the window manager.
        QFocusEvent comeBack(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
        QApplication::sendEvent(field, &comeBack);
        QVERIFY(!field->hasSelectedText());
        QCOMPARE(field->cursorPosition(), 3);

        QFocusEvent click(QEvent::FocusIn, Qt::MouseFocusReason);
        QApplication::sendEvent(field, &click);
        QVERIFY(!field->hasSelectedText());
    }

    void widgetDialogsUseTheBrowserWindow()
    {
        WidgetDialogs dialogs;
        // The stack-allocated WidgetDialogs is installed as the process-wide Dialogs instance, so
        // it must be uninstalled before this function returns.
        Dialogs::setInstance(&dialogs);
        QWidget browser;
        browser.show();
        dialogs.setBrowserWindow(&browser);
        QCOMPARE(dialogs.browserWindow(), &browser);

        std::optional<QString> received;
        // Calls through Dialogs::instance take no window argument, so the sheet must land on the
        // browser window set on the WidgetDialogs object.
        Dialogs::instance()->twoButtonInputDialog(
            QStringLiteral("New File"), std::nullopt, QStringLiteral("untitledFile.txt"),
            QStringLiteral("OK"), false, [&](const std::optional<QString> &text) { received = text; });
        QDialog *sheet = sheetOn(&browser);
        QVERIFY(sheet);
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        answer(sheet, Answer::first);
        QCOMPARE(received, std::optional<QString>(QStringLiteral("untitledFile.txt")));

        // askToReplace opens a MasterReplaceViewController reachable through current(); it is
        // closed here before the instance is cleared.
        Dialogs::instance()->askToReplace({QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt"))},
                                          [](ReplaceResponse, const QList<QUrl> &) {});
        QVERIFY(MasterReplaceViewController::current());
        MasterReplaceViewController::current()->close();
        // Clearing the instance leaves no pointer to the destroyed dialogs object for later tests.
        Dialogs::setInstance(nullptr);
    }

    void browserWindowIsHeldWeakly()
    {
        // Deleting the widget must clear the stored pointer, so browserWindow never returns a
        // dangling window.
        auto *browser = new QWidget;
        AlertUtil::setBrowserWindow(browser);
        delete browser;
        QCOMPARE(AlertUtil::browserWindow(), nullptr);
    }

    void flashFadesInAndLeavesNoEffect()
    {
        QWidget window;
        auto *name = new QLabel(QStringLiteral("May.pdf"), &window);
        window.show();
        AlertUtil::flashView(name);
        // flashView puts a QGraphicsOpacityEffect on the view that starts near 0.3 opacity, and
        // the effect is gone once the fade has finished.
        auto *effect = qobject_cast<QGraphicsOpacityEffect *>(name->graphicsEffect());
        QVERIFY(effect);
        QVERIFY(qAbs(effect->opacity() - 0.3) < 0.05);

        // A second flash while the first runs replaces it: one animation, one effect, and it ends clean.
        AlertUtil::flashView(name);
        auto *second = qobject_cast<QGraphicsOpacityEffect *>(name->graphicsEffect());
        QVERIFY(second);
        QVERIFY(qAbs(second->opacity() - 0.3) < 0.05);
        // Flushing deferred deletes removes anything the first flash scheduled for deletion, so a
        // count of one shows that the first animation was replaced rather than left running.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(name->findChildren<QPropertyAnimation *>().size(), 1);
        // The five-second timeout lets the fade run to its end; afterwards neither the effect nor
        // any animation remains on the label.
        QTRY_VERIFY_WITH_TIMEOUT(!name->graphicsEffect(), 5000);
        QTRY_COMPARE(name->findChildren<QPropertyAnimation *>().size(), 0);

        // A null view must be accepted without crashing.
        AlertUtil::flashView(nullptr);
    }

    // A permanent act is confirmed with Cancel as the default: Return alone declines it.
    void destructiveDefaultsToCancel_data()
    {
        QTest::addColumn<bool>("destructive");
        QTest::addColumn<int>("returnGives");
        QTest::newRow("ordinary confirmation") << false << 1000;
        QTest::newRow("permanent deletion") << true << 1001;
    }
    // Return triggers the default button. It yields 1000 for an ordinary two-button dialog and
    // 1001 for a destructive one, whose second button, Cancel, is the default.
    void destructiveDefaultsToCancel()
    {
        QFETCH(bool, destructive);
        QFETCH(int, returnGives);
        std::optional<int> response;
        std::optional<bool> cancelIsDefault;
        // Capturing by reference holds because the dialog opens and closes inside run below,
        // before these locals go out of scope.
        QTimer::singleShot(0, qApp, [&] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            cancelIsDefault = dialog->findChild<QPushButton *>(QStringLiteral("alertButton1"))->isDefault();
            QTest::keyClick(dialog, Qt::Key_Return);
        });
        // Both functions take the same arguments, so one pointer selects between them and the rest
        // of the test is shared.
        const auto run = destructive ? &AlertUtil::destructiveDialog : &AlertUtil::twoButtonDialog;
        run(nullptr, QStringLiteral("Delete a.txt?"), QStringLiteral("The item will be permanently deleted."),
            QStringLiteral("Delete"), QStringLiteral("Cancel"), [&](int r) { response = r; });
        // A nullopt here means the timer found no modal dialog.
        QCOMPARE(cancelIsDefault, std::optional<bool>(destructive));
        QCOMPARE(response, std::optional<int>(returnGives));
    }

    // However long a name or a message, the dialog and its buttons stay on the screen.
    void longTextsStayOnTheScreen_data()
    {
        // Rows are a name of 255 n characters and a path of 40 folder segments, neither of which
        // should need scrolling, and 300 error lines, which should go into a scroll area.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("255-byte name") << QStringLiteral("The name \u201C") + QString(255, u'n')
                + QStringLiteral("\u201D cannot be used.")
                                       << false;
        QTest::newRow("a long path") << QStringLiteral("/home/user/")
                + QStringList(40, QStringLiteral("folder")).join(u'/')
                                     << false;
        QStringList lines;
        for (int i = 0; i < 300; ++i)
            lines << QStringLiteral("file-%1.txt: Permission denied").arg(i);
        QTest::newRow("300 failed items") << lines.join(u'\n') << true;
    }
    void longTextsStayOnTheScreen()
    {
        QFETCH(QString, text);
        QFETCH(bool, scrolls);
        bool seen = false;
        answerModalSoon(Answer::first, [&](QDialog *dialog) {
            seen = true;
            // The limits are the screen's available geometry, not the full screen size.
            const QRect available = dialog->screen()->availableGeometry();
            QVERIFY2(dialog->width() <= available.width(), qPrintable(QString::number(dialog->width())));
            QVERIFY2(dialog->height() <= available.height(), qPrintable(QString::number(dialog->height())));
            auto *ok = dialog->findChild<QPushButton *>(QStringLiteral("alertButton0"));
            // The OK button's rectangle, mapped into dialog coordinates, must lie wholly inside
            // the dialog.
            QVERIFY(dialog->rect().contains(QRect(ok->mapTo(dialog, QPoint()), ok->size())));
            QCOMPARE(dialog->findChild<QWidget *>(QStringLiteral("alertTextScrollArea")) != nullptr, scrolls);
            // Wrapped, not cut off at the label's edge.
            auto *label = dialog->findChild<QLabel *>(QStringLiteral("alertInformativeText"));
            // Measuring the text with word wrap at the label's width and a very tall bound gives
            // the width the text needs; a result wider than the label means some unbreakable run
            // would be cut off.
            const QRect needed =
                QFontMetrics(label->font())
                    .boundingRect(QRect(0, 0, label->width(), 100000), Qt::TextWordWrap, label->text());
            QVERIFY2(needed.width() <= label->width(), qPrintable(QString::number(needed.width())));
        });
        AlertUtil::alert(QStringLiteral("Unable to rename"), text, QStringLiteral("OK"));
        QVERIFY(seen);
    }

    // Characters that reorder or hide text are shown as escapes; line breaks of a message stay.
    void hiddenCharactersAreShown()
    {
        bool seen = false;
        answerModalSoon(Answer::first, [&](QDialog *dialog) {
            seen = true;
            const QString title = dialog->findChild<QLabel *>(QStringLiteral("alertMessage"))->text();
            QCOMPARE(title, QStringLiteral("Delete evil\\u202Egpj.exe?"));
            const QString text = dialog->findChild<QLabel *>(QStringLiteral("alertInformativeText"))->text();
            QCOMPARE(text, QStringLiteral("first line\nsecond\\u0009line"));
            QVERIFY(!dialog->windowTitle().contains(QChar(0x202E)));
        });
        AlertUtil::alert(QStringLiteral("Delete evil\u202Egpj.exe?"),
                         QStringLiteral("first line\nsecond\tline"), QStringLiteral("OK"));
        QVERIFY(seen);
    }

    // A prompt is an ordinary dialog: its title in the title bar only, no warning image, a labelled
    // field, and no minimise or maximise button.
    void promptsLookLikePrompts()
    {
        QWidget window;
        window.show();
        AlertUtil::twoButtonInputDialog(&window, QStringLiteral("New Folder"), std::nullopt,
                                        QStringLiteral("untitled folder"), QStringLiteral("OK"), false, {});
        QDialog *sheet = sheetOn(&window);
        QVERIFY(sheet);
        QCOMPARE(sheet->windowTitle(), QStringLiteral("New Folder"));
        // A prompt has no alertMessage label, shows no pixmap on any label, and its field has a
        // label whose buddy is that field.
        QVERIFY(!sheet->findChild<QLabel *>(QStringLiteral("alertMessage")));
        for (const QLabel *label : sheet->findChildren<QLabel *>())
            QVERIFY2(label->pixmap().isNull(), "a prompt shows no warning image");
        auto *field = sheet->findChild<QLineEdit *>(QStringLiteral("alertTextField"));
        bool labelled = false;
        for (const QLabel *label : sheet->findChildren<QLabel *>())
            labelled = labelled || label->buddy() == field;
        QVERIFY(labelled);
        const Qt::WindowFlags flags = sheet->windowFlags();
        // CustomizeWindowHint turns off the default title-bar buttons, so the absence of the
        // minimise and maximise hints is what decides whether those buttons appear.
        QVERIFY(flags & Qt::CustomizeWindowHint);
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        sheet->reject();
    }

    // The upload chooser takes files and folders together; its button keeps saying "Upload".
    void uploadChooserTakesFilesAndFolders()
    {
        // The temporary directory holds one folder, Photos, and one empty file, a.txt, so the view
        // must list exactly two rows.
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("Photos")));
        QFile file(dir.path() + QStringLiteral("/a.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        UploadChooser chooser;
        chooser.setDirectory(dir.path());
        QList<QUrl> chosen;
        connect(&chooser, &UploadChooser::chosen, this, [&](const QList<QUrl> &urls) { chosen = urls; });
        chooser.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chooser));
        auto *view = chooser.findChild<QListView *>(QStringLiteral("listView"));
        QVERIFY(view);
        // The file system model fills in asynchronously, so the row count is polled.
        QTRY_COMPARE(view->model()->rowCount(view->rootIndex()), 2);
        view->selectAll();
        auto *box = chooser.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        QPushButton *accept = nullptr;
        // The accept button is found by its role, not its text, because its text is what the test
        // checks.
        for (QAbstractButton *b : box->buttons()) {
            if (box->buttonRole(b) == QDialogButtonBox::AcceptRole)
                accept = qobject_cast<QPushButton *>(b);
        }
        QVERIFY(accept);
        // The text is polled after the selection, so any update the selection triggers has run;
        // with a folder and a file both selected it must read Upload and stay enabled.
        QTRY_COMPARE(accept->text(), QStringLiteral("Upload"));
        QVERIFY(accept->isEnabled());
        QTest::mouseClick(accept, Qt::LeftButton);
        // The order of the chosen URLs is not fixed, so they are sorted before comparing.
        std::sort(chosen.begin(), chosen.end());
        QCOMPARE(chosen,
                 (QList<QUrl> {QUrl::fromLocalFile(dir.path() + QStringLiteral("/Photos")),
                               QUrl::fromLocalFile(dir.path() + QStringLiteral("/a.txt"))}));
        // Accepting emits chosen and hides the chooser.
        QVERIFY(!chooser.isVisible());
    }

    // How a name is shown: whatever draws nothing or reorders its neighbours becomes a visible
    // escape; everything else, emoji sequences included, is shown as it is.
    void displayNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QStringLiteral("Report 2024 (final).pdf")
                               << QStringLiteral("Report 2024 (final).pdf");
        QTest::newRow("accents and scripts")
            << QStringLiteral("café ñ 日本 עברית") << QStringLiteral("café ñ 日本 עברית");
        QTest::newRow("right-to-left override")
            << QStringLiteral("evil\u202Egpj.exe") << QStringLiteral("evil\\u202Egpj.exe");
        QTest::newRow("isolates and marks")
            << QStringLiteral("a\u2067b\u200Fc\u061Cd") << QStringLiteral("a\\u2067b\\u200Fc\\u061Cd");
        QTest::newRow("zero-width space and byte order mark")
            << QStringLiteral("pay\u200Bpal\uFEFF") << QStringLiteral("pay\\u200Bpal\\uFEFF");
        QTest::newRow("newline and tab")
            << QStringLiteral("two\nlines\tand tab") << QStringLiteral("two\\u000Alines\\u0009and tab");
        QTest::newRow("delete and C1 control")
            << QStringLiteral("a\u007Fb\u0085c") << QStringLiteral("a\\u007Fb\\u0085c");
        QTest::newRow("tag character outside the BMP")
            << QStringLiteral("x") + QString::fromUcs4(U"\U000E0041") << QStringLiteral("x\\U000E0041");
        QTest::newRow("emoji sequence kept")
            << QString::fromUcs4(U"\U0001F468\u200D\U0001F469\u200D\U0001F467")
            << QString::fromUcs4(U"\U0001F468\u200D\U0001F469\u200D\U0001F467");
        QTest::newRow("joiner between letters shown")
            << QStringLiteral("ab\u200Dcd") << QStringLiteral("ab\\u200Dcd");
    }
    void displayNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        // displayName escapes newlines as well, as the newline row shows, while displayText keeps
        // them; names containing a newline skip the second check because their two shown forms
        // differ.
        QCOMPARE(displayName(name), shown);
        // A message keeps its line breaks and escapes the rest alike.
        if (!name.contains(u'\n'))
            QCOMPARE(displayText(QString(name + QStringLiteral("\n") + name)),
                     QString(shown + QStringLiteral("\n") + shown));
    }
};

// QTEST_MAIN supplies main and runs each private slot as a test; the moc include is needed because
// the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
