#include "backends/sdl/sdl_window.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tb {

namespace {

SDL_Window* win(void* w) { return static_cast<SDL_Window*>(w); }

void copyName(std::array<char, 32>& out, const char* name) {
    size_t n = std::min(std::strlen(name), out.size() - 1);
    std::memcpy(out.data(), name, n);
    out[n] = '\0';
}

// Mesa's drivers that draw on the processor.
bool softwareRenderer() {
    const char* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (!name) return true;
    std::string_view r(name);
    for (std::string_view soft : {"llvmpipe", "softpipe", "SWR", "swrast"})
        if (r.find(soft) != std::string_view::npos) return true;
    return false;
}

}  // namespace

std::unique_ptr<SdlWindow> SdlWindow::open(const WindowOptions& options, Failure& failure, std::string& why) {
    failure = Failure::None;
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    // Without a display server SDL would fall back to drivers that show nothing;
    // a driver asked for by name is the player's choice.
    bool noDisplay = (!display || !*display) && (!wayland || !*wayland) && (!driver || !*driver);
    if (noDisplay || SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        failure = Failure::NoDisplay;
        why = "there is no display to open the game window on";
        if (!noDisplay) why += std::string(" (") + SDL_GetError() + ")";
        why += ". Run it on a desktop session, or under a virtual one: xvfb-run -a ./tembrilo play";
        return nullptr;
    }
    std::unique_ptr<SdlWindow> w(new SdlWindow());

    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    // Smoother edges where a graphics card draws them for little. A software
    // renderer shades every sample on the processor (four times the fill, and
    // a slower start), so there the plain buffer stays.
    auto make = [&](int samples) {
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, samples ? 1 : 0);
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, samples);
        w->window_ = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                      options.width, options.height, flags);
        if (w->window_ && !(w->context_ = SDL_GL_CreateContext(win(w->window_)))) {
            SDL_DestroyWindow(win(w->window_));
            w->window_ = nullptr;
        }
        return w->context_ != nullptr;
    };
    if (make(0) && !softwareRenderer()) {
        SDL_GL_DeleteContext(static_cast<SDL_GLContext>(w->context_));
        SDL_DestroyWindow(win(w->window_));
        w->context_ = w->window_ = nullptr;
        if (!make(4)) make(0);
    }
    if (!w->window_ || !w->context_) {
        failure = Failure::NoOpenGL;
        why = std::string("cannot make an OpenGL 3.3 core context (") + SDL_GetError() +
              "); the game needs a graphics driver with OpenGL 3.3 (Mesa's llvmpipe will do)";
        return nullptr;
    }
    if (epoxy_gl_version() < 33) {
        failure = Failure::NoOpenGL;
        why = "the graphics driver gives OpenGL " + std::to_string(epoxy_gl_version() / 10) + "." +
              std::to_string(epoxy_gl_version() % 10) + ", and the game needs OpenGL 3.3";
        return nullptr;
    }
    SDL_GL_SetSwapInterval(options.vsync ? 1 : 0);
    // Text comes only while a field has the keyboard (SdlTextInput).
    SDL_StopTextInput();
    // Controllers and sensors are welcome, never needed.
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) == 0) {
        for (int i = 0; i < SDL_NumSensors(); ++i)
            if (SDL_SensorGetDeviceType(i) == SDL_SENSOR_GYRO && (w->deviceGyro_ = SDL_SensorOpen(i))) break;
    }
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    w->glDescription_ = std::string("OpenGL ") + reinterpret_cast<const char*>(glGetString(GL_VERSION)) +
                        " on " + (renderer ? renderer : "?");
    return w;
}

SdlWindow::~SdlWindow() {
    for (Pad& p : pads_)
        if (p.controller) SDL_GameControllerClose(static_cast<SDL_GameController*>(p.controller));
    if (deviceGyro_) SDL_SensorClose(static_cast<SDL_Sensor*>(deviceGyro_));
    if (context_) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context_));
    if (window_) SDL_DestroyWindow(win(window_));
    SDL_Quit();
}

bool SdlWindow::pollEvent(WindowEvent& e) {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        e = WindowEvent{};
        switch (ev.type) {
            case SDL_QUIT: e.kind = WindowEvent::Kind::Quit; return true;
            case SDL_KEYDOWN:
                if (ev.key.repeat) break;
                e.kind = WindowEvent::Kind::Key;
                copyName(e.key, SDL_GetKeyName(ev.key.keysym.sym));
                return true;
            case SDL_TEXTINPUT:
                e.kind = WindowEvent::Kind::Text;
                copyName(e.key, ev.text.text);
                return true;
            case SDL_MOUSEMOTION:
                e.kind = WindowEvent::Kind::MouseMove;
                e.x = ev.motion.x;
                e.y = ev.motion.y;
                e.dx = float(ev.motion.xrel);
                e.dy = float(ev.motion.yrel);
                return true;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                e.kind = ev.type == SDL_MOUSEBUTTONDOWN ? WindowEvent::Kind::MouseDown
                                                        : WindowEvent::Kind::MouseUp;
                e.x = ev.button.x;
                e.y = ev.button.y;
                e.button = ev.button.button;
                return true;
            case SDL_WINDOWEVENT:
                if (ev.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                    e.kind = WindowEvent::Kind::FocusLost;
                    return true;
                }
                if (ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                    e.kind = WindowEvent::Kind::Resized;
                    return true;
                }
                break;
            case SDL_SENSORUPDATE:
                if (!deviceGyro_ || ev.sensor.which != SDL_SensorGetInstanceID(static_cast<SDL_Sensor*>(deviceGyro_)))
                    break;
                e.kind = WindowEvent::Kind::Rate;
                std::copy_n(ev.sensor.data, 3, e.rate);
                e.dt = lastDeviceReading_ ? float(double(ev.sensor.timestamp_us - lastDeviceReading_) * 1e-6) : 0;
                lastDeviceReading_ = ev.sensor.timestamp_us;
                return true;
            default:
                if (controllerEvent(&ev, e)) return true;
                break;
        }
    }
    return false;
}

