/*
 * Wraps one page factory in another; the returned function refers to the state object, which must
 * outlive it, and holds copies of the rest.
 */
#include "screens/result_pages.h"

#include "screens/dashboard/dashboard_screen.h"
#include "screens/results/results_screen.h"

MainShell::PageFactory resultPages(AppState& state, Seams seams, MainShell::PageFactory others) {
    return [&state, seams, others](int index, QWidget* parent) -> QWidget* {
        if (index == 0) return new DashboardScreen(state, parent);
        if (index == 1) return new ResultsScreen(state, seams, parent);
        return others(index, parent);
    };
}
