// support/test_main.cpp: the main of every GoogleTest program of the suite. It runs the
// program in the setting that QV_TEST_SETTING names:
//   fast (or unset)  every cache and fast path on, as the library ships;
//   reference        every one off (mapengine::Options::Reference() and
//                    EvaluationOptions::Reference()) as the defaults, so that each thread
//                    and each database the tests create starts in it.
// Tests that set options themselves still do. A program that cannot reach the options (one
// linked with the shared library only) refuses the reference setting instead of running in
// the fast one under its name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#if defined(QV_TEST_MAIN_ENGINE)
#include "mapengine/options.h"
#endif
#if defined(QV_TEST_MAIN_EVALUATION)
#include "evaluation/options.h"
#endif

namespace {

// Answers whether the program could be put in the setting.
bool Use_Setting(std::string_view setting) {
  if (setting.empty() || setting == "fast") return true;
  if (setting != "reference") {
    std::fprintf(stderr, "QV_TEST_SETTING: unknown setting \"%.*s\" (fast or reference)\n",
                 static_cast<int>(setting.size()), setting.data());
    return false;
  }
#if defined(QV_TEST_MAIN_ENGINE)
  mapengine::Set_Default_Options(mapengine::Options::Reference());
#endif
#if defined(QV_TEST_MAIN_EVALUATION)
  quorvantis::Set_Default_Evaluation_Options(quorvantis::EvaluationOptions::Reference());
  quorvantis::Set_Evaluation_Options(quorvantis::EvaluationOptions::Reference());
#endif
#if !defined(QV_TEST_MAIN_ENGINE)
  std::fprintf(stderr, "QV_TEST_SETTING=reference: this program cannot switch the options\n");
  return false;
#else
  return true;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  const char* setting = std::getenv("QV_TEST_SETTING");
  if (!Use_Setting(setting != nullptr ? setting : "")) return 2;
  return RUN_ALL_TESTS();
}
