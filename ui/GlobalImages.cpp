/*
 * Fills two image lists, a general one and a tray one, with stock pictures and the hand-drawn XPM
 * pictures defined here, in a fixed order. A picture's place in its list is its number, so the
 * order of the Add calls is what the trailing numbers record. The XPM arrays are namespace-scope
 * constants and so live for the whole run. Each begins with the standard XPM header of width,
 * height, colour count and characters per pixel, here 16 by 16 pixels.
 */
#include "ui/GlobalImages.h"

namespace {

// The pictures no theme has, as XPM pixel by pixel so that they stay sharp at the one size the
// lists show. The letters are a light glyph on a rounded square in the action's colour.
// clang-format off

// A head and shoulders: a connected user.
const char* const kUserXpm[] = {
    "16 16 2 1",
    ". c None",
    "x c #3060B0",
    "................",
    "......xxxx......",
    ".....xxxxxx.....",
    ".....xxxxxx.....",
    ".....xxxxxx.....",
    ".....xxxxxx.....",
    "......xxxx......",
    "................",
    "....xxxxxxxx....",
    "...xxxxxxxxxx...",
    "..xxxxxxxxxxxx..",
    "..xxxxxxxxxxxx..",
    "..xxxxxxxxxxxx..",
    "..xxxxxxxxxxxx..",
    "..xxxxxxxxxxxx..",
    "...xxxxxxxxxx..."
};

// "?", about
const char* const kAboutXpm[] = {
    "16 16 4 1",
    ". c None",
    "o c #183058",
    "x c #3060B0",
    "w c #FFFFFF",
    "..oooooooooooo..",
    ".oxxxxxxxxxxxxo.",
    "oxxxxxxxxxxxxxxo",
    "oxxxxxwwwwxxxxxo",
    "oxxxxwwxxwwxxxxo",
    "oxxxxwwxxwwxxxxo",
    "oxxxxxxxxwwxxxxo",
    "oxxxxxxxwwxxxxxo",
    "oxxxxxxwwxxxxxxo",
    "oxxxxxxwwxxxxxxo",
    "oxxxxxxxxxxxxxxo",
    "oxxxxxxwwxxxxxxo",
    "oxxxxxxwwxxxxxxo",
    "oxxxxxxxxxxxxxxo",
    ".oxxxxxxxxxxxxo.",
    "..oooooooooooo.."
};

// "≡", the actions menu
const char* const kActionsXpm[] = {
    "16 16 4 1",
    ". c None",
    "o c #282828",
    "x c #505050",
    "w c #FFFFFF",
    "..oooooooooooo..",
    ".oxxxxxxxxxxxxo.",
    "oxxxxxxxxxxxxxxo",
    "oxxxwwwwwwwwxxxo",
    "oxxxwwwwwwwwxxxo",
    "oxxxxxxxxxxxxxxo",
    "oxxxxxxxxxxxxxxo",
    "oxxxwwwwwwwwxxxo",
    "oxxxwwwwwwwwxxxo",
    "oxxxxxxxxxxxxxxo",
    "oxxxxxxxxxxxxxxo",
    "oxxxwwwwwwwwxxxo",
    "oxxxwwwwwwwwxxxo",
    "oxxxxxxxxxxxxxxo",
    ".oxxxxxxxxxxxxo.",
    "..oooooooooooo.."
};

// "||", logins paused
const char* const kLoginsDisabledXpm[] = {
    "16 16 4 1",
    ". c None",
    "o c #602018",
    "x c #C04030",
    "w c #FFFFFF",
    "..oooooooooooo..",
    ".oxxxxxxxxxxxxo.",
    "oxxxxxxxxxxxxxxo",
    "oxxxxwwxxwwxxxxo",
    "oxxxxwwxxwwxxxxo",
    "oxxxxwwxxwwxxxxo",
    "oxxxxwwxxwwxxxxo",
    "oxxxxwwxxwwxxxxo",
    "oxxxxwwxxwwxxxxo",
    "oxxxxwwxxwwxxxxo",
    "oxxxxwwxxwwxxxxo",
    "oxxxxwwxxwwxxxxo",
    "oxxxxwwxxwwxxxxo",
    "oxxxxxxxxxxxxxxo",
    ".oxxxxxxxxxxxxo.",
    "..oooooooooooo.."
};

// ">", logins open
const char* const kLoginsEnabledXpm[] = {
    "16 16 4 1",
    ". c None",
    "o c #184820",
    "x c #309040",
    "w c #FFFFFF",
    "..oooooooooooo..",
    ".oxxxxxxxxxxxxo.",
    "oxxxxxxxxxxxxxxo",
    "oxxxxwwxxxxxxxxo",
    "oxxxxwwwxxxxxxxo",
    "oxxxxxwwwxxxxxxo",
    "oxxxxxxwwwxxxxxo",
    "oxxxxxxxwwwxxxxo",
    "oxxxxxxxwwwxxxxo",
    "oxxxxxxwwwxxxxxo",
    "oxxxxxwwwxxxxxxo",
    "oxxxxwwwxxxxxxxo",
    "oxxxxwwxxxxxxxxo",
    "oxxxxxxxxxxxxxxo",
    ".oxxxxxxxxxxxxo.",
    "..oooooooooooo.."
};

// "IP", open ports
const char* const kOpenPortsXpm[] = {
    "16 16 4 1",
    ". c None",
    "o c #203050",
    "x c #4060A0",
    "w c #FFFFFF",
    "..oooooooooooo..",
    ".oxxxxxxxxxxxxo.",
    "oxxxxxxxxxxxxxxo",
    "oxxwwxxwwwwwxxxo",
    "oxxwwxxwwxxwwxxo",
    "oxxwwxxwwxxwwxxo",
    "oxxwwxxwwxxwwxxo",
    "oxxwwxxwwwwwxxxo",
    "oxxwwxxwwxxxxxxo",
    "oxxwwxxwwxxxxxxo",
    "oxxwwxxwwxxxxxxo",
    "oxxwwxxwwxxxxxxo",
    "oxxwwxxwwxxxxxxo",
    "oxxxxxxxxxxxxxxo",
    ".oxxxxxxxxxxxxo.",
    "..oooooooooooo.."
};

// "K", the tray icon
const char* const kTrayXpm[] = {
    "16 16 4 1",
    ". c None",
    "o c #183058",
    "x c #3060B0",
    "w c #FFFFFF",
    "..oooooooooooo..",
    ".oxxxxxxxxxxxxo.",
    "oxxxxxxxxxxxxxxo",
    "oxxxwwxxxxwwxxxo",
    "oxxxwwxxxwwxxxxo",
    "oxxxwwxxwwxxxxxo",
    "oxxxwwxwwxxxxxxo",
    "oxxxwwwwxxxxxxxo",
    "oxxxwwwwxxxxxxxo",
    "oxxxwwxwwxxxxxxo",
    "oxxxwwxxwwxxxxxo",
    "oxxxwwxxxwwxxxxo",
    "oxxxwwxxxxwwxxxo",
    "oxxxxxxxxxxxxxxo",
    ".oxxxxxxxxxxxxo.",
    "..oooooooooooo.."
};
// clang-format on

}  // namespace

