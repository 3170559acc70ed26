// fuzz_area: a whole area request on a throwaway workspace. Every text gives a finite area
// or the product's own error, the caller's text comes back unchanged, and nothing else
// escapes (an engine error arrives as Error(Engine)). The request answers, fails and shows
// messages as its measurings made one by one do (which remember nothing between them), and
// as it does in the reference setting (every cache and shortcut off).
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "coortext/coor_string.h"
#include "coortext/text_rules.h"
#include "evaluation/evaluation.h"
#include "evaluation/options.h"
#include "fuzz_input.h"
#include "mapengine/mapengine.h"
#include "mapengine/options.h"
#include "quorvantis/areaclass.h"
#include "workspace/forms.h"

using qvfuzz::Check;

namespace {

std::string g_workspace;
std::uint64_t g_messages = 0;

// What a request gives: its answer or its error's text, and how many messages it showed.
struct Outcome {
  double km2 = 0;
  std::string error;
  std::uint64_t messages = 0;
};

template <class Request>
Outcome Run(Request request) {
  Outcome outcome;
  const std::uint64_t before = g_messages;
  try {
    outcome.km2 = request();
  } catch (const quorvantis::Error& e) {
    outcome.error = e.what();
  } catch (const mapengine::Error& e) {  // from the measurings themselves
    outcome.error = e.what();
  }
  outcome.messages = g_messages - before;
  return outcome;
}

// The request's measurings one by one: the largest of the three, the first on a tie.
double Measured_One_By_One(const std::u16string& text) {
  if (quorvantis::Count_Blocks(text) <= 1) return quorvantis::Blocks_Area(text) / 1e6;
  std::u16string first = quorvantis::Order_Blocks_Desc(text);
  if (first.empty()) first = text;
  double best = quorvantis::Blocks_Area(first) / 1e6;
  best = std::max(best, quorvantis::Blocks_Area(quorvantis::Order_Blocks_Alt(text)) / 1e6);
  return std::max(best, quorvantis::Blocks_Area(text) / 1e6);
}

// A text declaring more blocks than it holds is read past its end, and every later block
// reads the text's last field throughout, its point count too: with a large last field,
// tens of thousands of points a block. That work is bounded and measured elsewhere (the
// long-block benchmark, the rebuilt string's limit), but under the sanitizers a few hundred
// such blocks take half a minute, four times over here. The target leaves out texts that
// declare more than 16 blocks and end in a field above 16.
// The magnitude of a field's number (0 when it is none).
double Number(std::u16string_view field) {
  try {
    return std::fabs(quorvantis::Text_To_Number(field));
  } catch (const quorvantis::Error&) {
    return 0.0;
  }
}

// The block count the text declares (its first field).
double Declared_Blocks(std::u16string_view text) { return Number(text.substr(0, text.find(u','))); }

bool Reads_Huge_Blocks_Past_The_End(std::u16string_view text) {
  std::size_t end = text.size();
  if (end > 0 && text[end - 1] == u',') --end;
  const std::size_t comma = text.substr(0, end).rfind(u',');
  const std::u16string_view last = comma == std::u16string_view::npos
                                       ? text.substr(0, end)
                                       : text.substr(comma + 1, end - comma - 1);
  return Declared_Blocks(text) > 16 && Number(last) > 16;
}

void Remove_Workspace() {
  std::error_code ec;
  std::filesystem::remove_all(g_workspace, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (std::filesystem::temp_directory_path() / "qv-fuzz-XXXXXX").string();
  g_workspace = mkdtemp(pattern.data());
  quorvantis::init_workspace(g_workspace);
  setenv("QUORVANTIS_WORKSPACE", g_workspace.c_str(), 1);
  std::atexit(Remove_Workspace);
  quorvantis::set_message_handler([](const std::u16string&) { ++g_messages; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One object for the whole run: its workspace stays open, as a client's would.
  static quorvantis::areaclass service;
  const std::u16string text = qvfuzz::As_Text(data, size);
  if (Reads_Huge_Blocks_Past_The_End(text)) return 0;
  std::u16string coor_str = text;
  const Outcome request = Run([&] {
    try {
      const double km2 = service.Area_Calculate_CK(coor_str);
      Check(std::isfinite(km2), "an area that is not finite");
      return km2;
    } catch (const quorvantis::Error& e) {
      Check(e.kind() != quorvantis::ErrorKind::WrongThread, "a wrong-thread error on one thread");
      throw;
    }
  });
  Check(coor_str == text, "the caller's text changed");
  const Outcome one_by_one = Run([&] { return Measured_One_By_One(text); });
  Check(request.error == one_by_one.error, "the request fails unlike its measurings");
  Check(!request.error.empty() || request.km2 == one_by_one.km2,
        "the request answers unlike its measurings");
  Check(request.messages == one_by_one.messages, "the request shows other messages");
  // Without repeat skipping every one of thousands of declared blocks is built and united:
  // the reference setting is asked of texts declaring up to kMostReferenceBlocks.
  constexpr double kMostReferenceBlocks = 64;
  if (Declared_Blocks(text) > kMostReferenceBlocks) return 0;
  quorvantis::Set_Evaluation_Options(quorvantis::EvaluationOptions::Reference());
  mapengine::Set_Options(quorvantis::MAINMENU().oSpaDB, mapengine::Options::Reference());
  std::u16string again = text;
  const Outcome reference = Run([&] { return service.Area_Calculate_CK(again); });
  quorvantis::Set_Evaluation_Options(quorvantis::EvaluationOptions{});
  mapengine::Set_Options(quorvantis::MAINMENU().oSpaDB, mapengine::Options{});
  Check(request.error == reference.error, "the reference setting fails otherwise");
  Check(!request.error.empty() || request.km2 == reference.km2,
        "the reference setting answers otherwise");
  Check(request.messages == reference.messages, "the reference setting shows other messages");
  return 0;
}
