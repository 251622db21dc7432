#pragma once

// State of the browser window that the application shell tracks and reports to every account.
enum class AppVisibility : int { front = 0, background = 1, closed = 2 };
