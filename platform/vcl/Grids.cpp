/*
 * Wraps a Qt table widget with hidden headers as a grid of text cells, addressed column first and
 * row second. Each method gets the widget through Table(). When there is none, it does nothing, or
 * returns 0 or an empty string.
 */
#include "platform/vcl/Grids.h"

#include "platform/vcl/Native.h"

#include <QHeaderView>
#include <QTableWidget>

TCustomDrawGrid::TCustomDrawGrid(TComponent* owner) : TWinControl(owner, new QTableWidget) {
  Table()->horizontalHeader()->setVisible(false);
  Table()->verticalHeader()->setVisible(false);
}
QTableWidget* TCustomDrawGrid::Table() const {
  return static_cast<QTableWidget*>(vcl::NativeWidget(this));
}
int TCustomDrawGrid::ColCount() const {
  return Table() ? Table()->columnCount() : 0;
}
int TCustomDrawGrid::RowCount() const {
  return Table() ? Table()->rowCount() : 0;
}
void TCustomDrawGrid::SetColCount(int count) {
  if (Table()) Table()->setColumnCount(count);
}
void TCustomDrawGrid::SetRowCount(int count) {
  if (Table()) Table()->setRowCount(count);
}
AnsiString TCustomDrawGrid::Cell(int col, int row) const {
  QTableWidgetItem* item = Table() ? Table()->item(row, col) : nullptr;
  return item ? vcl::FromQString(item->text()) : AnsiString();
}
void TCustomDrawGrid::SetCell(int col, int row, const AnsiString& text) {
  if (!Table()) return;
  // Writing past the last row or column grows the grid to hold the cell: column 4 in a 3-column
  // grid makes it 5 columns.
  if (row >= Table()->rowCount()) Table()->setRowCount(row + 1);
  if (col >= Table()->columnCount()) Table()->setColumnCount(col + 1);
  Table()->setItem(row, col, new QTableWidgetItem(vcl::ToQString(text)));
}
