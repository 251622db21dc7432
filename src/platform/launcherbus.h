#pragma once

#include <QString>

// The launcher's side of the session bus: whether a program runs (its well-known name has an
// owner) and the "closeLauncher" signal that makes a waiting launcher quit.
namespace LauncherBus {

bool isRunning(const QString &identifier);
// Emits com.vantrelso.Perchly.closeLauncher with the argument "com.vantrelso.Perchly" from the
// object /com/vantrelso/Perchly. False without a session bus.
bool postCloseLauncher();

} // namespace LauncherBus