// Gives the general list fourteen pictures, numbered 0 to 13: eight stock ones and six of the
// arrays above, every XPM except the tray's letter. Inserting, removing or reordering a call
// shifts the number of every picture after it, so a change here must keep the positions the
// trailing comments give, or append at the end as number 14. The numbers count from the list's
// first entry, so the list passed in must be empty.
void FillGlobalImages(TImageList* list) {
  // Stock pictures come from the theme, so their look follows it, while the XPM pictures look the
  // same everywhere.
  list->AddStock(TStockImage::Refresh);       // 0
  list->AddStock(TStockImage::Information);   // 1
  list->AddXpm(kAboutXpm);                    // 2 about
  list->AddStock(TStockImage::Details);       // 3 information
  list->AddXpm(kUserXpm);                     // 4 a user's node
  list->AddStock(TStockImage::Cancel);        // 5
  list->AddStock(TStockImage::Apply);         // 6
  list->AddXpm(kActionsXpm);                  // 7 actions
  list->AddXpm(kLoginsDisabledXpm);           // 8 logins disabled
  list->AddStock(TStockImage::NetworkDrive);  // 9
  list->AddStock(TStockImage::Computer);      // 10
  list->AddXpm(kLoginsEnabledXpm);            // 11 logins enabled
  list->AddStock(TStockImage::DetailedView);  // 12 connection log
  list->AddXpm(kOpenPortsXpm);                // 13 open IP ports
}

// Gives the tray list two pictures: a stock network drive at 0 and the hand-drawn letter at 1,
// which the trailing comment names as the icon shown. Here too the numbers follow only from the
// order of the calls, so the stock picture must stay first for the letter to remain number 1.
void FillTrayImages(TImageList* list) {
  list->AddStock(TStockImage::NetworkDrive);  // 0
  list->AddXpm(kTrayXpm);                     // 1 the icon shown
}
