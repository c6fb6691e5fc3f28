#include "platform/trace.h"

namespace tb {

namespace detail {
TraceSink* traceSink = nullptr;
}

TraceSink* setTraceSink(TraceSink* sink) {
    TraceSink* old = detail::traceSink;
    detail::traceSink = sink;
    return old;
}

}  // namespace tb
