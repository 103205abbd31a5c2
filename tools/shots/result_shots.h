#pragma once

#include <QString>

// The dashboard, results, card and detail states, in both themes; returns how many failed.
int renderResultShots(const QString& folder);
