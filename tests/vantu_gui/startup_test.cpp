#include "vantu_gui/startup.h"

#include "screenshot.h"
#include "support/scratchdir.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    return text;
}

// Runs the built program with the given words (argv[0] first) and environment, collecting its
// standard output and error. Standard error goes through a file so that neither pipe can fill
// while the other is read.
Result run(const std::vector<std::string> &words, const std::vector<std::string> &env = {},
           const char *program = VANTU_EXECUTABLE)
{
    Result result;
    int outPipe[2];
    if (pipe(outPipe) != 0)
        return result;
    char errPath[] = "/tmp/vantu_startup_test_XXXXXX";
    const int errFd = mkstemp(errPath);
    if (errFd < 0)
        return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);

    std::vector<char *> argv;
    for (const std::string &w : words)
        argv.push_back(const_cast<char *>(w.c_str()));
    argv.push_back(nullptr);
    // The parent's environment without the program's own switches and without the
    // variables the caller replaces.
    const auto replaced = [&](const std::string &entry) {
        for (const std::string &e : env)
            if (entry.compare(0, e.find('=') + 1, e, 0, e.find('=') + 1) == 0)
                return true;
        return entry.rfind("VANTU_", 0) == 0;
    };
    std::vector<std::string> envStrings;
    for (char **e = environ; *e; ++e)
        if (!replaced(*e))
            envStrings.push_back(*e);
    envStrings.insert(envStrings.end(), env.begin(), env.end());
    std::vector<char *> envp;
    for (const std::string &e : envStrings)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    if (spawned == 0) {
        result.out = readAll(outPipe[0]);
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            result.status = WEXITSTATUS(status);
    }
    close(outPipe[0]);
    lseek(errFd, 0, SEEK_SET);
    result.err = readAll(errFd);
    close(errFd);
    unlink(errPath);
    return result;
}

const std::string Exe = VANTU_EXECUTABLE;

const char *const HelpText = R"(
Vantu 21.3.0.0

USAGE

    vantu [-i:path] [-o:path] [-v|-h|-i|-o|-ng|-rw|-se|-ne|-me|-r|-sc|-ns|-mi|-tp]

OPTIONS

    version

        -v [ --version ]
        /v [  /version ]

        NOTES: Print application version to the console.

    help

        -h [ --help ]
        /h [  /help ]
        /?

        NOTES: Print this help text.

    input

        -i:<path> [ --input:<path> ]
        /i:<path> [  /input:<path> ]

        NOTES: Input file path.

    output

        -o:<path> [ --output:<path> ]
        /o:<path> [  /output:<path> ]

        NOTES: Output file path.

    nogui

        -ng [ --nogui ]
        /ng [  /nogui ]

        NOTES: Start the application in console mode.

    renderwindow

        -rw [ --renderwindow ]
        /rw [  /renderwindow ]

        NOTES: Start the application in Render Window mode. This is the default.

    sceneeditor

        -se [ --sceneeditor ]
        /se [  /sceneeditor ]

        NOTES: Start the application in Scene Editor mode.

    nodeeditor

        -ne [ --nodeeditor ]
        /ne [  /nodeeditor ]

        NOTES: Start the application in Node Editor mode.

    materialeditor

        -me [ --materialeditor ]
        /me [  /materialeditor ]

        NOTES: Start the application in Material Editor mode.

    render

        -r [ --render ]
        /r [  /render ]

        NOTES: Start rendering immediately (requires -i:<path> and --renderwindow mode).

    showconsole

        -sc [ --showconsole ]
        /sc [  /showconsole ]

        NOTES: Leave the console window open. When starting from a console, use this flag to prevent that console being closed.

    nosplash

        -ns [ --nosplash ]
        /ns [  /nosplash ]

        NOTES: Prevent showing of splash screen in gui mode.

    machineinfo

        -mi [ --machineinfo ]
        /mi [  /machineinfo ]

        NOTES: Print machine/os info and exit.

    thirdparty

        -tp [ --thirdparty ]
        /tp [  /thirdparty ]

        NOTES: Print third-party licenses used by Vantu and exit.


)";

