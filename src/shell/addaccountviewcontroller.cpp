/*
 * Builds the add-account page: a gear button, a welcome heading, a prompt and one button per
 * available account kind. The local-folder button is always present and calls addLocalFolder when
 * that callback is set. The Google Drive and Dropbox buttons appear only when the account service
 * has a factory for that brand, each inserted directly below the previous button. Both cloud
 * buttons store appType 2 before starting sign-in.
 */
#include "addaccountviewcontroller.h"

#include "accounts/accountservice.h"
#include "settings/defaults.h"
#include "settingsmenu.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

AddAccountViewController::AddAccountViewController(AccountService *accounts, bool firstLaunch,
                                                   QWidget *parent)
    : QWidget(parent)
    , m_accounts(accounts)
    , m_welcome(new QLabel(this))
    , m_localFolderButton(new QPushButton(QStringLiteral("Add Folder\u2026"), this))
{
    setObjectName(QStringLiteral("AddAccountViewController"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);

    // The gear button of the settings menu, top right; the very first launch shows the welcome
    // text instead, later launches without accounts the other way round.
    m_settingsButton = SettingsMenu::makeButton(this);
    auto *top = new QHBoxLayout();
    top->addStretch(1);
    top->addWidget(m_settingsButton);
    layout->addLayout(top);
    m_settingsButton->setVisible(!firstLaunch);

    m_welcome->setObjectName(QStringLiteral("welcomeStackView"));
    m_welcome->setText(QStringLiteral("<h2>Welcome to Perchly</h2>"));
    m_welcome->setAlignment(Qt::AlignCenter);
    m_welcome->setVisible(firstLaunch);
    layout->addStretch(1);
    layout->addWidget(m_welcome);

    auto *prompt = new QLabel(QStringLiteral("Add a folder of this computer to browse it here."), this);
    prompt->setAlignment(Qt::AlignCenter);
    prompt->setWordWrap(true);
    layout->addWidget(prompt);

    m_localFolderButton->setObjectName(QStringLiteral("localFolderButton"));
    m_localFolderButton->setAccessibleName(QStringLiteral("Add a local folder"));
    m_localFolderButton->setDefault(true);
    layout->addWidget(m_localFolderButton, 0, Qt::AlignCenter);
    layout->addStretch(2);
    connect(m_localFolderButton, &QPushButton::clicked, this, [this] {
        // While addLocalFolder is empty, a click does nothing.
        if (addLocalFolder)
            addLocalFolder();
    });

    // A null service leaves out both cloud buttons. Only this branch rewrites the prompt, so with
    // a Dropbox factory but no Drive factory the prompt still mentions a folder only.
    if (m_accounts && m_accounts->factory(Brand::googleDrive)) {
        m_driveButton = new QPushButton(QStringLiteral("Add Google Drive Account\u2026"), this);
        m_driveButton->setObjectName(QStringLiteral("googleDriveButton"));
        m_driveButton->setAccessibleName(QStringLiteral("Add a Google Drive account"));
        prompt->setText(
            QStringLiteral("Add a folder of this computer or a cloud account to browse it here."));
        // indexOf plus 1 puts the button directly under the folder button, ahead of the trailing
        // stretch.
        layout->insertWidget(layout->indexOf(m_localFolderButton) + 1, m_driveButton, 0, Qt::AlignCenter);
        connect(m_driveButton, &QPushButton::clicked, this, [this] {
            // A signed-in account is browsed in the detached window.
            Defaults::appType().setValue(2);
            if (m_accounts)
                m_accounts->startDriveSignIn();
        });
    }
    if (m_accounts && m_accounts->factory(Brand::dropbox)) {
        m_dropboxButton = new QPushButton(QStringLiteral("Add Dropbox Account\u2026"), this);
        m_dropboxButton->setObjectName(QStringLiteral("dropboxButton"));
        m_dropboxButton->setAccessibleName(QStringLiteral("Add a Dropbox account"));
        // Dropbox goes under the Drive button when there is one and under the folder button
        // otherwise, which keeps the order folder, Drive, Dropbox.
        const QWidget *above = m_driveButton ? static_cast<QWidget *>(m_driveButton) : m_localFolderButton;
        layout->insertWidget(layout->indexOf(above) + 1, m_dropboxButton, 0, Qt::AlignCenter);
        connect(m_dropboxButton, &QPushButton::clicked, this, [this] {
            Defaults::appType().setValue(2);
            // The factory is looked up again at click time; if it is gone by then, the click only
            // stores appType.
            if (AccountFactory *dropbox = m_accounts ? m_accounts->factory(Brand::dropbox) : nullptr)
                dropbox->signIn();
        });
    }
}
