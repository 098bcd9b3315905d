// The dialog that sends a network message to the client computer of a session.
#pragma once

#include "lang/VCLOrvLangClasses.h"
#include "orvlib/orvComputer.h"
#include "platform/vcl/StdCtrls.h"
#include "ui/ConnectionInfo.h"

class TfrmSendMessage : public TVCLOrvLangForm {
 public:
  explicit TfrmSendMessage(TComponent* owner);
  ~TfrmSendMessage() override;

  // Shows the dialog modally for the session and, on Send, has the computer send the typed text
  // to the session's client computer. Errors are shown here; the text stays for the next time.
  void SendMessageTo(Orv::TorvComputer* computer, const TConnectionInfo* info);

  TLabel* Label1;  // "To:"
  TLabel* lTo;
  TLabel* Label2;  // "Message text"
  TMemo* memoMessage;
  TButton* btnSend;
  TButton* btnCancel;
};

extern TfrmSendMessage* frmSendMessage;
