#pragma once
// <windows.h> maps many function names to their W forms with macros (SendMessage ->
// SendMessageW), which would rename the dialog layer's functions of the same names. Include this
// right after <windows.h> in code that uses both; call the W forms explicitly.

#undef AppendMenu
#undef DrawIcon
#undef GetMenuString
#undef GetWindowText
#undef LoadIcon
#undef LoadString
#undef MessageBox
#undef PostMessage
#undef SendMessage
#undef SetWindowText
#undef GetClassName
#undef CreateDialog
