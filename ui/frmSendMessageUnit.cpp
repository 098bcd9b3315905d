#include "ui/frmSendMessageUnit.h"

#include <memory>
#include <string>

#include "app/Error.h"
#include "platform/win32/strings.h"
#include "ui/FormDesign.h"

TfrmSendMessage* frmSendMessage = nullptr;

namespace {

// An 8-bit text in UTF-16 through the ANSI code page, NUL-terminated; an empty text is no text
// at all (null), as the framework's wide strings are.
std::unique_ptr<WCHAR[]> WideFromAnsi(const AnsiString& text) {
  if (text.empty()) return nullptr;
  const int length = static_cast<int>(text.size());
  const int needed = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  if (needed > 0) {
    auto wide = std::make_unique<WCHAR[]>(static_cast<size_t>(needed) + 1);
    if (MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.get(), needed) == needed) {
      wide[static_cast<size_t>(needed)] = u'\0';
      return wide;
    }
  }
  // Bytes the code page does not know: keep the rest of the text rather than lose it whole.
  const std::u16string replaced = win32::Utf16FromUtf8(text);
  auto wide = std::make_unique<WCHAR[]>(replaced.size() + 1);
  std::copy(replaced.begin(), replaced.end(), wide.get());
  wide[replaced.size()] = u'\0';
  return wide;
}

}  // namespace

TfrmSendMessage::TfrmSendMessage(TComponent* owner) : TVCLOrvLangForm(owner) {
  SetName("frmSendMessage");
  SetCaption("Send Message");
  SetBorderStyle(bsToolWindow);
  SetPosition(poDesktopCenter);
  SetFont("MS Sans Serif", -11);
  SetClientSize(297, 145);

  Label1 = MakeComponent<TLabel>(this, this, "Label1");
  Label1->SetBounds(8, 8, 24, 16);
  Label1->SetCaption("To:");
  lTo = MakeComponent<TLabel>(this, this, "lTo");
  lTo->SetBounds(36, 8, 253, 16);
  lTo->SetFontStyle(fsBold);
  Label2 = MakeComponent<TLabel>(this, this, "Label2");
  Label2->SetBounds(8, 30, 281, 16);
  Label2->SetCaption("Message text");
  // Created in tab order: the editor, Send, Cancel.
  memoMessage = MakeComponent<TMemo>(this, this, "memoMessage");
  memoMessage->SetBounds(8, 48, 281, 49);
  memoMessage->SetText("memoMessage");
  // Enter presses Send.
  memoMessage->SetWantReturns(false);
  btnSend = MakeComponent<TButton>(this, this, "btnSend");
  btnSend->SetBounds(133, 112, 75, 25);
  btnSend->SetCaption("Send");
  btnSend->SetDefault(true);
  btnSend->SetModalResult(mrOk);
  btnCancel = MakeComponent<TButton>(this, this, "btnCancel");
  btnCancel->SetBounds(214, 112, 75, 25);
  btnCancel->SetCaption("Cancel");
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(mrCancel);
  SetActiveControl(memoMessage);

  InitLanguage();

  // The design's text goes; from here on the editor keeps what was typed last.
  memoMessage->SetLines({});
}

TfrmSendMessage::~TfrmSendMessage() {
  if (frmSendMessage == this) frmSendMessage = nullptr;
}

void TfrmSendMessage::SendMessageTo(Orv::TorvComputer* computer, const TConnectionInfo* info) {
  if (!computer || !info) return;
  // 1.-2. The user, and the client computer in brackets.
  lTo->SetCaption(info->User.empty() ? "<" + TranslateText("SYSTEM") + ">" : info->User);
  lTo->SetCaption(lTo->Caption() + " [" + info->Computer + "]");
  // 3.
  if (ShowModal() != mrOk) return;
  // 4. Addressed to the client computer, from this computer (no sender given).
  const auto text = WideFromAnsi(memoMessage->Text());
  const auto to = WideFromAnsi(info->Computer);
  try {
    computer->SendNetMessage(to.get(), text.get(), nullptr);
  } catch (Orv::TError* e) {
    // 5.
    ShowError(e);
  }
}
