/*
 * Holds the single notifier, created on first use.
 */
#include "settingsnotifier.h"

SettingsNotifier *SettingsNotifier::instance()
{
    static SettingsNotifier notifier;
    return &notifier;
}
