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
    enum class Kind : uint8_t {
        Quit, Key, MouseMove, MouseDown, MouseUp, FocusLost, Resized,
        Sensors,  // a controller was plugged in or out: `controllerGyro` says whether one with a gyroscope is in
        Rate,     // a turn-rate reading of the sensor in use: rate, over dt seconds
        Button,   // a controller's button went down: `key` is SDL's name ("a", "start", "dpup" …)
        Text,     // text typed while a field has the keyboard: `key` holds it, UTF-8
    };
    Kind kind = Kind::Quit;
    std::array<char, 32> key{};  // Key: SDL's key name ("Escape", "B", "F11"); Button: the button's; Text: the text
    int x = 0, y = 0;            // mouse position in window pixels, top-left origin
    float dx = 0, dy = 0;        // MouseMove: relative motion
    int button = 0;              // 1 left, 2 middle, 3 right
    float rate[3] = {0, 0, 0};   // Rate: radians a second in SDL's sensor axes
    float dt = 0;
    bool controllerGyro = false;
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
    // Frames a second of the display the window is on; 60 when it says none.
    int refreshRate() const;
    // The pointer in window pixels.
    void mousePosition(int& x, int& y) const;
    // A monotonic clock in seconds.
    static double now();
    static void sleep(double seconds);
    // "OpenGL 3.3 (renderer name)" for the log.
    const std::string& glDescription() const { return glDescription_; }
    // The device's own turn-rate sensor (a tablet's), opened when there is one.
    bool deviceGyro() const { return deviceGyro_ != nullptr; }
    // Whether a plugged-in controller with a gyroscope is in use now.
    bool controllerGyro() const;

private:
    SdlWindow() = default;
    bool controllerEvent(const void* sdlEvent, WindowEvent& e);
    struct Pad {
        void* controller = nullptr;  // SDL_GameController
        int id = -1;                 // its joystick instance
        bool gyro = false;
        uint64_t lastReading = 0;    // microseconds
        int8_t stickX = 0, stickY = 0;  // the stick's last direction, so a push is one step
    };
    std::array<Pad, 4> pads_{};
    void* deviceGyro_ = nullptr;  // SDL_Sensor
    uint64_t lastDeviceReading_ = 0;
    void* window_ = nullptr;   // SDL_Window
    void* context_ = nullptr;  // SDL_GLContext
    bool relative_ = false;
    std::string glDescription_;
};

}  // namespace tb
