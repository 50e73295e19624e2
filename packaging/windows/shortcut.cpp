// The installer's helper for its Start-menu shortcut: a shell link that carries the
// application user model id, so that Windows attributes the program's toasts to Ombrel.
//   ombrel-shortcut create <link.lnk> <target.exe> <app id>
//   ombrel-shortcut read <link.lnk>      prints the target and the app id
#include <windows.h>
// windows.h first: the headers below build on it.
#include <objbase.h>
#include <propkey.h>
#include <propsys.h>
#include <shlobj.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// Returns 1 so that a caller can report a failed step and leave with the exit code in one
// statement.
int fail(const wchar_t* what, HRESULT hr) {
  std::fwprintf(stderr, L"ombrel-shortcut: %ls failed (0x%08lx)\n", what,
                static_cast<unsigned long>(hr));
  return 1;
}

// Owns one COM reference and releases it at the end of the scope, which covers the early returns
// below. Do not copy it: both copies would release the same reference.
template <class T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p) p->Release();
  }
  // For calls that hand back an interface. Use it only while p is null, as a reference already
  // held would be overwritten without a release.
  T** out() { return &p; }
  T* operator->() { return p; }
};

// Sets everything up on a link in memory; the .lnk file is written only by Save near the end, so
// an earlier failure leaves no new file behind.
int create(const wchar_t* link, const wchar_t* target, const wchar_t* app_id) {
  Com<IShellLinkW> shell_link;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(shell_link.out()));
  if (FAILED(hr)) return fail(L"making a shell link", hr);
  shell_link->SetPath(target);
  std::wstring folder(target);
  // Cuts the target at its last separator: C:\Apps\ombrel.exe gives C:\Apps. A bare file name has
  // none and gives an empty folder.
  folder.erase(folder.find_last_of(L"\\/") == std::wstring::npos ? 0 : folder.find_last_of(L"\\/"));
  shell_link->SetWorkingDirectory(folder.c_str());
  shell_link->SetIconLocation(target, 0);
  Com<IPropertyStore> store;
  hr = shell_link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(store.out()));
  if (FAILED(hr)) return fail(L"opening the link's properties", hr);
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = VT_LPWSTR;
  // Borrowed from the caller, not allocated by COM, so this value must not go through
  // PropVariantClear, which would try to free it.
  value.pwszVal = const_cast<wchar_t*>(app_id);
  hr = store->SetValue(PKEY_AppUserModel_ID, value);
  if (FAILED(hr)) return fail(L"setting the application user model id", hr);
  // The id has to be committed to the link before Save writes the link out.
  hr = store->Commit();
  if (FAILED(hr)) return fail(L"committing the link's properties", hr);
  Com<IPersistFile> file;
  hr = shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.out()));
  if (FAILED(hr)) return fail(L"opening the link as a file", hr);
  hr = file->Save(link, TRUE);
  if (FAILED(hr)) return fail(L"saving the link", hr);
  return 0;
}

// A link without an application id is not an error: the id is printed empty and the result is
// still 0.
int read(const wchar_t* link) {
  Com<IShellLinkW> shell_link;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(shell_link.out()));
  if (FAILED(hr)) return fail(L"making a shell link", hr);
  Com<IPersistFile> file;
  hr = shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.out()));
  // Load's result is assigned inside the condition so that fail reports the code of whichever step
  // failed.
  if (FAILED(hr) || FAILED(hr = file->Load(link, STGM_READ))) return fail(L"loading the link", hr);
  wchar_t target[MAX_PATH] = L"";
  shell_link->GetPath(target, MAX_PATH, nullptr, 0);
  Com<IPropertyStore> store;
  PROPVARIANT value;
  PropVariantInit(&value);
  if (SUCCEEDED(
          shell_link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(store.out())))) {
    store->GetValue(PKEY_AppUserModel_ID, &value);
  }
  std::wprintf(L"target=%ls\nappid=%ls\n", target,
               value.vt == VT_LPWSTR && value.pwszVal ? value.pwszVal : L"");
  // Here GetValue allocated the string, so it is freed, and only after it has been printed.
  PropVariantClear(&value);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  // Stays 2 for a wrong command line; create and read replace it with 0 or 1.
  int code = 2;
  if (argc == 5 && std::wcscmp(argv[1], L"create") == 0) {
    code = create(argv[2], argv[3], argv[4]);
  } else if (argc == 3 && std::wcscmp(argv[1], L"read") == 0) {
    code = read(argv[2]);
  } else {
    std::fwprintf(stderr,
                  L"usage: ombrel-shortcut create <link> <target> <app id> | read <link>\n");
  }
  // The interfaces held in create and read were released when those returned, as they must be
  // before COM shuts down.
  CoUninitialize();
  return code;
}
