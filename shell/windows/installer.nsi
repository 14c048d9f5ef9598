; The Windows installer: per user, without administrator rights. It puts the
; program and the WebView2 loader into the user's own programs folder, adds
; a Start menu entry and an uninstaller, and says before it installs when the
; WebView2 runtime the program needs is missing. Built by CMakeLists.txt,
; which defines PRODUCT, COMPANY, IDENTIFIER, VERSION, PROGRAM, LOADER, ICON
; and OUTFILE.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
; The web view's profile, as the program names it: the user's accounts and chats.
!define PROFILE "$LOCALAPPDATA\${IDENTIFIER}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\lumrik.exe"
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

; The person's own language where the app speaks it.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Korean"
!insertmacro MUI_LANGUAGE "Japanese"
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString NoRuntime ${LANG_ENGLISH} "${PRODUCT} needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\r$\n$\r$\nInstall the Evergreen WebView2 Runtime from Microsoft's WebView2 download page (or through Windows Update), then start ${PRODUCT}.$\r$\n$\r$\nChoose OK to install ${PRODUCT} now, or Cancel to stop."
LangString NoRuntime ${LANG_KOREAN} "${PRODUCT}에는 Microsoft Edge WebView2 런타임이 필요하지만 이 컴퓨터에 설치되어 있지 않습니다.$\r$\n$\r$\nMicrosoft의 WebView2 다운로드 페이지(또는 Windows 업데이트)에서 Evergreen WebView2 런타임을 설치한 다음 ${PRODUCT}을(를) 시작하세요.$\r$\n$\r$\n지금 ${PRODUCT}을(를) 설치하려면 확인을, 중단하려면 취소를 누르세요."
LangString NoRuntime ${LANG_JAPANESE} "${PRODUCT} には Microsoft Edge WebView2 ランタイムが必要ですが、このコンピューターにはインストールされていません。$\r$\n$\r$\nMicrosoft の WebView2 ダウンロード ページ (または Windows Update) から Evergreen WebView2 ランタイムをインストールしてから、${PRODUCT} を起動してください。$\r$\n$\r$\n今すぐ ${PRODUCT} をインストールするには [OK] を、中止するには [キャンセル] を選んでください。"
LangString NoRuntime ${LANG_SIMPCHINESE} "${PRODUCT} 需要 Microsoft Edge WebView2 运行时，但此电脑尚未安装。$\r$\n$\r$\n请从 Microsoft 的 WebView2 下载页面（或通过 Windows 更新）安装 Evergreen WebView2 运行时，然后启动 ${PRODUCT}。$\r$\n$\r$\n选择“确定”立即安装 ${PRODUCT}，选择“取消”停止安装。"
LangString RemoveProfile ${LANG_ENGLISH} "Also delete my accounts and chats on this computer"
LangString RemoveProfile ${LANG_KOREAN} "이 컴퓨터의 내 계정과 대화도 삭제"
LangString RemoveProfile ${LANG_JAPANESE} "このコンピューター上のアカウントとチャットも削除する"
LangString RemoveProfile ${LANG_SIMPCHINESE} "同时删除此电脑上的我的账户和聊天"

Function .onInit
  ; The runtime as the loader finds it, as the program will.
  InitPluginsDir
  File "/oname=$PLUGINSDIR\WebView2Loader.dll" "${LOADER}"
  System::Call "$PLUGINSDIR\WebView2Loader.dll::GetAvailableCoreWebView2BrowserVersionString(p 0, *p .r0) i .r1"
  ${If} $1 == 0
  ${AndIf} $0 P<> 0
    System::Call "ole32::CoTaskMemFree(p r0)"
  ${Else}
    MessageBox MB_OKCANCEL|MB_ICONEXCLAMATION "$(NoRuntime)" /SD IDOK IDOK +2
    Abort
  ${EndIf}
FunctionEnd

Section
  SetOutPath "$INSTDIR"
  File "/oname=lumrik.exe" "${PROGRAM}"
  File "/oname=WebView2Loader.dll" "${LOADER}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\lumrik.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\lumrik.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "-un.Program"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\lumrik.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; Off unless the person ticks it (or passes /DELETEPROFILE): the profile holds
; their accounts, which a reinstall should find again.
Section /o "un.$(RemoveProfile)" RemoveProfileSection
  RMDir /r "${PROFILE}"
SectionEnd

Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/DELETEPROFILE" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${RemoveProfileSection} ${SF_SELECTED}
  ${EndIf}
FunctionEnd
