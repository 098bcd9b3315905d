// Lists of small images, addressed by index. Images come as XPM data (the text image format
// that compiles into the program) or from the desktop's icon theme.
#pragma once

#include <memory>
#include <vector>

#include "platform/vcl/Classes.h"

namespace vcl {
class NativeAccess;
struct ImageStore;
}  // namespace vcl

// Images that every desktop theme provides.
enum class TStockImage {
  Refresh,
  Information,
  Details,
  DetailedView,
  Cancel,
  Apply,
  NetworkDrive,
  Computer,
  Help,
};

class TImageList : public TComponent {
 public:
  explicit TImageList(TComponent* owner);
  ~TImageList() override;
  // XPM data as its lines, as an .xpm file declares them. Returns the new image's index.
  int AddXpm(const char* const* xpm);
  int AddStock(TStockImage image);
  int Count() const;

 private:
  friend class vcl::NativeAccess;
  std::unique_ptr<vcl::ImageStore> FImages;
};
