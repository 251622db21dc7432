#pragma once

#include "model/fileelement.h"

#include <QRect>
#include <QWidget>

class GetInfoViewController;
class QScreen;

// An element's information window. Each element has at most one, kept in its `getInfoWindow`;
// asking again brings the same window back. A new window is placed from the last one opened on
// the same screen: cascaded below and to the right of it when "cascadeGetInfo" is on, otherwise
// beside it to the right. Main thread only.
class GetInfoWindow : public QWidget
{
    Q_OBJECT
public:
    explicit GetInfoWindow(QWidget *parent = nullptr);

    GetInfoViewController *viewController() const { return m_viewController; }

    // Creates (first time), places and shows the element's window, filled from the element.
    static void showInfo(const FileElementPtr &element);

    // Where a new window of `size` goes, given the frame of the previous one on its screen and the
    // screen's available area. A frame that would leave the screen is pushed back inside it, as a
    // window system does.
    static QRect cascadedFrame(const QRect &remembered, const QSize &size, const QRect &available,
                               bool cascade);
    // The last remembered frame for a screen; forgetting them all is for tests.
    static std::optional<QRect> rememberedFrame(const QScreen *screen);
    static void forgetRememberedFrames();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    GetInfoViewController *m_viewController;
};

// Makes FileElement::showInfo() open information windows. Called once at start-up.
void installInfoPresenter();
