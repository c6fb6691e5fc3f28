#include "backends/sdl/sdl_text_input.h"

#include <SDL.h>

namespace tb {

void SdlTextInput::opened() { SDL_StartTextInput(); }

void SdlTextInput::closed() { SDL_StopTextInput(); }

}  // namespace tb
