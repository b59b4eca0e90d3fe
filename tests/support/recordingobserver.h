#pragma once

#include "foundation/string.h"
#include "renderer/core/vantuobserver.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace qx::vantu::test {

inline std::string text(const String &value)
{
    return std::string(value.buf(), value.length());
}

// Records every notification as "kind:pass" (progress as "progress:label=fraction").
class RecordingObserver : public VantuObserver {
public:
    void onStart(const String &pass) override { add("start", pass); }
    void onStatus(const String &pass, const String &status) override { add("status", pass); }
    void onError(const String &pass, const String &message) override { add("error", pass); }
    void onProgress(const String &pass, const vantu_sdk::Progress &progress) override
    {
        const vantu_sdk::impl::Progress *record = progress.record();
        add("progress", pass, record ? text(record->text) + "=" + std::to_string(record->value)
                                     : std::string("null"));
    }
    void onImage(const String &pass, const vantu_sdk::Image &image) override
    {
        add("image", pass);
    }
    void onPause(const String &pass) override { add("pause", pass); }
    void onStop(const String &pass) override { add("stop", pass); }
    void onAbort(const String &pass) override { add("abort", pass); }
    void onEnd(const String &pass) override { add("end", pass); }
    void doEvents() override { pumped.fetch_add(1); }

    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    // The events of one kind ("stop", "progress" ...), as "pass" or "pass:detail".
    std::vector<std::string> events(const std::string &kind)
    {
        std::vector<std::string> out;
        for (const std::string &event : events())
            if (event.compare(0, kind.size() + 1, kind + ":") == 0)
                out.push_back(event.substr(kind.size() + 1));
        return out;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }

    std::atomic<int> pumped{0};

private:
    void add(const char *kind, const String &pass, const std::string &detail = std::string())
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::string(kind) + ":" + text(pass) +
                           (detail.empty() ? "" : ":" + detail));
    }

    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

} // namespace qx::vantu::test
