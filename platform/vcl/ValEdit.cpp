/*
 * A two-column key and value grid on a Qt table. Keys are kept in FKeys and also shown in column
 * 0, while values live only in column 1's cells. The header follows FTitleCaptions through its
 * OnChange.
 */
#include "platform/vcl/ValEdit.h"

#include "platform/vcl/Native.h"

#include <QHeaderView>
#include <QTableWidget>

TValueListEditor::TValueListEditor(TComponent* owner) : TCustomDrawGrid(owner) {
  Table()->setColumnCount(2);
  Table()->horizontalHeader()->setVisible(true);
  Table()->horizontalHeader()->setStretchLastSection(true);
  // Set before Assign, so that Assign's change notice already puts the first titles in the header.
  FTitleCaptions.OnChange = [this] { ShowTitles(); };
  FTitleCaptions.Assign({"Key", "Value"});
}

void TValueListEditor::ShowTitles() {
  QStringList titles;
  for (const auto& t : FTitleCaptions.Items()) titles << vcl::ToQString(t);
  Table()->setHorizontalHeaderLabels(titles);
}

// at() throws for a row that InsertRow never made, before any cell changes.
void TValueListEditor::SetKey(int row, const AnsiString& key) {
  FKeys.at(static_cast<size_t>(row)) = key;
  SetCell(0, row, key);
}

AnsiString TValueListEditor::Value(int row) const {
  return Cell(1, row);
}

int TValueListEditor::InsertRow(const AnsiString& key, const AnsiString& value) {
  // Rows are appended: with three keys, the new row is 3.
  int row = static_cast<int>(FKeys.size());
  FKeys.push_back(key);
  SetCell(0, row, key);
  SetCell(1, row, value);
  return row;
}
