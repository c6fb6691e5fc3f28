// Text the player types into a field (the player's name), provided as a
// service. The desktop feeds it from the keyboard (SDL's text input); the
// browser asks through the phone's own keyboard. The game begins it when a
// field is clicked and reads it each frame:
//
//   input.begin(field.text);          // the keyboard is the field's now
//   field.text = input.text();        // as typed so far
//   if (input.finished()) save(...);  // Enter, the keyboard's done, or a click elsewhere
//
// Used as it is where nothing is typed (the tests feed it by hand); a backend
// overrides opened/closed to show and hide its keyboard.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tb {

class TextInput {
public:
    // The longest text begun with or typed, in bytes: what a field can hold.
    // A whole answer given by replace() is kept as it is, however long.
    static constexpr size_t kMostBytes = 64;

    virtual ~TextInput() = default;
    // Takes the keyboard for a field that holds `text`; finished() is false again.
    void begin(std::string_view text);
    // Gives the keyboard back; text() keeps what was typed.
    void end();
    bool active() const { return active_; }
    const std::string& text() const { return text_; }
    // The player is done with the field (Enter, done, or a click elsewhere):
    // read text() and end().
    bool finished() const { return finished_; }

    // What the backend feeds in while active; ignored otherwise.
    // Appended as far as whole characters fit in kMostBytes.
    void type(std::string_view utf8);
    // Takes the last character off.
    void backspace();
    void finish();
    // The whole text at once (a browser's prompt), finished. It is never cut:
    // a cut answer could pass a check that the answer itself fails.
    void replace(std::string_view text);

protected:
    virtual void opened() {}
    virtual void closed() {}

private:
    std::string text_;
    bool active_ = false, finished_ = false;
};

}  // namespace tb
