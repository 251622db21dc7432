/*
 * Builds the progress windows behind OperationProgress. begin creates a non-modal ProgressWindow
 * over the browser window and returns an Indicator that forwards update calls to it and schedules
 * the window's deletion when the indicator is destroyed. The Stop button and closing the window
 * both lead to requestStop, which disables the button and runs the caller's stop function. A
 * file-wide count of live windows sets each new window's cascade offset and falls as windows are
 * destroyed.
 */
#include "progresswindow.h"

#include "alertutil.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

ProgressWindow::ProgressWindow(const QString &title, std::function<void()> stop, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_stopFunction(std::move(stop))
{
    setWindowTitle(title);
    setModal(false);
    auto *layout = new QVBoxLayout(this);
    auto *heading = new QLabel(title, this);
    heading->setWordWrap(true);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    m_bar = new QProgressBar(this);
    // A 0..0 range shows a busy bar with no amount until update passes a fraction.
    m_bar->setRange(0, 0);
    m_bar->setTextVisible(false);
    m_bar->setAccessibleName(title);
    layout->addWidget(m_bar);
    m_detail = new QLabel(this);
    layout->addWidget(m_detail);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_stop = new QPushButton(QStringLiteral("Stop"), this);
    m_stop->setAccessibleDescription(QStringLiteral("Stops ") + title);
    buttons->addWidget(m_stop);
    layout->addLayout(buttons);
    connect(m_stop, &QPushButton::clicked, this, &ProgressWindow::requestStop);
    setMinimumWidth(360);
}

void ProgressWindow::update(double fraction, const QString &detail)
{
    // A negative fraction returns to the busy bar. Otherwise the fraction is clamped to 0..1 and
    // scaled to 0..1000, so 0.4567 shows 456 and 1.3 shows 1000.
    if (fraction < 0) {
        m_bar->setRange(0, 0);
    } else {
        m_bar->setRange(0, 1000);
        m_bar->setValue(int(std::clamp(fraction, 0.0, 1.0) * 1000));
    }
    m_detail->setText(detail);
}

// Escape and the title bar's close button reach reject. Instead of hiding the dialog, it asks the
// operation to stop, and the window stays until its indicator is destroyed.
void ProgressWindow::reject()
{
    requestStop();
}

void ProgressWindow::requestStop()
{
    // The disabled button and its new label show that the stop was asked for.
    m_stop->setEnabled(false);
    m_stop->setText(QStringLiteral("Stopping\u2026"));
    if (m_stopFunction)
        m_stopFunction();
}

namespace {
class WindowIndicator : public OperationProgress::Indicator
{
public:
    explicit WindowIndicator(ProgressWindow *window)
        : m_window(window)
    {
    }
    ~WindowIndicator() override
    {
        if (m_window)
            m_window->deleteLater();
    }
    void update(double fraction, const QString &detail) override
    {
        if (m_window)
            m_window->update(fraction, detail);
    }

private:
    // The QPointer clears itself if the window is destroyed first, for example with its parent.
    // Update and the destructor then do nothing.
    QPointer<ProgressWindow> m_window;
};

// Counts the progress windows that are alive; begin uses it to pick the cascade step.
int s_open = 0;
} // namespace

std::unique_ptr<OperationProgress::Indicator> ProgressWindows::begin(const QString &title,
                                                                     std::function<void()> stop)
{
    QWidget *browser = AlertUtil::browserWindow();
    auto *window = new ProgressWindow(title, std::move(stop), browser);
    // Closing never deletes the window; only the indicator's destructor does, by deleteLater.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->adjustSize();
    if (browser) {
        // Cascaded over the browser window, so that several operations do not hide each other.
        const QPoint offset(24 * (s_open % 6), 24 * (s_open % 6));
        // The offset cycles every six windows. With s_open at 6 the window sits back at the
        // centre, and at 7 it sits 24 pixels right and down.
        const QRect frame = browser->frameGeometry();
        window->move(frame.center() - QPoint(window->width() / 2, window->height() / 2) + offset);
    }
    ++s_open;
    // The count falls on destruction, however the window goes.
    QObject::connect(window, &QObject::destroyed, [] { --s_open; });
    window->show();
    return std::make_unique<WindowIndicator>(window);
}

void installProgressWindows()
{
    // The function-local static lives until program exit, so the pointer given to setInstance
    // stays valid; a second call registers the same object again.
    static ProgressWindows windows;
    OperationProgress::setInstance(&windows);
}
