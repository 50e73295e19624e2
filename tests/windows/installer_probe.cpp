// The installer test's helper under Wine:
//   hold                      stays running for a minute, deaf to the quit request (copied over
//                             ombrel.exe, it is a program the installer cannot replace)
//   decoy                     a window of the program's class in a process that is not the
//                             program, deaf to the quit request, for a minute
//   broadcast-quit            the quit request to every top-level window, without the key
//   credential-write <name>   stores a generic credential the way the session store does
//   credential-exists <name>  exit status 0 when it is there, 1 when not
#include <windows.h>
// windows.h first: wincred.h builds on it.
#include <wincred.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && std::wcscmp(argv[1], L"decoy") == 0) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"app.ombrel.desktop-window";
    if (!RegisterClassW(&wc)) return 3;
    if (!CreateWindowW(wc.lpszClassName, L"Ombrel", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                       nullptr, wc.hInstance, nullptr)) {
      return 3;
    }
    SetTimer(nullptr, 0, 60000, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0 && message.message != WM_TIMER) {
      DispatchMessageW(&message);
    }
    return 0;
  }
  if (argc == 2 && std::wcscmp(argv[1], L"broadcast-quit") == 0) {
    const UINT quit = RegisterWindowMessageW(L"app.ombrel.desktop-quit");
    DWORD_PTR ignored = 0;
    for (WPARAM guess : {WPARAM{0}, WPARAM{1}, ~WPARAM{0}}) {
      SendMessageTimeoutW(HWND_BROADCAST, quit, guess, static_cast<LPARAM>(guess), SMTO_ABORTIFHUNG,
                          5000, &ignored);
    }
    return 0;
  }
  if (argc == 2 && std::wcscmp(argv[1], L"hold") == 0) {
    Sleep(60000);
    return 0;
  }
  if (argc != 3) return 2;
  std::wstring name = argv[2];
  if (std::wcscmp(argv[1], L"credential-write") == 0) {
    unsigned char blob[40] = {'t', 'o', 'k', 'e', 'n'};
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = name.data();
    credential.CredentialBlobSize = sizeof blob;
    credential.CredentialBlob = blob;
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    return CredWriteW(&credential, 0) ? 0 : 3;
  }
  if (std::wcscmp(argv[1], L"credential-exists") == 0) {
    PCREDENTIALW found = nullptr;
    if (!CredReadW(name.c_str(), CRED_TYPE_GENERIC, 0, &found)) return 1;
    CredFree(found);
    return 0;
  }
  return 2;
}
