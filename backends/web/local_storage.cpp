#include "backends/web/local_storage.h"

#include <emscripten/emscripten.h>

#include <cstdlib>
#include <memory>

namespace tb {

namespace {

// Strings from the page come back in memory the caller frees; null for none.
struct Freed {
    void operator()(char* p) const { std::free(p); }
};
using PageString = std::unique_ptr<char, Freed>;

// Browsers refuse the storage by throwing, at the first touch (cookies blocked,
// some private windows) or at a write (full, or a private window's quota of 0).
// (Script, which the formatter would break.)
// clang-format off
EM_JS(char*, tb_storage_probe, (), {
    try {
        var s = window.localStorage;
        if (!s) return allocateUTF8('no localStorage');
        s.getItem('tembrilo.probe');
        return 0;
    } catch (e) {
        return allocateUTF8(String(e && e.name || e));
    }
});

EM_JS(char*, tb_storage_get, (const char* key), {
    try {
        var v = window.localStorage.getItem(UTF8ToString(key));
        return v === null ? 0 : allocateUTF8(v);
    } catch (e) {
        return 0;
    }
});

EM_JS(char*, tb_storage_set, (const char* key, const char* value), {
    try {
        window.localStorage.setItem(UTF8ToString(key), UTF8ToString(value));
        return 0;
    } catch (e) {
        return allocateUTF8(String(e && e.name || e));
    }
});

EM_JS(char*, tb_storage_remove, (const char* key), {
    try {
        window.localStorage.removeItem(UTF8ToString(key));
        return 0;
    } catch (e) {
        return allocateUTF8(String(e && e.name || e));
    }
});

EM_JS(char*, tb_storage_keys, (const char* prefix), {
    try {
        var p = UTF8ToString(prefix), s = window.localStorage, out = [];
        for (var i = 0; i < s.length; ++i) {
            var k = s.key(i);
            if (k !== null && k.indexOf('\n') < 0 && k.lastIndexOf(p, 0) === 0) out.push(k);
        }
        return allocateUTF8(out.join('\n'));
    } catch (e) {
        return 0;
    }
});
// clang-format on

}  // namespace

bool LocalStorage::usable(std::string& why) {
    PageString refused(tb_storage_probe());
    if (refused) why = refused.get();
    return !refused;
}

std::optional<std::string> LocalStorage::get(std::string_view key) {
    PageString v(tb_storage_get(std::string(key).c_str()));
    if (!v) return std::nullopt;
    return std::string(v.get());
}

bool LocalStorage::set(std::string_view key, std::string_view value, std::string& why) {
    PageString refused(tb_storage_set(std::string(key).c_str(), std::string(value).c_str()));
    if (refused) why = refused.get();
    return !refused;
}

bool LocalStorage::remove(std::string_view key, std::string& why) {
    PageString refused(tb_storage_remove(std::string(key).c_str()));
    if (refused) why = refused.get();
    return !refused;
}

std::vector<std::string> LocalStorage::keys(std::string_view prefix) {
    std::vector<std::string> out;
    PageString all(tb_storage_keys(std::string(prefix).c_str()));
    if (!all || !*all) return out;
    std::string_view rest = all.get();
    for (;;) {
        size_t nl = rest.find('\n');
        out.emplace_back(rest.substr(0, nl));
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return out;
}

}  // namespace tb
