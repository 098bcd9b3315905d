// The session information window: the details of one session of the tree and the resources its
// user holds open on this computer, glued to the main window's left side.
#pragma once

#include "lang/VCLOrvLangClasses.h"
#include "orvlib/orvComputer.h"
#include "platform/vcl/ActnList.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/StdCtrls.h"
#include "ui/ConnectionInfo.h"

class TfrmInformation : public TVCLOrvLangForm {
 public:
  explicit TfrmInformation(TComponent* owner);
  ~TfrmInformation() override;

  // Binds the window to a session of the computer and lists the resources open under its user
  // name; either argument null only clears the list. Neither is owned; both must outlive the
  // binding (the main window rebinds before it destroys a record).
  void SetConnectionInfo(Orv::TorvComputer* computer, const TConnectionInfo* info);

  Orv::TorvComputer* Computer() const { return FComputer; }
  const TConnectionInfo* ConnectionInfo() const { return FConnectionInfo; }

  TPanel* Panel1;
  TLabel* Label1;  // "User"
  TLabel* Label2;  // "Computer"
  TLabel* Label3;  // "Connected Time"
  TLabel* Label4;  // "Open resources"
  TLabel* Label5;  // "Idle Time"
  TLabel* Label6;  // "User flags"
  TLabel* Label7;  // "Client type"
  TLabel* Label8;  // "Transport"
  TLabel* lUser;
  TLabel* lComputer;
  TLabel* lConnTime;
  TLabel* lOpenRes;
  TLabel* lIdle;
  TLabel* lUserFlags;
  TLabel* lClientType;
  TLabel* lTransport;
  TImageList* ImageList1;
  TToolBar* ToolBar1;
  TToolButton* ToolButton1;  // Refresh
  TToolButton* ToolButton2;  // separator
  TToolButton* ToolButton3;  // Close
  TListView* lvResorces;
  TActionList* ActionList1;
  TAction* ActionRefresh;
  TAction* ActionCloseF;
  TAction* actClose;
  TAction* actSwitch;

 private:
  void FormShow(TObject* sender);
  void HookWindowProc(TMessage& message);
  void lvResorcesChange(TObject* sender, TListItem* item, TItemChange change);
  void lvResorcesColumnClick(TObject* sender, TListColumn* column);
  void lvResorcesCompare(TObject* sender, TListItem* item1, TListItem* item2, int data,
                         int& compare);
  void ActionRefreshExecute(TObject* sender);
  void ActionCloseFExecute(TObject* sender);
  void actCloseExecute(TObject* sender);
  void actSwitchExecute(TObject* sender);

  Orv::TorvComputer* FComputer = nullptr;
  const TConnectionInfo* FConnectionInfo = nullptr;
  int FSortColumn = 0;
  TWndMethod FOldWindowProc;
};

extern TfrmInformation* frmInformation;
