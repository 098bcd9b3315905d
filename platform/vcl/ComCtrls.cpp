/*
 * Wraps Qt item views, tab widgets, a status bar and tool bars in the framework's control classes.
 * TTreeView and TListView keep their own node or row objects in maps keyed by the native
 * QTreeWidgetItem, so native signals can be turned back into those pointers for OnChange and
 * OnSelectItem. Bulk operations (Clear, ClearItems, AlphaSort) set flags that silence per-row
 * selection events, then report a single change afterwards. Tab sheets register with their page
 * control, and each tool button sits in a TToolBar as a widget action whose visibility the bar
 * controls.
 */
#include "platform/vcl/ComCtrls.h"

#include "platform/vcl/Native.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>

#include "platform/vcl/Menus.h"

namespace {
// The role under which each tree item stores its TTreeNode's address as a quintptr.
constexpr int kNodeRole = Qt::UserRole + 1;

// Nodes sort by text without regard to case, as the system's tree control does; equal texts
// keep a stable, case-sensitive order.
class NodeItem : public QTreeWidgetItem {
 public:
  // Example: "apple" sorts before "Banana" because the folded compare is negative. "A" and "a"
  // fold equal, so the case-sensitive compare puts "A" (code 65) before "a" (97).
  bool operator<(const QTreeWidgetItem& other) const override {
    const QString a = text(0), b = other.text(0);
    const int folded = QString::compare(a, b, Qt::CaseInsensitive);
    return folded != 0 ? folded < 0 : QString::compare(a, b, Qt::CaseSensitive) < 0;
  }
};
}  // namespace

// ---- TTreeNode

void TTreeNode::SetText(const AnsiString& text) {
  // Keeps the stored text and column 0 of the native item in step; Text() reads only the stored
  // copy.
  FText = text;
  FItem->setText(0, vcl::ToQString(text));
}

void TTreeNode::SetImageIndex(int index) {
  // The index is always kept, but the icon changes only when the tree has an image list.
  FImageIndex = index;
  FOwner->ShowImage(this);
}

bool TTreeNode::Selected() const {
  return FOwner->Tree()->currentItem() == FItem;
}

// Example: top-level A has children A1 and A2, then comes B. From A2 there are no children, and A2
// is index 1 of 2 under A, so the loop climbs to A. A is top-level index 0 of 2, so B is returned.
// From B the climb reaches the top with no later sibling, so the result is null.
TTreeNode* TTreeNode::GetNext() const {
  QTreeWidget* tree = FOwner->Tree();
  // Depth first: the first child, else the next sibling of this node or of an ancestor.
  if (FItem->childCount() > 0) return FOwner->Items()->NodeOf(FItem->child(0));
  for (QTreeWidgetItem* at = FItem; at;) {
    QTreeWidgetItem* parent = at->parent();
    // Top-level items have no parent item, so their place is read from the tree itself.
    int index = parent ? parent->indexOfChild(at) : tree->indexOfTopLevelItem(at);
    int count = parent ? parent->childCount() : tree->topLevelItemCount();
    if (index + 1 < count)
      return FOwner->Items()->NodeOf(parent ? parent->child(index + 1)
                                            : tree->topLevelItem(index + 1));
    at = parent;
  }
  return nullptr;
}

// ---- TTreeNodes

TTreeNodes::~TTreeNodes() = default;

TTreeNode* TTreeNodes::Add(TTreeNode* sibling, const AnsiString& text) {
  // AddObject does not use the sibling, so every node starts at top level.
  return AddObject(sibling, text, nullptr);
}

// While an update is open, the item only waits in FPending. NodeOf finds the node and Count
// includes it, but GetFirstNode and GetNext cannot reach it until EndUpdate.
TTreeNode* TTreeNodes::AddObject(TTreeNode*, const AnsiString& text, void* data) {
  auto* item = new NodeItem;
  std::unique_ptr<TTreeNode> node(new TTreeNode(FOwner, item));
  TTreeNode* raw = node.get();
  item->setData(0, kNodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(raw)));
  raw->FText = text;
  raw->FData = data;
  item->setText(0, vcl::ToQString(text));
  // From here FNodes owns the node, keyed by its native item.
  FNodes.emplace(item, std::move(node));
  if (FUpdating > 0)
    FPending.push_back(item);
  else
    FOwner->Tree()->addTopLevelItem(item);  // a sorted tree places it by its text
  return raw;
}

