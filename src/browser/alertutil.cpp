/*
 * Builds and runs the program's alert dialogs. makeAlert lays out an optional icon and bold title,
 * an informative text that scrolls when tall, an optional accessory control and a button row, and
 * finishes with AlertResponse::first plus the pressed button's index. present shows an alert
 * window-modal on a window and calls back when it finishes, or falls back to a blocking
 * application-modal run when no window is found. The alert, notice and dialog helpers combine the
 * two. The input and dropdown prompts pass their control as the accessory and read it back through
 * a QPointer in their completion.
 */
#include "alertutil.h"

#include "filenametextfield.h"
#include "model/appui.h"
#include "model/dialogs.h"
#include "model/displayname.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Set by setBrowserWindow; the QPointer turns null once that widget is destroyed, and
// browserWindow then falls back to the current AppUI's window controller.
QPointer<QWidget> s_browserWindow;

// The once-only focus of a prompt's control: the first time it draws, it takes the keyboard focus,
// so the caret is in the field as soon as the dialog is on screen.
template<typename Base> class FocusOnFirstPaint : public Base
{
public:
    using Base::Base;
    // Cleared on the first paint, so later repaints never pull the focus back from another
    // control.
    bool doOnce = true;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        Base::paintEvent(event);
        if (!doOnce)
            return;
        doOnce = false;
        // Deferred by a zero timer so the focus changes after this paint returns rather than
        // inside it; because the timer is bound to this, it is dropped if the control is destroyed
        // first.
        QTimer::singleShot(0, this, [this] { this->setFocus(Qt::OtherFocusReason); });
    }
};

class AlertTextField : public FocusOnFirstPaint<FilenameTextField>
{
public:
    AlertTextField(const QString &text, bool filename)
        : isFilename(filename)
    {
        setText(text);
    }
    // Given at construction and answered through selectsUpToExtension; twoButtonInputDialog passes
    // its isFilename argument here.
    const bool isFilename;

protected:
    bool selectsUpToExtension() const override { return isFilename; }
};

using AlertPopUpButton = FocusOnFirstPaint<QComboBox>;

// Uses the application's window icon and falls back to the style's warning icon only when none is
// set.
QIcon alertIcon(const QWidget *context)
{
    const QIcon appIcon = QApplication::windowIcon();
    if (!appIcon.isNull())
        return appIcon;
    return context->style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, context);
}

// Used as the second button of every prompt, so answerOf maps Escape and the close button onto it.
QString cancelTitle()
{
    return QStringLiteral("Cancel");
}

} // namespace

void AlertUtil::setBrowserWindow(QWidget *window)
{
    s_browserWindow = window;
}

// Returns the registered widget's top-level window, otherwise the top-level window of the current
// AppUI's window controller when that is a QWidget, otherwise null. A null result makes present
// block in runApplicationModal and leaves that alert without a parent.
QWidget *AlertUtil::browserWindow()
{
    if (s_browserWindow)
        return s_browserWindow->window();
    if (AppUI *ui = AppUI::current()) {
        if (auto *controller = qobject_cast<QWidget *>(ui->windowController()))
            return controller->window();
    }
    return nullptr;
}

QWidget *AlertUtil::presentingWindow(QWidget *given)
{
    // Returns the top-level window in both cases, so the alert is attached to a window rather than
    // to a child widget.
    return given ? given->window() : browserWindow();
}

// Inserts a zero-width space inside any run of non-space characters longer than run, so a
// word-wrapping label can break long paths; whitespace resets the count. With run 3, "abcdefg h"
// becomes "abc", break, "def", break, "g h".
QString AlertUtil::wrappable(const QString &text, int run)
{
    QString out;
    // Leaves room for one break per run characters, plus one.
    out.reserve(text.size() + text.size() / run + 1);
    int length = 0;
    for (const QChar c : text) {
        if (c.isSpace()) {
            length = 0;
        } else if (length >= run && !c.isLowSurrogate()) {
            out += QChar(0x200B);
            length = 0;
        }
        out += c;
        if (!c.isSpace())
            ++length;
    }
    return out;
}

