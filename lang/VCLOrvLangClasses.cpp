/*
 * Form windows that translate their own captions, hints, titles and item lists through the shared
 * dictionary. Each constructor points FLanguage at TheLanguage() and loads the dictionary file
 * beside the executable, so TranslateText works from the start. InitLanguage, called by a window
 * itself or by Loaded after streaming, runs TranslateComponents once, guarded by FTranslated.
 * TranslateComponents sets the form's caption, then hands each owned component to TranslateOne,
 * whose chain of casts picks which texts of that kind of control are replaced.
 */
#include "lang/VCLOrvLangClasses.h"

#include "app/ProcessGlobals.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/CSpin.h"
#include "platform/vcl/CheckLst.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Grids.h"
#include "platform/vcl/Mask.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/ValEdit.h"

// A slash is added only when one is missing: "/opt/orv" and "/opt/orv/" both give
// "/opt/orv/lang.dic", and an empty folder gives "/lang.dic".
std::string FormDictionaryPath() {
  std::string folder = ExecutableFolderAnsi();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + "lang.dic";
}

TVCLOrvLangForm::TVCLOrvLangForm(TComponent* owner) : TForm(owner) {
  UseDictionary();
}

TVCLOrvLangForm::TVCLOrvLangForm(HWND parentWindow) : TForm(parentWindow) {
  UseDictionary();
}

// Runs from both constructors and again from InitLanguage, so FLanguage is set whichever path a
// window takes; LoadFromFile is called on each of these calls.
void TVCLOrvLangForm::UseDictionary() {
  FLanguage = &TheLanguage();
  FLanguage->LoadFromFile(FormDictionaryPath());
}

// The base class finishes loading first, so the components whose texts get translated are already
// in place.
void TVCLOrvLangForm::Loaded() {
  TForm::Loaded();
  InitLanguage();
}

void TVCLOrvLangForm::InitLanguage() {
  UseDictionary();
  // A second call, such as the window's own followed by Loaded's, only repeats UseDictionary and
  // translates nothing again.
  if (FTranslated) return;
  FTranslated = true;
  TranslateComponents(this);
}

AnsiString TVCLOrvLangForm::TranslateText(const char* text) const {
  // A null text becomes an empty key, and without a dictionary the key comes back unchanged.
  AnsiString key = text ? AnsiString(text) : AnsiString();
  return FLanguage ? FLanguage->Translate(key) : key;
}