bool SdlWindow::controllerGyro() const {
    return std::any_of(pads_.begin(), pads_.end(), [](const Pad& p) { return p.controller && p.gyro; });
}

// A controller plugged in or out, its gyroscope's readings, its buttons, and
// its stick pushed to one side as one step of the d-pad.
bool SdlWindow::controllerEvent(const void* sdlEvent, WindowEvent& e) {
    const SDL_Event& ev = *static_cast<const SDL_Event*>(sdlEvent);
    auto pad = [this](SDL_JoystickID id) -> Pad* {
        for (Pad& p : pads_)
            if (p.controller && p.id == id) return &p;
        return nullptr;
    };
    switch (ev.type) {
        case SDL_CONTROLLERDEVICEADDED: {
            auto it = std::find_if(pads_.begin(), pads_.end(), [](const Pad& p) { return !p.controller; });
            SDL_GameController* gc = it == pads_.end() ? nullptr : SDL_GameControllerOpen(ev.cdevice.which);
            if (!gc) return false;
            *it = Pad{gc, SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(gc)), false, 0, 0, 0};
            it->gyro = SDL_GameControllerHasSensor(gc, SDL_SENSOR_GYRO) &&
                       SDL_GameControllerSetSensorEnabled(gc, SDL_SENSOR_GYRO, SDL_TRUE) == 0;
            e.kind = WindowEvent::Kind::Sensors;
            e.controllerGyro = controllerGyro();
            return true;
        }
        case SDL_CONTROLLERDEVICEREMOVED:
            if (Pad* p = pad(ev.cdevice.which)) {
                SDL_GameControllerClose(static_cast<SDL_GameController*>(p->controller));
                *p = Pad{};
                e.kind = WindowEvent::Kind::Sensors;
                e.controllerGyro = controllerGyro();
                return true;
            }
            return false;
        case SDL_CONTROLLERSENSORUPDATE: {
            Pad* p = pad(ev.csensor.which);
            if (!p || ev.csensor.sensor != SDL_SENSOR_GYRO) return false;
            e.kind = WindowEvent::Kind::Rate;
            std::copy_n(ev.csensor.data, 3, e.rate);
            e.dt = p->lastReading ? float(double(ev.csensor.timestamp_us - p->lastReading) * 1e-6) : 0;
            p->lastReading = ev.csensor.timestamp_us;
            return true;
        }
        case SDL_CONTROLLERBUTTONDOWN:
            e.kind = WindowEvent::Kind::Button;
            copyName(e.key, SDL_GameControllerGetStringForButton(SDL_GameControllerButton(ev.cbutton.button)));
            return true;
        case SDL_CONTROLLERAXISMOTION: {
            Pad* p = pad(ev.caxis.which);
            bool x = ev.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX, y = ev.caxis.axis == SDL_CONTROLLER_AXIS_LEFTY;
            if (!p || (!x && !y)) return false;
            // Pushed past 60% is a step; it must come back under 30% for the next.
            float v = float(ev.caxis.value) / 32767.0f;
            int8_t& held = x ? p->stickX : p->stickY;
            int8_t now = v > 0.6f ? 1 : v < -0.6f ? -1 : std::abs(v) < 0.3f ? 0 : held;
            if (now == held) return false;
            held = now;
            if (now == 0) return false;
            e.kind = WindowEvent::Kind::Button;
            copyName(e.key, x ? (now > 0 ? "dpright" : "dpleft") : (now > 0 ? "dpdown" : "dpup"));
            return true;
        }
        default: return false;
    }
}

void SdlWindow::swap() { SDL_GL_SwapWindow(win(window_)); }

void SdlWindow::toggleFullscreen() {
    bool full = SDL_GetWindowFlags(win(window_)) & SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_SetWindowFullscreen(win(window_), full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

void SdlWindow::setRelativeMouse(bool on) {
    if (on == relative_) return;
    relative_ = on;
    SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE);
}

void SdlWindow::size(int& w, int& h) const { SDL_GetWindowSize(win(window_), &w, &h); }

void SdlWindow::drawableSize(int& w, int& h) const { SDL_GL_GetDrawableSize(win(window_), &w, &h); }

int SdlWindow::refreshRate() const {
    SDL_DisplayMode mode{};
    if (SDL_GetWindowDisplayMode(win(window_), &mode) != 0 || mode.refresh_rate <= 0) return 60;
    return mode.refresh_rate;
}

void SdlWindow::mousePosition(int& x, int& y) const { SDL_GetMouseState(&x, &y); }

void SdlWindow::sleep(double seconds) {
    if (seconds > 0) SDL_Delay(Uint32(seconds * 1000));
}

double SdlWindow::now() {
    static const double frequency = double(SDL_GetPerformanceFrequency());
    return double(SDL_GetPerformanceCounter()) / frequency;
}

}  // namespace tb
