// INSTALL's resources: the progress dialog, its strings and the icons. The
// unpacker (type 300, id 5801) is added from RIRER's program file at build time.
#include "install.h"

#include <array>

namespace {

// Describes the dialog, strings and icons as constant tables and hands each to a registration
// macro next to its definition. The icons take one more step: MakeImageSet calls Pixel for every
// point of every size, and the constexpr arrays that result are complete before the program runs.
// In the dialog table the frame comes first and its controls follow; the frame lacks WS_VISIBLE,
// so the dialog stays hidden until code shows it.
const DLGTITEM aProgressItems[] = {
    {WC_FRAME, "Install - Progress", FS_DLGBORDER | FS_NOBYTEALIGN | WS_SAVEBITS | WS_CLIPSIBLINGS,
     34, 31, 174, 44, IDD_PROGRESS, 0},
    {WC_STATIC, "#984", SS_ICON | WS_GROUP | WS_VISIBLE, 4, 24, 21, 16, ID_PROGRESSICON, 0},
    {WC_STATIC, "Please wait", SS_TEXT | DT_CENTER | DT_VCENTER | WS_GROUP | WS_VISIBLE, 39, 27, 129, 8,
     ID_PLEASEWAIT, 0},
    {WC_STATIC, "", SS_TEXT | DT_LEFT | DT_VCENTER | WS_GROUP | WS_VISIBLE, 4, 9, 162, 8, ID_STATUSTEXT, 0},
    {WC_BUTTON, "Help",
     BS_PUSHBUTTON | BS_HELP | BS_DEFAULT | BS_NOPOINTERFOCUS | WS_TABSTOP | WS_VISIBLE, 48, 0, 38, 9,
     ID_HELPBUTTON, 0},
    {WC_BUTTON, "Cancel", BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0, 0, 38, 9, DID_CANCEL, 0},
};
// The item count is computed from the array and includes the frame: 6 here.
const DLGTEMPLATE dlgProgress = {850, 0, sizeof aProgressItems / sizeof aProgressItems[0], aProgressItems};
OS2_DIALOG(IDD_PROGRESS, dlgProgress);

// RaiseExitCodeForMessage looks for the severity letter at offset 4 and the colon at offset 8, so
// a reworded message must keep the shape of "KLVIE601:".
const STRINGTABLEITEM aStrings[] = {
    {IDS_LOADING, "Loading files. . ."},
    {IDS_DOT, "."},
    {IDS_ERRORTITLE, "Error"},
    {103, "KLVIE601: There is not enough disk space available on any of your hard disks to continue "
          "with installation.  Free up hard disk space and then retry the operation."},
    {104, "KLVIE602: An error occurred while attempting to create a directory.  Ensure that you have "
          "write access to a drive with adequate disk space."},
    {105, "KLVIE603: The compressed installation file (INSTALL.IN_) was not found.  If installing from "
          "diskette, ensure that the correct diskette is in the drive."},
    {106, "KLVIE604: Installation cannot continue because an installation utility file is already in "
          "use.  Close all versions of the installation utility and retry the operation."},
    {107, "KLVIE605: Out of hard disk space.  Free up disk space and retry the operation."},
    {108, "KLVIE606: A data transfer error occurred while copying a file.  Try the operation again.  "
          "If the error persists contact the supplier of the application."},
    {109, "KLVIE607: Out of memory.  Close some programs and then try the operation again."},
    {110, "KLVIE608: An error occurred while attempting to execute the unpack program.  Try the "
          "operation again.  If the error persists, contact the supplier of the application."},
    {111, "KLVIE609: A data error occurred while attempting to unpack a file.  Try the operation "
          "again.  If the error persists, contact the supplier of the application."},
    {112, "KLVIE610: An error occurred while attempting to start the installation utility.  Close "
          "any unneeded programs and try the operation again."},
};
OS2_STRINGTABLE(aStrings);

// The icons are drawn here rather than kept as files: a diskette with an
// arrow into it. Each image is "size byte, then size x size bytes", one byte
// per pixel: 0 transparent, 1 dark, 2 light; an image set is "IMGS", the count,
// then the images.
constexpr BYTE Pixel(int x, int y, int n) {
  // For n = 32 the margin is 4, so the outline runs along 4 and 27; below n = 8 the margin stays
  // at 1.
  int m = n / 8 > 0 ? n / 8 : 1;  // margin
  if (x < m || y < m || x >= n - m || y >= n - m) return 0;
  if (x == m || y == m || x == n - m - 1 || y == n - m - 1) return 1;   // outline
  int mid = n / 2;
  if (y < n / 3 && x > n / 3 && x < n - n / 3) return 2;              // shutter
  // The shaft is column mid; each arm is a band three pixels thick along a diagonal. With n = 32
  // and x = 12, rows 19 to 21 are dark. The outline test came earlier, so the arms cannot break
  // through the edge.
  if (y > n / 2 && (x == mid || (y - n / 2 < mid - x + 2 && y - n / 2 > mid - x - 2 && x < mid) ||
                    (y - n / 2 < x - mid + 2 && y - n / 2 > x - mid - 2 && x > mid)))
    return 1;                                                            // arrow
  return 2;
}

template <int... Sizes>
constexpr auto MakeImageSet() {
  // Header plus one size byte and n * n pixels per image: sizes 64 and 40 give 5 + 4097 + 1601 =
  // 5703. The fold needs at least one size.
  constexpr size_t cb = 5 + ((1 + Sizes * Sizes) + ...);
  std::array<BYTE, cb> a{};
  a[0] = 'I';
  a[1] = 'M';
  a[2] = 'G';
  a[3] = 'S';
  a[4] = sizeof...(Sizes);
  size_t at = 5;
  for (int n : {Sizes...}) {
    // The size must fit in a byte, so 255 is the largest usable n.
    a[at++] = static_cast<BYTE>(n);
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) a[at++] = Pixel(x, y, n);
  }
  return a;
}

constexpr auto abProgressIcon = MakeImageSet<32, 20, 16, 40>();
constexpr auto abProgramIcon = MakeImageSet<64, 40>();
// The arrays have static storage, so the pointers passed here stay valid while the program runs.
OS2_RESOURCE(RT_POINTER, IDP_PROGRESS, abProgressIcon.data(), abProgressIcon.size());
OS2_RESOURCE(RT_POINTER, IDP_PROGRAM, abProgramIcon.data(), abProgramIcon.size());

}  // namespace