// Takes the screen of the context, then the browser window's screen, then the primary screen.
// Subtracts 160 from its width and clamps to 200..480. A 1920-pixel screen gives 480, a 600-pixel
// one gives 440, and the 800 fallback with no screen gives 480.
int AlertUtil::maximumTextWidth(const QWidget *context)
{
    QScreen *screen = context ? context->screen() : nullptr;
    if (!screen)
        if (QWidget *browser = browserWindow())
            screen = browser->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const int available = screen ? screen->availableGeometry().width() : 800;
    return std::clamp(available - 160, 200, 480);
}

// Returns a parentless dialog that is not yet shown; present or runApplicationModal parent it and
// free it. The button at index i finishes it with AlertResponse::first + i.
QDialog *AlertUtil::makeAlert(const QString &title, const QString &text, const QStringList &buttons,
                              QWidget *accessory, const AlertOptions &options)
{
    auto *dialog = new QDialog(
        nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    dialog->setObjectName(QStringLiteral("alert"));
    // The title bar gets the title on one line; the bold message label below keeps the title's
    // line breaks.
    const QString shownTitle = displayText(title).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString shownText = wrappable(displayText(text));
    dialog->setWindowTitle(shownTitle);
    dialog->setAccessibleName(shownTitle);
    dialog->setAccessibleDescription(shownText);
    // The width limit comes from the browser window's screen, not from the window the alert will
    // later sit on.
    const int maxWidth = maximumTextWidth(browserWindow());

    auto *column = new QVBoxLayout;
    QLabel *icon = nullptr;
    // Prompts get no icon and no bold message; their title shows only in the title bar and the
    // accessible name.
    if (!options.prompt) {
        icon = new QLabel(dialog);
        const int iconSize = dialog->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, dialog);
        icon->setPixmap(alertIcon(dialog).pixmap(iconSize, iconSize));
        icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

        auto *message = new QLabel(wrappable(displayText(title)), dialog);
        message->setObjectName(QStringLiteral("alertMessage"));
        message->setTextFormat(Qt::PlainText);
        message->setWordWrap(true);
        message->setMinimumWidth(std::min(260, maxWidth));
        message->setMaximumWidth(maxWidth);
        QFont bold = message->font();
        bold.setBold(true);
        message->setFont(bold);
        column->addWidget(message);
    }
    if (!text.isEmpty()) {
        auto *informative = new QLabel(shownText, dialog);
        informative->setObjectName(QStringLiteral("alertInformativeText"));
        informative->setTextFormat(Qt::PlainText);
        informative->setWordWrap(true);
        informative->setTextInteractionFlags(Qt::TextSelectableByMouse);
        informative->setMaximumWidth(maxWidth);
        // A text taller than half the screen (many failed items) scrolls instead of pushing the
        // buttons off the screen.
        QScreen *screen = QGuiApplication::primaryScreen();
        // The limit is half the primary screen's available height, or 400 when there is no screen.
        const int maxHeight = screen ? screen->availableGeometry().height() / 2 : 400;
        // The width the label will take: its natural width, at least 260 and at most maxWidth. Its
        // height at that width decides whether it needs scrolling.
        const int width = std::min(maxWidth, std::max(informative->sizeHint().width(), 260));
        if (informative->heightForWidth(width) > maxHeight) {
            auto *scroll = new QScrollArea(dialog);
            scroll->setObjectName(QStringLiteral("alertTextScrollArea"));
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            scroll->setWidgetResizable(true);
            scroll->setWidget(informative);
            // The scroll area's width adds room for the vertical bar, so the text wraps at the
            // same width it was measured at.
            scroll->setFixedSize(width + scroll->verticalScrollBar()->sizeHint().width() + 2, maxHeight);
            column->addWidget(scroll);
        } else {
            column->addWidget(informative);
        }
    }
    if (accessory) {
        // Reparented so the accessory is freed together with the dialog.
        accessory->setParent(dialog);
        column->addWidget(accessory, 0, Qt::AlignLeft);
    }

    auto *box = new QDialogButtonBox(dialog);
    QPushButton *defaultButton = nullptr;
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        // Roles let the desktop's button order apply; the first button confirms, the second declines.
        const QDialogButtonBox::ButtonRole role = i == 0 ? QDialogButtonBox::AcceptRole
            : i == 1                                     ? QDialogButtonBox::RejectRole
                                                         : QDialogButtonBox::ActionRole;
        QPushButton *button = box->addButton(buttons[i], role);
        button->setObjectName(QStringLiteral("alertButton") + QString::number(i));
        // Only the chosen button answers Return, whichever button has the focus.
        button->setAutoDefault(false);
        // The default button is the one Return presses, since every button's autoDefault is off.
        if (i == options.defaultButton) {
            button->setDefault(true);
            defaultButton = button;
        }
        // answerOf takes any code below AlertResponse::first as Escape or the close button rather
        // than a button press.
        const int response = AlertResponse::first + int(i);
        QObject::connect(button, &QPushButton::clicked, dialog,
                         [dialog, response] { dialog->done(response); });
    }
    // When an accessory is present, the default button leaves the focus to the accessory.
    if (defaultButton && !accessory)
        defaultButton->setFocus(Qt::OtherFocusReason);
    column->addSpacing(6);
    column->addWidget(box);

    auto *layout = new QHBoxLayout(dialog);
    if (icon) {
        layout->addWidget(icon, 0, Qt::AlignTop);
        layout->addSpacing(8);
    }
    layout->addLayout(column, 1);
    // The dialog takes the size of its contents and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    return dialog;
}

