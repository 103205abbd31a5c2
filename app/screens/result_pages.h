#pragma once

#include "platform/seams.h"
#include "screens/shell/main_shell.h"

class AppState;

// The dashboard (0) and the results page (1); the other pages come from `others`.
MainShell::PageFactory resultPages(AppState& state, Seams seams,
                                   MainShell::PageFactory others = MainShell::placeholders());
