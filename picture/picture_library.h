// Starting and stopping the picture library. The programs call these once, at start and at exit;
// nothing else in the core touches SDL's global state.
#pragma once

namespace zimlo {

// SDL with no subsystems: all that loading pictures needs. 0 on success, 1 when SDL refused to
// start (the caller decides how to tell the user; pictures may still load).
int startPictureLibrary();
void stopPictureLibrary();

}  // namespace zimlo
