/*
 * Thin wrappers over SDL_Init and SDL_Quit; any nonzero start result becomes 1.
 */
#include "picture/picture_library.h"

#include <SDL.h>

namespace zimlo {

int startPictureLibrary() {
    return SDL_Init(0) == 0 ? 0 : 1;
}

void stopPictureLibrary() {
    SDL_Quit();
}

}  // namespace zimlo