namespace {

// Escape and the window's close button give the second button's answer, or the only button's.
int answerOf(const QDialog *alert, int result)
{
    // For example, Escape on a two-button alert yields AlertResponse::second, and on a one-button
    // alert it yields AlertResponse::first.
    if (result >= AlertResponse::first)
        return result;
    return alert->findChild<QPushButton *>(QStringLiteral("alertButton1")) ? AlertResponse::second
                                                                           : AlertResponse::first;
}

// Runs the alert to its end; `done` sees the alert's controls before it is freed.
int runApplicationModal(QDialog *alert, const std::function<void(int)> &done = {})
{
    // The alert gets the browser window as its parent when there is one; that parent can then
    // delete it during exec, which is why the guard follows.
    if (QWidget *owner = AlertUtil::browserWindow())
        alert->setParent(owner, alert->windowFlags());
    alert->setWindowModality(Qt::ApplicationModal);
    // The owner may go away meanwhile and take the alert with it.
    const QPointer<QDialog> guard(alert);
    const int code = alert->exec();
    // An alert destroyed during exec counts as the second answer, and done still runs.
    const int result = guard ? answerOf(alert, code) : AlertResponse::second;
    if (done)
        done(result);
    // Deleting a null guard does nothing, so an alert its owner already freed is not freed twice.
    delete guard.data();
    return result;
}

} // namespace

// With a window, the alert is window-modal and asynchronous: open returns at once, and done runs
// from finished. Without one, the call blocks and done runs before it returns.
void AlertUtil::present(QDialog *alert, QWidget *window, std::function<void(int)> done)
{
    const auto answer = [alert](int result) { return answerOf(alert, result); };
    if (QWidget *parent = presentingWindow(window)) {
        alert->setParent(parent, alert->windowFlags());
        alert->setWindowModality(Qt::WindowModal);
        QObject::connect(alert, &QDialog::finished, alert,
                         [alert, answer, done = std::move(done)](int result) {
                             // deleteLater, because this runs inside the dialog's own finished
                             // signal.
                             alert->deleteLater();
                             if (done)
                                 done(answer(result));
                         });
        alert->open();
        return;
    }
    runApplicationModal(alert, done);
}

void AlertUtil::alert(const QString &title, const QString &text, const QString &button)
{
    // Blocks until the single button, Escape or the close button ends the alert.
    runApplicationModal(makeAlert(title, text, {button}));
}

int AlertUtil::notice(const QString &title, const QString &text, const QString &firstButton,
                      const QString &secondButton)
{
    // Blocks and returns AlertResponse::first or second; Escape and closing give second.
    return runApplicationModal(makeAlert(title, text, {firstButton, secondButton}));
}

void AlertUtil::twoButtonDialog(QWidget *window, const QString &title, const QString &text,
                                const QString &firstButton, const QString &secondButton,
                                std::function<void(int response)> completion)
{
    present(makeAlert(title, text, {firstButton, secondButton}), window, std::move(completion));
}

