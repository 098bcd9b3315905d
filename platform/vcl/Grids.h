// Grids of text cells.
#pragma once

#include "platform/vcl/Controls.h"

class QTableWidget;

class TCustomDrawGrid : public TWinControl {
 public:
  explicit TCustomDrawGrid(TComponent* owner);
  int ColCount() const;
  int RowCount() const;
  void SetColCount(int count);
  void SetRowCount(int count);
  AnsiString Cell(int col, int row) const;
  void SetCell(int col, int row, const AnsiString& text);

 protected:
  // The control's widget, seen as the table the constructor made. Each public method checks it for
  // null.
  QTableWidget* Table() const;
};

// A string grid is a draw grid with the same constructors and nothing added.
class TStringGrid : public TCustomDrawGrid {
 public:
  using TCustomDrawGrid::TCustomDrawGrid;
};
