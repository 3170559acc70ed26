// service/com/com_server.cpp: quorvantis.dll, the in-process automation server of the area
// service — the areaclass object, its class factory and the four exported entry points.
//
// An areaclass object wraps one quorvantis::areaclass: creating the object runs the same
// creation hook as the C++ class, releasing its last reference the same destruction hook.
// The object lives in the client's apartment (ThreadingModel Apartment), so every call
// arrives on the thread that created it, as quorvantis::areaclass requires.
#include <ole2.h>
#include <oleauto.h>
#include <olectl.h>
#include <windows.h>
// The identifiers of the type library are defined here, once; the system's own come from
// its import libraries.
#include <initguid.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "quorvantis/areaclass.h"
#include "quorvantis/error.h"
#include "quorvantis_tlb.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "OLE strings are UTF-16");

namespace {

constexpr const wchar_t* kProgId = L"quorvantis.areaclass";
constexpr const wchar_t* kMessageTitle = L"quorvantis";

HMODULE g_module = nullptr;
std::atomic<long> g_live_objects{0};
std::atomic<long> g_server_locks{0};  // LockServer calls and references to the factory

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::wstring Module_File() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(g_module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::wstring Guid_Text(REFGUID guid) {
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

// The failing result code a client sees for each kind of failure. Overflows keep the code
// of the automation runtime's own "Overflow" error (6), which scripts read as Err.Number 6.
HRESULT Result_Code(quorvantis::ErrorKind kind) {
  switch (kind) {
    case quorvantis::ErrorKind::Overflow:
    case quorvantis::ErrorKind::FloatingPoint:
      return CTL_E_OVERFLOW;
    case quorvantis::ErrorKind::InvalidArgument:
      return E_INVALIDARG;
    case quorvantis::ErrorKind::WrongThread:
      return RPC_E_WRONG_THREAD;
    case quorvantis::ErrorKind::Engine:
      break;
  }
  return E_FAIL;
}

// Hands `description` (UTF-8) to the client through the thread's error object and answers
// `code`.
HRESULT Report(HRESULT code, std::string_view description) noexcept {
  std::wstring text;
  try {
    text = Widen(description);
  } catch (...) {
    text.clear();  // out of memory: the code alone must do
  }
  ICreateErrorInfo* create = nullptr;
  if (SUCCEEDED(CreateErrorInfo(&create))) {
    create->SetGUID(IID__areaclass);
    create->SetSource(const_cast<LPOLESTR>(kProgId));
    create->SetDescription(const_cast<LPOLESTR>(text.c_str()));
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
      SetErrorInfo(0, info);
      info->Release();
    }
    create->Release();
  }
  return code;
}

// Once per process, before the first object: the message box, and the DLL pinned.
//
// The library's one message is shown as a modal information box with one OK button; the
// request goes on once it is dismissed.
//
// Each client thread's workspace state is thread-local in the core and is destroyed when
// the thread ends, from this DLL's own thread-exit callbacks; until then the C++ runtime
// holds a reference to the DLL. Were that thread the DLL's last user, the runtime would
// unload the DLL from inside those callbacks and the thread would never finish exiting.
// Pinned, the DLL stays loaded for the life of the process.
void Prepare_Process() {
  static std::once_flag once;
  std::call_once(once, [] {
    quorvantis::set_message_handler([](const std::u16string& message) {
      const std::wstring text(message.begin(), message.end());
      MessageBoxW(nullptr, text.c_str(), kMessageTitle, MB_OK | MB_ICONINFORMATION);
    });
    HMODULE pinned = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&Prepare_Process), &pinned);
  });
}

HRESULT Load_Type_Library(ITypeLib** out) {
  const std::wstring path = Module_File();
  if (path.empty()) return HRESULT_FROM_WIN32(GetLastError());
  return LoadTypeLibEx(path.c_str(), REGKIND_NONE, out);
}

