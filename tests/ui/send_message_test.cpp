/*
 * Tests drive the send-message dialog through its native widgets. Each test opens the dialog for a
 * session record, and while the modal loop runs, a zero-delay timer callback plays the user with
 * synthetic key presses or button clicks. Messages go to a fake SMB server whose snapshot keeps
 * each message's sender, recipient and text, and a recorder captures every message box the dialog
 * raises. SetUp builds a computer object for the local UNC name and a new form for each test.
 * Within one test the form keeps the editor's text between openings, and several tests depend on
 * that.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Native.h"
#include "platform/win32/strings.h"
#include "tests/common/fake_server.h"
#include "tests/common/message_box_recorder.h"
#include "ui/frmSendMessageUnit.h"

namespace {

// Only the user and computer fields are set; every other field of the record keeps its default.
TConnectionInfo Info(std::string user, std::string computer) {
  TConnectionInfo info;
  info.User = std::move(user);
  info.Computer = std::move(computer);
  return info;
}

// A key as the keyboard delivers it, with the text it types.
void PressKey(TControl* control, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* w = vcl::NativeWidget(control);
  // Tab, Return and Escape carry the control character they type; any other key is sent with empty
  // text, so it is handled as a key but inserts nothing.
  const QString text = key == Qt::Key_Tab      ? QStringLiteral("\t")
                       : key == Qt::Key_Return ? QStringLiteral("\r")
                       : key == Qt::Key_Escape ? QStringLiteral("\x1b")
                                               : QString();
  // sendEvent delivers synchronously, so the press and release have both been handled when this
  // returns.
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QApplication::sendEvent(w, &release);
}

void Type(TControl* control, const QString& text) {
  QWidget* w = vcl::NativeWidget(control);
  // Each character is one press with key code 0 that carries only its text; no release follows.
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &press);
  }
}

class SendMessageDialog : public testing::Test {
 protected:
  // Maps the system word to a translation, so the label tests can tell the translated word from
  // the raw one.
  static void SetUpTestSuite() { TheLanguage().LoadFromText("SYSTEM===SISTEMA\n"); }
  void SetUp() override {
    WCHAR* name = nullptr;
    Orv::GetLocalComputerUncName(name);
    // The buffer is released with delete[] at the end of SetUp, after the computer object has been
    // built from it.
    std::unique_ptr<WCHAR[]> owned(name);
    computer_ = std::make_unique<Orv::TorvComputer>(owned.get(), nullptr);
    form_ = CreateFormInstance<TfrmSendMessage>(nullptr);
  }
  void TearDown() override { Free(form_); }

  // Opens the dialog for the session and, while it is shown modally, lets `user` act on it.
  void Open(const TConnectionInfo& info, std::function<void()> user) {
    bool acted = false;
    // The zero-delay shot runs once the modal loop inside SendMessageTo processes events, so the
    // dialog is already shown. Capturing by reference holds up because SendMessageTo only returns
    // after the dialog closes.
    QTimer::singleShot(0, [&] {
      acted = true;
      EXPECT_TRUE(form_->Visible());
      EXPECT_TRUE(form_->Modal());
      user();
      // Whatever the user did must have ended the dialog.
      if (form_->ModalResult() == mrNone) {
        ADD_FAILURE() << "the dialog is still open";
        // Closing the dialog here ends the modal loop, so a failing test cannot hang.
        form_->SetModalResult(mrCancel);
      }
    });
    form_->SendMessageTo(computer_.get(), &info);
    EXPECT_TRUE(acted);
    EXPECT_FALSE(form_->Visible());
  }
  // Messages are kept in sending order; later tests index them that way.
  std::vector<linuxsys::FakeSmbServerBackend::SentMessage> Sent() {
    return server_.fake().Snapshot().messages;
  }
  // Reads the editor widget itself, apart from the control's Text().
  QPlainTextEdit* Editor() const { return vcl::Native<QPlainTextEdit>(form_->memoMessage); }

  // The server's name is the sender the tests expect on every message.
  testsupport::FakeServer server_{"HOST7"};
  testsupport::MessageBoxRecorder boxes_;
  std::unique_ptr<Orv::TorvComputer> computer_;
  TfrmSendMessage* form_ = nullptr;
};

TEST_F(SendMessageDialog, TheRecipientIsTheUserAndTheClientComputer) {
  struct Case {
    std::string user, computer, label;
  };
  // Three labels: user plus computer in brackets; an empty user shows the translated system word
  // in angle brackets; an empty computer leaves the brackets empty.
  for (const Case& c : {Case{"alice", "WS12", "alice [WS12]"}, Case{"", "WS12", "<SISTEMA> [WS12]"},
                        Case{"bob", "", "bob []"}}) {
    std::string shown;
    Open(Info(c.user, c.computer), [&] {
      shown = form_->lTo->Caption();
      PressKey(form_->memoMessage, Qt::Key_Escape);
    });
    EXPECT_EQ(shown, c.label);
  }
  EXPECT_TRUE(Sent().empty());
}

TEST_F(SendMessageDialog, EnterSendsTheTextToTheClientComputerFromThisOne) {
  Open(Info("alice", "WS12"), [&] {
    // The non-ASCII letters check that the text reaches the server unchanged.
    Type(form_->memoMessage, QString::fromUtf8("Server restarts at 5, gr\u00fc\u00dfe"));
    PressKey(form_->memoMessage, Qt::Key_Return);
  });
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].to, "WS12") << "the computer, not the user";
  EXPECT_EQ(sent[0].from, "HOST7");
  EXPECT_EQ(sent[0].text, "Server restarts at 5, gr\u00fc\u00dfe");
  EXPECT_TRUE(boxes_.boxes().empty());
}

TEST_F(SendMessageDialog, TextAndComputerComeFromTheAnsiCodePage) {
  // The process-wide ANSI charset is changed for this test only. The session strings are bytes in
  // that code page and must reach the server as Unicode, while the control holds the typed text in
  // 8-bit form.
  const std::string saved = win32::AnsiCharset();
  win32::SetAnsiCharsetForTesting("WINDOWS-1252");
  Open(Info("j\xf6rg", "PC-\xe9"), [&] {
    EXPECT_EQ(form_->lTo->Caption(), "j\xf6rg [PC-\xe9]");
    Type(form_->memoMessage, QString::fromUtf8("gr\u00fc\u00dfe \u20ac"));
    EXPECT_EQ(form_->memoMessage->Text(),
              "gr\xfc\xdf"
              "e \x80")
        << "the editor's text is 8-bit";
    PressKey(form_->memoMessage, Qt::Key_Return);
  });
  // Restored before any ASSERT can return early, so later tests never see the changed charset.
  win32::SetAnsiCharsetForTesting(saved);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].to, "PC-\u00e9");
  EXPECT_EQ(sent[0].text, "gr\u00fc\u00dfe \u20ac");
}

TEST_F(SendMessageDialog, LineBreaksTravelAsCrLf) {
  Open(Info("alice", "WS12"), [&] {
    Type(form_->memoMessage, "one");
    // Ctrl+Return puts a "\n" into the editor; the text that is sent carries "\r\n" instead.
    PressKey(form_->memoMessage, Qt::Key_Return, Qt::ControlModifier);
    Type(form_->memoMessage, "two");
    EXPECT_EQ(Editor()->toPlainText().toStdString(), "one\ntwo") << "Ctrl+Enter breaks the line";
    form_->btnSend->Click();
  });
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].text, "one\r\ntwo");
}

TEST_F(SendMessageDialog, EscAndCancelSendNothingAndTheTextStaysForNextTime) {
  Open(Info("alice", "WS12"), [&] {
    Type(form_->memoMessage, "draft");
    PressKey(form_->memoMessage, Qt::Key_Escape);
  });
  Open(Info("bob", "WS13"), [&] {
    EXPECT_EQ(form_->memoMessage->Text(), "draft");
    EXPECT_EQ(Editor()->toPlainText().toStdString(), "draft");
    // Clicks the native button rather than calling the control's Click.
    vcl::Native<QPushButton>(form_->btnCancel)->click();
  });
  EXPECT_TRUE(Sent().empty());

  // Sent text stays too: the same message can go to the next user.
  Open(Info("bob", "WS13"), [&] { PressKey(form_->memoMessage, Qt::Key_Return); });
  Open(Info("carol", "WS14"), [&] {
    EXPECT_EQ(form_->memoMessage->Text(), "draft");
    PressKey(form_->memoMessage, Qt::Key_Return);
  });
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].to, "WS13");
  EXPECT_EQ(sent[1].to, "WS14");
  EXPECT_EQ(sent[1].text, "draft");
}

TEST_F(SendMessageDialog, AnEmptyTextIsRefusedByTheComputerWithOneErrorBox) {
  Open(Info("alice", "WS12"), [&] {
    // The editor's design-time text is cleared before the dialog is shown.
    EXPECT_EQ(form_->memoMessage->Text(), "") << "the design's text is gone";
    PressKey(form_->memoMessage, Qt::Key_Return);
  });
  ASSERT_EQ(boxes_.texts(), std::vector<std::string>{"!!: message is NULL"});
  EXPECT_EQ(boxes_.boxes()[0].caption, "Error");
  EXPECT_TRUE(Sent().empty());
}

TEST_F(SendMessageDialog, AFailedSendIsShownAndTheTextKept) {
  // The fake rejects the send with a name-not-found status.
  server_.fake().With([](auto& s) { s.sendStatus = linuxsys::SmbStatus::kNameNotFound; });
  Open(Info("alice", "WS12"), [&] {
    Type(form_->memoMessage, "hello");
    PressKey(form_->memoMessage, Qt::Key_Return);
  });
  EXPECT_EQ(boxes_.texts(), std::vector<std::string>{"!!: Failed to Send Message!"});
  EXPECT_EQ(form_->memoMessage->Text(), "hello");
}

TEST_F(SendMessageDialog, TheDesign) {
  EXPECT_EQ(form_->Caption(), "Send Message");
  EXPECT_EQ(form_->BorderStyle(), bsToolWindow);
  EXPECT_EQ(form_->Position(), poDesktopCenter);
  EXPECT_EQ(form_->ClientWidth(), 297);
  EXPECT_EQ(form_->ClientHeight(), 145);
  EXPECT_FALSE(form_->Visible());
  EXPECT_EQ(form_->memoMessage->Width(), 281);
  EXPECT_EQ(form_->memoMessage->Height(), 49);
  // With WantReturns off, Return does not break the line in the editor and reaches the default
  // Send button instead.
  EXPECT_FALSE(form_->memoMessage->WantReturns());
  EXPECT_EQ(vcl::NativeWidget(form_->lTo)->font().bold(), true);
  EXPECT_EQ(form_->Label1->Caption(), "To:");
  EXPECT_EQ(form_->Label2->Caption(), "Message text");
  EXPECT_TRUE(form_->btnSend->Default());
  EXPECT_EQ(form_->btnSend->ModalResult(), mrOk);
  EXPECT_FALSE(form_->btnCancel->Default());
  EXPECT_TRUE(form_->btnCancel->Cancel());
  EXPECT_EQ(form_->btnCancel->ModalResult(), mrCancel);

  // The editor has the focus when the dialog opens; Tab goes on to Send, then Cancel.
  Open(Info("alice", "WS12"), [&] {
    // Focus arrives through queued events, so messages are pumped up to 100 times first. A failed
    // ASSERT leaves only the lambda, and Open then cancels the dialog.
    for (int i = 0; i < 100 && !form_->memoMessage->Focused(); ++i) Application->ProcessMessages();
    ASSERT_TRUE(form_->memoMessage->Focused());
    PressKey(form_->memoMessage, Qt::Key_Tab);
    EXPECT_TRUE(form_->btnSend->Focused()) << "Tab leaves the editor";
    PressKey(form_->btnSend, Qt::Key_Tab);
    EXPECT_TRUE(form_->btnCancel->Focused());
    EXPECT_EQ(form_->memoMessage->Text(), "");
    form_->btnCancel->Click();
  });
}

TEST_F(SendMessageDialog, OpensAtTheCentreOfTheScreen) {
  Open(Info("alice", "WS12"), [&] {
    // Integer division: centring is exact to one pixel.
    EXPECT_EQ(form_->Left(), (Screen->Width() - form_->Width()) / 2);
    EXPECT_EQ(form_->Top(), (Screen->Height() - form_->Height()) / 2);
    form_->btnCancel->Click();
  });
}

}  // namespace
