#include "backends/web/web_text_input.h"

#include <emscripten.h>

#include <cstdlib>
#include <memory>

namespace tb {

namespace {

// (Script, which the formatter would break.)
// clang-format off
EM_JS(char*, tb_prompt_text, (const char* current), {
    try {
        var answer = window.prompt('Your name on the leaderboard', UTF8ToString(current));
        return answer === null ? 0 : allocateUTF8(answer);
    } catch (e) {
        return 0;
    }
});
// clang-format on

struct Freed {
    void operator()(char* p) const { std::free(p); }
};

}  // namespace

void WebTextInput::opened() {
    std::unique_ptr<char, Freed> answer(tb_prompt_text(text().c_str()));
    if (answer)
        replace(answer.get());
    else
        finish();
}

}  // namespace tb
