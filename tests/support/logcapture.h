#pragma once

#include "foundation/logging.h"

#include <string>
#include <vector>

namespace qx::test {

// Collects every line logged while it exists, as a subscriber. The first capture of a test
// program also flushes the start-up buffer, whose lines are dropped.
class LogCapture {
public:
    struct Entry {
        LogType type;
        std::string text;
    };

    LogCapture()
    {
        logSubscribe(this, &LogCapture::onLog);
        logFlushStartupEntries();
        m_entries.clear();
    }
    ~LogCapture() { logUnsubscribe(this); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const std::vector<Entry> &entries() const { return m_entries; }

    // The lines in the form standard output shows them ("[WARN] text\n" ...).
    std::string lines() const
    {
        std::string out;
        for (const Entry &entry : m_entries) {
            switch (entry.type) {
            case LogType::Info: out += "[INFO] "; break;
            case LogType::Warning: out += "[WARN] "; break;
            case LogType::Error: out += "[ERROR] "; break;
            default: break;
            }
            out += entry.text + "\n";
        }
        return out;
    }

    // The texts of the lines of one level.
    std::vector<std::string> texts(LogType type) const
    {
        std::vector<std::string> out;
        for (const Entry &entry : m_entries)
            if (entry.type == type)
                out.push_back(entry.text);
        return out;
    }

    void clear() { m_entries.clear(); }

private:
    static void onLog(void *context, LogType type, const char *text)
    {
        static_cast<LogCapture *>(context)->m_entries.push_back({type, text});
    }

    std::vector<Entry> m_entries;
};

} // namespace qx::test
