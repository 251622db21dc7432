#pragma once

// Teaches the browser about local rows: their row kind, the reveal button shown while the pointer
// is over them, Alt+click revealing the file, and their context-menu items. Call once at start.
void installLocalRows();
