// The WebView2 SDK includes the Windows SDK's EventToken.h; mingw-w64 spells
// the same header in lower case.
#pragma once
#include <eventtoken.h>
