/*
 * Checks the image lists filled by FillGlobalImages and FillTrayImages index by index, at 16x16.
 * An index that stands for a Qt style picture must equal the style's standard icon. The
 * application's own pictures must have only a 16x16 size, some transparent and some opaque pixels,
 * and must differ from one another. On top of that, a letter must be a framed rounded square and a
 * figure must be left-right symmetric.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QStyle>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/vcl/Native.h"
#include "ui/GlobalImages.h"

namespace {

// What one index of a list must show. Qt reads a malformed XPM row without complaint (a short
// row is padded with the first colour, a long one cut), so our pictures are checked for their
// shape: a letter fills a rounded square with a frame of one colour; a figure is symmetric.
struct Picture {
  // stock is read only when kind is Stock.
  enum Kind { Stock, Letter, Figure } kind;
  QStyle::StandardPixmap stock = QStyle::SP_CustomBase;
};
Picture Theme(QStyle::StandardPixmap which) {
  return {Picture::Stock, which};
}
constexpr Picture kLetter{Picture::Letter};
constexpr Picture kFigure{Picture::Figure};

QImage ImageAt16(const QIcon& icon) {
  return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The rounded square's cut corners: three pixels in each.
bool InCorner(int x, int y) {
  // cx and cy are the distances to the nearest vertical and horizontal edge. A sum below 2 picks
  // (0,0), (1,0) and (0,1) in each corner, three pixels.
  const int cx = std::min(x, 15 - x), cy = std::min(y, 15 - y);
  return cx + cy < 2;
}
bool OnFrame(int x, int y) {
  const int cx = std::min(x, 15 - x), cy = std::min(y, 15 - y);
  // The frame is the outer ring without the cut corners, plus the diagonal pixel at distance (1,1)
  // that rounds each corner.
  return !InCorner(x, y) && (cx == 0 || cy == 0 || (cx == 1 && cy == 1));
}

void ExpectLetter(const QImage& image) {
  // The middle of the left edge is on the frame and sets the colour that the whole frame must
  // match.
  const QRgb frame = image.pixel(0, 7);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
      const QRgb pixel = image.pixel(x, y);
      // The cut corners must be fully transparent and every other pixel fully opaque.
      EXPECT_EQ(qAlpha(pixel), InCorner(x, y) ? 0 : 255);
      if (OnFrame(x, y)) {
        EXPECT_EQ(pixel, frame) << "the frame is broken";
      }
    }
}

void ExpectFigure(const QImage& image) {
  // mirrored(true, false) flips left to right only.
  EXPECT_EQ(image, image.mirrored(true, false)) << "the figure is lopsided";
}

void ExpectList(const TImageList& list, const std::vector<Picture>& expected) {
  // An ASSERT here keeps the indexing of expected below in range.
  ASSERT_EQ(list.Count(), static_cast<int>(expected.size()));
  std::vector<QImage> ours;
  for (int i = 0; i < list.Count(); ++i) {
    SCOPED_TRACE("index " + std::to_string(i));
    const Picture& want = expected[static_cast<size_t>(i)];
    const QIcon icon = vcl::IconOf(&list, i);
    ASSERT_FALSE(icon.isNull());
    const QImage image = ImageAt16(icon);
    ASSERT_FALSE(image.isNull());
    if (want.kind == Picture::Stock) {
      EXPECT_EQ(image, ImageAt16(QApplication::style()->standardIcon(want.stock)))
          << "not the theme picture this index stands for";
      continue;
    }
    // The application's own pictures must offer exactly one size, 16x16.
    EXPECT_EQ(icon.availableSizes(), QList<QSize>{QSize(16, 16)});
    int transparent = 0, opaque = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const int alpha = qAlpha(image.pixel(x, y));
        transparent += alpha == 0;
        opaque += alpha == 255;
      }
    EXPECT_GT(transparent, 0) << "the background must show through";
    EXPECT_GT(opaque, 0) << "nothing is drawn";
    if (want.kind == Picture::Letter) ExpectLetter(image);
    if (want.kind == Picture::Figure) ExpectFigure(image);
    // Only the application's own pictures are compared with one another; theme pictures are never
    // added to ours.
    for (const QImage& other : ours) EXPECT_NE(image, other) << "same picture as another index";
    ours.push_back(image);
  }
}

TEST(GlobalImages, EveryIndexShowsItsPicture) {
  TImageList list(nullptr);
  FillGlobalImages(&list);
  // The index order is part of what is checked: each position must hold the picture listed for it.
  ExpectList(list, {
                       Theme(QStyle::SP_BrowserReload),           // 0
                       Theme(QStyle::SP_MessageBoxInformation),   // 1
                       kLetter,                                   // 2 about
                       Theme(QStyle::SP_FileDialogInfoView),      // 3
                       kFigure,                                   // 4 user
                       Theme(QStyle::SP_DialogCancelButton),      // 5
                       Theme(QStyle::SP_DialogApplyButton),       // 6
                       kLetter,                                   // 7 actions
                       kLetter,                                   // 8 logins disabled
                       Theme(QStyle::SP_DriveNetIcon),            // 9
                       Theme(QStyle::SP_ComputerIcon),            // 10
                       kLetter,                                   // 11 logins enabled
                       Theme(QStyle::SP_FileDialogDetailedView),  // 12
                       kLetter,                                   // 13 open IP ports
                   });
}

TEST(GlobalImages, TrayShowsTheNetworkDriveAndOurIcon) {
  TImageList list(nullptr);
  FillTrayImages(&list);
  ExpectList(list, {Theme(QStyle::SP_DriveNetIcon), kLetter});
}

}  // namespace
