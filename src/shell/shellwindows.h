#pragma once

#include <QObject>

#include <functional>
#include <memory>

class AboutWindow;
class AppMenu;
class HelpWindow;
class PreferencesWindow;
class QMessageBox;
class QNetworkAccessManager;
class SettingsMenu;
class UpdateChecker;
class ViewController;
struct UpdateCheckResult;

// The secondary windows of the shell and what opens them: the preferences, help and about
// windows (each created on first use and kept), the update check and its answers, and the settings
// menu of the gear buttons. Main thread only.
class ShellWindows : public QObject
{
    Q_OBJECT
public:
    explicit ShellWindows(QObject *parent = nullptr);
    ~ShellWindows() override;

    // Hands the commands to the application menu and builds the settings menu from it; `showLog`
    // opens the log window.
    void install(AppMenu *menu, std::function<void()> showLog);
    // Adds the gear button beside the browser's file button.
    void attachSettingsButton(ViewController *viewController);
    // Starts the automatic update check (the first look comes a little after start-up).
    void startAutomaticUpdateChecks();

    void showPreferences();
    void showHelp();
    void showAbout();
    void checkForUpdates();

    PreferencesWindow *preferences() const { return m_preferences.get(); }
    HelpWindow *help() const { return m_help.get(); }
    AboutWindow *about() const { return m_about.get(); }
    SettingsMenu *settingsMenu() const { return m_settingsMenu.get(); }
    UpdateChecker *updateChecker() const { return m_checker.get(); }
    // The answer of the last update check, while it is shown.
    QMessageBox *updateAnswer() const;

    // Closes the panel form while the preferences are the active window.
    std::function<void()> closePanel;

private:
    void showUpdateResult(const UpdateCheckResult &result, bool userInitiated);

    AppMenu *m_menu = nullptr;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<UpdateChecker> m_checker;
    std::unique_ptr<PreferencesWindow> m_preferences;
    std::unique_ptr<HelpWindow> m_help;
    std::unique_ptr<AboutWindow> m_about;
    std::unique_ptr<SettingsMenu> m_settingsMenu;
    std::unique_ptr<QMessageBox> m_updateAnswer;
};
