// Observable events for the scenario runner and the window app's --trace.
//
// Game and engine code report what happened with trace("type", {fields}); with
// no sink installed (the normal case) a call costs one branch and allocates
// nothing. Guard field computations with tracing() when they are not free.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace tb {

struct TraceField {
    enum class Kind : uint8_t { Int, Float, Double, Bool, Str };
    std::string_view key;
    Kind kind;
    union {
        int64_t i;
        float f;
        double d;
        bool b;
    };
    std::string_view s;

    TraceField(std::string_view k, int v) : key(k), kind(Kind::Int), i(v) {}
    TraceField(std::string_view k, int64_t v) : key(k), kind(Kind::Int), i(v) {}
    TraceField(std::string_view k, float v) : key(k), kind(Kind::Float), f(v) {}
    TraceField(std::string_view k, double v) : key(k), kind(Kind::Double), d(v) {}
    TraceField(std::string_view k, bool v) : key(k), kind(Kind::Bool), b(v) {}
    TraceField(std::string_view k, std::string_view v) : key(k), kind(Kind::Str), i(0), s(v) {}
    TraceField(std::string_view k, const char* v) : TraceField(k, std::string_view(v)) {}
};

class TraceSink {
public:
    virtual ~TraceSink() = default;
    virtual void event(std::string_view type, std::initializer_list<TraceField> fields) = 0;
};

namespace detail {
extern TraceSink* traceSink;
}

inline bool tracing() { return detail::traceSink != nullptr; }
inline void trace(std::string_view type, std::initializer_list<TraceField> fields = {}) {
    if (detail::traceSink) detail::traceSink->event(type, fields);
}
// Installs a sink (nullptr turns tracing off); returns the previous one.
TraceSink* setTraceSink(TraceSink* sink);

}  // namespace tb
