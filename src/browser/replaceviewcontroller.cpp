/*
 * Asks about one drop's name conflicts with Stop, Keep Both and Replace buttons and an "Apply to
 * All" box. showNextConflict writes the question for the first URL in fileUrls. keepBoth and
 * replace go through answer, which takes one URL or all of them off the list, passes them to
 * callback, then asks the next question or leaves. stop clears the list and reports stop. Leaving
 * goes through removeFromMaster, which hands the view to master or frees it.
 */
#include "replaceviewcontroller.h"

#include "alertutil.h"
#include "masterreplaceviewcontroller.h"
#include "model/displayname.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ReplaceViewController::ReplaceViewController(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("replaceViewController"));
    textField = new QLabel(this);
    textField->setObjectName(QStringLiteral("textField"));
    textField->setTextFormat(Qt::PlainText);
    textField->setWordWrap(true);
    textField->setMaximumWidth(AlertUtil::maximumTextWidth());
    textField->setMinimumWidth(360);

    applyAllButton = new QCheckBox(QStringLiteral("Apply to All"), this);
    applyAllButton->setObjectName(QStringLiteral("applyAllButton"));

    m_keepBothButton = new QPushButton(QStringLiteral("Keep Both"), this);
    m_keepBothButton->setObjectName(QStringLiteral("keepBothButton"));
    m_stopButton = new QPushButton(QStringLiteral("Stop"), this);
    m_stopButton->setObjectName(QStringLiteral("stopButton"));
    m_replaceButton = new QPushButton(QStringLiteral("Replace"), this);
    m_replaceButton->setObjectName(QStringLiteral("replaceButton"));
    // All three buttons have auto-default off, so none becomes the default button when it takes
    // focus.
    for (QPushButton *button : {m_keepBothButton, m_stopButton, m_replaceButton})
        button->setAutoDefault(false);
    connect(m_keepBothButton, &QPushButton::clicked, this, &ReplaceViewController::keepBoth);
    connect(m_stopButton, &QPushButton::clicked, this, &ReplaceViewController::stop);
    connect(m_replaceButton, &QPushButton::clicked, this, &ReplaceViewController::replace);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(applyAllButton);
    buttons->addStretch(1);
    buttons->addWidget(m_stopButton);
    buttons->addWidget(m_keepBothButton);
    buttons->addWidget(m_replaceButton);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(textField);
    layout->addLayout(buttons);
    // Focus starts on Keep Both, the answer that overwrites nothing.
    setFocusProxy(m_keepBothButton);
}

void ReplaceViewController::showNextConflict()
{
    // An empty list means nothing is left to ask, so the view leaves instead of showing a
    // question.
    if (fileUrls.isEmpty()) {
        removeFromMaster();
        return;
    }
    // With one pending URL the box would cover only that one, so it is hidden; with two or more it
    // shows.
    applyAllButton->setVisible(fileUrls.size() != 1);
    // A long or deceptive name wraps and shows its hidden characters, as in every dialog.
    const QString name =
        AlertUtil::wrappable(displayName(fileUrls.first().adjusted(QUrl::StripTrailingSlash).fileName()));
    textField->setText(QStringLiteral("An item named \"") + name
                       + QStringLiteral("\" already exists in this location. Do you want to replace it with "
                                        "the one you're ")
                       + (moving ? QStringLiteral("moving?") : QStringLiteral("copying?")));
    // The whole question becomes the view's accessible name, so a screen reader reads it with the
    // buttons.
    setAccessibleName(textField->text());
}

void ReplaceViewController::keepBoth()
{
    answer(ReplaceResponse::keepBoth);
}

void ReplaceViewController::replace()
{
    answer(ReplaceResponse::replace);
}

void ReplaceViewController::stop()
{
    // The list is cleared before the callback, so a keepBoth or replace reached from inside the
    // callback finds nothing and returns.
    fileUrls.clear();
    const Callback call = callback;
    // The callback may destroy this view; the QPointer shows whether it still exists to remove
    // itself.
    const QPointer<ReplaceViewController> self(this);
    if (call)
        call(ReplaceResponse::stop, {});
    if (self)
        removeFromMaster();
}

void ReplaceViewController::answer(ReplaceResponse response)
{
    // With nothing pending, for example after stop, a click does nothing.
    if (fileUrls.isEmpty())
        return;
    const bool all = applyAllButton->isChecked();
    QList<QUrl> urls;
    // Example: with three URLs pending and "Apply to All" on, all three go in one call and the
    // list empties. With it off, only the first goes and two stay.
    if (all)
        urls.swap(fileUrls);
    else
        urls.append(fileUrls.takeFirst());
    // The callback may start work that asks again or ends the process's conflicts; hold what the
    // next step needs.
    const Callback call = callback;
    const QPointer<ReplaceViewController> self(this);
    if (call)
        call(response, urls);
    // If the callback freed the view, nothing more is touched.
    if (!self)
        return;
    // After an "all" answer, or once the last URL is answered, the view leaves; otherwise the next
    // URL is asked about.
    if (!all && !fileUrls.isEmpty())
        showNextConflict();
    else
        removeFromMaster();
}

void ReplaceViewController::removeFromMaster()
{
    // With no master, or one already destroyed, the view frees itself once the current event is
    // handled.
    if (master)
        master->removeConflict(this);
    else
        deleteLater();
}
