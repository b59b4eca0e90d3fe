// main() of the GUI tests: the environment a widget test needs, then one QApplication for the
// whole run.
#include <QApplication>
#include <QFont>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <sys/stat.h>

namespace {

// Everything a run writes (runtime folder, user folder, Qt's settings) goes below one private
// folder, removed at the end, so tests neither read nor change the user's own files.
class PrivateFolders {
public:
    PrivateFolders()
    {
        std::string pattern = "/tmp/vantu-gui-test-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            return;
        m_root = pattern;
        // Qt refuses a runtime folder that others may read.
        const std::string runtime = m_root + "/runtime";
        ::mkdir(runtime.c_str(), 0700);
        const std::string user = m_root + "/user";
        ::mkdir(user.c_str(), 0700);
        const std::string config = m_root + "/config";
        ::mkdir(config.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("VANTU_USER_DIR", user.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    ~PrivateFolders()
    {
        if (m_root.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    PrivateFolders(const PrivateFolders &) = delete;
    PrivateFolders &operator=(const PrivateFolders &) = delete;

private:
    std::string m_root;
};

QtMessageHandler s_defaultHandler = nullptr;

// The offscreen platform warns about every top-level window it cannot size-hint.
void quietOffscreen(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message == QLatin1String("This plugin does not support propagateSizeHints()"))
        return;
    s_defaultHandler(type, context, message);
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);

    // Test discovery runs at build time, where there is no display.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Static, so that it also goes when a death test's child leaves through exit().
    static PrivateFolders folders;

    int result = 1;
    {
        s_defaultHandler = qInstallMessageHandler(quietOffscreen);
        QApplication app(argc, argv);
        // QApplication takes the process locale from the environment; numbers stay in "C".
        std::setlocale(LC_NUMERIC, "C");
        // Default fonts differ between machines, and sizes derived from them with them.
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
        result = RUN_ALL_TESTS();
    }
    return result;
}
