; Ombrel's per-user installer (no administrator rights). Built by build.sh with makensis:
;   makensis -DVERSION=... -DEXE=... -DLOADER=... -DHELPER=... -DSETUP_HELPER=... -DICON=...
;     -DOUTFILE=... ombrel.nsi
; Command line, besides NSIS's own /S (silent) and /D=<folder>:
;   /P         progress only: no questions, the window closes by itself
;   /UPDATE    replace the program's files where they are; the user's data stays
;   /R         start the program again when done, with the arguments after /ARGS
;   /ARGS ...  everything after it: the arguments for the restarted program
;   /SKIPRUNTIME  install even when the WebView2 Runtime is missing
; The uninstaller takes /KEEPDATA: the user's data and the session credential stay (the Windows
; Installer package removes an install of this form that way before it puts its own in).
; A running Ombrel is found by its process and asked to quit (ombrel-setup-helper close) before
; files are replaced or removed. An install of the Windows Installer package is removed first,
; keeping the user's data, so that one install and one uninstall entry remain.
; Exit codes besides NSIS's own (0 done, 1 cancelled):
;   2  the program could not be closed, or a file of it replaced or removed (it still runs)
;   3  the WebView2 Runtime is missing (silent or progress-only, without /SKIPRUNTIME and
;      /UPDATE; interactive: the user chose not to go on)
;   4  the Windows Installer package's install of Ombrel could not be removed
Unicode true
Target amd64-unicode
!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include x64.nsh

!define APP_ID "app.ombrel.desktop"
!define PRODUCT "Ombrel"
; VERSION comes from the build (project(VERSION)), MAJOR.MINOR.PATCH.
!ifndef VERSION
  !error "makensis needs -DVERSION=MAJOR.MINOR.PATCH"
!endif
!define SCHEME "ombrel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
; The WebView2 Runtime's client id in EdgeUpdate's registration.
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
; The Windows Installer package's upgrade code (ombrel.wxs).
!define MSI_UPGRADE_CODE "{8E4B7C2D-3F51-4A6E-9B0C-71D5E2A4F836}"
!define EXIT_IN_USE 2
!define EXIT_NO_RUNTIME 3
!define EXIT_OTHER_FORM 4

; Authenticode (SIGN_SCRIPT given by the build when a certificate is set): the uninstaller as
; it is written into the installer, then the installer itself.
!ifdef SIGN_SCRIPT
!uninstfinalize 'bash "${SIGN_SCRIPT}" "%1"' = 0
!finalize 'bash "${SIGN_SCRIPT}" "%1"' = 0
!endif

Name "${PRODUCT}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
SetCompressor /SOLID lzma
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "ombrel"
VIAddVersionKey /LANG=0 "LegalCopyright" "© ombrel"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} 설치 프로그램"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"

Var Passive
Var Update
Var Restart
Var RestartArgs
Var SkipRuntime
Var RuntimeMissing
Var KeepData

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipQuestions
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Korean"

; Splits the parameters at the first " /ARGS": $0 the flags before it, $1 the arguments after.
Function SplitParameters
  ${GetParameters} $2
  StrCpy $0 $2
  StrCpy $1 ""
  StrLen $3 $2
  StrCpy $4 0
  ${DoWhile} $4 < $3
    StrCpy $5 $2 5 $4
    ${If} $5 == "/ARGS"
      ${If} $4 == 0
        StrCpy $6 " "
      ${Else}
        IntOp $7 $4 - 1
        StrCpy $6 $2 1 $7
      ${EndIf}
      IntOp $7 $4 + 5
      StrCpy $8 $2 1 $7
      ${If} $6 == " "
        ${If} $8 == " "
        ${OrIf} $8 == ""
          StrCpy $0 $2 $4
          IntOp $7 $4 + 6
          StrCpy $1 $2 "" $7
          Return
        ${EndIf}
      ${EndIf}
    ${EndIf}
    IntOp $4 $4 + 1
  ${Loop}
FunctionEnd