class AreaObject final : public _areaclass, public ISupportErrorInfo {
 public:
  static HRESULT Create(REFIID riid, void** out) {
    ITypeLib* library = nullptr;
    HRESULT hr = Load_Type_Library(&library);
    if (FAILED(hr)) return hr;
    ITypeInfo* info = nullptr;
    hr = library->GetTypeInfoOfGuid(IID__areaclass, &info);
    library->Release();
    if (FAILED(hr)) return hr;
    AreaObject* object = nullptr;
    try {
      object = new AreaObject(info);
    } catch (const std::bad_alloc&) {
      info->Release();
      return E_OUTOFMEMORY;
    } catch (...) {
      info->Release();
      return E_FAIL;
    }
    hr = object->QueryInterface(riid, out);
    object->Release();
    return hr;
  }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
        IsEqualIID(riid, IID__areaclass)) {
      *out = static_cast<_areaclass*>(this);
    } else if (IsEqualIID(riid, IID_ISupportErrorInfo)) {
      *out = static_cast<ISupportErrorInfo*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // IDispatch, driven by the type library.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    type_info_->AddRef();
    *out = type_info_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    return DispGetIDsOfNames(type_info_, names, count, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception,
                                   UINT* bad_argument) override {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (params == nullptr || params->cArgs == 0) {
      return type_info_->Invoke(static_cast<_areaclass*>(this), id, flags, params, result,
                                exception, bad_argument);
    }
    try {
      // Scripts pass a variable by reference as VT_BYREF|VT_VARIANT, which the BSTR*
      // parameter does not bind to. A reference to a variant holding a string is passed on
      // as a reference to that string itself, so the call still works on the variable.
      std::vector<VARIANTARG> args(params->rgvarg, params->rgvarg + params->cArgs);
      for (VARIANTARG& arg : args) {
        if (V_VT(&arg) != (VT_BYREF | VT_VARIANT)) continue;
        VARIANT* target = V_VARIANTREF(&arg);
        if (target == nullptr || V_VT(target) != VT_BSTR) continue;
        V_VT(&arg) = VT_BYREF | VT_BSTR;
        V_BSTRREF(&arg) = &V_BSTR(target);
      }
      DISPPARAMS unwrapped = *params;
      unwrapped.rgvarg = args.data();
      return type_info_->Invoke(static_cast<_areaclass*>(this), id, flags, &unwrapped, result,
                                exception, bad_argument);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  // _areaclass
  HRESULT STDMETHODCALLTYPE Area_Calculate_CK(BSTR* Coor_Str, double* result) override {
    if (result == nullptr) return E_POINTER;
    *result = -1;
    if (Coor_Str == nullptr) return Report(E_POINTER, "Coor_Str is a null pointer");
    try {
      // The client's string is copied and never written: it comes back unchanged.
      std::u16string text;
      if (*Coor_Str != nullptr) {
        text.assign(reinterpret_cast<const char16_t*>(*Coor_Str), SysStringLen(*Coor_Str));
      }
      const double km2 = area_.Area_Calculate_CK(text);
      *result = km2;
      return S_OK;
    } catch (const quorvantis::Error& e) {
      return Report(Result_Code(e.kind()), e.what());
    } catch (const std::bad_alloc&) {
      return Report(E_OUTOFMEMORY, "out of memory");
    } catch (const std::exception& e) {
      return Report(E_FAIL, e.what());
    } catch (...) {
      return Report(E_FAIL, "unexpected failure");
    }
  }

  // ISupportErrorInfo
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
    return IsEqualIID(riid, IID__areaclass) ? S_OK : S_FALSE;
  }

 private:
  explicit AreaObject(ITypeInfo* info) : type_info_(info) { ++g_live_objects; }
  ~AreaObject() {
    type_info_->Release();
    --g_live_objects;
  }
  AreaObject(const AreaObject&) = delete;
  AreaObject& operator=(const AreaObject&) = delete;

  std::atomic<ULONG> references_{1};
  ITypeInfo* type_info_;
  quorvantis::areaclass area_;  // constructed last: its creation hook runs once all else is set
};

class AreaFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is static: its references only keep the DLL loaded.
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++g_server_locks); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--g_server_locks); }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    try {
      Prepare_Process();
      return AreaObject::Create(riid, out);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_FAIL;
    }
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      ++g_server_locks;
    } else {
      --g_server_locks;
    }
    return S_OK;
  }
};