std::string notices()
{
    std::ifstream file(VANTU_NOTICES_PATH, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(Startup, InformationalOptionsAnswerAndExitInPriorityOrder)
{
    const std::string text = notices();
    ASSERT_FALSE(text.empty());
    struct Case {
        std::vector<std::string> words;
        std::string out;
    };
    const Case cases[] = {
        {{Exe, "-v"}, "21.3.0.0"},
        {{Exe, "--version"}, "21.3.0.0"},
        {{Exe, "-h", "-v"}, "21.3.0.0"},
        {{Exe, "-tp", "/version"}, "21.3.0.0"},
        {{Exe, "-h"}, HelpText},
        {{Exe, "--help"}, HelpText},
        {{Exe, "/h"}, HelpText},
        {{Exe, "/help"}, HelpText},
        {{Exe, "/?"}, HelpText},
        {{Exe, "-tp", "-h"}, HelpText},
        {{Exe, "-tp"}, text},
        {{Exe, "/thirdparty", "-mi"}, text},
        {{Exe, "-xyz", "--thirdparty"}, text},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words[1]);
        const Result r = run(c.words);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

const std::string ConsoleModeText =
    "Application started in console mode, but we don't actually support this yet.\n";

TEST(Startup, MisspelledOptionsAreIgnored)
{
    // Upper case, and a long name after a single dash, spell no option: the start-up goes on
    // to the mode, here console mode, which ends it.
    qx::test::ScratchDir user;
    const Result r = run({Exe, "-H", "-V", "-machineinfo", "-thirdparty", "--mi", "-NG", "-ng"},
                         {"VANTU_USER_DIR=" + user.dir()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, ConsoleModeText);
    EXPECT_EQ(r.out.find("USAGE"), std::string::npos);
    EXPECT_EQ(r.out.find("21.3.0.0"), std::string::npos);
    EXPECT_EQ(r.out.find("THIRD-PARTY"), std::string::npos);
}

TEST(Startup, MachineInformationIsLoggedLineByLine)
{
    const Result r = run({Exe, "-mi", "-xyz"});
    EXPECT_EQ(r.status, 0);
    const std::string banner = std::string(32, '=') + " Vantu 21.3.0.0 " + std::string(32, '=');
    const std::regex expected(banner + "\n"
                                       " Machine:  .*\n"
                                       " Locale:   en\n"
                                       " Session:  [0-3][0-9]-[01][0-9]-[0-9]{4} "
                                       "[01][0-9]:[0-5][0-9]:[0-6][0-9]\n"
                                       " OS Info:  x(64|86) Linux.* \\[[+-]\\] AVX "
                                       "\\[[+-]\\] AVX-512\n"
                                       " HW Info:  x(64|86) (Intel|AMD) \\[\\+\\] .*\\[-\\] .*\n");
    EXPECT_TRUE(std::regex_match(r.out, expected)) << r.out;
}

TEST(Startup, ArgumentZeroMustNameTheExecutable)
{
    const std::string dir = Exe.substr(0, Exe.rfind('/'));
    const std::string name = Exe.substr(Exe.rfind('/') + 1);
    struct Case {
        std::string argv0;
        std::vector<std::string> env;
        bool known;
    };
    const Case cases[] = {
        {Exe, {}, true},
        {"/nonexistent/vantu", {}, false},
        {name, {"PATH=/nonexistent:" + dir}, true},
        {name, {"PATH=/nonexistent"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.argv0);
        const Result r = run({c.argv0, "-mi"}, c.env);
        EXPECT_EQ(r.status, 0);
        const std::string error = "[ERROR] Argument 0 is not a known executable: " + c.argv0;
        EXPECT_EQ(r.out.rfind(error, 0) == 0, !c.known) << r.out;
        EXPECT_NE(r.out.find(" HW Info:  "), std::string::npos) << r.out;
    }
}

TEST(Startup, ModeOptionsConflictAndConsoleModeEndsTheRun)
{
    qx::test::ScratchDir user;
    const auto conflict = [](const char *asked, const char *set) {
        return std::string("ERROR: cannot set app to ") + asked + ", it is already set to " + set +
               ".";
    };
    struct Case {
        std::vector<std::string> words;
        std::string out;
    };
    const Case cases[] = {
        {{Exe, "-se", "-rw"}, conflict("Scene Editor", "Render Window")},
        {{Exe, "-rw", "-se"}, conflict("Scene Editor", "Render Window")},
        {{Exe, "-ng"}, ConsoleModeText},
        {{Exe, "--nogui", "scene.vsx", "-sc"}, ConsoleModeText},
        {{Exe, "-ng", "-me"}, conflict("Material Editor", "Console")},
        {{Exe, "-me", "-ne"}, conflict("Material Editor", "Node Editor")},
        // Tested in a fixed order, whatever the order on the command line.
        {{Exe, "/materialeditor", "--nodeeditor", "/ng"}, conflict("Node Editor", "Console")},
        {{Exe, "-ns", "-me", "-se", "-ns"}, conflict("Material Editor", "Scene Editor")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words[1]);
        const Result r = run(c.words, {"VANTU_USER_DIR=" + user.dir()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
    }
}

// Qt sets the process locale from the environment when the application object is made; the
// program must go on writing and reading numbers with "." (logs, scene values, parsing).
TEST(Startup, UnderAGermanLocaleNumbersKeepTheirPoint)
{
    const Result r = run({"vantu_locale_probe"},
                         {"LC_ALL=de_DE.UTF-8", "LANG=de_DE.UTF-8", "QT_QPA_PLATFORM=offscreen"},
                         VANTU_LOCALE_PROBE);
    ASSERT_EQ(r.status, 0) << r.err;
    if (r.out.find("ctype de_DE") == std::string::npos)
        GTEST_SKIP() << "the German locale is not installed: " << r.out;
    EXPECT_NE(r.out.find("[INFO] logged 0.25\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("strtod 0.75\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("sscanf 1.5\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("parse 1 2.5\n"), std::string::npos) << r.out;
}

TEST(Startup, QtDialogsReplaceNativeOnesOnlyForOne)
{
    const struct {
        const char *value;
        bool native;
    } cases[] = {{nullptr, true}, {"", true},  {"1", false}, {" 1\t", false},
                 {"true", true},  {"0", true}, {"11", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        EXPECT_EQ(qx::gui::nativeDialogsWanted(qx::String(c.value ? c.value : "")), c.native);
    }
}

// Set, each variable would replace Qt's own plug-in folders; a folder that is not there must
// leave them alone.
TEST(Startup, QtPluginVariablesNameOnlyFoldersThatExist)
{
    qx::test::ScratchDir root;
    std::filesystem::create_directories(root.path("bin"));
    const auto variable = [](const char *name) {
        const char *value = ::getenv(name);
        return std::string(value ? value : "<unset>");
    };
    const std::string savedPlugins = variable("QT_PLUGIN_PATH");
    const std::string savedPlatforms = variable("QT_QPA_PLATFORM_PLUGIN_PATH");
    ::setenv("QT_PLUGIN_PATH", "/before", 1);
    ::setenv("QT_QPA_PLATFORM_PLUGIN_PATH", "/before/platforms", 1);

    struct Case {
        std::vector<std::string> folders;
        std::string plugins;
        std::string platforms;
    };
    const Case cases[] = {
        {{}, "/before", "/before/platforms"},
        {{"PlugIns"}, root.path("bin/../PlugIns"), "/before/platforms"},
        {{"PlugIns/platforms"}, root.path("bin/../PlugIns"), root.path("bin/../PlugIns/platforms")},
    };
    for (const Case &c : cases) {
        for (const std::string &folder : c.folders)
            std::filesystem::create_directories(root.path(folder));
        qx::gui::setQtPluginPaths(qx::String(root.path("bin").c_str()));
        EXPECT_EQ(variable("QT_PLUGIN_PATH"), c.plugins);
        EXPECT_EQ(variable("QT_QPA_PLATFORM_PLUGIN_PATH"), c.platforms);
    }

    for (const auto &[name, value] : {std::pair{"QT_PLUGIN_PATH", savedPlugins},
                                      std::pair{"QT_QPA_PLATFORM_PLUGIN_PATH", savedPlatforms}}) {
        if (value == "<unset>")
            ::unsetenv(name);
        else
            ::setenv(name, value.c_str(), 1);
    }
}

TEST(Startup, OcioTxtNamesTheColourConfigurationWhenOcioIsUnset)
{
    qx::test::ScratchDir user;
    user.put("ocio.txt", " /nonexistent/vantu/config.ocio\n");
    // OCIO of blanks counts as unset: the listing is read, its missing file reported, and the
    // start goes on.
    // Console mode ends the run right after the colour configuration.
    Result r = run({Exe, "scene.vsx", "-ng"}, {"VANTU_USER_DIR=" + user.dir(), "OCIO=  "});
    EXPECT_EQ(r.status, 1);
    const std::string missing = "[ERROR] Found '" + user.path("ocio.txt") +
                                "' but could not find the OCIO config it specifies: "
                                "'/nonexistent/vantu/config.ocio'";
    const size_t reported = r.out.find(missing);
    EXPECT_NE(reported, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("OCIO CONFIG"), std::string::npos) << r.out;
    EXPECT_GT(r.out.find(ConsoleModeText), reported) << r.out;

    // A configuration named by OCIO is taken as it is.
    r = run({Exe, "scene.vsx", "-ng"}, {"VANTU_USER_DIR=" + user.dir(), "OCIO=/from/env.ocio"});
    EXPECT_NE(r.out.find("[INFO] Using OCIO config from env: '/from/env.ocio'"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("ocio.txt"), std::string::npos) << r.out;
}

TEST(Startup, ProgramExportsItsSymbolsForLookupInItself)
{
    EXPECT_EQ(vantuGuiBuildDate(), 1624760503u);
    EXPECT_EQ(vantuBuildDate(), 1624760503u);
    const std::string command = "nm -D --defined-only '" + Exe + "' 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string symbols;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        symbols.append(buffer, n);
    pclose(pipe);
    for (const char *name : {" vantuBuildDate\n", " vantuGuiBuildDate\n", " vantuSdkBuildDate\n"})
        EXPECT_NE(symbols.find(name), std::string::npos) << name;
}

// The top-level windows on the X server (xwininfo), as name and size: a window exists there
// once the program has shown it, and stays, unmapped, after it closes.
struct XWindow {
    std::string name;
    std::string size;
};

std::vector<XWindow> topLevelWindows()
{
    std::vector<XWindow> windows;
    FILE *pipe = popen("xwininfo -root -children 2>/dev/null", "r");
    if (!pipe)
        return windows;
    char line[1024];
    const std::regex window(R"re(^\s*0x[0-9a-f]+ "([^"]*)":.*\s(\d+x\d+)\+-?\d+\+-?\d+\s)re");
    while (std::fgets(line, sizeof line, pipe)) {
        std::cmatch match;
        if (std::regex_search(line, match, window))
            windows.push_back({match[1], match[2]});
    }
    pclose(pipe);
    return windows;
}

// The name of the first window of that size; "<none>" when there is none.
std::string windowOfSize(const std::vector<XWindow> &windows, const char *size)
{
    for (const XWindow &w : windows)
        if (w.size == size)
            return w.name;
    return "<none>";
}

// Whether the screen's centre shows one of the main window's greys (or the render view's
// near-black).
bool greyAtCentre()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    const QPoint centre = screen->geometry().center();
    const QColor c = screen->grabWindow(0, centre.x(), centre.y(), 1, 1).toImage().pixelColor(0, 0);
    for (const int level : {39, 40, 30, 22, 17})
        if (std::abs(c.red() - level) <= 3 && std::abs(c.green() - level) <= 3 &&
            std::abs(c.blue() - level) <= 3)
            return true;
    return false;
}

// Starts the program with the given words (argv[0] first) and its own user folder, standard
// output discarded; 0 when it cannot be started.
pid_t startProgram(const std::vector<std::string> &words, const std::string &userDir)
{
    std::vector<char *> argv;
    for (const std::string &w : words)
        argv.push_back(const_cast<char *>(w.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = {"VANTU_USER_DIR=" + userDir};
    for (char **e = environ; *e; ++e)
        if (std::string(*e).rfind("VANTU_", 0) != 0)
            envStrings.push_back(*e);
    std::vector<char *> envp;
    for (std::string &e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawn(&pid, Exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits up to a minute for the main window to show; whether it did.
bool waitForMainWindow()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (greyAtCentre())
            return true;
        QTest::qWait(20);
    }
    return false;
}

void stopProgram(pid_t pid)
{
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

// The program on a real X server: the splash screen (800 x 463) comes first in Render Window
// mode unless -ns is given, never in the other modes, and the main window (2000 x 1280, named
// by the mode's application name) follows and shows its palette's greys.
TEST(StartupOnScreen, TheProgramShowsTheSplashScreenThenTheMainWindow)
{
    if (!qx::gui::test::onRealScreen())
        GTEST_SKIP() << "needs a real X server";
    QScreen *screen = QGuiApplication::primaryScreen();
    if (screen->availableGeometry().width() < 2000 || screen->availableGeometry().height() < 1280)
        GTEST_SKIP() << "needs a screen with room for the whole first window";

    qx::test::ScratchDir user;
    struct Case {
        std::vector<std::string> words;
        bool splash;
        std::string name;
    };
    const Case cases[] = {
        {{Exe}, true, "Vantu [21.3.0]"},
        {{Exe, "-ns"}, false, "Vantu [21.3.0]"},
        {{Exe, "-se", "-ns"}, false, "Vantu Scene Editor [21.3.0]"},
        {{Exe, "--nodeeditor"}, false, "Vantu Node Editor [21.3.0]"},
        {{Exe, "/me"}, false, "Vantu Material Editor [21.3.0]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words.size() > 1 ? c.words[1] : "no options");
        ASSERT_FALSE(greyAtCentre());
        const pid_t pid = startProgram(c.words, user.dir());
        ASSERT_NE(pid, 0);
        const bool windowShown = waitForMainWindow();
        const std::vector<XWindow> windows = topLevelWindows();
        if (c.words.size() == 1 && windowShown) {
            // Long enough for the splash screen to have closed.
            QTest::qWait(2000);
            screen->grabWindow(0).toImage().save(
                QStringLiteral(VANTU_SCREENSHOT_DIR "/startup.png"));
        }
        stopProgram(pid);
        EXPECT_TRUE(windowShown);
        // The title gains the default scene's "[untitiled]" once that scene is open, which may
        // come before or after the window first shows.
        const std::string title = windowOfSize(windows, "2000x1280");
        EXPECT_TRUE(title == c.name || title == c.name + " [untitiled]") << title;
        EXPECT_EQ(windowOfSize(windows, "800x463") != "<none>", c.splash);
        // The screen is empty again before the next case.
        QTest::qWait(200);
    }
}

// On a screen smaller than 2000 x 1280 (the run on a 1600 x 1000 X server) the first window
// fills the screen instead of reaching past its edges with the render buttons and the docks on
// the right.
TEST(StartupOnSmallScreen, TheFirstWindowFitsTheScreen)
{
    if (!qx::gui::test::onRealScreen())
        GTEST_SKIP() << "needs a real X server";
    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect available = screen->availableGeometry();
    if (available.width() >= 2000 && available.height() >= 1280)
        GTEST_SKIP() << "needs a screen smaller than the first window";

    qx::test::ScratchDir user;
    const pid_t pid = startProgram({Exe, "-ns"}, user.dir());
    ASSERT_NE(pid, 0);
    const bool windowShown = waitForMainWindow();
    // The default scene and the docks settle.
    QTest::qWait(2000);
    const std::vector<XWindow> windows = topLevelWindows();
    screen->grabWindow(0).toImage().save(QStringLiteral(VANTU_SCREENSHOT_DIR "/startup-small.png"));
    stopProgram(pid);
    ASSERT_TRUE(windowShown);
    const std::string size =
        std::to_string(available.width()) + "x" + std::to_string(available.height());
    const std::string title = windowOfSize(windows, size.c_str());
    EXPECT_EQ(title.rfind("Vantu [21.3.0]", 0), 0u) << title;
    EXPECT_EQ(windowOfSize(windows, "2000x1280"), "<none>");
}

// The window is shown at the size asked for where the screen has room for it, and otherwise
// fills the screen's available area, wider or taller alike.
TEST(Startup, TheFirstWindowKeepsItsSizeWhereItFitsAndFillsTheScreenWhereNot)
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        QSize asked;
        bool fits;
    };
    const Case cases[] = {
        {available.size() / 2, true},
        {available.size(), true},
        {QSize(available.width() + 400, available.height() / 2), false},
        {QSize(available.width() / 2, available.height() + 280), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.asked.width() << "x" << c.asked.height());
        QWidget window;
        qx::gui::showFirstWindow(window, c.asked.width(), c.asked.height());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        if (c.fits) {
            EXPECT_EQ(window.size(), c.asked);
            EXPECT_FALSE(window.isMaximized());
        } else {
            EXPECT_TRUE(available.contains(window.geometry()))
                << window.geometry().width() << "x" << window.geometry().height();
            EXPECT_TRUE(window.isMaximized());
        }
    }
}

// The longest host name (64 characters) fills the whole name buffer but its NUL; the machine
// line names it in full. Run in a namespace of its own where the host can be renamed.
TEST(Startup, MachineInformationNamesTheLongestHostName)
{
    if (run({"unshare", "-r", "-u", "true"}, {}, "/usr/bin/unshare").status != 0)
        GTEST_SKIP() << "needs user namespaces (unshare -r -u)";
    const std::string host(64, 'h');
    const Result r =
        run({"unshare", "-r", "-u", "sh", "-c", "hostname " + host + " && exec '" + Exe + "' -mi"},
            {}, "/usr/bin/unshare");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" Machine:  " + host + "\n"), std::string::npos) << r.out;
}

} // namespace
