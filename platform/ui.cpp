#include "platform/ui.h"

#include <algorithm>

namespace tb {

void Button::click() {
    // Handlers may load a scene or hide this button; run each bound one regardless.
    for (size_t i = 0; i < handlers_.size(); ++i) handlers_[i]();
}

}  // namespace tb
