// The keyboard's text for a field in the browser: the page's own prompt,
// which a phone answers with its on-screen keyboard and a desktop browser
// with a line to type in. The field gets the whole answer at once, finished;
// a dismissed prompt leaves the text as it was.
#pragma once

#include "platform/text_input.h"

namespace tb {

class WebTextInput final : public TextInput {
protected:
    void opened() override;
};

}  // namespace tb
