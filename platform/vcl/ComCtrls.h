// Common controls: tree view, list view, status bar, page and tab controls, tool bars.
#pragma once

#include <map>
#include <memory>

#include "platform/vcl/ActnList.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/ImgList.h"

class QTreeWidget;
class QTreeWidgetItem;
class QStatusBar;
class QTabWidget;
class QTabBar;
class QToolBar;
class QToolButton;
class QLabel;
class QAction;
class TTreeView;
class TPopupMenu;

// ---- Tree view

class TTreeNode {
 public:
  const AnsiString& Text() const { return FText; }
  void SetText(const AnsiString& text);
  void* Data() const { return FData; }
  void SetData(void* data) { FData = data; }
  int ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int index);
  int SelectedIndex() const { return FSelectedIndex; }
  void SetSelectedIndex(int index) { FSelectedIndex = index; }
  bool Selected() const;
  // The next node in the tree's order (depth first), or null after the last.
  TTreeNode* GetNext() const;
  TTreeView* TreeView() const { return FOwner; }

 private:
  friend class TTreeNodes;
  friend class TTreeView;
  QTreeWidgetItem* Item() const { return FItem; }
  TTreeNode(TTreeView* owner, QTreeWidgetItem* item) : FOwner(owner), FItem(item) {}
  TTreeView* FOwner;
  QTreeWidgetItem* FItem;
  AnsiString FText;
  void* FData = nullptr;
  int FImageIndex = -1;
  int FSelectedIndex = -1;
};

class TTreeNodes {
 public:
  explicit TTreeNodes(TTreeView* owner) : FOwner(owner) {}
  ~TTreeNodes();
  // A new top-level node (the sibling only names the level, as in the framework).
  TTreeNode* Add(TTreeNode* sibling, const AnsiString& text);
  TTreeNode* AddObject(TTreeNode* sibling, const AnsiString& text, void* data);
  void Delete(TTreeNode* node);
  // Deletes every node at once; the selection changes once, to none.
  void Clear();
  // Nodes added between these enter the tree together at EndUpdate, placed by one sort.
  void BeginUpdate();
  void EndUpdate();
  int Count() const { return static_cast<int>(FNodes.size()); }
  TTreeNode* GetFirstNode() const;

 private:
  friend class TTreeNode;
  friend class TTreeView;
  TTreeNode* NodeOf(QTreeWidgetItem* item) const;
  TTreeView* FOwner;
  std::map<QTreeWidgetItem*, std::unique_ptr<TTreeNode>> FNodes;
  std::vector<QTreeWidgetItem*> FPending;
  int FUpdating = 0;
};

enum TSortType { stNone, stData, stText, stBoth };
using TTVChangedEvent = std::function<void(TObject* sender, TTreeNode* node)>;

class TTreeView : public TWinControl {
 public:
  explicit TTreeView(TComponent* owner);
  ~TTreeView() override;
  TTreeNodes* Items() { return &FItems; }
  TTreeNode* Selected() const;
  void SetSelected(TTreeNode* node);
  void SetSortType(TSortType sort);
  void SetImages(TImageList* images) { FImages = images; }
  TImageList* Images() const { return FImages; }
  void SetReadOnly(bool readOnly);
  void SetShowLines(bool show);
  void SetShowRoot(bool show);
  void SetHideSelection(bool hide);
  void SetHotTrack(bool hot);
  void SetRightClickSelect(bool select) { FRightClickSelect = select; }
  void SetIndent(int indent);
  TTVChangedEvent OnChange;

 private:
  friend class TTreeNode;
  friend class TTreeNodes;
  QTreeWidget* Tree() const;
  void ShowImage(TTreeNode* node);
  TTreeNodes FItems;
  TImageList* FImages = nullptr;
  bool FRightClickSelect = false;
  bool FClearing = false;
};

// ---- List view

