/*
 * Keeps a list's icons in a vector behind the list, so an image's index is its position and stays
 * valid as later images are appended. Images come from XPM data or from the current Qt style's
 * standard icons. The framework reads them back through NativeAccess.
 */
#include "platform/vcl/ImgList.h"

#include <QApplication>
#include <QPixmap>
#include <QStyle>

#include "platform/vcl/Native.h"

namespace vcl {

struct ImageStore {
  std::vector<QIcon> Icons;
};

// A negative or too large index gives an empty icon rather than failing.
QIcon NativeAccess::Icon(const TImageList* images, int index) {
  const auto& icons = images->FImages->Icons;
  return index >= 0 && index < static_cast<int>(icons.size()) ? icons[static_cast<size_t>(index)]
                                                              : QIcon();
}

}  // namespace vcl

namespace {

QStyle::StandardPixmap StyleImage(TStockImage image) {
  switch (image) {
    case TStockImage::Refresh:
      return QStyle::SP_BrowserReload;
    case TStockImage::Information:
      return QStyle::SP_MessageBoxInformation;
    case TStockImage::Details:
      return QStyle::SP_FileDialogInfoView;
    case TStockImage::DetailedView:
      return QStyle::SP_FileDialogDetailedView;
    case TStockImage::Cancel:
      return QStyle::SP_DialogCancelButton;
    case TStockImage::Apply:
      return QStyle::SP_DialogApplyButton;
    case TStockImage::NetworkDrive:
      return QStyle::SP_DriveNetIcon;
    case TStockImage::Computer:
      return QStyle::SP_ComputerIcon;
    case TStockImage::Help:
      return QStyle::SP_DialogHelpButton;
  }
  // Reached only for a value outside the listed cases.
  return QStyle::SP_CustomBase;
}

}  // namespace

TImageList::TImageList(TComponent* owner)
    : TComponent(owner), FImages(std::make_unique<vcl::ImageStore>()) {}

TImageList::~TImageList() = default;

int TImageList::AddXpm(const char* const* xpm) {
  FImages->Icons.emplace_back(QPixmap(xpm));
  // The new image is the last one, so its index is the count less one.
  return Count() - 1;
}

int TImageList::AddStock(TStockImage image) {
  FImages->Icons.push_back(QApplication::style()->standardIcon(StyleImage(image)));
  return Count() - 1;
}

int TImageList::Count() const {
  return static_cast<int>(FImages->Icons.size());
}
