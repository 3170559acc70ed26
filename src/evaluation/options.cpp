// evaluation/options.cpp: this thread's shortcuts of measuring and arranging.
#include "evaluation/options.h"

namespace quorvantis {
namespace {

thread_local EvaluationOptions t_options;

}  // namespace

const EvaluationOptions& Evaluation_Options() noexcept { return t_options; }

EvaluationOptions Set_Evaluation_Options(const EvaluationOptions& options) noexcept {
  const EvaluationOptions previous = t_options;
  t_options = options;
  return previous;
}

}  // namespace quorvantis