class TListColumn {
 public:
  explicit TListColumn(std::function<void()> changed) : FChanged(std::move(changed)) {}
  const AnsiString& Caption() const { return FCaption; }
  void SetCaption(const AnsiString& caption) {
    FCaption = caption;
    FChanged();
  }
  int Width() const { return FWidth; }
  void SetWidth(int width) {
    FWidth = width;
    FChanged();
  }

 private:
  std::function<void()> FChanged;
  AnsiString FCaption;
  int FWidth = 50;
};

class TListView;

class TListItem {
 public:
  const AnsiString& Caption() const { return FCaption; }
  void SetCaption(const AnsiString& caption);
  TStrings& SubItems() { return FSubItems; }
  void* Data() const { return FData; }
  void SetData(void* data) { FData = data; }
  void SetImageIndex(int index);
  // The row's place in the list as shown (a sort changes it).
  int Index() const;
  bool Selected() const;
  void SetSelected(bool selected);

 private:
  friend class TListView;
  TListItem(TListView* owner, QTreeWidgetItem* item);
  void Show();

  TListView* FOwner;
  QTreeWidgetItem* FItem;
  AnsiString FCaption;
  TStrings FSubItems;
  void* FData = nullptr;
  int FImageIndex = -1;
};

enum TViewStyle { vsIcon, vsSmallIcon, vsList, vsReport };
enum TItemChange { ctText, ctImage, ctState };
using TLVColumnClickEvent = std::function<void(TObject* sender, TListColumn* column)>;
using TLVSelectItemEvent = std::function<void(TObject* sender, TListItem* item, bool selected)>;
using TLVChangeEvent = std::function<void(TObject* sender, TListItem* item, TItemChange change)>;
// Negative, zero or positive as item1 goes before, with or after item2.
using TLVCompareEvent = std::function<void(TObject* sender, TListItem* item1, TListItem* item2,
                                           int data, int& compare)>;

// A list of rows with columns. Rows stay in the order they were added until the list is sorted
// (AlphaSort, by OnCompare or else by caption); a header click only reports OnColumnClick.
class TListView : public TWinControl {
 public:
  explicit TListView(TComponent* owner);
  ~TListView() override;

  TListColumn* AddColumn();
  int ColumnCount() const { return static_cast<int>(FColumns.size()); }
  TListColumn* Column(int i) const { return FColumns.at(static_cast<size_t>(i)).get(); }

  TListItem* AddItem();
  int ItemCount() const { return static_cast<int>(FItems.size()); }
  // In the order shown.
  TListItem* Item(int i) const;
  void DeleteItem(TListItem* item);
  void ClearItems();
  // The selected row (the first, with several), or null.
  TListItem* Selected() const;
  void SetSelected(TListItem* item);
  int SelectedCount() const;

  // Sorts the rows once, stably.
  bool AlphaSort();

  void SetSmallImages(TImageList* images) { FImages = images; }
  void SetViewStyle(TViewStyle style);
  void SetRowSelect(bool rowSelect);
  void SetReadOnly(bool) {}  // rows are never edited in place here
  void SetMultiSelect(bool multi);
  // Without HideSelection the selection stays visible while the list has no focus.
  void SetHideSelection(bool hide);
  void SetColumnClick(bool clickable);

  TLVColumnClickEvent OnColumnClick;
  TLVSelectItemEvent OnSelectItem;
  TLVChangeEvent OnChange;
  TLVCompareEvent OnCompare;

 private:
  friend class TListItem;
  QTreeWidget* Tree() const;
  void ShowColumns();
  TListItem* ItemOf(QTreeWidgetItem* native) const;
  void SelectionChanged();

  std::vector<std::unique_ptr<TListColumn>> FColumns;
  std::vector<std::unique_ptr<TListItem>> FItems;
  std::map<QTreeWidgetItem*, TListItem*> FByNative;
  TImageList* FImages = nullptr;
  bool FReordering = false;
};

// ---- Status bar

class TStatusBar : public TWinControl {
 public:
  explicit TStatusBar(TComponent* owner);
  void SetSimplePanel(bool simple) { FSimplePanel = simple; }
  bool SimplePanel() const { return FSimplePanel; }
  const AnsiString& SimpleText() const { return FSimpleText; }
  void SetSimpleText(const AnsiString& text);

