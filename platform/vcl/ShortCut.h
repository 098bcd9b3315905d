// Shortcut codes: the low byte the virtual-key code, 0x2000 Shift, 0x4000 Ctrl, 0x8000 Alt; 0 is
// none. The texts are the framework's ("Ctrl+A", "Shift+Ctrl+F1", "Alt+BkSp").
#pragma once

#include "platform/vcl/System.h"
#include "platform/win32/wintypes.h"

using TShortCut = WORD;
inline constexpr TShortCut scShift = 0x2000;
inline constexpr TShortCut scCtrl = 0x4000;
inline constexpr TShortCut scAlt = 0x8000;

// Virtual-key codes of the keys shortcuts can use.
inline constexpr WORD VK_BACK = 0x08;
inline constexpr WORD VK_TAB = 0x09;
inline constexpr WORD VK_RETURN = 0x0D;
inline constexpr WORD VK_ESCAPE = 0x1B;
inline constexpr WORD VK_SPACE = 0x20;
inline constexpr WORD VK_PRIOR = 0x21;
inline constexpr WORD VK_NEXT = 0x22;
inline constexpr WORD VK_END = 0x23;
inline constexpr WORD VK_HOME = 0x24;
inline constexpr WORD VK_LEFT = 0x25;
inline constexpr WORD VK_UP = 0x26;
inline constexpr WORD VK_RIGHT = 0x27;
inline constexpr WORD VK_DOWN = 0x28;
inline constexpr WORD VK_INSERT = 0x2D;
inline constexpr WORD VK_DELETE = 0x2E;
inline constexpr WORD VK_F1 = 0x70;
inline constexpr WORD VK_F3 = 0x72;
inline constexpr WORD VK_F5 = 0x74;
inline constexpr WORD VK_F12 = 0x7B;
inline constexpr WORD VK_F24 = 0x87;

TShortCut ShortCut(WORD key, bool shift, bool ctrl, bool alt);
// "" for 0 or a key without a name.
AnsiString ShortCutToText(TShortCut shortCut);
// 0 for a text that names no shortcut.
TShortCut TextToShortCut(const AnsiString& text);
