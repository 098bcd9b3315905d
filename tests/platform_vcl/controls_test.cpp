// List views (selection, change reports, a sort that runs once and keeps ties in order) and modal
// forms (default and cancel buttons, Enter in a memo, closing) on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Native.h"
#include "platform/vcl/StdCtrls.h"

namespace {

// Gives the captions in the current row order, which is how the sort and header tests compare
// rows.
std::vector<std::string> Captions(TListView* list) {
  std::vector<std::string> out;
  for (int i = 0; i < list->ItemCount(); ++i) out.push_back(list->Item(i)->Caption());
  return out;
}

class ListViewTest : public testing::Test {
 protected:
  void SetUp() override {
    form_ = new TForm(nullptr);
    list_ = new TListView(form_);
    list_->SetParent(form_);
    list_->SetViewStyle(vsReport);
    list_->AddColumn()->SetCaption("Name");
    list_->AddColumn()->SetCaption("Size");
  }
  void TearDown() override { Free(form_); }
  // The caption fills the Name column, and the size text becomes SubItems()[0], which OnCompare
  // reads when it sorts on the Size column.
  TListItem* Add(const char* caption, const char* size) {
    TListItem* item = list_->AddItem();
    item->SetCaption(caption);
    item->SubItems().Add(size);
    return item;
  }