// Null, or a node this tree does not own, is ignored. Children go first, always taking child 0,
// because each deletion removes that child from the item.
void TTreeNodes::Delete(TTreeNode* node) {
  if (!node) return;
  auto it = FNodes.find(node->FItem);
  if (it == FNodes.end()) return;
  while (node->FItem->childCount() > 0) Delete(NodeOf(node->FItem->child(0)));
  QTreeWidgetItem* item = node->FItem;
  // Holds the node until the function returns, so the node outlives its native item. The map entry
  // is gone before the item is deleted.
  std::unique_ptr<TTreeNode> owned = std::move(it->second);
  FNodes.erase(it);
  delete item;  // may move the selection, which reports OnChange
}

// Pending items were never added to the tree, so they are deleted here; tree->clear() deletes the
// rest. FClearing makes the currentItemChanged handler skip OnChange while items go, and OnChange
// then reports null once, and only if something was selected before.
void TTreeNodes::Clear() {
  QTreeWidget* tree = FOwner->Tree();
  const bool hadSelection = tree && tree->currentItem();
  FOwner->FClearing = true;
  for (QTreeWidgetItem* item : FPending) delete item;
  FPending.clear();
  if (tree) tree->clear();
  // Node objects are destroyed after their native items.
  FNodes.clear();
  FOwner->FClearing = false;
  if (hadSelection && FOwner->OnChange) FOwner->OnChange(FOwner, nullptr);
}

// Counts nesting; only the outermost BeginUpdate turns off repainting.
void TTreeNodes::BeginUpdate() {
  if (FUpdating++ == 0 && FOwner->Tree()) FOwner->Tree()->setUpdatesEnabled(false);
}

// An EndUpdate without a matching BeginUpdate is ignored. Example: Begin, Begin, End leaves the
// count at 1 and returns early. The next End brings the count to 0 and adds the pending items.
void TTreeNodes::EndUpdate() {
  if (FUpdating == 0 || --FUpdating > 0) return;
  QTreeWidget* tree = FOwner->Tree();
  if (!tree) return;
  QList<QTreeWidgetItem*> items(FPending.begin(), FPending.end());
  FPending.clear();
  // Sorting is off while the batch goes in, so no sort runs per item. Switching it back on sorts
  // the whole tree once.
  const bool sorted = tree->isSortingEnabled();
  tree->setSortingEnabled(false);
  tree->addTopLevelItems(items);
  if (sorted) tree->setSortingEnabled(true);  // sorts once, by the text
  tree->setUpdatesEnabled(true);
}

TTreeNode* TTreeNodes::GetFirstNode() const {
  QTreeWidget* tree = FOwner->Tree();
  // The first top-level item in display order, which under sorting is the first by text.
  return tree && tree->topLevelItemCount() > 0 ? NodeOf(tree->topLevelItem(0)) : nullptr;
}

// Null, or an item without a node, gives null.
TTreeNode* TTreeNodes::NodeOf(QTreeWidgetItem* item) const {
  auto it = FNodes.find(item);
  return it == FNodes.end() ? nullptr : it->second.get();
}

// ---- TTreeView

TTreeView::TTreeView(TComponent* owner) : TWinControl(owner, new QTreeWidget), FItems(this) {
  // Sets one column with a hidden header, single selection, and no in-place editing unless
  // SetReadOnly(false) allows it.
  QTreeWidget* tree = Tree();
  tree->setHeaderHidden(true);
  tree->setColumnCount(1);
  tree->setSelectionMode(QAbstractItemView::SingleSelection);
  tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  QObject::connect(tree, &QTreeWidget::currentItemChanged, tree,
                   [this](QTreeWidgetItem* current, QTreeWidgetItem*) {
                     // FClearing stops Clear's per-item changes from reaching OnChange, because
                     // Clear reports once itself.
                     if (OnChange && !FClearing) OnChange(this, FItems.NodeOf(current));
                   });
  QObject::connect(tree, &QTreeWidget::itemDoubleClicked, tree, [this](QTreeWidgetItem*, int) {
    if (OnDblClick) OnDblClick(this);
  });
  // With right-click select on, a right press on a row makes that row current before the tree
  // handles the press. Returning false lets the press carry on as usual.
  new vcl::EventHook(this, tree->viewport(), [this](QEvent* e) {
    if (e->type() == QEvent::MouseButtonPress && FRightClickSelect) {
      auto* me = static_cast<QMouseEvent*>(e);
      if (me->button() == Qt::RightButton) {
        if (QTreeWidgetItem* item = Tree()->itemAt(me->position().toPoint()))
          Tree()->setCurrentItem(item);
      }
    }
    return false;
  });
}

