// com_client.cpp: a compiled automation client of quorvantis.dll, run under Wine.
//
//   com_client DLL_PATH REGIONS_FILE AREAS_OUT
//
// Reads the type library back from the DLL, calls the server through IDispatch::Invoke with
// the argument shapes that scripts and compiled clients send and through the vtable, checks
// the entry points and apartments, and measures every region of REGIONS_FILE ("expected |
// what | coordinate string"), writing each area as the shortest text that reads back to the
// same double to AREAS_OUT. Prints one line per check and a closing "N passed, N failed".
#include <ole2.h>
#include <oleauto.h>
#include <olectl.h>
#include <windows.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "wide_text.h"

namespace {

using comtest::Narrow;
using comtest::Widen;

// The identities the server must keep for good: registered clients depend on them.
constexpr const wchar_t* kLibId = L"{A6566073-F36B-4C0F-93C8-6BB4325A05BC}";
// Used to find the interface in the type library and also to query a live object for it, so both
// must agree.
constexpr const wchar_t* kInterfaceId = L"{B6E63B9C-612D-47DC-816F-447226CC9E8E}";
constexpr const wchar_t* kClassId = L"{CD6AD458-1ED3-4B04-BB96-8EC931338629}";
// Serves twice: Create looks the class up by it, and a failing Invoke must name it as the source
// of the error.
constexpr const wchar_t* kProgId = L"quorvantis.areaclass";
// Passed to Invoke directly, without asking for it first, as a client does that has the number
// compiled in. Check_Dispatch also asks for it by name.
constexpr DISPID kDispId = 0x60030002;
// One block of four numbered corners, 1000 m along each side: 1,000,000 square metres, so the
// answer must be exactly 1 km2.
constexpr const wchar_t* kExample =
    L"1,4,1,3400000.00,38500000.00,2,3400000.00,38501000.00,3,3401000.00,38501000.00,4,"
    L"3401000.00,38500000.00,0,0,0,1,";
// The worked example with its block count changed from 1 to 40000, more than a signed 16-bit
// number holds (32767). The error text must quote that count.
constexpr const wchar_t* kOverflow =
    L"40000,4,1,3400000.00,38500000.00,2,3400000.00,38501000.00,3,3401000.00,38501000.00,4,"
    L"3401000.00,38500000.00,0,0,0,1,";

// Not locked. Checks also run on worker threads, but the main thread waits in join meanwhile, so
// two threads never count at once.
int g_passed = 0;
int g_failed = 0;

// The detail is printed for a failed check only; callers can pass it without looking at the
// outcome first.
void Check(bool ok, const std::string& what, const std::string& detail = "") {
  if (ok) {
    ++g_passed;
    std::printf("ok - %s\n", what.c_str());
  } else {
    ++g_failed;
    std::printf("FAIL - %s%s%s\n", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
  }
  // Written out at once, so the checks already made stay readable if a later one crashes or hangs
  // the process.
  std::fflush(stdout);
}

// Also used for type flags and DISPIDs, which convert to HRESULT without loss of bits.
std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// Takes the registry form with braces. The parse result is not reported, so the text must be well
// formed.
GUID Guid(const wchar_t* text) {
  GUID guid{};
  CLSIDFromString(const_cast<LPOLESTR>(text), &guid);
  return guid;
}

// Without a precision to_chars gives the fewest digits that still read back to the same double. It
// writes no terminating null, hence the end taken from result.ptr.
std::string Shortest(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// Owns one COM reference.
template <class T>
class Ref {
 public:
  Ref() = default;
  ~Ref() { Reset(); }
  // A copy would release the same reference a second time, since nothing here calls AddRef.
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  // For calls that return an interface through a pointer, already counted for the caller. What was
  // held is released first, so one Ref can be filled again without a leak.
  T** Put() {
    Reset();
    return &p_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }
  T* operator->() const { return p_; }
  T* Get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Clears the pointer after the release, so the destructor, or a second Reset, does nothing more.
  void Reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

// A BSTR owned for the length of a check.
class Bstr {
 public:
  // The length is passed along, so the BSTR holds the whole text even with a null character
  // inside.
  explicit Bstr(const std::wstring& text)
      : b_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  // Frees what b_ holds at that moment: a callee given Address() may have put another string in
  // its place.
  ~Bstr() { SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR* Address() { return &b_; }
  // Takes the length stored with the BSTR instead of looking for a null, so a comparison covers
  // every character.
  [[nodiscard]] std::wstring Text() const { return std::wstring(b_, SysStringLen(b_)); }

 private:
  BSTR b_;
};

// The argument shapes that reach IDispatch::Invoke for a string variable.
enum class Shape {
  ScriptVariable,  // VT_BYREF|VT_VARIANT: a script's variable passed by reference
  CompiledByRef,   // VT_BYREF|VT_BSTR: a compiled late-bound client's String variable
  ValueString,     // VT_BSTR: a literal, or a .NET late-bound call
};

struct Outcome {
  // Starts as a failure, so an Outcome that no call has filled, because the object could not be
  // created, does not pass for a success.
  HRESULT hr = E_FAIL;
  double km2 = 0;
  VARTYPE result_type = VT_EMPTY;
  // The string as the caller finds it after the call. The parameter is [in, out], so the server
  // could change it, and the checks require that it does not.
  std::wstring text_after;
  // The server's own error code. When Invoke reports a failure this way, hr holds only
  // DISP_E_EXCEPTION.
  HRESULT scode = S_OK;
  std::wstring description;
  std::wstring source;
};

// Makes one call with the text in the given shape and copies what comes back into the Outcome, so
// the caller has nothing to free.
Outcome Invoke(IDispatch* dispatch, const std::wstring& text, Shape shape) {
  Outcome out;
  Bstr string(text);
  VARIANT variable;
  VariantInit(&variable);
  VARIANTARG arg;
  VariantInit(&arg);
  switch (shape) {
    case Shape::ScriptVariable:
      V_VT(&variable) = VT_BSTR;
      // Both hold the same BSTR now and `string` stays its owner. That is why the variable is
      // never cleared: VariantClear would free the string a second time.
      V_BSTR(&variable) = *string.Address();
      V_VT(&arg) = VT_BYREF | VT_VARIANT;
      V_VARIANTREF(&arg) = &variable;
      break;
    case Shape::CompiledByRef:
      V_VT(&arg) = VT_BYREF | VT_BSTR;
      // Here the server gets the address inside `string` itself, so a replaced string is freed by
      // its destructor.
      V_BSTRREF(&arg) = string.Address();
      break;
    case Shape::ValueString:
      V_VT(&arg) = VT_BSTR;
      // Passed by value, the string still belongs to the caller, so the argument is not cleared
      // after the call.
      V_BSTR(&arg) = *string.Address();
      break;
  }
  DISPPARAMS params{&arg, nullptr, 1, 0};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO exception{};
  UINT bad_argument = 0;
  out.hr = dispatch->Invoke(kDispId, IID_NULL, LOCALE_USER_DEFAULT,
                            DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params, &result, &exception,
                            &bad_argument);
  out.result_type = V_VT(&result);
  // The type is tested first because the union holds a double only for VT_R8. Otherwise the area
  // stays 0 and result_type shows what came instead.
  if (V_VT(&result) == VT_R8) out.km2 = V_R8(&result);
  VariantClear(&result);
  // A script's variable may hold a new string after the call, so it is read from the variable; the
  // other shapes are read from the owner.
  const BSTR after = shape == Shape::ScriptVariable ? V_BSTR(&variable) : *string.Address();
  out.text_after.assign(after, SysStringLen(after));
  if (shape == Shape::ScriptVariable && V_BSTR(&variable) != *string.Address()) {
    // The server replaced the variable's string: keep ours for Bstr to free, free the new.
    SysFreeString(V_BSTR(&variable));
  }
  if (out.hr == DISP_E_EXCEPTION) {
    // A server may postpone filling in the texts until they are asked for; without this call they
    // could still be null.
    if (exception.pfnDeferredFillIn != nullptr) exception.pfnDeferredFillIn(&exception);
    out.scode = exception.scode;
    if (exception.bstrDescription != nullptr) out.description = exception.bstrDescription;
    if (exception.bstrSource != nullptr) out.source = exception.bstrSource;
  }
  // The caller owns the three strings of EXCEPINFO. SysFreeString ignores null, so this also holds
  // after a success.
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrHelpFile);
  return out;
}

// If the ProgID is not registered, `out` is left alone and the caller's Ref stays empty; callers
// test that before using the object.
HRESULT Create(IDispatch** out) {
  CLSID clsid{};
  const HRESULT hr = CLSIDFromProgID(kProgId, &clsid);
  if (FAILED(hr)) return hr;
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                          reinterpret_cast<void**>(out));
}

// MEMBERID_NIL asks for the name of the type itself. On failure the result is empty and the
// caller's comparison fails.
std::wstring Name_Of(ITypeInfo* info, MEMBERID id) {
  BSTR name = nullptr;
  std::wstring out;
  if (SUCCEEDED(info->GetDocumentation(id, &name, nullptr, nullptr, nullptr)) && name) {
    out = name;
  }
  SysFreeString(name);
  return out;
}

void Check_Type_Library(const std::wstring& dll) {
  Ref<ITypeLib> library;
  // REGKIND_NONE reads the library without registering it, so this check cannot create the
  // registration that later checks rely on.
  HRESULT hr = LoadTypeLibEx(dll.c_str(), REGKIND_NONE, library.Put());
  Check(SUCCEEDED(hr), "the DLL carries a type library", Hex(hr));
  if (!library) return;

  TLIBATTR* lib = nullptr;
  library->GetLibAttr(&lib);
  // The DLL is loaded into this process, so its library must be for the same pointer size: 8 bytes
  // calls for SYS_WIN64, 4 for SYS_WIN32.
  Check(lib && IsEqualGUID(lib->guid, Guid(kLibId)) && lib->wMajorVerNum == 1 &&
            lib->wMinorVerNum == 0 && lib->syskind == (sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32),
        "library identifier, version 1.0 and system kind");
  if (lib) library->ReleaseTLibAttr(lib);
  BSTR library_name = nullptr;
  // Index -1 stands for the library itself, not for one of its types.
  library->GetDocumentation(-1, &library_name, nullptr, nullptr, nullptr);
  Check(library_name && std::wstring(library_name) == L"quorvantis", "library name quorvantis");
  SysFreeString(library_name);

  // The dispatch half of the dual interface.
  Ref<ITypeInfo> dispatch;
  hr = library->GetTypeInfoOfGuid(Guid(kInterfaceId), dispatch.Put());
  Check(SUCCEEDED(hr), "interface _areaclass by its identifier", Hex(hr));
  if (!dispatch) return;
  TYPEATTR* attr = nullptr;
  dispatch->GetTypeAttr(&attr);
  // Compared as a mask, so all three flags must be set while further ones do no harm.
  const WORD wanted = TYPEFLAG_FDUAL | TYPEFLAG_FHIDDEN | TYPEFLAG_FNONEXTENSIBLE;
  Check(attr && attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & wanted) == wanted &&
            Name_Of(dispatch.Get(), MEMBERID_NIL) == L"_areaclass",
        "_areaclass is a dual, hidden, non-extensible dispatch interface",
        attr ? "flags " + Hex(attr->wTypeFlags) : "");
  if (attr) dispatch->ReleaseTypeAttr(attr);

  // The vtable half: the method as the eighth entry, its parameters as declared.
  Ref<ITypeInfo> vtable;
  HREFTYPE href = 0;
  // Index -1 on the dispatch half of a dual interface leads to its vtable half. The parameter is
  // unsigned, hence the cast.
  hr = dispatch->GetRefTypeOfImplType(static_cast<UINT>(-1), &href);
  if (SUCCEEDED(hr)) hr = dispatch->GetRefTypeInfo(href, vtable.Put());
  Check(SUCCEEDED(hr), "the interface half of the dual interface", Hex(hr));
  if (!vtable) return;
  vtable->GetTypeAttr(&attr);
  // cFuncs leaves out the inherited methods, so 1 means that the interface adds just one to those
  // of IDispatch.
  Check(attr && attr->typekind == TKIND_INTERFACE &&
            (attr->wTypeFlags & TYPEFLAG_FOLEAUTOMATION) != 0 && attr->cFuncs == 1,
        "the interface half is automation-compatible with one method of its own",
        attr ? "flags " + Hex(attr->wTypeFlags) : "");
  if (attr) vtable->ReleaseTypeAttr(attr);

  FUNCDESC* func = nullptr;
  hr = vtable->GetFuncDesc(0, &func);
  Check(SUCCEEDED(hr) && func != nullptr, "its method's description", Hex(hr));
  if (func == nullptr) return;
  Check(func->memid == kDispId, "DISPID 0x60030002", Hex(func->memid));
  // Three entries of IUnknown and four of IDispatch come first, so the offset is 7 pointers: 56
  // bytes in a 64-bit build, 28 in a 32-bit one.
  Check(func->oVft == 7 * static_cast<SHORT>(sizeof(void*)), "eighth vtable entry",
        "offset " + std::to_string(func->oVft));
  Check(func->funckind == FUNC_PUREVIRTUAL && func->invkind == INVOKE_FUNC &&
            func->callconv == CC_STDCALL && func->elemdescFunc.tdesc.vt == VT_HRESULT,
        "a stdcall method returning HRESULT");
  const bool two = func->cParams == 2;
  Check(two, "two parameters", std::to_string(func->cParams));
  // The parameter array has cParams elements, so it is read only once the count is known to be
  // two.
  if (two) {
    const ELEMDESC& in = func->lprgelemdescParam[0];
    const ELEMDESC& out = func->lprgelemdescParam[1];
    const USHORT in_flags = in.paramdesc.wParamFlags;
    const USHORT out_flags = out.paramdesc.wParamFlags;
    // The type library describes BSTR* as a pointer whose target is VT_BSTR, so both levels are
    // compared.
    Check(in.tdesc.vt == VT_PTR && in.tdesc.lptdesc->vt == VT_BSTR &&
              in_flags == (PARAMFLAG_FIN | PARAMFLAG_FOUT),
          "first parameter [in, out] BSTR*", "flags " + Hex(in_flags));
    Check(out.tdesc.vt == VT_PTR && out.tdesc.lptdesc->vt == VT_R8 &&
              out_flags == (PARAMFLAG_FOUT | PARAMFLAG_FRETVAL),
          "second parameter [out, retval] double*", "flags " + Hex(out_flags));
  }
  BSTR names[3] = {};
  UINT count = 0;
  vtable->GetNames(func->memid, names, 3, &count);
  // The method's name comes first and the parameters follow in order. Two names are enough here;
  // the third is not checked.
  Check(count >= 2 && std::wstring(names[0]) == L"Area_Calculate_CK" &&
            std::wstring(names[1]) == L"Coor_Str",
        "names Area_Calculate_CK and Coor_Str");
  for (UINT i = 0; i < count; ++i) SysFreeString(names[i]);
  // Must follow GetNames, which still reads the method's identifier from this description.
  vtable->ReleaseFuncDesc(func);

  // The class.
  Ref<ITypeInfo> coclass;
  hr = library->GetTypeInfoOfGuid(Guid(kClassId), coclass.Put());
  Check(SUCCEEDED(hr), "class areaclass by its identifier", Hex(hr));
  if (!coclass) return;
  coclass->GetTypeAttr(&attr);
  INT impl_flags = 0;
  Ref<ITypeInfo> implemented;
  // Index 0 is the first interface the class lists. The same index is used for its flags below,
  // which must mark it as the default.
  if (SUCCEEDED(coclass->GetRefTypeOfImplType(0, &href))) {
    coclass->GetRefTypeInfo(href, implemented.Put());
  }
  coclass->GetImplTypeFlags(0, &impl_flags);
  Check(attr && attr->typekind == TKIND_COCLASS && (attr->wTypeFlags & TYPEFLAG_FCANCREATE) &&
            Name_Of(coclass.Get(), MEMBERID_NIL) == L"areaclass" && implemented &&
            Name_Of(implemented.Get(), MEMBERID_NIL) == L"_areaclass" &&
            (impl_flags & IMPLTYPEFLAG_FDEFAULT),
        "areaclass is creatable with default interface _areaclass");
  if (attr) coclass->ReleaseTypeAttr(attr);

  CLSID from_progid{};
  // This goes through the registry, unlike the checks above: the registered class must be the one
  // the type library describes.
  hr = CLSIDFromProgID(kProgId, &from_progid);
  Check(SUCCEEDED(hr) && IsEqualCLSID(from_progid, Guid(kClassId)),
        "ProgID quorvantis.areaclass names the class", Hex(hr));
}

void Check_Dispatch() {
  Ref<IDispatch> dispatch;
  HRESULT hr = Create(dispatch.Put());
  Check(SUCCEEDED(hr), "created by ProgID", Hex(hr));
  if (!dispatch) return;

  // Automation names do not distinguish case, so both spellings must give the same DISPID.
  for (const wchar_t* spelling : {L"Area_Calculate_CK", L"AREA_CALCULATE_CK"}) {
    LPOLESTR name = const_cast<LPOLESTR>(spelling);
    DISPID id = 0;
    hr = dispatch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
    Check(SUCCEEDED(hr) && id == kDispId, "GetIDsOfNames(" + Narrow(spelling) + ")", Hex(id));
  }

  struct ShapeCase {
    Shape shape;
    const char* what;
  };
  const ShapeCase shapes[] = {{Shape::ScriptVariable, "VT_BYREF|VT_VARIANT"},
                              {Shape::CompiledByRef, "VT_BYREF|VT_BSTR"},
                              {Shape::ValueString, "VT_BSTR"}};
  for (const ShapeCase& c : shapes) {
    const std::string what = std::string("Invoke with ") + c.what;
    Outcome ok = Invoke(dispatch.Get(), kExample, c.shape);
    // Compared with 1.0 exactly, with no tolerance: the sides are whole metres and the result is
    // expected without rounding error.
    Check(ok.hr == S_OK && ok.result_type == VT_R8 && ok.km2 == 1.0 && ok.text_after == kExample,
          what + ": the worked example gives 1 and the string comes back unchanged",
          Hex(ok.hr) + " area " + Shortest(ok.km2));
    // The same object is used again after each failure, so the next shape also shows that an error
    // does not spoil it for later calls.
    Outcome bad = Invoke(dispatch.Get(), kOverflow, c.shape);
    Check(bad.hr == DISP_E_EXCEPTION && bad.scode == CTL_E_OVERFLOW &&
              bad.description.find(L"40000") != std::wstring::npos && bad.source == kProgId &&
              bad.text_after == kOverflow,
          what + ": an overflowing block count fails with its code, description and source",
          Hex(bad.hr) + " " + Hex(bad.scode) + " " + Narrow(bad.description.c_str()));
  }

  // Through the vtable, as an early-bound client calls: the eighth entry.
  Ref<IUnknown> early;
  hr = dispatch->QueryInterface(Guid(kInterfaceId), early.PutVoid());
  Check(SUCCEEDED(hr), "QueryInterface for _areaclass", Hex(hr));
  if (early) {
    using Method = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, BSTR*, double*);
    // An interface pointer points to an object that begins with the address of its vtable. Index 7
    // counts from zero and is the eighth entry, the offset checked in the type library.
    const Method method = (*reinterpret_cast<Method* const*>(early.Get()))[7];
    Bstr good(kExample);
    double km2 = 0;
    hr = method(early.Get(), good.Address(), &km2);
    Check(hr == S_OK && km2 == 1.0 && good.Text() == kExample, "vtable call: the worked example",
          Hex(hr));
    Bstr bad(kOverflow);
    // Set to 0 so that the -1 expected below can only come from the failing call.
    km2 = 0;
    // Removes an error object left on this thread by an earlier call; otherwise the description
    // found below might not belong to this failure.
    SetErrorInfo(0, nullptr);
    hr = method(early.Get(), bad.Address(), &km2);
    Ref<IErrorInfo> info;
    GetErrorInfo(0, info.Put());
    BSTR description = nullptr;
    if (info) info->GetDescription(&description);
    // Here the method returns CTL_E_OVERFLOW itself. Through Invoke the same code arrives in
    // scode, behind DISP_E_EXCEPTION.
    Check(hr == CTL_E_OVERFLOW && km2 == -1 && bad.Text() == kOverflow && description &&
              std::wstring(description).find(L"block count 40000") != std::wstring::npos,
          "vtable call: a failure leaves -1, the string, and the description in IErrorInfo",
          Hex(hr) + " " + Shortest(km2));
    SysFreeString(description);
    Ref<ISupportErrorInfo> support;
    early->QueryInterface(IID_ISupportErrorInfo, support.PutVoid());
    // A client should ask this before it trusts IErrorInfo to describe an error of this interface.
    Check(support && support->InterfaceSupportsErrorInfo(Guid(kInterfaceId)) == S_OK,
          "ISupportErrorInfo vouches for _areaclass");
  }
}

// Entry points called directly, on the module COM has loaded.
void Check_Entry_Points(const std::wstring& dll) {
  // Adds one reference to the module, given back by FreeLibrary at the end, so the entry points
  // stay valid throughout.
  HMODULE module = LoadLibraryW(dll.c_str());
  Check(module != nullptr, "LoadLibrary of the DLL");
  if (module == nullptr) return;
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
  const auto get = reinterpret_cast<GetClassObject>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  const auto can_unload = reinterpret_cast<CanUnloadNow>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  Check(get && can_unload && GetProcAddress(module, "DllRegisterServer") &&
            GetProcAddress(module, "DllUnregisterServer"),
        "the four entry points are exported by their plain names");
  if (get && can_unload) {
    void* unused = nullptr;
    // The interface identifier is well formed but names no class, so the refusal must come from
    // the class test.
    Check(get(Guid(kInterfaceId), IID_IClassFactory, &unused) == CLASS_E_CLASSNOTAVAILABLE,
          "DllGetClassObject refuses another class");
    // Holds only if every earlier object is gone: the Refs of Check_Dispatch have released theirs
    // by the time it returns.
    Check(can_unload() == S_OK, "DllCanUnloadNow: S_OK with nothing alive");
    Ref<IClassFactory> factory;
    HRESULT hr = get(Guid(kClassId), IID_IClassFactory, factory.PutVoid());
    Check(SUCCEEDED(hr) && can_unload() == S_FALSE,
          "DllCanUnloadNow: S_FALSE while the factory is held", Hex(hr));
    if (factory) {
      Ref<IUnknown> object;
      factory->CreateInstance(nullptr, IID_IUnknown, object.PutVoid());
      Ref<IUnknown> aggregate;
      // Asks for IUnknown, the one interface aggregation permits, so the refusal cannot be due to
      // the interface requested.
      Check(object && factory->CreateInstance(object.Get(), IID_IUnknown, aggregate.PutVoid()) ==
                          CLASS_E_NOAGGREGATION,
            "aggregation is refused");
      // With the factory gone, the object alone must keep the DLL in use; this separates the two
      // reasons for S_FALSE.
      factory.Reset();
      Check(can_unload() == S_FALSE, "DllCanUnloadNow: S_FALSE while an object lives");
      object.Reset();
      Check(can_unload() == S_OK, "DllCanUnloadNow: S_OK once the object is released");
    }
  }
  FreeLibrary(module);
}

// Objects on two threads: each thread has its own apartment and its own workspace; a
// multithreaded client reaches the apartment-model object through a proxy.
void Check_Threads() {
  auto on_thread = [](DWORD model, const std::function<void()>& body) {
    std::thread worker([&] {
      CoInitializeEx(nullptr, model);
      body();
      CoUninitialize();
    });
    // Waits for the thread, so the body may refer to the caller's variables, and its checks do not
    // run beside others.
    worker.join();
  };
  for (const auto& [model, what] :
       {std::pair{DWORD{COINIT_APARTMENTTHREADED}, "another apartment"},
        std::pair{DWORD{COINIT_MULTITHREADED}, "the multithreaded apartment"}}) {
    // Copied by name because a structured binding cannot be captured directly before C++20.
    on_thread(model, [what = what] {
      Ref<IDispatch> dispatch;
      const HRESULT hr = Create(dispatch.Put());
      Outcome ok;
      // If creation failed, `ok` keeps its initial E_FAIL and the check below reports it.
      if (dispatch) ok = Invoke(dispatch.Get(), kExample, Shape::ScriptVariable);
      Check(SUCCEEDED(hr) && ok.hr == S_OK && ok.km2 == 1.0,
            std::string("an object created in ") + what + " measures the worked example",
            Hex(hr) + " " + Hex(ok.hr));
    });
  }
}

// A thread's workspace state is destroyed when the thread ends. A thread that was the only
// user of the server must still end (and a later thread measure), with nothing else of the
// process holding the DLL.
void Check_Thread_Exit() {
  auto measure_on_a_thread = [] {
    Outcome ok;
    std::thread worker([&] {
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      {
        // The inner block releases the object before CoUninitialize; a release after it would
        // reach into a COM library already closed for this thread.
        Ref<IDispatch> dispatch;
        if (SUCCEEDED(Create(dispatch.Put()))) {
          ok = Invoke(dispatch.Get(), kExample, Shape::ScriptVariable);
        }
      }
      CoUninitialize();
    });
    // This wait is part of the check: if the thread hangs while its state is destroyed, join does
    // not return and no result is printed.
    worker.join();
    return ok.hr == S_OK && ok.km2 == 1.0;
  };
  Check(measure_on_a_thread(), "the only thread that used the server measures and ends");
  // The second thread starts after the first has ended, so it shows that the server can be used
  // again once its only user has gone.
  Check(measure_on_a_thread(), "so does a later one");
}

// Every region of the table, as a script passes it; areas go to `areas_out`.
void Check_Regions(const std::string& regions_file, const std::string& areas_out) {
  Ref<IDispatch> dispatch;
  Create(dispatch.Put());
  // Binary mode on both files keeps the bytes as they are; the carriage return of a CRLF line is
  // removed by hand below.
  std::ifstream in(regions_file, std::ios::binary);
  std::ofstream out(areas_out, std::ios::binary);
  Check(dispatch && in && out, "the region table and its output file open");
  if (!dispatch || !in || !out) return;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const auto bar1 = line.find('|');
    // When the first bar is missing, bar1 + 1 wraps round to 0 and the search simply finds nothing
    // again. The test below then rejects the line.
    const auto bar2 = line.find('|', bar1 + 1);
    if (bar1 == std::string::npos || bar2 == std::string::npos) {
      Check(false, "region line", line);
      continue;
    }
    // Nothing is trimmed. In "1|square|1,4," the bars are at 1 and 8, which gives "1", the six
    // characters "square", and "1,4," as the coordinate string.
    const std::string expected = line.substr(0, bar1);
    const std::string what = line.substr(bar1 + 1, bar2 - bar1 - 1);
    const std::wstring text = Widen(line.substr(bar2 + 1));
    const Outcome o = Invoke(dispatch.Get(), text, Shape::ScriptVariable);
    // A failed region still writes a line, so the output stays in step with the well-formed region
    // lines of the table.
    out << (o.hr == S_OK ? Shortest(o.km2) : "error") << "\n";
    bool ok = o.hr == S_OK && o.text_after == text;
    // "=" gives no number to compare with: the region must only succeed and leave its string
    // unchanged. Otherwise the area may differ by 1e-9 km2, which is 0.001 square metres.
    if (ok && expected != "=") ok = std::fabs(o.km2 - std::stod(expected)) <= 1e-9;
    Check(ok, "region: " + what, Hex(o.hr) + " area " + Shortest(o.km2) + ", expected " + expected);
  }
}

}  // namespace

// Exits with 0 when every check passed, 1 when at least one failed and 2 for a wrong number of
// arguments.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: com_client DLL_PATH REGIONS_FILE AREAS_OUT\n");
    return 2;
  }
  const std::wstring dll = Widen(argv[1]);
  Check_Thread_Exit();  // first: no other thread may have used the server yet
  // The main thread enters its apartment only now, after the thread-exit check. The checks that
  // follow create their objects in it.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  Check_Type_Library(dll);
  Check_Dispatch();
  Check_Entry_Points(dll);
  Check_Threads();
  Check_Regions(argv[2], argv[3]);
  // Each check has released its own references on return, so no interface pointer outlives the
  // apartment.
  CoUninitialize();
  std::printf("%d passed, %d failed\n", g_passed, g_failed);
  return g_failed == 0 ? 0 : 1;
}
