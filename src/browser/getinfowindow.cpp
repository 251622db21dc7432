#include "getinfowindow.h"

#include "alertutil.h"
#include "getinfoviewcontroller.h"
#include "settings/defaults.h"

#include <QCursor>
#include <QGuiApplication>
#include <QHash>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

namespace {
// The frame of the information window opened last on each screen, by screen name.
QHash<QString, QRect> s_rememberedFrames;

QRect pushedInside(QRect frame, const QRect &available)
{
    if (frame.right() > available.right())
        frame.moveRight(available.right());
    if (frame.bottom() > available.bottom())
        frame.moveBottom(available.bottom());
    if (frame.left() < available.left())
        frame.moveLeft(available.left());
    if (frame.top() < available.top())
        frame.moveTop(available.top());
    return frame;
}

QScreen *screenForNewWindow()
{
    if (QWidget *browser = AlertUtil::browserWindow()) {
        if (QScreen *screen = browser->screen())
            return screen;
    }
    if (QScreen *screen = QGuiApplication::screenAt(QCursor::pos()))
        return screen;
    return QGuiApplication::primaryScreen();
}
} // namespace

GetInfoWindow::GetInfoWindow(QWidget *parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_viewController(new GetInfoViewController(this))
{
    setObjectName(QStringLiteral("GetInfoWindow"));
    // Closes like the desktop's other small windows: Escape, Ctrl+W and whatever else the desktop
    // binds to closing (each once: a key bound twice would be ambiguous and do nothing).
    QList<QKeySequence> closing {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)};
    for (const QKeySequence &keys : QKeySequence::keyBindings(QKeySequence::Close)) {
        if (!closing.contains(keys))
            closing.append(keys);
    }
    for (const QKeySequence &keys : std::as_const(closing)) {
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_viewController);
    // The window has no full-screen or maximised form: it is as large as its content.
    setMinimumWidth(320);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
}

void GetInfoWindow::closeEvent(QCloseEvent *event)
{
    m_viewController->releaseElement();
    QWidget::closeEvent(event);
}

QRect GetInfoWindow::cascadedFrame(const QRect &remembered, const QSize &size, const QRect &available,
                                   bool cascade)
{
    // A window that would leave the screen starts again at the screen's top or left edge rather
    // than being pushed back inside: pushed windows would pile up exactly on top of each other.
    const auto wrapped = [&available](QRect frame) {
        if (frame.bottom() > available.bottom())
            frame.moveTop(available.top());
        if (frame.right() > available.right())
            frame.moveLeft(available.left());
        return pushedInside(frame, available);
    };
    if (cascade)
        return wrapped(QRect(remembered.topLeft() + QPoint(22, 22), size));
    QRect frame =
        pushedInside(QRect(QPoint(remembered.right() + 1 + 140, remembered.top()), size), available);
    // Pushed back to the left to or past the previous window: step down instead so both stay visible.
    if (remembered.left() >= frame.left())
        frame = wrapped(frame.translated(0, 28));
    return frame;
}

std::optional<QRect> GetInfoWindow::rememberedFrame(const QScreen *screen)
{
    if (!screen)
        return std::nullopt;
    const auto found = s_rememberedFrames.constFind(screen->name());
    if (found == s_rememberedFrames.cend())
        return std::nullopt;
    return *found;
}

void GetInfoWindow::forgetRememberedFrames()
{
    s_rememberedFrames.clear();
}

void GetInfoWindow::showInfo(const FileElementPtr &element)
{
    if (!element)
        return;
    auto *window = qobject_cast<GetInfoWindow *>(element->getInfoWindow.get());
    if (!window) {
        QScreen *screen = screenForNewWindow();
        if (!screen)
            return;
        window = new GetInfoWindow;
        // The element owns its window; deleting later lets an element die inside the window's events.
        element->getInfoWindow =
            std::shared_ptr<QObject>(window, [](QObject *object) { object->deleteLater(); });
        window->setScreen(screen);
        window->viewController()->display(element);
        window->adjustSize();

        const QRect available = screen->availableGeometry();
        QRect frame(QPoint(), window->size());
        frame.moveCenter(available.center());
        if (const std::optional<QRect> remembered = rememberedFrame(screen))
            frame =
                cascadedFrame(*remembered, frame.size(), available, Defaults::cascadeGetInfo().isOn(false));
        window->move(frame.topLeft());
        s_rememberedFrames.insert(screen->name(), QRect(window->pos(), window->size()));
    } else {
        window->viewController()->display(element);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void installInfoPresenter()
{
    FileElement::setInfoPresenter([](const FileElementPtr &element) { GetInfoWindow::showInfo(element); });
}