TTreeView::~TTreeView() {
  // Nodes go without reporting selection changes to a half-destroyed owner.
  OnChange = nullptr;
  FItems.Clear();
}

QTreeWidget* TTreeView::Tree() const {
  return static_cast<QTreeWidget*>(vcl::NativeWidget(this));
}

TTreeNode* TTreeView::Selected() const {
  // Null when there is no native tree or no current item.
  return Tree() ? FItems.NodeOf(Tree()->currentItem()) : nullptr;
}

void TTreeView::SetSelected(TTreeNode* node) {
  if (Tree()) Tree()->setCurrentItem(node ? node->Item() : nullptr);
}

void TTreeView::SetSortType(TSortType sort) {
  // stText and stBoth sort ascending by text. stNone and stData turn sorting off and leave the
  // rows where they are.
  const bool byText = sort == stText || sort == stBoth;
  Tree()->setSortingEnabled(byText);
  if (byText) Tree()->sortByColumn(0, Qt::AscendingOrder);
}

void TTreeView::SetReadOnly(bool readOnly) {
  // Editable means editing by the edit key only, never by a click.
  Tree()->setEditTriggers(readOnly ? QAbstractItemView::NoEditTriggers
                                   : QAbstractItemView::EditKeyPressed);
}
void TTreeView::SetShowLines(bool) {}
void TTreeView::SetShowRoot(bool show) {
  Tree()->setRootIsDecorated(show);
}
void TTreeView::SetHideSelection(bool hide) {
  // Keep the selection highlighted when the tree loses focus.
  QPalette p = Tree()->palette();
  if (!hide) {
    p.setColor(QPalette::Inactive, QPalette::Highlight,
               p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText,
               p.color(QPalette::Active, QPalette::HighlightedText));
  }
  Tree()->setPalette(p);
}
void TTreeView::SetHotTrack(bool hot) {
  // Both settings are needed for rows to react to the pointer with no button held.
  Tree()->setMouseTracking(hot);
  Tree()->setAttribute(Qt::WA_Hover, hot);
}
void TTreeView::SetIndent(int indent) {
  Tree()->setIndentation(indent);
}

// Called by TTreeNode::SetImageIndex; without an image list the item keeps its icon.
void TTreeView::ShowImage(TTreeNode* node) {
  if (FImages) node->Item()->setIcon(0, vcl::IconOf(FImages, node->ImageIndex()));
}

// ---- TListView

TListItem::TListItem(TListView* owner, QTreeWidgetItem* item) : FOwner(owner), FItem(item) {
  // Any change to SubItems rewrites all of the row's texts.
  FSubItems.OnChange = [this] { Show(); };
}

void TListItem::SetCaption(const AnsiString& caption) {
  FCaption = caption;
  Show();
}

void TListItem::SetImageIndex(int index) {
  FImageIndex = index;
  // As with tree nodes, the index is kept but the icon is set only when the list has small images.
  if (FOwner->FImages) FItem->setIcon(0, vcl::IconOf(FOwner->FImages, index));
}

int TListItem::Index() const {
  // Read from the tree, so after AlphaSort it is the new position; -1 if the row is not in the
  // tree.
  return FOwner->Tree()->indexOfTopLevelItem(FItem);
}

bool TListItem::Selected() const {
  return FItem->isSelected();
}