 private:
  QLabel* FLabel;
  bool FSimplePanel = false;
  AnsiString FSimpleText;
};

// ---- Pages and tabs

class TTabSheet;

class TPageControl : public TWinControl {
 public:
  explicit TPageControl(TComponent* owner);
  int PageCount() const { return static_cast<int>(FPages.size()); }
  TTabSheet* Pages(int i) const { return FPages.at(static_cast<size_t>(i)); }
  TTabSheet* ActivePage() const;
  void SetActivePage(TTabSheet* page);
  TNotifyEvent OnChange;

 private:
  friend class TTabSheet;
  QTabWidget* Tabs() const;
  void AddPage(TTabSheet* page);
  void RemovePage(TTabSheet* page);
  std::vector<TTabSheet*> FPages;
};

class TTabSheet : public TWinControl {
 public:
  explicit TTabSheet(TComponent* owner);
  ~TTabSheet() override;
  TPageControl* PageControl() const { return FPageControl; }
  void SetPageControl(TPageControl* control);
  bool TabVisible() const { return FTabVisible; }
  void SetTabVisible(bool visible);

 protected:
  void ApplyCaption() override;

 private:
  TPageControl* FPageControl = nullptr;
  bool FTabVisible = true;
};

class TTabControl : public TWinControl {
 public:
  explicit TTabControl(TComponent* owner);
  TStrings& Tabs() { return FTabs; }
  int TabIndex() const;
  void SetTabIndex(int index);
  TNotifyEvent OnChange;

 private:
  QTabBar* TabBar() const;
  TStrings FTabs;
};

// ---- Tool bars

enum TToolButtonStyle { tbsButton, tbsCheck, tbsDropDown, tbsSeparator, tbsDivider };

// A tool bar's button. Linked to an action, it shows the action's caption (as its accessible
// name), hint, image, check mark, enabled and visible state, and a click executes the action.
class TToolButton : public TGraphicControl, private TActionLink {
  friend class TToolBar;

 public:
  explicit TToolButton(TComponent* owner);
  TAction* Action() const { return LinkedAction(); }
  void SetAction(TAction* action) { Link(action); }
  void SetImageIndex(int index);
  int ImageIndex() const { return FImageIndex; }
  void SetStyle(TToolButtonStyle style);
  TToolButtonStyle Style() const { return FStyle; }
  bool Down() const;
  void SetDown(bool down);
  void SetDropdownMenu(TPopupMenu* menu);
  void Click();
  void SetVisible(bool visible) override;

 protected:
  void ApplyCaption() override;

 private:
  QToolButton* Button() const;
  void ActionChanged(const TAction& action) override;
  int FImageIndex = -1;
  TToolButtonStyle FStyle = tbsButton;
};

class TToolWindow : public TWinControl {
 protected:
  using TWinControl::TWinControl;
};

class TToolBar : public TToolWindow {
 public:
  explicit TToolBar(TComponent* owner);
  int ButtonCount() const { return static_cast<int>(FButtons.size()); }
  TToolButton* Buttons(int i) const { return FButtons.at(static_cast<size_t>(i)); }
  void SetImages(TImageList* images);
  TImageList* Images() const { return FImages; }
  void SetFlat(bool flat);
  // Captions beside the images (List) or under them, or images only.
  void SetShowCaptions(bool show);
  void SetList(bool list);

 protected:
  void ApplyCaption() override;
  void InsertControl(TControl* control) override;
  void RemoveControl(TControl* control) override;

 private:
  QToolBar* Bar() const;
  friend class TToolButton;
  void ApplyButtonStyle();
  void ShowButton(TToolButton* button, bool visible);

  std::vector<TToolButton*> FButtons;
  std::map<TToolButton*, QAction*> FButtonActions;
  TImageList* FImages = nullptr;
  bool FShowCaptions = false, FList = false;
};

class TCoolBar : public TToolWindow {
 public:
  explicit TCoolBar(TComponent* owner);
};
