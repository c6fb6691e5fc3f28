// The persistent settings store: integers by string key.
//
// A missing key reads as the given default. Every write is durable before
// setInt returns. Backends: backends/sqlite (the real file), MemoryStore below.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tb {

class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    virtual int32_t getInt(std::string_view key, int32_t fallback = 0) = 0;
    virtual void setInt(std::string_view key, int32_t value) = 0;
    virtual bool hasKey(std::string_view key) = 0;
    // Every stored key and value, ordered by key.
    virtual std::vector<std::pair<std::string, int32_t>> all() = 0;
};

// A store that lives in memory only: tests, and the fallback when no file can be used.
class MemoryStore final : public SettingsStore {
public:
    int32_t getInt(std::string_view key, int32_t fallback = 0) override;
    void setInt(std::string_view key, int32_t value) override;
    bool hasKey(std::string_view key) override;
    std::vector<std::pair<std::string, int32_t>> all() override;

private:
    std::map<std::string, int32_t, std::less<>> values_;
};

}  // namespace tb
