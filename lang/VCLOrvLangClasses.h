// The base windows that translate themselves through the form dictionary when they are made.
#pragma once

#include "lang/Language.h"
#include "platform/vcl/Forms.h"

namespace Orv {
class TorvObject;
}

// A window that translates its own texts. The dictionary is loaded and usable from the start of
// the window's constructor. A window builds its design first in its constructor, then calls
// InitLanguage, then does the rest of its construction with its texts translated; a window made
// through the factory that did not call it is translated when it is loaded.
class TVCLOrvLangForm : public TForm {
 public:
  explicit TVCLOrvLangForm(TComponent* owner);
  explicit TVCLOrvLangForm(std::nullptr_t) : TVCLOrvLangForm(static_cast<TComponent*>(nullptr)) {}
  // A window that lives inside another window.
  explicit TVCLOrvLangForm(HWND parentWindow);

  // Points FLanguage at the shared dictionary, loads "lang.dic" beside the executable (the first
  // time in the run) and translates this form's texts, once.
  void InitLanguage();
  void TranslateComponents(TForm* form);
  AnsiString TranslateText(const char* text) const;
  AnsiString TranslateText(const AnsiString& text) const { return TranslateText(text.c_str()); }

 protected:
  void Loaded() override;

  TLanguage* FLanguage = nullptr;

 private:
  void UseDictionary();
  bool FTranslated = false;
};

class TVCLOrvForm : public TVCLOrvLangForm {
 public:
  explicit TVCLOrvForm(TComponent* owner) : TVCLOrvLangForm(owner) {}
  virtual void SetObject(Orv::TorvObject* object) = 0;
  virtual void CloseForm() = 0;
};

// The path of "lang.dic": the executable's folder with one separator before the file name.
std::string FormDictionaryPath();