void AlertUtil::destructiveDialog(QWidget *window, const QString &title, const QString &text,
                                  const QString &firstButton, const QString &secondButton,
                                  std::function<void(int response)> completion)
{
    // The second button is the default, so Return declines rather than confirms.
    AlertOptions style;
    style.defaultButton = 1;
    present(makeAlert(title, text, {firstButton, secondButton}, nullptr, style), window,
            std::move(completion));
}

void AlertUtil::twoButtonInputDialog(QWidget *window, const QString &title,
                                     const std::optional<QString> &text, const QString &defaultValue,
                                     const QString &okButtonText, bool isFilename,
                                     std::function<void(const std::optional<QString> &)> completion)
{
    // completion gets the field's text only for the first button. Cancel, Escape, closing, or a
    // field already destroyed give nullopt.
    auto *field = new AlertTextField(defaultValue, isFilename);
    field->setObjectName(QStringLiteral("alertTextField"));
    field->setAccessibleName(title);
    field->setMinimumWidth(260);
    auto *row = new QWidget;
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    auto *caption = new QLabel(QStringLiteral("Name:"), row);
    caption->setBuddy(field);
    rowLayout->addWidget(caption);
    rowLayout->addWidget(field, 1);
    AlertOptions style;
    style.prompt = true;
    QDialog *dialog = makeAlert(title, text.value_or(QString()), {okButtonText, cancelTitle()}, row, style);
    // The field also asks for focus again on its first paint, once it is on screen.
    field->setFocus(Qt::OtherFocusReason);
    // A guard is needed because the completion can run after the field was destroyed along with an
    // owner that went away during exec.
    const QPointer<QLineEdit> guard(field);
    present(dialog, window, [guard, completion = std::move(completion)](int response) {
        if (!completion)
            return;
        if (response == AlertResponse::first && guard)
            completion(guard->text());
        else
            completion(std::nullopt);
    });
}

void AlertUtil::twoButtonDropdownDialog(QWidget *window, const QString &title,
                                        const std::optional<QString> &text, const QStringList &options,
                                        const QString &okButtonText,
                                        std::function<void(std::optional<int>)> completion)
{
    auto *popUp = new AlertPopUpButton;
    popUp->setObjectName(QStringLiteral("alertPopUpButton"));
    popUp->setAccessibleName(title);
    popUp->addItems(options);
    popUp->setMinimumWidth(210);
    AlertOptions style;
    style.prompt = true;
    QDialog *dialog = makeAlert(title, text.value_or(QString()), {okButtonText, cancelTitle()}, popUp, style);
    popUp->setFocus(Qt::OtherFocusReason);
    const QPointer<QComboBox> guard(popUp);
    present(dialog, window, [guard, completion = std::move(completion)](int response) {
        if (!completion)
            return;
        // currentIndex is -1 for an empty options list, and that also gives nullopt.
        if (response == AlertResponse::first && guard && guard->currentIndex() >= 0)
            completion(guard->currentIndex());
        else
            completion(std::nullopt);
    });
}

void AlertUtil::flashView(QWidget *view)
{
    // Dims the view to 30% opacity and eases it back to full over 550 ms; a null view is ignored.
    if (!view)
        return;
    // Replaces (and so ends) a flash still running on the view.
    auto *effect = new QGraphicsOpacityEffect(view);
    effect->setOpacity(0.3);
    view->setGraphicsEffect(effect);

    // The animation is parented to the view, and DeleteWhenStopped frees it once it ends.
    auto *animation = new QPropertyAnimation(effect, "opacity", view);
    animation->setDuration(550);
    animation->setStartValue(0.3);
    animation->setEndValue(1.0);
    QEasingCurve easeInEaseOut(QEasingCurve::BezierSpline);
    // These control points give the usual ease-in-out cubic curve.
    easeInEaseOut.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    animation->setEasingCurve(easeInEaseOut);
    const QPointer<QGraphicsEffect> guard(effect);
    // A finished flash leaves no effect behind: an opacity effect makes every repaint go through
    // an offscreen pixmap.
    QObject::connect(animation, &QPropertyAnimation::finished, view, [view, guard] {
        // A newer flash may have replaced this effect, which deletes it and nulls the guard, or
        // installed its own effect; either way the newer effect stays.
        if (guard && view->graphicsEffect() == guard)
            view->setGraphicsEffect(nullptr);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}