AreaFactory g_factory;

// Registry keys under HKEY_CLASSES_ROOT that registration writes and unregistration removes.
std::wstring Class_Key() { return L"CLSID\\" + Guid_Text(CLSID_areaclass); }

LONG Set_Value(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY handle = nullptr;
  LONG rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_SET_VALUE, nullptr, &handle, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
  return rc;
}

LONG Delete_Tree(const std::wstring& key) {
  const LONG rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
  if (rc == ERROR_SUCCESS) {
    RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
    return ERROR_SUCCESS;
  }
  return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

SYSKIND This_Syskind() { return sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32; }

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_module = instance;
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(clsid, CLSID_areaclass)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, out);
}

STDAPI DllCanUnloadNow() { return g_live_objects == 0 && g_server_locks == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() {
  try {
    std::wstring path = Module_File();
    if (path.empty()) return SELFREG_E_CLASS;
    const std::wstring key = Class_Key();
    const std::wstring clsid = Guid_Text(CLSID_areaclass);
    const LONG results[] = {
        Set_Value(key, nullptr, L"areaclass"),
        Set_Value(key + L"\\InprocServer32", nullptr, path),
        Set_Value(key + L"\\InprocServer32", L"ThreadingModel", L"Apartment"),
        Set_Value(key + L"\\ProgID", nullptr, kProgId),
        Set_Value(key + L"\\TypeLib", nullptr, Guid_Text(LIBID_quorvantis)),
        Set_Value(key + L"\\VERSION", nullptr, L"1.0"),
        Set_Value(kProgId, nullptr, L"areaclass"),
        Set_Value(std::wstring(kProgId) + L"\\CLSID", nullptr, clsid),
    };
    for (const LONG rc : results) {
      if (rc != ERROR_SUCCESS) {
        DllUnregisterServer();
        return SELFREG_E_CLASS;
      }
    }
    ITypeLib* library = nullptr;
    HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library);
    if (SUCCEEDED(hr)) {
      hr = RegisterTypeLib(library, path.data(), nullptr);
      library->Release();
    }
    if (FAILED(hr)) {
      DllUnregisterServer();
      return SELFREG_E_TYPELIB;
    }
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

STDAPI DllUnregisterServer() {
  try {
    // The type library's own keys (and its interface's) go with UnRegisterTypeLib. A library
    // that is not registered is no failure: unregistering twice succeeds twice.
    bool typelib_ok = true;
    const std::wstring typelib_key = L"TypeLib\\" + Guid_Text(LIBID_quorvantis) + L"\\1.0\\0\\" +
                                     (This_Syskind() == SYS_WIN64 ? L"win64" : L"win32");
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, typelib_key.c_str(), 0, KEY_READ, &handle) ==
        ERROR_SUCCESS) {
      RegCloseKey(handle);
      typelib_ok =
          SUCCEEDED(UnRegisterTypeLib(LIBID_quorvantis, 1, 0, LOCALE_NEUTRAL, This_Syskind()));
    }
    const bool class_ok = Delete_Tree(Class_Key()) == ERROR_SUCCESS;
    const bool progid_ok = Delete_Tree(kProgId) == ERROR_SUCCESS;
    if (!class_ok || !progid_ok) return SELFREG_E_CLASS;
    return typelib_ok ? S_OK : SELFREG_E_TYPELIB;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}