// In a multi-selection list, Select | Rows adds this row to the selection rather than replacing
// it. Deselecting leaves the current item where it is.
void TListItem::SetSelected(bool selected) {
  QTreeWidget* tree = FOwner->Tree();
  if (selected) {
    // In a single-selection list the new row replaces the old one.
    if (tree->selectionMode() == QAbstractItemView::SingleSelection) {
      tree->setCurrentItem(FItem);
    } else {
      tree->setCurrentItem(FItem, 0, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    FItem->setSelected(true);
  } else {
    FItem->setSelected(false);
  }
}

void TListItem::Show() {
  FItem->setText(0, vcl::ToQString(FCaption));
  // Column 0 holds the caption and sub-item i goes in column i + 1. Example: caption "a" with
  // sub-items "b" and "c" fills columns 0 to 2.
  for (int i = 0; i < FSubItems.Count(); ++i) FItem->setText(i + 1, vcl::ToQString(FSubItems[i]));
}

TListView::TListView(TComponent* owner) : TWinControl(owner, new QTreeWidget) {
  QTreeWidget* tree = Tree();
  // No root decoration and no expanding, so the tree widget acts as a flat list.
  tree->setRootIsDecorated(false);
  tree->setItemsExpandable(false);
  tree->setUniformRowHeights(true);
  tree->setSortingEnabled(false);
  tree->setSelectionMode(QAbstractItemView::SingleSelection);
  tree->setSelectionBehavior(QAbstractItemView::SelectRows);
  tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree->header()->setSectionsClickable(true);
  tree->header()->setStretchLastSection(false);
  QObject::connect(tree->header(), &QHeaderView::sectionClicked, tree, [this](int section) {
    // The tree always has at least one column, so a click on a header with no TListColumn behind
    // it is ignored.
    if (OnColumnClick && section >= 0 && section < ColumnCount())
      OnColumnClick(this, Column(section));
  });
  QObject::connect(tree, &QTreeWidget::itemSelectionChanged, tree, [this] { SelectionChanged(); });
  QObject::connect(tree, &QTreeWidget::itemDoubleClicked, tree, [this](QTreeWidgetItem*, int) {
    if (OnDblClick) OnDblClick(this);
  });
}

TListView::~TListView() {
  // Handlers are dropped so that clearing the rows reports nothing to an owner that may be partly
  // gone.
  OnSelectItem = nullptr;
  OnChange = nullptr;
  OnCompare = nullptr;
  // A form's widget, with the rows, may be gone before the form's controls are.
  if (Tree()) ClearItems();
}

QTreeWidget* TListView::Tree() const {
  return static_cast<QTreeWidget*>(vcl::NativeWidget(this));
}

TListItem* TListView::ItemOf(QTreeWidgetItem* native) const {
  auto it = FByNative.find(native);
  return it == FByNative.end() ? nullptr : it->second;
}

void TListView::SelectionChanged() {
  // AlphaSort and ClearItems set FReordering, so moving or clearing rows reports nothing here.
  // OnSelectItem fires only for a selected row, always with true. OnChange fires even when nothing
  // is left selected, with a null item.
  if (FReordering) return;
  TListItem* item = Selected();
  if (OnSelectItem && item) OnSelectItem(this, item, true);
  if (OnChange) OnChange(this, item, ctState);
}

TListColumn* TListView::AddColumn() {
  // Each column calls ShowColumns whenever its caption or width changes, which keeps the header
  // and widths in step.
  FColumns.push_back(std::make_unique<TListColumn>([this] { ShowColumns(); }));
  ShowColumns();
  return FColumns.back().get();
}

void TListView::ShowColumns() {
  // At least one column, so rows still show their captions when there is no TListColumn.
  Tree()->setColumnCount(std::max(1, ColumnCount()));
  QStringList titles;
  for (auto& c : FColumns) titles << vcl::ToQString(c->Caption());
  Tree()->setHeaderLabels(titles);
  for (int i = 0; i < ColumnCount(); ++i) Tree()->setColumnWidth(i, Column(i)->Width());
}

TListItem* TListView::AddItem() {
  // The row is appended to the tree and to FItems, then registered in FByNative so native signals
  // map back to it.
  auto* native = new QTreeWidgetItem;
  Tree()->addTopLevelItem(native);
  FItems.push_back(std::unique_ptr<TListItem>(new TListItem(this, native)));
  FByNative[native] = FItems.back().get();
  return FItems.back().get();
}

TListItem* TListView::Item(int i) const {
  // Indexes the tree, so the order is the order shown. An index out of range gives a null native
  // item, and so null.
  return ItemOf(Tree()->topLevelItem(i));
}

// Rows this list does not own are ignored. The FByNative entry is erased first, and the row object
// lives until the function returns.
void TListView::DeleteItem(TListItem* item) {
  auto it = std::find_if(FItems.begin(), FItems.end(), [&](auto& p) { return p.get() == item; });
  if (it == FItems.end()) return;
  QTreeWidgetItem* native = item->FItem;
  FByNative.erase(native);
  std::unique_ptr<TListItem> gone = std::move(*it);
  FItems.erase(it);
  delete native;  // the tree reports the selection change, which no longer finds the row
}

void TListView::ClearItems() {
  // Checked before clearing, because the cleared tree can no longer tell.
  const bool hadSelection = Selected() != nullptr;
  // FReordering keeps the clearing away from SelectionChanged; one OnChange with a null item
  // follows if a row was selected.
  FReordering = true;
  Tree()->clear();
  FReordering = false;
  FByNative.clear();
  FItems.clear();
  if (hadSelection && OnChange) OnChange(this, nullptr, ctState);
}

TListItem* TListView::Selected() const {
  const auto selected = Tree()->selectedItems();
  if (selected.isEmpty()) return nullptr;
  // The first selected row in the order shown.
  TListItem* first = nullptr;
  // Example: rows at indices 4 and 1 are selected, listed in that order; the row at index 1 is
  // returned.
  int firstIndex = 0;
  for (QTreeWidgetItem* native : selected) {
    const int index = Tree()->indexOfTopLevelItem(native);
    if (!first || index < firstIndex) {
      first = ItemOf(native);
      firstIndex = index;
    }
  }
  return first;
}

void TListView::SetSelected(TListItem* item) {
  // Null clears the whole selection. Otherwise the row is selected as TListItem::SetSelected does,
  // replacing or adding according to the selection mode.
  if (!item) {
    Tree()->clearSelection();
    return;
  }
  item->SetSelected(true);
}

int TListView::SelectedCount() const {
  return static_cast<int>(Tree()->selectedItems().size());
}

bool TListView::AlphaSort() {
  QTreeWidget* tree = Tree();
  std::vector<TListItem*> order;
  for (int i = 0; i < tree->topLevelItemCount(); ++i) order.push_back(Item(i));
  // Captions compare by the locale's rules unless OnCompare is set, which gets data 0 and fills
  // compare. The stable sort keeps rows that compare equal in their current order; with an
  // OnCompare that always leaves 0, nothing moves. The function always returns true.
  auto before = [this](TListItem* a, TListItem* b) {
    int compare = 0;
    if (OnCompare)
      OnCompare(this, a, b, 0, compare);
    else
      compare =
          QString::localeAwareCompare(vcl::ToQString(a->Caption()), vcl::ToQString(b->Caption()));
    return compare < 0;
  };
  std::stable_sort(order.begin(), order.end(), before);
  // The rows move; what is selected and current stays so.
  QTreeWidgetItem* current = tree->currentItem();
  std::vector<QTreeWidgetItem*> selected;
  for (QTreeWidgetItem* n : tree->selectedItems()) selected.push_back(n);
  // Signals are blocked and FReordering is set while the rows are taken out and added back, so no
  // selection change is reported. NoUpdate restores the current row without altering the
  // selection, which is then rebuilt from the saved list.
  FReordering = true;
  const QSignalBlocker block(tree);
  while (tree->topLevelItemCount() > 0) tree->takeTopLevelItem(0);
  for (TListItem* item : order) tree->addTopLevelItem(item->FItem);
  if (current) tree->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
  for (QTreeWidgetItem* n : selected) n->setSelected(true);
  FReordering = false;
  return true;
}

void TListView::SetViewStyle(TViewStyle style) {
  // Only vsReport shows the column headers; the other styles show the same rows without them.
  Tree()->setHeaderHidden(style != vsReport);
}

void TListView::SetRowSelect(bool rowSelect) {
  Tree()->setSelectionBehavior(rowSelect ? QAbstractItemView::SelectRows
                                         : QAbstractItemView::SelectItems);
}

void TListView::SetMultiSelect(bool multi) {
  // Extended selection lets Ctrl and Shift add rows and ranges; otherwise only one row is selected
  // at a time.
  Tree()->setSelectionMode(multi ? QAbstractItemView::ExtendedSelection
                                 : QAbstractItemView::SingleSelection);
}

void TListView::SetHideSelection(bool hide) {
  // With hide, the inactive highlight goes back to the application's standard colours. Without it,
  // the active colours are copied so the selection looks the same without focus.
  QPalette p = Tree()->palette();
  const QPalette standard = QApplication::palette(Tree());
  for (auto role : {QPalette::Highlight, QPalette::HighlightedText}) {
    p.setColor(QPalette::Inactive, role,
               hide ? standard.color(QPalette::Inactive, role) : p.color(QPalette::Active, role));
  }
  Tree()->setPalette(p);
}

void TListView::SetColumnClick(bool clickable) {
  Tree()->header()->setSectionsClickable(clickable);
}

// ---- TStatusBar

TStatusBar::TStatusBar(TComponent* owner) : TWinControl(owner, new QStatusBar) {
  // The label takes all of the bar's stretch, so the simple text fills it. The size grip is off,
  // and the bar is resized to 19 pixels high at its current width.
  FLabel = new QLabel;
  static_cast<QStatusBar*>(vcl::NativeWidget(this))->addWidget(FLabel, 1);
  static_cast<QStatusBar*>(vcl::NativeWidget(this))->setSizeGripEnabled(false);
  vcl::NativeWidget(this)->resize(vcl::NativeWidget(this)->width(), 19);
}

// The text also becomes the accessible name of the label and of the bar, so assistive tools
// announce it.
void TStatusBar::SetSimpleText(const AnsiString& text) {
  FSimpleText = text;
  FLabel->setText(vcl::ToQString(text));
  FLabel->setAccessibleName(FLabel->text());
  vcl::NativeWidget(this)->setAccessibleName(FLabel->text());
}

// ---- TPageControl and TTabSheet

TPageControl::TPageControl(TComponent* owner) : TWinControl(owner, new QTabWidget) {
  // Each change of the current tab reaches OnChange, including any change Qt makes while pages are
  // added or removed.
  QObject::connect(Tabs(), &QTabWidget::currentChanged, Tabs(), [this](int) {
    if (OnChange) OnChange(this);
  });
}

QTabWidget* TPageControl::Tabs() const {
  return static_cast<QTabWidget*>(vcl::NativeWidget(this));
}

void TPageControl::AddPage(TTabSheet* page) {
  // FPages keeps pages in the order added, which matches the tab order because addTab appends.
  FPages.push_back(page);
  Tabs()->addTab(vcl::NativeWidget(page), vcl::ToQString(page->Caption()));
}

void TPageControl::RemovePage(TTabSheet* page) {
  FPages.erase(std::remove(FPages.begin(), FPages.end(), page), FPages.end());
  // The tab is removed only while the page still has a native widget.
  if (vcl::NativeWidget(page)) Tabs()->removeTab(Tabs()->indexOf(vcl::NativeWidget(page)));
}

TTabSheet* TPageControl::ActivePage() const {
  // Maps the current tab widget back to its page; null when no page is current.
  for (TTabSheet* p : FPages)
    if (vcl::NativeWidget(p) == Tabs()->currentWidget()) return p;
  return nullptr;
}

void TPageControl::SetActivePage(TTabSheet* page) {
  // A null page, or a page without a native widget, leaves the current page unchanged.
  if (page && vcl::NativeWidget(page)) Tabs()->setCurrentWidget(vcl::NativeWidget(page));
}

TTabSheet::TTabSheet(TComponent* owner) : TWinControl(owner, new QWidget) {}

TTabSheet::~TTabSheet() {
  // A page control that is being destroyed is not told, so it is not changed while it goes.
  if (FPageControl && !FPageControl->Destroying()) FPageControl->RemovePage(this);
}

void TTabSheet::SetPageControl(TPageControl* control) {
  // Leaves the old control before joining the new one, so setting the same control again moves the
  // tab to the end.
  if (FPageControl) FPageControl->RemovePage(this);
  FPageControl = control;
  if (FPageControl) FPageControl->AddPage(this);
}

void TTabSheet::SetTabVisible(bool visible) {
  // The flag is kept even without a page control; the tab is found by the index of its widget.
  FTabVisible = visible;
  if (FPageControl)
    FPageControl->Tabs()->setTabVisible(FPageControl->Tabs()->indexOf(vcl::NativeWidget(this)),
                                        visible);
}

void TTabSheet::ApplyCaption() {
  TControl::ApplyCaption();
  // Keeps the tab's text in step with the caption.
  if (FPageControl)
    FPageControl->Tabs()->setTabText(FPageControl->Tabs()->indexOf(vcl::NativeWidget(this)),
                                     vcl::ToQString(Caption()));
}

// ---- TTabControl

TTabControl::TTabControl(TComponent* owner) : TWinControl(owner, new QTabBar) {
  // Any change to Tabs rebuilds every tab from the list. The current index can change during the
  // rebuild, and that reaches OnChange through currentChanged.
  FTabs.OnChange = [this] {
    while (TabBar()->count() > 0) TabBar()->removeTab(0);
    for (const auto& t : FTabs.Items()) TabBar()->addTab(vcl::ToQString(t));
  };
  QObject::connect(TabBar(), &QTabBar::currentChanged, TabBar(), [this](int) {
    if (OnChange) OnChange(this);
  });
}
QTabBar* TTabControl::TabBar() const {
  return static_cast<QTabBar*>(vcl::NativeWidget(this));
}
int TTabControl::TabIndex() const {
  // -1 when there are no tabs.
  return TabBar()->currentIndex();
}
void TTabControl::SetTabIndex(int index) {
  TabBar()->setCurrentIndex(index);
}

// ---- Tool bars

TToolButton::TToolButton(TComponent* owner) : TGraphicControl(owner, new QToolButton) {
  // Icons only, until a tool bar sets a caption style.
  Button()->setToolButtonStyle(Qt::ToolButtonIconOnly);
  QObject::connect(Button(), &QToolButton::clicked, Button(), [this] { Click(); });
}

QToolButton* TToolButton::Button() const {
  return static_cast<QToolButton*>(vcl::NativeWidget(this));
}

void TToolButton::Click() {
  // With a linked action, the action runs and OnClick is skipped. After Execute the link is
  // checked again, because the action's handler may relink or unlink the button before the button
  // copies its state back.
  if (TAction* action = LinkedAction()) {
    action->Execute();
    // The button shows the action's check mark, not the one Qt toggled on the click.
    if (LinkedAction() == action) ActionChanged(*action);
    return;
  }
  if (OnClick) OnClick(this);
}

void TToolButton::ActionChanged(const TAction& action) {
  // Caption and hint are copied only when TakeCaption and TakeHint allow. The check mark is copied
  // only when the action is checked or the button is already checkable, so an unchecked action
  // never makes a plain button checkable.
  if (TakeCaption(action)) SetCaption(action.Caption());
  if (TakeHint(action)) SetHint(action.Hint());
  SetImageIndex(action.ImageIndex());
  if (action.Checked() || Button()->isCheckable()) SetDown(action.Checked());
  SetEnabled(action.Enabled());
  SetVisible(action.Visible());
}

void TToolButton::SetImageIndex(int index) {
  FImageIndex = index;
  // The image comes from the parent tool bar's list; under any other parent, IconOf gets null.
  auto* bar = dynamic_cast<TToolBar*>(Parent());
  Button()->setIcon(vcl::IconOf(bar ? bar->Images() : nullptr, index));
}

void TToolButton::SetStyle(TToolButtonStyle style) {
  FStyle = style;
  // Only tbsCheck leaves the button checkable; every other style turns checking off.
  Button()->setCheckable(style == tbsCheck);
  if (style == tbsDropDown) Button()->setPopupMode(QToolButton::MenuButtonPopup);
  if (style == tbsSeparator || style == tbsDivider) {
    // A gap between groups of buttons: nothing to press, nothing to announce.
    Button()->setEnabled(false);
    Button()->setFixedWidth(8);
    Button()->setAutoRaise(true);
    Button()->setFocusPolicy(Qt::NoFocus);
  }
}

void TToolButton::SetVisible(bool visible) {
  TGraphicControl::SetVisible(visible);
  // A tool bar shows and hides its buttons itself.
  if (auto* bar = dynamic_cast<TToolBar*>(Parent())) bar->ShowButton(this, visible);
}

bool TToolButton::Down() const {
  // Reads the native check state, which is false for a button that is not checkable.
  return Button()->isChecked();
}

void TToolButton::SetDown(bool down) {
  // The button is made checkable first, since an uncheckable button ignores setChecked.
  Button()->setCheckable(true);
  Button()->setChecked(down);
}

void TToolButton::SetDropdownMenu(TPopupMenu* menu) {
  // InstantPopup opens the menu on any press, replacing the split mode that tbsDropDown sets; a
  // null menu removes the menu.
  Button()->setMenu(menu ? vcl::NativeAccess::Menu(menu) : nullptr);
  Button()->setPopupMode(QToolButton::InstantPopup);
}

void TToolButton::ApplyCaption() {
  TControl::ApplyCaption();
  Button()->setText(vcl::ToQString(Caption()));
}

TToolBar::TToolBar(TComponent* owner) : TToolWindow(owner, new QToolBar) {
  // The bar is fixed in place, neither movable nor floatable, and is resized to 26 pixels high at
  // its current width.
  Bar()->setMovable(false);
  Bar()->setFloatable(false);
  Bar()->setIconSize(QSize(16, 16));  // the framework's tool bars show 16-pixel images
  Bar()->setContentsMargins(0, 0, 0, 0);
  Bar()->layout()->setSpacing(0);
  Bar()->setStyleSheet(QStringLiteral("QToolButton { padding: 1px; margin: 0px; }"));
  vcl::NativeWidget(this)->resize(vcl::NativeWidget(this)->width(), 26);
}

QToolBar* TToolBar::Bar() const {
  return static_cast<QToolBar*>(vcl::NativeWidget(this));
}

void TToolBar::SetImages(TImageList* images) {
  FImages = images;
  // Re-applying each button's index reloads its icon against the new list.
  for (TToolButton* b : FButtons) b->SetImageIndex(b->ImageIndex());
}

void TToolBar::SetFlat(bool) {}

void TToolBar::SetShowCaptions(bool show) {
  FShowCaptions = show;
  ApplyButtonStyle();
}

void TToolBar::SetList(bool list) {
  FList = list;
  ApplyButtonStyle();
}

void TToolBar::ApplyButtonStyle() {
  // Example: ShowCaptions false gives icons only, whatever List is. ShowCaptions true with List
  // puts the text beside the icon, and without List puts it under. The style is set on each button
  // as well as on the bar.
  const Qt::ToolButtonStyle style = !FShowCaptions ? Qt::ToolButtonIconOnly
                                    : FList        ? Qt::ToolButtonTextBesideIcon
                                                   : Qt::ToolButtonTextUnderIcon;
  Bar()->setToolButtonStyle(style);
  for (TToolButton* b : FButtons) b->Button()->setToolButtonStyle(style);
}

void TToolBar::ShowButton(TToolButton* button, bool visible) {
  // Buttons not inserted into this bar have no QAction and are ignored.
  auto it = FButtonActions.find(button);
  if (it != FButtonActions.end()) it->second->setVisible(visible);
}

void TToolBar::ApplyCaption() {
  TControl::ApplyCaption();
  Bar()->setWindowTitle(vcl::ToQString(Caption()));
}

void TToolBar::InsertControl(TControl* control) {
  // A tool button is placed through addWidget, and the returned QAction is kept so ShowButton can
  // show or hide it later. The button's visibility, image and the bar's caption style are applied
  // at once. Other controls go to the base class.
  if (auto* button = dynamic_cast<TToolButton*>(control)) {
    FButtons.push_back(button);
    QAction* place = Bar()->addWidget(vcl::NativeWidget(button));
    FButtonActions[button] = place;
    place->setVisible(button->Visible());
    button->SetImageIndex(button->ImageIndex());
    ApplyButtonStyle();
    return;
  }
  TToolWindow::InsertControl(control);
}

void TToolBar::RemoveControl(TControl* control) {
  FButtons.erase(std::remove(FButtons.begin(), FButtons.end(), control), FButtons.end());
  // Dropping the QAction entry means later SetVisible calls on that button no longer reach this
  // bar.
  if (auto* button = dynamic_cast<TToolButton*>(control)) FButtonActions.erase(button);
  TToolWindow::RemoveControl(control);
}

TCoolBar::TCoolBar(TComponent* owner) : TToolWindow(owner, new QWidget) {}