Function .onInit
  StrCpy $Passive 0
  StrCpy $Update 0
  StrCpy $Restart 0
  Call SplitParameters
  StrCpy $RestartArgs $1
  ClearErrors
  ${GetOptions} $0 "/P" $9
  ${IfNot} ${Errors}
    StrCpy $Passive 1
    SetAutoClose true
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/UPDATE" $9
  ${IfNot} ${Errors}
    StrCpy $Update 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/R" $9
  ${IfNot} ${Errors}
    StrCpy $Restart 1
  ${EndIf}
  StrCpy $SkipRuntime 0
  ClearErrors
  ${GetOptions} $0 "/SKIPRUNTIME" $9
  ${IfNot} ${Errors}
    StrCpy $SkipRuntime 1
  ${EndIf}
  Call CheckWebView2
FunctionEnd

Function SkipQuestions
  ${If} $Passive == 1
  ${OrIf} $Update == 1
    Abort
  ${EndIf}
FunctionEnd

; Ombrel cannot show its window without the WebView2 Runtime: checked before anything is
; installed. An update goes on (the program itself tells the user), as does /SKIPRUNTIME; a
; silent or progress-only install ends with EXIT_NO_RUNTIME; an interactive one asks.
Function CheckWebView2
  StrCpy $RuntimeMissing 0
  SetRegView 64
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  SetRegView lastused
  ${If} $0 != ""
  ${AndIf} $0 != "0.0.0.0"
    Return
  ${EndIf}
  StrCpy $RuntimeMissing 1
  ${If} $Update == 1
  ${OrIf} $SkipRuntime == 1
    Return
  ${EndIf}
  ${If} ${Silent}
  ${OrIf} $Passive == 1
    SetErrorLevel ${EXIT_NO_RUNTIME}
    Quit
  ${EndIf}
  MessageBox MB_YESNO|MB_ICONEXCLAMATION "Ombrel을 실행하려면 Microsoft Edge WebView2 런타임이 필요합니다.$\r$\nMicrosoft에서 WebView2 런타임을 설치한 다음 Ombrel을 시작하세요.$\r$\n$\r$\n그래도 설치할까요?" IDYES go_on
  SetErrorLevel ${EXIT_NO_RUNTIME}
  Quit
  go_on:
FunctionEnd

; Asks a running Ombrel to quit through the setup helper, which finds it by its process and
; waits for it to end and its file to be free: $0 is 0 then, else the program still runs.
!macro CLOSE_RUNNING_PROGRAM prefix
Function ${prefix}CloseRunningProgram
  InitPluginsDir
  File "/oname=$PLUGINSDIR\ombrel-setup-helper.exe" "${SETUP_HELPER}"
  nsExec::ExecToLog '"$PLUGINSDIR\ombrel-setup-helper.exe" close "$INSTDIR\ombrel.exe"'
  Pop $0
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING_PROGRAM ""
!insertmacro CLOSE_RUNNING_PROGRAM "un."

; The Windows Installer package's install, when there is one, goes first (its own uninstall,
; told to keep the user's data and the session credential).
Function RemoveOtherForm
  System::Call 'msi::MsiEnumRelatedProductsW(w "${MSI_UPGRADE_CODE}", i 0, i 0, w .r0) i .r1'
  ${If} $1 != 0
    Return
  ${EndIf}
  DetailPrint "Windows Installer로 설치한 Ombrel을 먼저 제거합니다."
  ; An upgrade's mark as well: a package from before KEEPUSERDATA keeps the data for it.
  CreateDirectory "$LOCALAPPDATA\${APP_ID}"
  FileOpen $2 "$LOCALAPPDATA\${APP_ID}\.upgrading" w
  FileClose $2
  ExecWait '"$SYSDIR\msiexec.exe" /x $0 /qn KEEPUSERDATA=1' $1
  Delete "$LOCALAPPDATA\${APP_ID}\.upgrading"
  ${If} $1 != 0
    SetErrorLevel ${EXIT_OTHER_FORM}
    DetailPrint "Windows Installer로 설치한 Ombrel을 제거하지 못했습니다 ($1)."
    Abort "Windows Installer로 설치한 Ombrel을 제거하지 못했습니다. 그 Ombrel을 먼저 제거한 다음 다시 시도하세요."
  ${EndIf}
FunctionEnd