namespace {

template <class T>
void TranslateCaptionHint(T* c, const TVCLOrvLangForm& f) {
  c->SetCaption(f.TranslateText(c->Caption()));
  c->SetHint(f.TranslateText(c->Hint()));
}

// Every line is translated into a new list that then replaces the old one with a single Assign, so
// the list is not changed while it is being read.
void TranslateItems(TStrings& items, const TVCLOrvLangForm& f) {
  std::vector<AnsiString> translated;
  for (const auto& s : items.Items()) translated.push_back(f.TranslateText(s));
  items.Assign(std::move(translated));
}

// The first row whose class the component is an instance of decides; the order matters
// (a TBitBtn is a TButton and is handled by that row).
bool TranslateOne(TComponent* c, const TVCLOrvLangForm& f) {
  if (auto* x = dynamic_cast<TMenuItem*>(c)) {
    TranslateCaptionHint(x, f);
  } else if (auto* x = dynamic_cast<TButton*>(c)) {
    TranslateCaptionHint(x, f);
  } else if (auto* x = dynamic_cast<TBitBtn*>(c)) {
    TranslateCaptionHint(x, f);
  } else if (auto* x = dynamic_cast<TSpeedButton*>(c)) {
    TranslateCaptionHint(x, f);
  } else if (auto* x = dynamic_cast<TPanel*>(c)) {
    TranslateCaptionHint(x, f);
  } else if (auto* x = dynamic_cast<TGroupBox*>(c)) {
    TranslateCaptionHint(x, f);
  } else if (auto* x = dynamic_cast<TLabel*>(c)) {
    TranslateCaptionHint(x, f);
  } else if (auto* x = dynamic_cast<TStaticText*>(c)) {
    TranslateCaptionHint(x, f);
  } else if (auto* x = dynamic_cast<TLabeledEdit*>(c)) {
    // A labelled edit's caption lives in its EditLabel, which is translated like a label; the
    // edit's own hint is done apart.
    TranslateCaptionHint(x->EditLabel(), f);
    x->SetHint(f.TranslateText(x->Hint()));
  } else if (auto* x = dynamic_cast<TEdit*>(c)) {
    x->SetHint(f.TranslateText(x->Hint()));
  } else if (auto* x = dynamic_cast<TMaskEdit*>(c)) {
    x->SetHint(f.TranslateText(x->Hint()));
  } else if (auto* x = dynamic_cast<TRadioButton*>(c)) {
    x->SetHint(f.TranslateText(x->Hint()));
    x->SetCaption(f.TranslateText(x->Caption()));
  } else if (auto* x = dynamic_cast<TMemo*>(c)) {
    x->SetHint(f.TranslateText(x->Hint()));
    x->SetText(f.TranslateText(x->Text()));
  } else if (auto* x = dynamic_cast<TRadioGroup*>(c)) {
    TranslateCaptionHint(x, f);
    TranslateItems(x->Items(), f);
  } else if (auto* x = dynamic_cast<TCheckBox*>(c)) {
    TranslateCaptionHint(x, f);
  } else if (auto* x = dynamic_cast<TTabSheet*>(c)) {
    TranslateCaptionHint(x, f);
  } else if (auto* x = dynamic_cast<TOpenDialog*>(c)) {  // a TSaveDialog is one too
    x->SetTitle(f.TranslateText(x->Title()));
  } else if (auto* x = dynamic_cast<TValueListEditor*>(c)) {
    x->SetHint(f.TranslateText(x->Hint()));
    TranslateItems(x->TitleCaptions(), f);
    // Title captions go through TranslateItems, and the key column is translated row by row;
    // values are left as they are.
    for (int row = 0; row < x->RowCountOfValues(); ++row)
      x->SetKey(row, f.TranslateText(x->Key(row)));
  } else if (auto* x = dynamic_cast<TCheckListBox*>(c)) {
    x->SetHint(f.TranslateText(x->Hint()));
    TranslateItems(x->Items(), f);
  } else if (auto* x = dynamic_cast<TTreeView*>(c)) {
    x->SetHint(f.TranslateText(x->Hint()));
  } else if (auto* x = dynamic_cast<TListView*>(c)) {
    x->SetHint(f.TranslateText(x->Hint()));
    for (int i = 0; i < x->ColumnCount(); ++i)
      x->Column(i)->SetCaption(f.TranslateText(x->Column(i)->Caption()));
  } else if (auto* x = dynamic_cast<TTabControl*>(c)) {
    x->SetHint(f.TranslateText(x->Hint()));
    TranslateItems(x->Tabs(), f);
  } else if (auto* x = dynamic_cast<TStatusBar*>(c)) {
    x->SetHint(f.TranslateText(x->Hint()));
  } else if (auto* x = dynamic_cast<TCSpinEdit*>(c)) {
    x->SetHint(f.TranslateText(x->Hint()));
  } else if (auto* x = dynamic_cast<TToolBar*>(c)) {
    TranslateCaptionHint(x, f);
    // The tool bar itself first, then each of its buttons, gets caption and hint translated.
    for (int i = 0; i < x->ButtonCount(); ++i) TranslateCaptionHint(x->Buttons(i), f);
  } else if (auto* x = dynamic_cast<TCoolBar*>(c)) {
    x->SetHint(f.TranslateText(x->Hint()));
  } else if (auto* x = dynamic_cast<TStringGrid*>(c)) {
    x->SetHint(f.TranslateText(x->Hint()));
  } else {
    return false;
  }
  return true;
}

}  // namespace

void TVCLOrvLangForm::TranslateComponents(TForm* form) {
  form->SetCaption(TranslateText(form->Caption()));
  // TranslateOne's result is ignored, so a component of a kind not listed keeps its texts.
  for (int i = 0; i < form->ComponentCount(); ++i) TranslateOne(form->Components(i), *this);
}
