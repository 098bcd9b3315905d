/*
 * Makes every list entry user-checkable and keeps check marks by position when the items are
 * rebuilt.
 */
#include "platform/vcl/CheckLst.h"

#include "platform/vcl/Native.h"

#include <QListWidget>

TCheckListBox::TCheckListBox(TComponent* owner) : TCustomListBox(owner) {}

void TCheckListBox::ItemsChanged() {
  if (!List()) return;
  // Keep the check marks of the entries that stay.
  std::vector<bool> checks;
  // Marks are saved by index before the base class reloads the items, then put back afterwards.
  // Example: marks on, off, on over three entries, reloaded to two entries, leave on, off. Entries
  // past the saved count start unchecked.
  for (int i = 0; i < List()->count(); ++i) checks.push_back(Checked(i));
  TCustomListBox::ItemsChanged();
  for (int i = 0; i < List()->count(); ++i) {
    QListWidgetItem* item = List()->item(i);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(i < static_cast<int>(checks.size()) && checks[i] ? Qt::Checked
                                                                         : Qt::Unchecked);
  }
}

// An out-of-range index or a missing list gives false, and SetChecked then does nothing.
bool TCheckListBox::Checked(int index) const {
  QListWidgetItem* item = List() ? List()->item(index) : nullptr;
  return item && item->checkState() == Qt::Checked;
}

void TCheckListBox::SetChecked(int index, bool checked) {
  if (QListWidgetItem* item = List() ? List()->item(index) : nullptr)
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}
