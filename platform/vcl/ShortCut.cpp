/*
 * Converts shortcut codes to and from their texts, and to Qt key codes. Letters, digits and F1 to
 * F24 are named directly. The other keys go through one table holding each key's code, text and Qt
 * key. Modifiers are written in the fixed order Shift, Ctrl, Alt.
 */
#include "platform/vcl/ShortCut.h"

#include <QKeySequence>
#include <array>
#include <string_view>

#include "platform/vcl/Native.h"

namespace {

struct NamedKey {
  WORD key;
  std::string_view name;
  int qt;
};

constexpr std::array kNamedKeys{
    NamedKey{VK_BACK, "BkSp", Qt::Key_Backspace},
    NamedKey{VK_TAB, "Tab", Qt::Key_Tab},
    NamedKey{VK_ESCAPE, "Esc", Qt::Key_Escape},
    NamedKey{VK_RETURN, "Enter", Qt::Key_Return},
    NamedKey{VK_SPACE, "Space", Qt::Key_Space},
    NamedKey{VK_PRIOR, "PgUp", Qt::Key_PageUp},
    NamedKey{VK_NEXT, "PgDn", Qt::Key_PageDown},
    NamedKey{VK_END, "End", Qt::Key_End},
    NamedKey{VK_HOME, "Home", Qt::Key_Home},
    NamedKey{VK_LEFT, "Left", Qt::Key_Left},
    NamedKey{VK_UP, "Up", Qt::Key_Up},
    NamedKey{VK_RIGHT, "Right", Qt::Key_Right},
    NamedKey{VK_DOWN, "Down", Qt::Key_Down},
    NamedKey{VK_INSERT, "Ins", Qt::Key_Insert},
    NamedKey{VK_DELETE, "Del", Qt::Key_Delete},
};

constexpr std::array<std::pair<std::string_view, TShortCut>, 3> kModifiers{{
    {"Shift+", scShift},
    {"Ctrl+", scCtrl},
    {"Alt+", scAlt},
}};

AnsiString KeyName(WORD key) {
  if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) return AnsiString(1, char(key));
  if (key >= VK_F1 && key <= VK_F24) return "F" + std::to_string(key - VK_F1 + 1);
  for (const auto& k : kNamedKeys)
    if (k.key == key) return AnsiString(k.name);
  return {};
}

}  // namespace

TShortCut ShortCut(WORD key, bool shift, bool ctrl, bool alt) {
  // A key code beyond one byte would run into the modifier bits, so it gives no shortcut.
  if (key & 0xFF00) return 0;
  return static_cast<TShortCut>(key | (shift ? scShift : 0) | (ctrl ? scCtrl : 0) |
                                (alt ? scAlt : 0));
}

AnsiString ShortCutToText(TShortCut shortCut) {
  // Example: 0x4041 is Ctrl with key 0x41 and is written "Ctrl+A"; a key without a name gives an
  // empty text whatever the modifiers.
  AnsiString name = KeyName(shortCut & 0xFF);
  if (name.empty()) return {};
  AnsiString text;
  for (const auto& [prefix, bit] : kModifiers)
    if (shortCut & bit) text += prefix;
  return text + name;
}

TShortCut TextToShortCut(const AnsiString& text) {
  std::string_view rest = text;
  TShortCut modifiers = 0;
  // Modifier prefixes are stripped in any order, repeated until none matches. A prefix must leave
  // something after it, so "Ctrl+" alone names no shortcut.
  for (bool found = true; found;) {
    found = false;
    for (const auto& [prefix, bit] : kModifiers) {
      if (rest.size() > prefix.size() && rest.substr(0, prefix.size()) == prefix) {
        modifiers |= bit;
        rest.remove_prefix(prefix.size());
        found = true;
      }
    }
  }
  if (rest.empty()) return 0;
  // The key is found by naming every one-byte code and comparing, so parsing accepts exactly the
  // names KeyName gives, case included.
  for (WORD key = 1; key < 0x100; ++key)
    if (KeyName(key) == rest) return static_cast<TShortCut>(modifiers | key);
  return 0;
}

namespace vcl {

int ToQtKey(TShortCut shortCut) {
  const WORD vk = shortCut & 0xFF;
  int key = 0;
  if (vk >= 'A' && vk <= 'Z')
    key = Qt::Key_A + (vk - 'A');
  else if (vk >= '0' && vk <= '9')
    key = Qt::Key_0 + (vk - '0');
  else if (vk >= VK_F1 && vk <= VK_F24)
    key = Qt::Key_F1 + (vk - VK_F1);
  else
    for (const auto& k : kNamedKeys)
      if (k.key == vk) key = k.qt;
  // A key with no Qt counterpart gives 0 whatever its modifiers.
  if (!key) return 0;
  if (shortCut & scShift) key |= Qt::SHIFT;
  if (shortCut & scCtrl) key |= Qt::CTRL;
  if (shortCut & scAlt) key |= Qt::ALT;
  return key;
}

}  // namespace vcl
