; Ombrel's per-user installer (no administrator rights). Built by build.sh with makensis:
;   makensis -DEXE=... -DLOADER=... -DHELPER=... -DICON=... -DOUTFILE=... ombrel.nsi
; Command line, besides NSIS's own /S (silent) and /D=<folder>:
;   /P         progress only: no questions, the window closes by itself
;   /UPDATE    replace the program's files where they are; the user's data stays
;   /R         start the program again when done, with the arguments after /ARGS
;   /ARGS ...  everything after it: the arguments for the restarted program
Unicode true
Target amd64-unicode
!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include x64.nsh

!define APP_ID "app.ombrel.desktop"
!define PRODUCT "Ombrel"
!define VERSION "1.1.0"
!define SCHEME "ombrel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
; The WebView2 Runtime's client id in EdgeUpdate's registration.
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
SetCompressor /SOLID lzma
VIProductVersion "1.1.0.0"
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
FunctionEnd

Function SkipQuestions
  ${If} $Passive == 1
  ${OrIf} $Update == 1
    Abort
  ${EndIf}
FunctionEnd

; Tells the user when the WebView2 Runtime, which Ombrel needs to show its window, is absent.
Function CheckWebView2
  SetRegView 64
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  SetRegView lastused
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    DetailPrint "Microsoft Edge WebView2 런타임이 설치되어 있지 않습니다."
    ; Progress-only runs ask nothing; the line above is all they show.
    StrCmp $Passive 1 +2
    MessageBox MB_OK|MB_ICONEXCLAMATION "Ombrel을 실행하려면 Microsoft Edge WebView2 런타임이 필요합니다.$\r$\nMicrosoft에서 WebView2 런타임을 설치한 다음 Ombrel을 다시 시작하세요." /SD IDOK
  ${EndIf}
FunctionEnd

; An update starts while the old program may still be ending: wait for its file to be free.
Function WaitForProgram
  StrCpy $1 0
  ${DoWhile} $1 < 40
    IfFileExists "$INSTDIR\ombrel.exe" 0 done
    ClearErrors
    FileOpen $0 "$INSTDIR\ombrel.exe" a
    ${IfNot} ${Errors}
      FileClose $0
      Return
    ${EndIf}
    Sleep 250
    IntOp $1 $1 + 1
  ${Loop}
  done:
FunctionEnd

Section "Ombrel"
  SetOutPath "$INSTDIR"
  SetOverwrite on
  Call WaitForProgram
  File "/oname=ombrel.exe" "${EXE}"
  File "/oname=WebView2Loader.dll" "${LOADER}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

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

  Call CheckWebView2
SectionEnd

Function .onInstSuccess
  ${If} $Restart == 1
    Exec '"$INSTDIR\ombrel.exe" $RestartArgs'
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Delete "$INSTDIR\ombrel.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "Software\Classes\${SCHEME}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; What the program kept for this user: the web view's data and the window geometry.
  RMDir /r "$LOCALAPPDATA\${APP_ID}"
  RMDir /r "$APPDATA\${APP_ID}"
SectionEnd
