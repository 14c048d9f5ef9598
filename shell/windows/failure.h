// A start that fails ends at once and leaves one line on the error output
// (which a windowed program shows nowhere, but a launcher or a terminal
// may); no dialog is shown.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace lumrik::windows_shell {

// Writes "error while running Lumrik: " and `hostError` as one line.
void reportFailure(std::string_view hostError);

// The system's text for `result`, with its code: "what (0x80070002)".
std::string describe(HRESULT result);

}  // namespace lumrik::windows_shell
