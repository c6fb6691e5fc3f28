// The game window: SDL2 with an OpenGL 3.3 core context, and its events in
// our own terms so callers need no SDL header.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace tb {

struct WindowOptions {
    int width = 1280, height = 720;
    bool fullscreen = false;
    bool vsync = true;
    std::string title = "Tembrilo";
};

struct WindowEvent {
    enum class Kind : uint8_t { Quit, Key, MouseMove, MouseDown, MouseUp, FocusLost, Resized };
    Kind kind = Kind::Quit;
    std::array<char, 32> key{};  // Key: SDL's key name ("Escape", "B", "F11")
    int x = 0, y = 0;            // mouse position in window pixels, top-left origin
    float dx = 0, dy = 0;        // MouseMove: relative motion
    int button = 0;              // 1 left, 2 middle, 3 right
};

class SdlWindow {
public:
    enum class Failure : uint8_t { None, NoDisplay, NoOpenGL };

    // Opens the window and makes its GL context current; null with `failure`
    // and a message for the player in `why`.
    static std::unique_ptr<SdlWindow> open(const WindowOptions& options, Failure& failure, std::string& why);
    ~SdlWindow();
    SdlWindow(const SdlWindow&) = delete;
    SdlWindow& operator=(const SdlWindow&) = delete;

    // The next pending event; false when there is none.
    bool pollEvent(WindowEvent& e);
    void swap();
    void toggleFullscreen();
    // In relative mode the pointer is hidden and motion is unbounded.
    void setRelativeMouse(bool on);
    bool relativeMouse() const { return relative_; }
    // Window size in window pixels, and the drawable's size in GL pixels.
    void size(int& w, int& h) const;
    void drawableSize(int& w, int& h) const;
    // The pointer in window pixels.
    void mousePosition(int& x, int& y) const;
    // A monotonic clock in seconds.
    static double now();
    static void sleep(double seconds);
    // "OpenGL 3.3 (renderer name)" for the log.
    const std::string& glDescription() const { return glDescription_; }

private:
    SdlWindow() = default;
    void* window_ = nullptr;   // SDL_Window
    void* context_ = nullptr;  // SDL_GLContext
    bool relative_ = false;
    std::string glDescription_;
};

}  // namespace tb
