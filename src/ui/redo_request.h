#pragma once
// What "다시 생성" asks before it changes anything and what it tells afterwards.

#include <QString>
#include <QStringList>
#include <vector>

#include "worker/redo_jobs.h"

namespace morvane::ui {

/// The confirmation: how many photographs, and that their current results are kept.
QString redo_question(int count);

/// One line per photograph that could not be redone, saying why (nothing changed for it).
QStringList redo_problems(const std::vector<RedoOutcome>& outcomes);

/// The status line after a redo: how many photographs run again, and how many could not.
QString redo_summary(const std::vector<RedoOutcome>& outcomes);

}  // namespace morvane::ui
