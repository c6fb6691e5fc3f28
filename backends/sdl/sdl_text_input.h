// The keyboard's text for a field, through SDL's text input: started while a
// field has the keyboard, so only then do keys arrive as text (with the
// system's input method for letters a layout has no key for).
#pragma once

#include "platform/text_input.h"

namespace tb {

class SdlTextInput final : public TextInput {
protected:
    void opened() override;
    void closed() override;
};

}  // namespace tb