  TForm* form_ = nullptr;
  TListView* list_ = nullptr;
};

TEST_F(ListViewTest, ASingleSelectionListHasOneSelectedRowAndReportsEachChange) {
  int changes = 0;
  TListItem* last = nullptr;
  list_->OnChange = [&](TObject*, TListItem* item, TItemChange) {
    ++changes;
    last = item;
  };
  TListItem* a = Add("a", "1");
  TListItem* b = Add("b", "2");
  a->SetSelected(true);
  // Selecting b must deselect a because the list allows one selection. Deselecting a may send its
  // own report, which is why the test asks for at least 2 changes and not exactly 2.
  b->SetSelected(true);
  EXPECT_FALSE(a->Selected());
  EXPECT_TRUE(b->Selected());
  EXPECT_EQ(list_->Selected(), b);
  EXPECT_EQ(list_->SelectedCount(), 1);
  EXPECT_GE(changes, 2);
  EXPECT_EQ(last, b);
  changes = 0;
  // Emptying the list must report a selection change whose item is null, so a handler cannot be
  // left holding a deleted row.
  list_->ClearItems();
  EXPECT_EQ(list_->Selected(), nullptr);
  EXPECT_GE(changes, 1) << "emptying the list is a change of its selection";
  EXPECT_EQ(last, nullptr);
}

TEST_F(ListViewTest, AlphaSortOrdersOnceByTheCompareEventAndKeepsTies) {
  Add("b", "10");
  Add("a", "9");
  Add("c", "10");
  // Chooses what OnCompare compares: 1 compares the size text and 0 compares the caption.
  int column = 1;
  list_->OnCompare = [&](TObject*, TListItem* x, TListItem* y, int, int& compare) {
    const std::string l = column ? x->SubItems()[0] : x->Caption();
    const std::string r = column ? y->SubItems()[0] : y->Caption();
    // The comparison is between strings, not numbers: "10" against "9" looks at '1' and '9' first,
    // so it gives -1.
    compare = l < r ? -1 : l > r ? 1 : 0;
  };
  // Item(1) is "a" before the sort and ends up last. The selection must follow that row and not
  // stay at index 1.
  TListItem* selected = list_->Item(1);
  selected->SetSelected(true);
  ASSERT_TRUE(list_->AlphaSort());
  // As text "10" goes before "9"; b and c compare equal and keep their order.
  EXPECT_EQ(Captions(list_), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(list_->Selected(), selected) << "the selection moves with its row";
  // Rows added later come at the end: nothing sorts them until the next AlphaSort.
  Add("0", "0");
  EXPECT_EQ(Captions(list_).back(), "0");
  // Sorting by caption uses byte order, which puts the digit "0" before the letters.
  column = 0;
  list_->AlphaSort();
  EXPECT_EQ(Captions(list_), (std::vector<std::string>{"0", "a", "b", "c"}));
}

TEST_F(ListViewTest, AHeaderClickReportsTheColumnAndSortsNothing) {
  Add("b", "1");
  Add("a", "2");
  TListColumn* clicked = nullptr;
  list_->OnColumnClick = [&](TObject*, TListColumn* c) { clicked = c; };
  auto* tree = vcl::Native<QTreeWidget>(list_);
  ASSERT_NE(tree, nullptr);
  // The header's signal is emitted directly, as a user's click would emit it. The test expects
  // column 1 to be reported while the rows stay in "b", "a" order.
  emit tree->header()->sectionClicked(1);
  EXPECT_EQ(clicked, list_->Column(1));
  EXPECT_EQ(Captions(list_), (std::vector<std::string>{"b", "a"}));
}

class ModalForm : public testing::Test {
 protected:
  void SetUp() override {
    form_ = new TForm(nullptr);
    form_->SetBorderStyle(bsToolWindow);
    memo_ = new TMemo(form_);
    memo_->SetParent(form_);
    // Without want-returns, a plain Enter goes to the default button. Ctrl+Enter still breaks the
    // line, as a later test shows.
    memo_->SetWantReturns(false);
    ok_ = new TButton(form_);
    ok_->SetParent(form_);
    ok_->SetDefault(true);
    ok_->SetModalResult(mrOk);
    cancel_ = new TButton(form_);
    cancel_->SetParent(form_);
    cancel_->SetCancel(true);
    cancel_->SetModalResult(mrCancel);
  }
  void TearDown() override { Free(form_); }

  // Runs `during` once the form is shown modally; returns the modal result.
  TModalResult Run(std::function<void()> during) {
    // A zero-delay timer runs `during` only once ShowModal's loop is handling events. The captured
    // reference stays valid because Run returns only after that loop ends.
    QTimer::singleShot(0, [&] { during(); });
    return form_->ShowModal();
  }
  void Key(TControl* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // Only a key press is sent, with no release, and it is delivered at once to the control's
    // native widget.
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(vcl::NativeWidget(target), &press);
  }

  TForm* form_ = nullptr;
  TMemo* memo_ = nullptr;
  TButton *ok_ = nullptr, *cancel_ = nullptr;
};

TEST_F(ModalForm, EnterInTheMemoPressesTheDefaultButton) {
  EXPECT_EQ(Run([&] { Key(memo_, Qt::Key_Return); }), mrOk);
  EXPECT_FALSE(form_->Visible() && vcl::NativeWidget(form_)->isVisible());
  EXPECT_EQ(memo_->Text(), "") << "Enter typed no line break";
}

TEST_F(ModalForm, CtrlEnterBreaksTheLineAndKeepsTheFormOpen) {
  EXPECT_EQ(Run([&] {
              Key(memo_, Qt::Key_Return, Qt::ControlModifier);
              EXPECT_TRUE(form_->Modal());
              cancel_->Click();
            }),
            mrCancel);
  // The line break that Ctrl+Enter types is stored as a carriage return and line feed.
  EXPECT_EQ(memo_->Text(), "\r\n");
}

TEST_F(ModalForm, EscAndTheCloseBoxCancel) {
  EXPECT_EQ(Run([&] { Key(form_, Qt::Key_Escape); }), mrCancel);
  // The same form is shown modally three times in a row, so each way of cancelling must leave it
  // ready for the next ShowModal.
  EXPECT_EQ(Run([&] { form_->Perform(WM_SYSCOMMAND, SC_CLOSE, 0); }), mrCancel);
  EXPECT_EQ(Run([&] { form_->Hide(); }), mrCancel) << "a form hidden from outside ends its loop";
}

TEST_F(ModalForm, AFormWithoutASizeableBorderKeepsItsSize) {
  form_->SetClientSize(297, 145);
  QWidget* w = vcl::NativeWidget(form_);
  // With the tool-window border from SetUp, the minimum and maximum sizes both equal the client
  // size. A sizeable border lets them differ.
  EXPECT_EQ(w->minimumSize(), w->maximumSize());
  EXPECT_EQ(w->maximumSize(), QSize(297, 145));
  form_->SetBorderStyle(bsSizeable);
  form_->SetClientSize(300, 150);
  EXPECT_NE(w->minimumSize(), w->maximumSize());
}

}  // namespace
