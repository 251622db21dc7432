#pragma once

// Registers the program's compiled-in resources (images). The UI library is static, so the
// program and every test that shows its images call this once before using them.
void initPerchlyResources();
