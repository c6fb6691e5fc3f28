#include "platform/diag.h"

#include <cstdio>
#include <string>

namespace tb {

namespace {
DiagSink& sink() {
    static DiagSink s;
    return s;
}
}  // namespace

void diag(std::string_view area, std::string_view message) {
    std::string line;
    line.reserve(area.size() + message.size() + 2);
    line.append(area).append(": ").append(message);
    if (sink()) {
        sink()(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

DiagSink setDiagSink(DiagSink s) {
    DiagSink old = std::move(sink());
    sink() = std::move(s);
    return old;
}

}  // namespace tb
