// evaluation/options.cpp: this thread's shortcuts of measuring and arranging.
#include "evaluation/options.h"

namespace quorvantis {
namespace {

// Written only before other threads start (see Set_Default_Evaluation_Options).
EvaluationOptions g_default_options;
thread_local EvaluationOptions t_options = g_default_options;

}  // namespace

void Set_Default_Evaluation_Options(const EvaluationOptions& options) noexcept {
  g_default_options = options;
}

const EvaluationOptions& Evaluation_Options() noexcept { return t_options; }

EvaluationOptions Set_Evaluation_Options(const EvaluationOptions& options) noexcept {
  const EvaluationOptions previous = t_options;
  t_options = options;
  return previous;
}

}  // namespace quorvantis