Section "Ombrel"
  SetOutPath "$INSTDIR"
  Call RemoveOtherForm
  Call CloseRunningProgram
  ${If} $0 != 0
    SetErrorLevel ${EXIT_IN_USE}
    DetailPrint "Ombrel이 실행 중이라 끝내지 못했습니다."
    Abort "Ombrel이 실행 중이라 끝내지 못했습니다. Ombrel을 끝낸 다음 다시 시도하세요."
  ${EndIf}
  ; A file still in use fails the installer loudly instead of leaving the old program behind.
  SetOverwrite try
  ClearErrors
  File "/oname=ombrel.exe" "${EXE}"
  File "/oname=WebView2Loader.dll" "${LOADER}"
  ${If} ${Errors}
    SetErrorLevel ${EXIT_IN_USE}
    DetailPrint "Ombrel이 실행 중이라 파일을 바꾸지 못했습니다."
    Abort "Ombrel이 실행 중이라 파일을 바꾸지 못했습니다. Ombrel을 끝낸 다음 다시 시도하세요."
  ${EndIf}
  SetOverwrite on
  ; uninstall.exe runs the uninstaller from a copy and waits for it, so that a caller (also a
  ; silent one) gets its exit code; see setup_helper.cpp.
  WriteUninstaller "$INSTDIR\ombrel-uninstall.exe"
  File "/oname=uninstall.exe" "${SETUP_HELPER}"

  ; The scheme's registration entries, as the program itself would write them.
  WriteRegStr HKCU "Software\Classes\${SCHEME}" "" "URL:${APP_ID} protocol"
  WriteRegStr HKCU "Software\Classes\${SCHEME}" "URL Protocol" ""
  WriteRegStr HKCU "Software\Classes\${SCHEME}\DefaultIcon" "" "$INSTDIR\ombrel.exe,0"
  WriteRegStr HKCU "Software\Classes\${SCHEME}\shell\open\command" "" '"$INSTDIR\ombrel.exe" "%1"'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "ombrel"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ombrel.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  ; Start-menu shortcut carrying the application user model id (toasts are attributed by it).
  InitPluginsDir
  File "/oname=$PLUGINSDIR\ombrel-shortcut.exe" "${HELPER}"
  nsExec::ExecToLog '"$PLUGINSDIR\ombrel-shortcut.exe" create "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\ombrel.exe" "${APP_ID}"'
  Pop $0
  ${If} $0 != 0
    DetailPrint "바로 가기에 앱 ID를 넣지 못했습니다 ($0)."
    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\ombrel.exe"
  ${EndIf}

  ${If} $RuntimeMissing == 1
    DetailPrint "Microsoft Edge WebView2 런타임이 설치되어 있지 않습니다."
  ${EndIf}
SectionEnd

Function .onInstSuccess
  ${If} $Restart == 1
    Exec '"$INSTDIR\ombrel.exe" $RestartArgs'
  ${EndIf}
FunctionEnd

Function un.onInit
  StrCpy $KeepData 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/KEEPDATA" $1
  ${IfNot} ${Errors}
    StrCpy $KeepData 1
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ; The program first: while it runs, nothing else is removed (no orphan without an uninstaller).
  Call un.CloseRunningProgram
  ${If} $0 != 0
    SetErrorLevel ${EXIT_IN_USE}
    Abort "Ombrel이 실행 중이라 끝내지 못했습니다. Ombrel을 끝낸 다음 다시 시도하세요."
  ${EndIf}
  ClearErrors
  Delete "$INSTDIR\ombrel.exe"
  ${If} ${Errors}
    SetErrorLevel ${EXIT_IN_USE}
    Abort "Ombrel이 실행 중이라 지우지 못했습니다. Ombrel을 끝낸 다음 다시 시도하세요."
  ${EndIf}
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\ombrel-uninstall.exe"
  ; In use when uninstall.exe started this: it moves itself away afterwards.
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "Software\Classes\${SCHEME}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The page's start at login would run a program that is gone.
  DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "${APP_ID}"
  ; What the program kept for this user (the web view's data once its processes let go, the
  ; window geometry, the quit key, the session token), unless another form takes over: the
  ; helper never follows a link out of the data folders. An update keeps it all: only the
  ; uninstaller gets here.
  ${If} $KeepData == 0
    nsExec::ExecToLog '"$PLUGINSDIR\ombrel-setup-helper.exe" forget'
    Pop $0
    ${If} $0 != 0
      DetailPrint "Ombrel의 사용자 데이터를 다 지우지 못했습니다 ($0)."
    ${EndIf}
  ${EndIf}
SectionEnd
