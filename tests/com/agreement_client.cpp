// agreement_client.cpp: the agreement table's answers from the Windows DLLs, run under Wine.
//
//   agreement_client STRINGS_FILE ANSWERS_OUT
//
// For every coordinate string of STRINGS_FILE (one a line) writes one JSON line to
// ANSWERS_OUT, in the form of `quorvantis area --json --true-area` that
// tests/agreement/compare.py reads: the area from the automation server (quorvantis.dll,
// called through IDispatch::Invoke as a script calls it) and the true area from the C
// interface of libquorvantis.dll, which must lie in this program's directory beside its
// workspace. A failure is written as {"error": TEXT}. Exits 1 when a file cannot be opened
// or the server cannot be created.
#include <ole2.h>
#include <oleauto.h>
#include <windows.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <string>

#include "quorvantis/quorvantis.h"
#include "wide_text.h"

namespace {

using comtest::Narrow;
using comtest::Widen;

constexpr DISPID kDispId = 0x60030002;

// The shortest text that reads back to the same double: a JSON number.
std::string Shortest(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string Json_String(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The area through the server, the string passed as a script's variable; the server's
// description of a failure in `error`.
bool Com_Area(IDispatch* dispatch, const std::string& line, double& km2, std::string& error) {
  const std::wstring wide = Widen(line);
  VARIANT variable;
  VariantInit(&variable);
  V_VT(&variable) = VT_BSTR;
  V_BSTR(&variable) = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  VARIANTARG arg;
  VariantInit(&arg);
  V_VT(&arg) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&arg) = &variable;
  DISPPARAMS params{&arg, nullptr, 1, 0};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO exception{};
  UINT bad_argument = 0;
  const HRESULT hr = dispatch->Invoke(kDispId, IID_NULL, LOCALE_USER_DEFAULT,
                                      DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params, &result,
                                      &exception, &bad_argument);
  const bool ok = hr == S_OK && V_VT(&result) == VT_R8;
  if (ok) {
    km2 = V_R8(&result);
  } else if (hr == DISP_E_EXCEPTION) {
    if (exception.pfnDeferredFillIn != nullptr) exception.pfnDeferredFillIn(&exception);
    error = Narrow(exception.bstrDescription);
  } else {
    char text[48];
    std::snprintf(text, sizeof text, "Invoke failed: 0x%08lX", static_cast<unsigned long>(hr));
    error = text;
  }
  VariantClear(&result);
  VariantClear(&variable);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrHelpFile);
  return ok;
}

int Run(const char* strings_file, const char* answers_out) {
  std::ifstream in(strings_file, std::ios::binary);
  std::ofstream out(answers_out, std::ios::binary);
  if (!in || !out) {
    std::fprintf(stderr, "agreement_client: cannot open %s or %s\n", strings_file, answers_out);
    return 1;
  }
  CLSID clsid{};
  IDispatch* dispatch = nullptr;
  HRESULT hr = CLSIDFromProgID(L"quorvantis.areaclass", &clsid);
  if (SUCCEEDED(hr)) {
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                          reinterpret_cast<void**>(&dispatch));
  }
  qv_areaclass* c_object = nullptr;
  if (FAILED(hr) || qv_areaclass_create(&c_object) != QV_OK) {
    std::fprintf(stderr, "agreement_client: the server (0x%08lX) or the C object failed\n",
                 static_cast<unsigned long>(hr));
    if (dispatch != nullptr) dispatch->Release();
    return 1;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    double km2 = 0;
    double true_km2 = 0;
    std::string error;
    if (!Com_Area(dispatch, line, km2, error)) {
      out << "{\"error\": " << Json_String(error) << "}\n";
    } else if (qv_true_area_utf8(c_object, line.data(), line.size(), &true_km2) != QV_OK) {
      out << "{\"error\": " << Json_String(qv_last_error(c_object)) << "}\n";
    } else {
      out << "{\"area_km2\": " << Shortest(km2) << ", \"true_area_km2\": " << Shortest(true_km2)
          << "}\n";
    }
  }
  qv_areaclass_destroy(c_object);
  dispatch->Release();
  out.flush();
  return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: agreement_client STRINGS_FILE ANSWERS_OUT\n");
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const int rc = Run(argv[1], argv[2]);
  CoUninitialize();
  return rc;
}
